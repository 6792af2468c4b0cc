// SPDX-License-Identifier: GPL-3.0-or-later
#include "fonts/font_choice.h"

#include "os/os.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>
#include <string_view>

namespace quenlet {

namespace {

// How font names are matched: blanks and ASCII case do not count.
std::string familyKey(std::string_view name)
{
    std::string key;
    for (const char c : name) {
        if (c != ' ')
            key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return key;
}

const FontSubstitution *fixedRow(const std::string &font, const std::vector<FontSubstitution> &fixed)
{
    const std::string key = familyKey(font);
    const auto row = std::ranges::find_if(
        fixed, [&key](const FontSubstitution &pair) { return familyKey(pair.wordFont) == key; });
    return row == fixed.end() ? nullptr : &*row;
}

// One byte of the classification, or -1 where the table gives none.
int panoseByte(std::string_view panose, std::size_t index)
{
    if (panose.size() != 20 || !std::ranges::all_of(panose, [](char c) { return std::isxdigit(c) != 0; }))
        return -1;
    return std::stoi(std::string(panose.substr(index * 2, 2)), nullptr, 16);
}

// The kind of face a recorded font is: Word's family and pitch, and where the family says
// nothing, the classification (Latin text faces only: its serif style tells serif from sans).
const char *recordedKind(const RecordedFont &font)
{
    constexpr int kLatinText = 2;
    constexpr int kMonospaced = 9; // the proportion byte
    constexpr int kFirstSansStyle = 11;
    constexpr int kLastSansStyle = 13;
    if (font.family == "script" || font.family == "decorative")
        return nullptr;
    const bool latinText = panoseByte(font.panose, 0) == kLatinText;
    if (font.pitch == "fixed" || font.family == "modern"
        || (latinText && panoseByte(font.panose, 3) == kMonospaced))
        return kMonoFace;
    if (font.family == "roman")
        return kSerifFace;
    if (font.family == "swiss")
        return kSansFace;
    const int serifStyle = latinText ? panoseByte(font.panose, 1) : -1;
    if (serifStyle >= kFirstSansStyle && serifStyle <= kLastSansStyle)
        return kSansFace;
    if (serifStyle >= 2 && serifStyle < kFirstSansStyle)
        return kSerifFace;
    return nullptr;
}

} // namespace

std::string chosenFace(
    const RecordedFont &font, const HasFace &hasFace, const std::vector<FontSubstitution> &fixed)
{
    constexpr std::string_view kSymbolCharset = "02";
    if (font.name.empty() || fixedRow(font.name, fixed) || hasFace(font.name)
        || font.charset == kSymbolCharset)
        return {};
    if (!font.altName.empty()) {
        if (const FontSubstitution *row = fixedRow(font.altName, fixed))
            return row->substitute;
        if (hasFace(font.altName))
            return font.altName;
    }
    const char *face = recordedKind(font);
    return face && hasFace(face) ? std::string(face) : std::string();
}

std::vector<FontSubstitution> documentFontChoices(const std::vector<RecordedFont> &fonts)
{
    if (fonts.empty())
        return {};
    static const std::vector<FontSubstitution> fixed = fontSubstitutions();
    // Fonts are not installed under a running office: what was found once holds.
    static std::mutex mutex;
    static std::map<std::string, bool> known;
    const std::lock_guard lock(mutex);
    std::vector<std::string> unknown;
    const auto ask = [&unknown](const std::string &family) {
        if (!family.empty() && !known.contains(family) && std::ranges::find(unknown, family) == unknown.end())
            unknown.push_back(family);
    };
    for (const char *face : { kSerifFace, kSansFace, kMonoFace })
        ask(face);
    for (const RecordedFont &font : fonts) {
        ask(font.name);
        ask(font.altName);
    }
    if (!unknown.empty()) {
        for (const std::string &family : unknown)
            known[family] = false;
        for (const std::string &family : os::installedFontFamilies(unknown))
            known[family] = true;
        for (const std::string &family : os::aliasedFontFamilies(unknown))
            known[family] = true;
    }
    const HasFace hasFace = [](const std::string &family) { return known[family]; };
    std::vector<FontSubstitution> choices;
    for (const RecordedFont &font : fonts) {
        if (std::string face = chosenFace(font, hasFace, fixed);
            !face.empty() && !fixedRow(font.name, choices))
            choices.push_back({ font.name, std::move(face) });
    }
    return choices;
}

} // namespace quenlet
