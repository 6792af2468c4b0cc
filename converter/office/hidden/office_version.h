// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

namespace quenlet::hidden {

// The LibreOffice versions (LibreOfficeKit's "ProductVersion") the hidden load was tested with.
inline constexpr const char *kTestedVersions[] = { "7.4", "25.2" };

// Why the LibreOffice whose LibreOfficeKit version information is given is not one of those;
// empty when it is.
std::string untestedVersion(const std::string &versionInfo);

} // namespace quenlet::hidden
