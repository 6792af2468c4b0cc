#pragma once

#include <string>

namespace quenlet {

// Whether a .docx carries fonts of its own (parts under word/fonts/), read from the zip
// package's central directory alone. Anything that is not a readable package counts as no.
bool packageEmbedsFonts(const std::string &path);

} // namespace quenlet
