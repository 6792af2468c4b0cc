// SPDX-License-Identifier: GPL-3.0-or-later
#include "checks/word_pages.h"

#include "checks/package_reading.h"

#include <algorithm>
#include <charconv>
#include <ctime>
#include <exception>
#include <limits>
#include <string_view>
#include <utility>

namespace quenlet {

namespace {

constexpr std::string_view kExtendedPropertiesNs
    = "http://schemas.openxmlformats.org/officeDocument/2006/extended-properties";
// Word for Windows; Word for the Mac ("Microsoft Macintosh Word") and what other tools copy
// from templates are left out.
constexpr std::string_view kWordApplication = "Microsoft Office Word";
// Word always writes its properties under this name.
constexpr const char *kPropertiesPart = "docProps/app.xml";
// Enough for any of the values read.
constexpr std::size_t kValueLimit = 256;

// One property as the part gives it: trusted only where its element comes once and holds text
// alone, which is how Word writes it. A second element, or a comment or element inside one,
// would otherwise join pieces into a value nobody wrote ("3" and "4" into 34).
struct Value {
    std::string text;
    int elements = 0;
    bool odd = false; // more than text in it, or more text than any value has

    bool trusted() const { return elements == 1 && !odd; }
};

struct Properties {
    Value application;
    Value pages;
    Value words;
    Value characters;
    Value lines;
};

// -1 where the value is no whole number to trust.
long long number(const Value &value)
{
    long long parsed = -1;
    const std::string &text = value.text;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    return value.trusted() && error == std::errc() && end == text.data() + text.size() ? parsed : -1;
}

// Word's stamp, 1980-01-01 00:00 in the package's DOS time, as libzip hands it on: turned into
// a time in the local zone.
bool stampedByWord(zip_t *archive)
{
    std::tm stamp {};
    stamp.tm_year = 80;
    stamp.tm_mday = 1;
    stamp.tm_isdst = -1;
    const std::time_t word = std::mktime(&stamp);
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t stat;
        if (zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &stat) != 0
            || !(stat.valid & ZIP_STAT_MTIME) || stat.mtime != word)
            return false;
    }
    return count > 0;
}

WordPageCount judged(const Properties &properties, zip_t *archive)
{
    const long long pages = number(properties.pages);
    if (pages < 1 || pages > std::numeric_limits<int>::max())
        return { 0, word_pages::kNoCount };
    if (!properties.application.trusted() || properties.application.text != kWordApplication)
        return { 0, word_pages::kNotWord };
    if (!stampedByWord(archive))
        return { 0, word_pages::kRewritten };
    const long long text = std::max({ number(properties.characters), number(properties.words), 0LL });
    if (number(properties.words) > pages * kMaxWordsPerPage
        || number(properties.lines) > pages * kMaxLinesPerPage || pages - kMaxPagesWithoutText > text)
        return { 0, word_pages::kContradicted };
    return { static_cast<int>(pages), {} };
}

} // namespace

WordPageCount wordPageCount(const std::string &path)
{
    try {
        int error = 0;
        const Zip archive(zip_open(path.c_str(), ZIP_RDONLY, &error));
        const zip_int64_t index = archive ? zip_name_locate(archive.get(), kPropertiesPart, 0) : -1;
        if (index < 0)
            return { 0, word_pages::kNoCount };
        Properties properties;
        Value *value = nullptr;
        XmlReader reader(
            [&properties, &value](const XmlReader::Element &element) {
                if (value)
                    value->odd = true;
                if (element.depth == 0)
                    return element.is(kExtendedPropertiesNs, "Properties");
                if (element.depth == 1 && element.ns == kExtendedPropertiesNs) {
                    for (auto [name, wanted] : { std::pair { "Application", &properties.application },
                             std::pair { "Pages", &properties.pages },
                             std::pair { "Words", &properties.words },
                             std::pair { "Characters", &properties.characters },
                             std::pair { "Lines", &properties.lines } }) {
                        if (element.name == name) {
                            value = wanted;
                            ++value->elements;
                        }
                    }
                }
                return true;
            },
            [&value](std::string_view text) {
                if (!value)
                    return;
                if (value->text.size() + text.size() <= kValueLimit)
                    value->text += text;
                else
                    value->odd = true;
            },
            [&value](XmlReader::Break at) {
                if (value && at == XmlReader::Break::Markup)
                    value->odd = true;
                // An element inside a value has spoilt it already; its end ends the watch too.
                if (at == XmlReader::Break::ElementEnd)
                    value = nullptr;
            });
        const Part part = readPart(
            archive.get(), static_cast<zip_uint64_t>(index),
            [&reader](std::string_view bytes) { reader.feed(bytes); }, kMaxPropertiesBytes);
        if (!part.read || !reader.finish())
            return { 0, word_pages::kNoCount };
        return judged(properties, archive.get());
    } catch (const std::exception &) {
        return { 0, word_pages::kNoCount };
    }
}

} // namespace quenlet
