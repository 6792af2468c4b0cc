#pragma once

#include <string>
#include <vector>

namespace quenlet {

// A Word font and the face LibreOffice draws in its place, from font_substitutions.tsv.
struct FontSubstitution {
    std::string wordFont;
    std::string substitute;
};

std::vector<FontSubstitution> fontSubstitutions();

// LibreOffice's font replacement table in the form of its user settings file
// (registrymodifications.xcu): one <item> per line, so a caller can tell which are present.
std::string fontSubstitutionSettings();

} // namespace quenlet
