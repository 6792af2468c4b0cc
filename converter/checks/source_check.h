// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "fonts/font_choice.h"

#include <cstdint>
#include <string>
#include <vector>

namespace quenlet {

// What a look at the source's bytes, before LibreOffice ever sees them, says about it.
struct SourceCheck {
    bool refused = false;
    std::string reason; // short, for the user: "not a Word document", "damaged document", ...
    std::string detail; // what exactly was found, for the log line
    // Parts of a package that fail their CRC check but are not its main document: the
    // conversion goes on without them.
    std::vector<std::string> damagedParts;
    // The package carries fonts of its own (Word's word/fonts/, OpenDocument's Fonts/).
    bool embedsFonts = false;
    // A Word package asks for its indexes to be brought up to date when it is opened: its
    // settings say to update fields, or a table of contents, index or the like is marked dirty.
    bool asksForIndexUpdate = false;
    // What a Word package's font table records about the fonts it names; none where the table
    // is missing, damaged or out of all measure.
    std::vector<RecordedFont> fonts;
};

// A package unpacking to more than this is refused, and so is one whose unpacked size is more
// than kMaxPackageRatio times its own once it passes kRatioFloor: zip bombs.
inline constexpr std::uint64_t kMaxUnpackedBytes = std::uint64_t { 2 } << 30;
inline constexpr std::uint64_t kRatioFloor = std::uint64_t { 64 } << 20;
inline constexpr std::uint64_t kMaxPackageRatio = 100;

// Word documents in any of the forms LibreOffice reads: Office Open XML and OpenDocument text
// packages, binary Word (and encrypted packages, which share its container), RTF and Word's and
// OpenDocument's flat XML. Never opens anything but a regular file.
SourceCheck checkSource(const std::string &path);

// Writes a copy of the package at source to copy, leaving out the named parts. Entries are
// copied as they are stored, so the copy costs little more than the bytes. False on failure.
bool copyPackageWithout(
    const std::string &source, const std::string &copy, const std::vector<std::string> &parts);

} // namespace quenlet
