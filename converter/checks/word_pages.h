// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

namespace quenlet {

// The page count Word recorded when it last saved a document (docProps/app.xml), where it
// still describes the document.
struct WordPageCount {
    int pages = 0; // 0: none to trust, and why not says why
    std::string whyNot;
};

// A Word-saved count has to pass three tests: the application that wrote the properties is
// Word ("Microsoft Office Word"); the package is as Word left it (Word stamps every entry
// 1980-01-01 00:00, a tool that rewrites the package stamps real dates); and the count agrees
// with Word's own word and line counts, at most kMaxWordsPerPage words and kMaxLinesPerPage
// lines a page, and with its character count the other way: a page of pictures or a blank
// page has no text, but beyond kMaxPagesWithoutText pages each page holds at least one
// character (Word's Characters, or its Words where that is larger or alone). One word does not
// make two billion pages.
inline constexpr int kMaxWordsPerPage = 2000;
inline constexpr int kMaxLinesPerPage = 200;
inline constexpr int kMaxPagesWithoutText = 1000;
// Word's properties part is under 2 KiB; a longer one is no Word's, and is not read past this.
inline constexpr int kMaxPropertiesBytes = 16 * 1024;

namespace word_pages {
inline constexpr const char *kNotWord = "not written by Word";
inline constexpr const char *kRewritten = "rewritten after Word saved it";
inline constexpr const char *kContradicted = "contradicts the document's own statistics";
inline constexpr const char *kNoCount = "no count";
} // namespace word_pages

// Never throws; a file that is no package, or one without the properties, has no count.
WordPageCount wordPageCount(const std::string &path);

} // namespace quenlet
