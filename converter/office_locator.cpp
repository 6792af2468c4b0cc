#include "office_locator.h"

#include "file_url.h"

#include "os/os.h"

#include <cstdint>
#include <filesystem>
#include <system_error>

namespace quenlet {

namespace {

// A merged build leaves a small text stub under the sofficeapp name; only a real
// library counts.
constexpr std::uintmax_t kStubSizeLimit = 100;

} // namespace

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

OfficeSearch findOffice()
{
    OfficeSearch result;
    const os::OfficeLayout layout = os::officeLayout();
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
