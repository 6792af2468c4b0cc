#include "os/posix_system.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace quenlet::os::sys {

namespace {

// "/proc/<pid>/stat" holds "pid (name) state ppid ..."; the name may hold blanks and
// parentheses, so the fields are read after its last ')'.
bool readStat(pid_t pid, char &state, long &ppid)
{
    char path[64];
    std::snprintf(path, sizeof(path), "/proc/%ld/stat", static_cast<long>(pid));
    std::FILE *f = std::fopen(path, "re");
    if (!f)
        return false;
    char buffer[512] = {};
    const std::size_t n = std::fread(buffer, 1, sizeof(buffer) - 1, f);
    std::fclose(f);
    buffer[n] = '\0';
    const char *close = std::strrchr(buffer, ')');
    return close && std::sscanf(close + 1, " %c %ld", &state, &ppid) == 2;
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

std::vector<std::pair<pid_t, pid_t>> processesWithParents()
{
    std::vector<std::pair<pid_t, pid_t>> found;
    DIR *proc = opendir("/proc");
    if (!proc)
        return found;
    while (const dirent *entry = readdir(proc)) {
        char *end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        char state = 0;
        long ppid = 0;
        if (pid > 0 && *end == '\0' && readStat(static_cast<pid_t>(pid), state, ppid))
            found.emplace_back(static_cast<pid_t>(pid), static_cast<pid_t>(ppid));
    }
    closedir(proc);
    return found;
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
