// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

namespace quenlet {

// The library inside a LibreOffice program folder that LibreOfficeKit starts from, or an
// empty string when the folder holds none.
std::string lokLibraryIn(const std::string &programDir);

// The version LibreOffice records in a profile it has started with ("7.4"), read from the
// product key of its bootstrap file; empty when unknown.
std::string officeVersion(const std::string &programDir);

struct OfficeSearch {
    std::string programDir; // empty when nothing usable was found
    std::string library;
    std::string problem; // one line saying what is missing and how to get it
};

// Our variable, when set, is the only candidate: a wrong setting is reported rather than
// quietly replaced by another installation.
OfficeSearch findOffice();

} // namespace quenlet
