#include "office_locator.h"

#include "file_url.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#if defined(_WIN32)
#  define WIN32_LEAN_AND_MEAN
#  include <windows.h>
#elif !defined(__APPLE__)
#  include <glob.h>
#endif

namespace quenlet {

namespace {

#if defined(_WIN32)
constexpr const char* kLibraries[] = {"sofficeapp.dll", "mergedlo.dll"};
constexpr const char* kInstallHint = "install LibreOffice from https://www.libreoffice.org/";
#elif defined(__APPLE__)
constexpr const char* kLibraries[] = {"libsofficeapp.dylib", "libmergedlo.dylib"};
constexpr const char* kInstallHint = "install LibreOffice into /Applications";
#else
constexpr const char* kLibraries[] = {"libsofficeapp.so", "libmergedlo.so"};
constexpr const char* kInstallHint = "install it with \"apt install libreoffice-writer-nogui\"";
#endif

// A merged build leaves a small text stub under the sofficeapp name; only a real
// library counts.
constexpr std::uintmax_t kStubSizeLimit = 100;

#if defined(_WIN32)
std::string registryInstallPath()
{
    char value[MAX_PATH * 4] = {};
    DWORD size = sizeof(value);
    if (RegGetValueA(HKEY_LOCAL_MACHINE, "SOFTWARE\\LibreOffice\\UNO\\InstallPath", nullptr,
                     RRF_RT_REG_SZ, nullptr, value, &size)
        != ERROR_SUCCESS)
        return {};
    return value;
}
#endif

} // namespace

std::string lokLibraryIn(const std::string& programDir)
{
    if (programDir.empty())
        return {};
    for (const char* name : kLibraries) {
        const auto candidate = pathFromUtf8(programDir) / name;
        std::error_code ec;
        if (std::filesystem::is_regular_file(candidate, ec)
            && std::filesystem::file_size(candidate, ec) > kStubSizeLimit && !ec)
            return utf8FromPath(candidate);
    }
    return {};
}

std::vector<std::string> standardOfficeProgramDirs()
{
    std::vector<std::string> dirs;
#if defined(_WIN32)
    if (const char* uno = std::getenv("UNO_PATH"); uno && *uno)
        dirs.emplace_back(uno);
    if (auto fromRegistry = registryInstallPath(); !fromRegistry.empty())
        dirs.push_back(fromRegistry);
#elif defined(__APPLE__)
    dirs.emplace_back("/Applications/LibreOffice.app/Contents/Frameworks");
#else
    dirs.emplace_back("/usr/lib/libreoffice/program");
    dirs.emplace_back("/usr/lib64/libreoffice/program");
    glob_t found{};
    if (glob("/opt/libreoffice*/program", GLOB_ONLYDIR, nullptr, &found) == 0) {
        // Newest version last in glob order; prefer it.
        for (std::size_t i = found.gl_pathc; i > 0; --i)
            dirs.emplace_back(found.gl_pathv[i - 1]);
    }
    globfree(&found);
#endif
    return dirs;
}

OfficeSearch findOffice()
{
    OfficeSearch result;
    if (const char* chosen = std::getenv(kOfficeProgramVariable); chosen && *chosen) {
        result.library = lokLibraryIn(chosen);
        if (result.library.empty()) {
            result.problem = std::string("LibreOffice not found: ") + kOfficeProgramVariable + "=\"" + chosen
                + "\" holds no " + kLibraries[1] + "; set it to the \"program\" folder of a LibreOffice installation";
        } else {
            result.programDir = chosen;
        }
        return result;
    }
    std::string tried;
    for (const auto& dir : standardOfficeProgramDirs()) {
        result.library = lokLibraryIn(dir);
        if (!result.library.empty()) {
            result.programDir = dir;
            return result;
        }
        tried += (tried.empty() ? "" : ", ") + dir;
    }
    result.problem = std::string("LibreOffice not found (no ") + kLibraries[1] + " in " + tried + "); "
        + kInstallHint + " or set " + kOfficeProgramVariable + " to its program folder";
    return result;
}

} // namespace quenlet
