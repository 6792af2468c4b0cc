// SPDX-License-Identifier: GPL-3.0-or-later
#include "os/posix_system.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <ctime>

#include <fcntl.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>

#if defined(__APPLE__)
#include <libproc.h>
#include <mach-o/dyld.h>
#include <mach/mach.h>
#include <sys/sysctl.h>
#endif

// Plain POSIX, for systems without Linux's calls: close-on-exec is set right after the
// descriptor is made (the converter starts its helpers only from the thread that makes them).
namespace quenlet::os::sys {

namespace {

int withCloexec(int fd)
{
    if (fd >= 0)
        fcntl(fd, F_SETFD, FD_CLOEXEC);
    return fd;
}

} // namespace

int cloexecSocket(int type)
{
    return withCloexec(socket(AF_UNIX, type, 0));
}

bool cloexecPipe(int fds[2])
{
    if (pipe(fds) != 0)
        return false;
    withCloexec(fds[0]);
    withCloexec(fds[1]);
    return true;
}

int acceptCloexec(int listener)
{
    return withCloexec(accept(listener, nullptr, nullptr));
}

#if defined(__APPLE__)
std::string currentProgram()
{
    char path[PATH_MAX];
    uint32_t size = sizeof(path);
    char resolved[PATH_MAX];
    if (_NSGetExecutablePath(path, &size) != 0 || !realpath(path, resolved))
        return {};
    return resolved;
}

bool isZombie(pid_t pid)
{
    proc_bsdinfo info {};
    return proc_pidinfo(pid, PROC_PIDTBSDINFO, 0, &info, sizeof(info)) == sizeof(info)
        && info.pbi_status == SZOMB;
}

std::uint64_t startTime(pid_t pid)
{
    proc_bsdinfo info {};
    if (proc_pidinfo(pid, PROC_PIDTBSDINFO, 0, &info, sizeof(info)) != sizeof(info))
        return 0;
    return info.pbi_start_tvsec * 1000000ull + info.pbi_start_tvusec;
}

std::vector<std::pair<pid_t, pid_t>> processesWithParents()
{
    std::vector<std::pair<pid_t, pid_t>> found;
    std::vector<pid_t> pids(static_cast<std::size_t>(proc_listallpids(nullptr, 0)) + 64);
    const int count = proc_listallpids(pids.data(), static_cast<int>(pids.size() * sizeof(pid_t)));
    for (int i = 0; i < count; ++i) {
        proc_bsdinfo info {};
        if (proc_pidinfo(pids[static_cast<std::size_t>(i)], PROC_PIDTBSDINFO, 0, &info, sizeof(info))
            == sizeof(info))
            found.emplace_back(pids[static_cast<std::size_t>(i)], static_cast<pid_t>(info.pbi_ppid));
    }
    return found;
}

std::uint64_t residentBytes()
{
    mach_task_basic_info info {};
    mach_msg_type_number_t count = MACH_TASK_BASIC_INFO_COUNT;
    if (task_info(mach_task_self(), MACH_TASK_BASIC_INFO, reinterpret_cast<task_info_t>(&info), &count)
        != KERN_SUCCESS)
        return 0;
    return info.resident_size;
}

std::uint64_t availableMemoryBytes()
{
    vm_statistics64_data_t stats {};
    mach_msg_type_number_t count = HOST_VM_INFO64_COUNT;
    if (host_statistics64(mach_host_self(), HOST_VM_INFO64, reinterpret_cast<host_info64_t>(&stats), &count)
        != KERN_SUCCESS)
        return 0;
    return (static_cast<std::uint64_t>(stats.free_count) + stats.inactive_count)
        * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
}

bool socketPeer(int fd, pid_t &pid, uid_t &uid)
{
    gid_t gid = 0;
    socklen_t size = sizeof(pid);
    return getpeereid(fd, &uid, &gid) == 0 && getsockopt(fd, SOL_LOCAL, LOCAL_PEERPID, &pid, &size) == 0;
}
#else
std::string currentProgram()
{
    return {};
}

bool isZombie(pid_t)
{
    return false;
}

std::uint64_t startTime(pid_t)
{
    return 0;
}

std::vector<std::pair<pid_t, pid_t>> processesWithParents()
{
    return {};
}

std::uint64_t residentBytes()
{
    return 0;
}

std::uint64_t availableMemoryBytes()
{
    return 0;
}

bool socketPeer(int fd, pid_t &pid, uid_t &uid)
{
    gid_t gid = 0;
    pid = 0;
    return getpeereid(fd, &uid, &gid) == 0;
}
#endif

// No portable way to read another process's environment: helpers that left their parent are
// found by parent only.
std::vector<pid_t> processesStartedWith(const std::vector<std::string> &)
{
    return {};
}

std::string hostIdentity()
{
    // Start times here are times of day (macOS), which no later boot repeats: the machine's
    // name alone tells its process numbers from another's. In hexadecimal, as a file name takes it.
    char name[256] = {};
    if (gethostname(name, sizeof(name) - 1) != 0)
        return {};
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string identity;
    for (const char *c = name; *c; ++c) {
        identity += kDigits[static_cast<unsigned char>(*c) >> 4];
        identity += kDigits[static_cast<unsigned char>(*c) & 15];
    }
    return identity;
}

unsigned currentUmask()
{
    // Read by setting it, under a lock of our own; this runs before any thread of ours creates
    // files.
    static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    pthread_mutex_lock(&lock);
    const mode_t mask = umask(022);
    umask(mask);
    pthread_mutex_unlock(&lock);
    return mask;
}

int waitForSignal(const sigset_t &signals, std::chrono::steady_clock::time_point deadline)
{
    // No timed wait for signals here: look for a pending one in short steps.
    for (;;) {
        sigset_t pending;
        sigpending(&pending);
        for (int signal = 1; signal < NSIG; ++signal) {
            if (sigismember(&signals, signal) && sigismember(&pending, signal)) {
                int taken = 0;
                sigset_t one;
                sigemptyset(&one);
                sigaddset(&one, signal);
                sigwait(&one, &taken);
                return taken;
            }
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return 0;
        const timespec step { 0, 20 * 1000 * 1000 };
        nanosleep(&step, nullptr);
    }
}

pid_t bareFork()
{
    return fork();
}

int openProcess(pid_t)
{
    return -1;
}

bool signalProcess(int, pid_t pid, int signal)
{
    return ::kill(pid, signal) == 0;
}

} // namespace quenlet::os::sys
