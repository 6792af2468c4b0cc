// SPDX-License-Identifier: GPL-3.0-or-later
#include "os/posix_system.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace quenlet::os::sys {

namespace {

// "/proc/<pid>/stat" holds "pid (name) state ppid ... starttime ..."; the name may hold
// blanks and parentheses, so the fields are read after its last ')'.
bool readStat(pid_t pid, char &state, long &ppid, unsigned long long *started = nullptr)
{
    char path[64];
    std::snprintf(path, sizeof(path), "/proc/%ld/stat", static_cast<long>(pid));
    std::FILE *f = std::fopen(path, "re");
    if (!f)
        return false;
    char buffer[1024] = {};
    const std::size_t n = std::fread(buffer, 1, sizeof(buffer) - 1, f);
    std::fclose(f);
    buffer[n] = '\0';
    const char *close = std::strrchr(buffer, ')');
    if (!close || std::sscanf(close + 1, " %c %ld", &state, &ppid) != 2)
        return false;
    // The start is the 22nd field, the 20th after the name.
    return !started
        || std::sscanf(close + 1,
               " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d %*d %*d %llu", started)
        == 1;
}

// Whether one of the zero-separated "NAME=value" entries is one of the settings.
bool holdsOneOf(const std::string &entries, const std::vector<std::string> &settings)
{
    for (std::size_t start = 0; start < entries.size();) {
        std::size_t end = entries.find('\0', start);
        if (end == std::string::npos)
            end = entries.size();
        const std::string_view entry(entries.data() + start, end - start);
        if (std::find(settings.begin(), settings.end(), entry) != settings.end())
            return true;
        start = end + 1;
    }
    return false;
}

// Every process's number, as /proc lists them.
template<typename Visit> void forEachProcess(Visit visit)
{
    DIR *proc = opendir("/proc");
    if (!proc)
        return;
    while (const dirent *entry = readdir(proc)) {
        char *end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid > 0 && *end == '\0')
            visit(static_cast<pid_t>(pid));
    }
    closedir(proc);
}

// The first line of a /proc file that the format reads a value from.
template<typename Value> bool scanLines(const char *path, const char *format, Value &value)
{
    std::FILE *f = std::fopen(path, "re");
    if (!f)
        return false;
    char line[256];
    bool found = false;
    while (!found && std::fgets(line, sizeof(line), f))
        found = std::sscanf(line, format, &value) == 1;
    std::fclose(f);
    return found;
}

} // namespace

int cloexecSocket(int type)
{
    return socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
}

bool cloexecPipe(int fds[2])
{
    return pipe2(fds, O_CLOEXEC) == 0;
}

int acceptCloexec(int listener)
{
    return accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}

std::string currentProgram()
{
    std::string path(4096, '\0');
    const ssize_t size = readlink("/proc/self/exe", path.data(), path.size() - 1);
    if (size <= 0)
        return {};
    path.resize(static_cast<std::size_t>(size));
    return path;
}

bool isZombie(pid_t pid)
{
    char state = 0;
    long ppid = 0;
    return readStat(pid, state, ppid) && (state == 'Z' || state == 'X');
}

std::uint64_t startTime(pid_t pid)
{
    char state = 0;
    long ppid = 0;
    unsigned long long started = 0;
    return readStat(pid, state, ppid, &started) ? started : 0;
}

std::vector<std::pair<pid_t, pid_t>> processesWithParents()
{
    std::vector<std::pair<pid_t, pid_t>> found;
    forEachProcess([&found](pid_t pid) {
        char state = 0;
        long ppid = 0;
        if (readStat(pid, state, ppid))
            found.emplace_back(pid, static_cast<pid_t>(ppid));
    });
    return found;
}

std::vector<pid_t> processesStartedWith(const std::vector<std::string> &settings)
{
    std::vector<pid_t> found;
    const pid_t self = getpid();
    forEachProcess([&](pid_t pid) {
        // The owner of /proc/<pid>/environ is root for any process that may not be traced
        // (one that changed its user, or said so itself); its status names its real user.
        char path[64];
        std::snprintf(path, sizeof(path), "/proc/%ld/status", static_cast<long>(pid));
        unsigned long user = 0;
        if (pid == self || !scanLines(path, "Uid: %lu", user) || user != getuid())
            return;
        std::snprintf(path, sizeof(path), "/proc/%ld/environ", static_cast<long>(pid));
        const int fd = open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return;
        std::string entries;
        char buffer[8192];
        ssize_t n = 0;
        // An environment beyond a megabyte is nothing a helper of ours was started with.
        while (entries.size() < (1u << 20) && (n = read(fd, buffer, sizeof(buffer))) > 0)
            entries.append(buffer, static_cast<std::size_t>(n));
        close(fd);
        if (holdsOneOf(entries, settings))
            found.push_back(pid);
    });
    return found;
}

std::string hostIdentity()
{
    // Start times count from the boot, and a process number holds only in its pid namespace:
    // a container has its own, and two on one kernel share the boot and often the host name.
    std::string identity;
    if (std::FILE *f = std::fopen("/proc/sys/kernel/random/boot_id", "re")) {
        for (int c = 0; (c = std::fgetc(f)) != EOF && c != '\n';) {
            if (std::isxdigit(c))
                identity += static_cast<char>(std::tolower(c));
        }
        std::fclose(f);
    }
    char link[64] = {};
    if (identity.size() != 32 || readlink("/proc/self/ns/pid", link, sizeof(link) - 1) <= 0)
        return {};
    // "pid:[4026531836]"
    const char *open = std::strchr(link, '[');
    const char *close = std::strchr(link, ']');
    if (!open || !close || close - open < 2
        || !std::all_of(open + 1, close, [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
        return {};
    return identity + "p" + std::string(open + 1, close);
}

std::uint64_t residentBytes()
{
    unsigned long long size = 0;
    unsigned long long resident = 0;
    if (std::FILE *f = std::fopen("/proc/self/statm", "re")) {
        if (std::fscanf(f, "%llu %llu", &size, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return resident * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
}

std::uint64_t availableMemoryBytes()
{
    unsigned long long kib = 0;
    return scanLines("/proc/meminfo", "MemAvailable: %llu kB", kib) ? kib * 1024 : 0;
}

unsigned currentUmask()
{
    // umask() can only be read by setting it, which would race with threads creating files.
    unsigned mask = 022;
    scanLines("/proc/self/status", "Umask: %o", mask);
    return mask;
}

bool socketPeer(int fd, pid_t &pid, uid_t &uid)
{
    ucred peer {};
    socklen_t size = sizeof(peer);
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0)
        return false;
    pid = peer.pid;
    uid = peer.uid;
    return true;
}

int waitForSignal(const sigset_t &signals, std::chrono::steady_clock::time_point deadline)
{
    for (;;) {
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero())
            return 0;
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        timespec wait {};
        wait.tv_sec = static_cast<time_t>(ns / 1000000000);
        wait.tv_nsec = static_cast<long>(ns % 1000000000);
        const int signal = sigtimedwait(&signals, nullptr, &wait);
        if (signal > 0)
            return signal;
    }
}

pid_t bareFork()
{
    return static_cast<pid_t>(syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0));
}

int openProcess(pid_t pid)
{
#if defined(SYS_pidfd_open)
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

bool signalProcess(int handle, pid_t pid, int signal)
{
#if defined(SYS_pidfd_send_signal)
    if (handle >= 0)
        return syscall(SYS_pidfd_send_signal, handle, signal, nullptr, 0) == 0;
#endif
    return ::kill(pid, signal) == 0;
}

} // namespace quenlet::os::sys
