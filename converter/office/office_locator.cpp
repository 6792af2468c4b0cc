// SPDX-License-Identifier: GPL-3.0-or-later
#include "office/office_locator.h"

#include "common/file_url.h"
#include "process/choices.h"

#include "os/os.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <system_error>

namespace quenlet {

namespace {

// A merged build leaves a small text stub under the sofficeapp name; only a real
// library counts.
constexpr std::uintmax_t kStubSizeLimit = 100;

} // namespace

// Tries the layout's library names in order and returns the first that is a regular file of more
// than kStubSizeLimit bytes; when the size query fails, ec is set and that name is passed over.
std::string lokLibraryIn(const std::string &programDir)
{
    if (programDir.empty())
        return {};
    for (const std::string &name : os::officeLayout().libraries) {
        const auto candidate = pathFromUtf8(programDir) / name;
        std::error_code ec;
        if (std::filesystem::is_regular_file(candidate, ec)
            && std::filesystem::file_size(candidate, ec) > kStubSizeLimit && !ec)
            return utf8FromPath(candidate);
    }
    return {};
}

std::string officeVersion(const std::string &programDir)
{
    // bootstraprc is read before bootstrap.ini, and a file that cannot be opened yields no lines.
    // The first ProductKey line ends the search, even when it gives nothing.
    for (const char *name : { "bootstraprc", "bootstrap.ini" }) {
        std::ifstream in(pathFromUtf8(programDir) / name);
        for (std::string line; std::getline(in, line);) {
            static constexpr std::string_view kKey = "ProductKey=";
            if (line.rfind(kKey, 0) != 0)
                continue;
            // Trailing CRs and spaces are dropped first, so "ProductKey=LibreOffice 7.4" followed
            // by a CR yields "7.4", the text after the last space; a key with no space yields
            // empty.
            while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
                line.pop_back();
            const auto space = line.rfind(' ');
            return space == std::string::npos ? std::string() : line.substr(space + 1);
        }
    }
    return {};
}

OfficeSearch findOffice()
{
    OfficeSearch result;
    const os::OfficeLayout layout = os::officeLayout();
    // The last library name is the one the problem messages name.
    const std::string &lokLibrary = layout.libraries.back();
    if (const std::string chosen = os::environment(kOfficeProgramVariable); !chosen.empty()) {
        result.library = lokLibraryIn(chosen);
        if (result.library.empty()) {
            result.problem = std::string("LibreOffice not found: ") + kOfficeProgramVariable + "=\"" + chosen
                + "\" holds no " + lokLibrary
                + "; set it to the \"program\" folder of a LibreOffice installation";
        } else {
            result.programDir = chosen;
        }
        return result;
    }
    std::string tried;
    // Folders are tried in order and the first that holds the library wins; each one that does not
    // is added to the list the message quotes.
    for (const auto &dir : layout.programDirs) {
        result.library = lokLibraryIn(dir);
        if (!result.library.empty()) {
            result.programDir = dir;
            return result;
        }
        tried += (tried.empty() ? "" : ", ") + dir;
    }
    result.problem = "LibreOffice not found (no " + lokLibrary + " in " + tried + "); " + layout.installHint
        + " or set " + kOfficeProgramVariable + " to its program folder";
    return result;
}

} // namespace quenlet
