// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <vector>

namespace quenlet {

// A Word font and the face LibreOffice draws in its place, from font_substitutions.tsv.
struct FontSubstitution {
    std::string wordFont;
    std::string substitute;

    bool operator==(const FontSubstitution &) const = default;
};

std::vector<FontSubstitution> fontSubstitutions();

// LibreOffice's font replacement table in the form of its user settings file
// (registrymodifications.xcu): one <item> per line, so a caller can tell which are present.
// Rows whose Word font is installed on this machine are left out, so the real font is drawn.
// Switched off, the rows stay but LibreOffice applies none of them.
std::string fontSubstitutionSettings(bool on);

// The one item that switches the table on or off.
std::string fontReplacementSwitch(bool on);

} // namespace quenlet
