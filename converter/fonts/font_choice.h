// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "fonts/font_substitutions.h"

#include <functional>
#include <string>
#include <vector>

namespace quenlet {

// What a Word document's font table (word/fontTable.xml) records about a font it names: the
// kind of face Word falls back to where the font is missing.
struct RecordedFont {
    std::string name;
    std::string altName;
    std::string family; // roman, swiss, modern, script, decorative or auto
    std::string pitch; // fixed, variable or default
    std::string panose; // ten bytes in hex: the face's classification
    std::string charset; // one byte in hex; 02 is a symbol font
};

// A font table with more fonts than this is not one Word wrote: it gives no choices.
inline constexpr std::size_t kMaxRecordedFonts = 1024;

// The metric-compatible faces a missing font falls back to, by the kind of face recorded.
inline constexpr const char *kSerifFace = "Liberation Serif";
inline constexpr const char *kSansFace = "Liberation Sans";
inline constexpr const char *kMonoFace = "Liberation Mono";

// Whether this machine draws a family in a face meant for it (installed, or mapped by its
// font configuration to a face of another name), rather than in a generic fallback.
using HasFace = std::function<bool(const std::string &family)>;

// The face to draw a recorded font in, or "" to leave it as LibreOffice would: the fixed
// table's rows and fonts that have a face of their own need no choice. Otherwise the font's
// alternative name where that has a face (or a row), else the metric-compatible face of its
// recorded kind: fixed pitch, serif or sans serif. Symbol, script and decorative fonts, and
// those of unknown kind, get none.
std::string chosenFace(
    const RecordedFont &font, const HasFace &hasFace, const std::vector<FontSubstitution> &fixed);

// The choices for a document's recorded fonts on this machine, one per font that needs one,
// in the order recorded. Which families have a face is asked once per process and family.
std::vector<FontSubstitution> documentFontChoices(const std::vector<RecordedFont> &fonts);

} // namespace quenlet
