// SPDX-License-Identifier: GPL-3.0-or-later
// The converter's operating-system layer on Windows: private folders, processes and their
// trees, locks, and the search for LibreOffice.

#include "check.h"

#include "common/file_url.h"
#include "office/office_locator.h"
#include "os/os.h"
#include "process/choices.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

using namespace quenlet;
using wintest::check;

namespace {

namespace fs = std::filesystem;

// The well-known SID of the LocalSystem account.
constexpr const char *kLocalSystem = "S-1-5-18";

// Returns an empty string for a null SID or a failed conversion. LocalFree releases the text that
// ConvertSidToStringSidA allocated.
std::string sidText(PSID sid)
{
    LPSTR text = nullptr;
    if (!sid || !ConvertSidToStringSidA(sid, &text))
        return {};
    std::string result = text;
    LocalFree(text);
    return result;
}

// The SID of the user running this process. If the 256-byte buffer cannot hold the TOKEN_USER,
// GetTokenInformation fails and the result is empty.
std::string ourSid()
{
    HANDLE token = nullptr;
    OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
    unsigned char buffer[256];
    DWORD size = 0;
    std::string sid;
    if (GetTokenInformation(token, TokenUser, buffer, sizeof(buffer), &size))
        sid = sidText(reinterpret_cast<TOKEN_USER *>(buffer)->User.Sid);
    CloseHandle(token);
    return sid;
}

// The owner and the users an entry's access list admits.
struct Access {
    std::string owner;
    std::vector<std::string> allowed;
};

// Owner and dacl point into descriptor, so their SIDs are turned into text before it is freed. On
// failure the result has an empty owner and no allowed entries.
Access accessOf(const std::string &path)
{
    Access access;
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(pathFromUtf8(path).c_str(), SE_FILE_OBJECT,
            OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr, &dacl, nullptr,
            &descriptor)
        != ERROR_SUCCESS)
        return access;
    access.owner = sidText(owner);
    // A null DACL skips the loop. Only allow entries are collected, and deny entries are ignored.
    for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
        void *ace = nullptr;
        if (GetAce(dacl, i, &ace) && static_cast<ACE_HEADER *>(ace)->AceType == ACCESS_ALLOWED_ACE_TYPE)
            access.allowed.push_back(sidText(&static_cast<ACCESS_ALLOWED_ACE *>(ace)->SidStart));
    }
    LocalFree(descriptor);
    return access;
}

void privateFolderAdmitsItsUserAlone()
{
    const std::string parent = wintest::sandbox("private");
    std::error_code ec;
    const std::string dir = os::makePrivateDir(parent, "qtest-", ec);
    check(!dir.empty() && !ec, "a private folder is made: " + ec.message());
    const std::string name = pathFromUtf8(dir).filename().string();
    check(!os::hostIdentity().empty(), "the machine names itself");
    // The expected name prefix. For pid 42, start 1234 and host H it is "qtest-42.1234.H-". Below,
    // rfind at position 0 tests that the name starts with it.
    const std::string owner = "qtest-" + std::to_string(os::currentProcess()) + "."
        + std::to_string(os::processStartTime(os::currentProcess())) + "." + os::hostIdentity() + "-";
    check(name.rfind(owner, 0) == 0, "named after its owner process, its start and its machine: " + name);
    const std::string user = ourSid();
    const Access folder = accessOf(dir);
    check(folder.owner == user, "owned by the user: " + folder.owner + " vs " + user);
    // Nobody else the parent admits (Everyone, here): an output folder may be shared. Wine
    // lists the system's own account with every entry.
    const auto admitsUserAlone = [&user](const std::string &path) {
        const std::vector<std::string> allowed = accessOf(path).allowed;
        check(std::find(allowed.begin(), allowed.end(), user) != allowed.end(), path + " admits its user");
        for (const std::string &sid : allowed)
            check(sid == user || sid == kLocalSystem, path + " admits nobody else, yet admits " + sid);
    };
    // The parent must admit more than one SID, or the check that the new folder admits its user
    // alone would prove nothing.
    check(accessOf(parent).allowed.size() > 1, "the parent admits others");
    admitsUserAlone(dir);
    check(os::ownedByCurrentUser(dir), "ownedByCurrentUser sees it as ours");
    check(!os::ownedByCurrentUser(dir + "\\missing"), "a missing entry is nobody's");

    // Reuses ec, which the first makePrivateDir call already set.
    const std::string none = os::makePrivateDir(parent + "\\no such folder", "qtest-", ec);
    check(none.empty() && ec, "no folder in a missing parent, and the reason is given");
}

void spawnedExitStatusIsKept()
{
    // The child is this same program, which playRole turns into a process that exits with status
    // 7.
    const os::ProcessId child = os::spawn({ wintest::selfPath(), "exit", "7" });
    check(child > 0, "the child starts");
    // Long gone before it is waited for: its status must still be there.
    check(wintest::waitUntil([child] { return !os::processAlive(child); }, 20000), "the child ends");
    check(os::waitFor(child) == 7, "its exit status is 7");
    check(os::waitFor(child) == -1, "a process waited for once is not known again");
    check(
        os::spawn({ wintest::sandbox("spawn") + "\\missing.exe" }) == 0, "a missing program does not start");
    check(os::spawn({}) == 0, "nothing to start");
}

