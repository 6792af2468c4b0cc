// SPDX-License-Identifier: GPL-3.0-or-later
#include "process/leftovers.h"

#include "common/file_url.h"

#include "os/os.h"

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace quenlet {

namespace fs = std::filesystem;

// Parses "<prefix><pid>[.<start>[.<host>]]-..." and returns a zero pid for anything else; e.g.
// "tessaline-lok-tmp-123.456.h1-x" gives pid 123, start 456 and host "h1", while
// "tessaline-lok-tmp-123-x" gives pid 123 with no start and no host.
PrivateDirOwner ownerOfPrivateDir(const std::string &name, const std::string &prefix)
{
    if (name.compare(0, prefix.size(), prefix) != 0)
        return {};
    const char *digits = name.c_str() + prefix.size();
    char *end = nullptr;
    const long pid = std::strtol(digits, &end, 10);
    // The first-character check turns away what strtol would otherwise accept, such as leading
    // spaces, a sign or a leading zero.
    if (end == digits || pid <= 0 || *digits < '1' || *digits > '9')
        return {};
    std::uint64_t started = 0;
    if (*end == '.') {
        const char *start = end + 1;
        started = std::strtoull(start, &end, 10);
        // For the same reason: strtoull would skip spaces or take a sign, and a dot with no digits
        // after it makes the name not ours.
        if (end == start || *start < '0' || *start > '9')
            return {};
    }
    std::string host;
    if (*end == '.') {
        const char *start = ++end;
        while (std::isalnum(static_cast<unsigned char>(*end)))
            ++end;
        if (end == start)
            return {};
        host.assign(start, static_cast<std::size_t>(end - start));
    }
    // Anything after the last field other than '-', the end of the name included, means the name
    // is not ours.
    return *end == '-' ? PrivateDirOwner { pid, started, host } : PrivateDirOwner {};
}

bool ownerEnded(const PrivateDirOwner &owner)
{
    if (owner.host.empty() || owner.host != os::hostIdentity())
        return false;
    if (!os::processAlive(owner.pid))
        return true;
    const std::uint64_t started = os::processStartTime(owner.pid);
    // A start time of 0 on either side means it is unknown, so a live process with that number is
    // taken to be the owner, still running.
    return owner.started != 0 && started != 0 && started != owner.started;
}

void sweepLeftovers(const std::string &dir, std::initializer_list<const char *> prefixes)
{
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator(pathFromUtf8(dir), ec)) {
        const std::string name = utf8FromPath(entry.path().filename());
        for (const char *prefix : prefixes) {
            const PrivateDirOwner owner = ownerOfPrivateDir(name, prefix);
            // Our own folders are never swept, nor a name that is not ours, nor one whose owner
            // may still run.
            if (owner.pid == 0 || owner.pid == os::currentProcess() || !ownerEnded(owner))
                continue;
            const std::string path = utf8FromPath(entry.path());
            // A symlink, a plain file or another user's folder with a matching name is left where
            // it is.
            if (entry.is_symlink(ec) || !entry.is_directory(ec) || !os::ownedByCurrentUser(path))
                continue;
            // A helper its owner started there and that left the owner's tree (a killed
            // worker's, or soffice's detached GnuPG helpers) would otherwise live on.
            endHelpersOf({ path });
            fs::remove_all(entry.path(), ec);
        }
    }
}

std::string helperTemporaryFolder(const std::string &privateDir)
{
    return utf8FromPath(pathFromUtf8(privateDir) / "tmp");
}

void endHelpersOf(const std::vector<std::string> &privateDirs)
{
    std::vector<std::string> temporaryFolders;
    for (const std::string &dir : privateDirs) {
        // Both the private folder and its tmp subfolder are passed, since a helper may carry
        // either one as its temporary folder.
        temporaryFolders.push_back(dir);
        temporaryFolders.push_back(helperTemporaryFolder(dir));
    }
    os::endProcessesMarkedWith(temporaryFolders);
}

void sweepTemporaryLeftovers()
{
    std::error_code ec;
    const fs::path temp = fs::temp_directory_path(ec);
    // When the temporary folder cannot be found, only the office's sockets are swept.
    if (!ec)
        sweepLeftovers(utf8FromPath(temp),
            { kOfficeTempPrefix, kThrowawayProfilePrefix, kHelperPrefix, kSourceCopyPrefix });
    os::sweepStaleOfficePipes();
}

} // namespace quenlet
