// SPDX-License-Identifier: GPL-3.0-or-later
// Which LibreOffice the hidden load trusts: apart from the module itself, so that the engine's
// unit tests read the same check.

#include "office/hidden/office_version.h"

#include <algorithm>
#include <iterator>
#include <string_view>

namespace quenlet::hidden {

namespace {

// "ProductVersion": "7.4" in LibreOfficeKit's version information.
std::string productVersion(const std::string &versionInfo)
{
    static constexpr std::string_view kKey = "\"ProductVersion\"";
    const auto key = versionInfo.find(kKey);
    if (key == std::string::npos)
        return {};
    const auto open = versionInfo.find('"', key + kKey.size());
    const auto close = open == std::string::npos ? open : versionInfo.find('"', open + 1);
    return close == std::string::npos ? std::string() : versionInfo.substr(open + 1, close - open - 1);
}

} // namespace

std::string untestedVersion(const std::string &versionInfo)
{
    const std::string version = productVersion(versionInfo);
    if (std::find(std::begin(kTestedVersions), std::end(kTestedVersions), version)
        != std::end(kTestedVersions))
        return {};
    return "LibreOffice " + (version.empty() ? std::string("of an unknown version") : version)
        + " is not one the hidden load was tested with";
}

} // namespace quenlet::hidden