void containedTreeEndsWithItsRoot()
{
    const std::string pidFile = wintest::sandbox("tree") + "\\grandchild.pid";
    // The root plays the "tree" role. It contains itself, starts a "sleep" helper, writes the
    // helper's pid to pidFile and exits at once with exitNow.
    const os::ProcessId root = os::spawn({ wintest::selfPath(), "tree", pidFile });
    check(root > 0 && os::waitFor(root) == 0, "the contained process runs and ends");
    const long grandchild = std::strtol(wintest::readFile(pidFile).c_str(), nullptr, 10);
    check(grandchild > 0, "it started a helper");
    // The helper sleeps for 60 s, so if it ends within this 10 s wait, its root's ending took it
    // down.
    const bool ended = wintest::waitUntil([grandchild] { return !os::processAlive(grandchild); }, 10000);
    // A helper that is still running is killed before the check fails, so it does not outlive the
    // test run.
    if (!ended) {
        if (const HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(grandchild))) {
            TerminateProcess(h, 1);
            CloseHandle(h);
        }
    }
    check(ended, "its helper ended with it");
}

void fileLockIsExclusive()
{
    const std::string path = wintest::sandbox("lock") + "\\profile.lock";
    os::FileLock first = os::FileLock::tryExclusive(path);
    check(first.held(), "the first lock is taken");
    // The temporary lock is refused while first still holds the lock, and it is dropped at the end
    // of the statement.
    check(!os::FileLock::tryExclusive(path).held(), "a second is refused at once");
    first.release();
    check(os::FileLock::tryExclusive(path).held(), "free again once released");
}

void noLibreOfficeIsSaidSo()
{
    struct Row {
        const char *setting;
        std::vector<std::string> said;
    };
    const std::string empty = wintest::sandbox("office");
    // With the variable empty, the problem text should describe the default search. With a folder
    // that lacks mergedlo.dll, the text should name that folder and what it misses.
    const Row rows[] = {
        { "",
            { "LibreOffice not found", "mergedlo.dll", "\\LibreOffice\\program", "install LibreOffice",
                kOfficeProgramVariable } },
        { empty.c_str(), { "LibreOffice not found", empty, "holds no mergedlo.dll", "\"program\" folder" } },
    };
    for (const Row &row : rows) {
        os::setEnvironment(kOfficeProgramVariable, row.setting, true);
        const OfficeSearch search = findOffice();
        check(search.programDir.empty() && search.library.empty(), "nothing is found");
        for (const std::string &words : row.said)
            check(
                search.problem.find(words) != std::string::npos, "\"" + search.problem + "\" says " + words);
    }
    // Clears the variable so the sandbox path does not carry over to later cases.
    os::setEnvironment(kOfficeProgramVariable, "", true);
}

// The roles this program plays for its own cases.
int playRole(int argc, char **argv)
{
    // main calls this only when argc > 1, so argv[1] exists.
    const std::string role = argv[1];
    // Exits with the number given in argv[2]. atoi reads text that is not a number as 0.
    if (role == "exit" && argc == 3)
        return std::atoi(argv[2]);
    if (role == "sleep") {
        Sleep(60000);
        return 0;
    }
    if (role == "tree" && argc == 3) {
        os::containProcess();
        const os::ProcessId helper = os::spawn({ wintest::selfPath(), "sleep" });
        wintest::writeFile(argv[2], std::to_string(helper));
        // Exits with 0 if the helper started and 1 if it did not.
        os::exitNow(helper > 0 ? 0 : 1);
    }
    // An unknown role, or the wrong number of arguments, ends with status 2.
    return 2;
}

void fileUrlsTakeWindowsPaths()
{
    // Backslashes become slashes, a space becomes %20 and # becomes %23, and a drive path gets
    // three slashes after "file:".
    check(fileUrlFromAbsolutePath("C:\\Users\\Ann Lee\\a#b.docx") == "file:///C:/Users/Ann%20Lee/a%23b.docx",
        "a drive path becomes a file URL");
    check(fileUrlFromAbsolutePath("\\\\server\\share\\x y.docx") == "file://server/share/x%20y.docx",
        "a UNC path's host becomes the URL's authority");
    check(fileUrlFromAbsolutePath("C:/mixed\\sep.docx") == "file:///C:/mixed/sep.docx",
        "both separators are separators");
}

} // namespace

int main(int argc, char **argv)
{
    // Any argument makes this run one of the child roles, and no arguments runs the cases.
    if (argc > 1)
        return playRole(argc, argv);
    return wintest::runCases({
        { "private folder admits its user alone", privateFolderAdmitsItsUserAlone },
        { "a spawned process's exit status is kept until waited for", spawnedExitStatusIsKept },
        { "a contained process's helpers end with it", containedTreeEndsWithItsRoot },
        { "file lock is exclusive", fileLockIsExclusive },
        { "no LibreOffice is said so", noLibreOfficeIsSaidSo },
        { "file URLs take Windows paths", fileUrlsTakeWindowsPaths },
    });
}
