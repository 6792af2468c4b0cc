#include "leftovers.h"

#include "file_url.h"

#include "os/os.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace quenlet {

namespace fs = std::filesystem;

long ownerOfPrivateDir(const std::string &name, const std::string &prefix)
{
    if (name.compare(0, prefix.size(), prefix) != 0)
        return 0;
    const char *digits = name.c_str() + prefix.size();
    char *end = nullptr;
    const long pid = std::strtol(digits, &end, 10);
    return end != digits && *end == '-' && pid > 0 ? pid : 0;
}

void sweepLeftovers(const std::string &dir, std::initializer_list<const char *> prefixes)
{
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator(pathFromUtf8(dir), ec)) {
        const std::string name = utf8FromPath(entry.path().filename());
        for (const char *prefix : prefixes) {
            const long owner = ownerOfPrivateDir(name, prefix);
            if (owner == 0 || owner == os::currentProcess() || os::processAlive(owner))
                continue;
            const std::string path = utf8FromPath(entry.path());
            if (entry.is_directory(ec) && !entry.is_symlink(ec) && os::ownedByCurrentUser(path))
                fs::remove_all(entry.path(), ec);
        }
    }
}

void sweepTemporaryLeftovers()
{
    std::error_code ec;
    const fs::path temp = fs::temp_directory_path(ec);
    if (!ec)
        sweepLeftovers(utf8FromPath(temp),
            { kOfficeTempPrefix, kThrowawayProfilePrefix, kHelperPrefix, kSourceCopyPrefix });
    os::sweepStaleOfficePipes();
}

} // namespace quenlet
