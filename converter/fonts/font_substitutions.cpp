// SPDX-License-Identifier: GPL-3.0-or-later
#include "fonts/font_substitutions.h"

#include "fonts/font_substitutions_table.h"
#include "os/os.h"

#include <algorithm>
#include <string_view>

namespace quenlet {

namespace {

std::string xmlEscaped(std::string_view text)
{
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string prop(const char *name, const std::string &value)
{
    return std::string("<prop oor:name=\"") + name + "\" oor:op=\"fuse\"><value>" + value + "</value></prop>";
}

} // namespace

std::vector<FontSubstitution> fontSubstitutions()
{
    std::vector<FontSubstitution> table;
    std::string_view rest(kFontSubstitutionTable);
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (line.empty() || line.front() == '#')
            continue;
        const auto first = line.find('\t');
        const auto second = line.find('\t', first == std::string_view::npos ? first : first + 1);
        if (first == std::string_view::npos || second == std::string_view::npos)
            continue;
        table.push_back(
            { std::string(line.substr(0, first)), std::string(line.substr(first + 1, second - first - 1)) });
    }
    return table;
}

std::string fontReplacementSwitch(bool on)
{
    return "<item oor:path=\"/org.openoffice.Office.Common/Font/Substitution\">"
        + prop("Replacement", on ? "true" : "false") + "</item>";
}

std::string fontSubstitutionSettings(bool on)
{
    // Only entries marked Always take part in LibreOffice's font lookup (the others are shown
    // in its options dialog and nothing else); OnScreenOnly off makes them reach the PDF.
    // Always also means ahead of the document's own embedded fonts, so a document that
    // carries fonts is converted with the table switched off.
    // Always applies a row even where its Word font is installed, so the rows of installed
    // fonts (on Windows and macOS, most) are left out: the real font wins.
    const std::vector<FontSubstitution> rows = fontSubstitutions();
    std::vector<std::string> wordFonts;
    for (const FontSubstitution &row : rows)
        wordFonts.push_back(row.wordFont);
    const std::vector<std::string> installed = os::installedFontFamilies(wordFonts);
    std::string items = fontReplacementSwitch(on) + "\n";
    for (const FontSubstitution &row : rows) {
        if (std::find(installed.begin(), installed.end(), row.wordFont) != installed.end())
            continue;
        const std::string font = xmlEscaped(row.wordFont);
        items += "<item oor:path=\"/org.openoffice.Office.Common/Font/Substitution/FontPairs\"><node "
                 "oor:name=\""
            + font + "\" oor:op=\"replace\">" + prop("Always", "true") + prop("OnScreenOnly", "false")
            + prop("ReplaceFont", font) + prop("SubstituteFont", xmlEscaped(row.substitute))
            + "</node></item>\n";
    }
    return items;
}

} // namespace quenlet
