#include "os/ipc.h"

#include "os/os.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quenlet::os {

namespace {

// The worker finds its listening socket under this number; our variable carries its name.
constexpr int kListenerFd = 3;
constexpr const char *kListenerVariable = "TESSALINE_WORKER_LISTENER";

int fdOf(Handle handle)
{
    return static_cast<int>(handle);
}

bool fillAddress(const std::string &endpoint, sockaddr_un &address)
{
    address = {};
    address.sun_family = AF_UNIX;
    if (endpoint.size() >= sizeof(address.sun_path))
        return false;
    std::memcpy(address.sun_path, endpoint.c_str(), endpoint.size() + 1);
    return true;
}

bool peerIsUs(int fd)
{
#if defined(SO_PEERCRED)
    ucred peer {};
    socklen_t size = sizeof(peer);
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == geteuid();
#else
    uid_t uid = 0;
    gid_t gid = 0;
    return getpeereid(fd, &uid, &gid) == 0 && uid == geteuid();
#endif
}

// An existing folder of ours that nobody else may enter; a link or a folder of someone
// else's is refused, never repaired.
bool isPrivateDir(const std::string &path)
{
    struct stat info { };
    return lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == geteuid()
        && (info.st_mode & 077) == 0;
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

} // namespace

std::string privateRuntimeDir()
{
    std::string dir;
    if (const char *runtime = std::getenv("XDG_RUNTIME_DIR");
        runtime && runtime[0] == '/' && isPrivateDir(runtime))
        dir = std::string(runtime) + "/tessaline";
    else
        dir = "/tmp/tessaline-" + std::to_string(geteuid());
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return {};
    return isPrivateDir(dir) ? dir : std::string();
}

std::string endpointFor(const std::string &dir, const std::string &name)
{
    return dir + "/" + name + ".sock";
}

Handle lockFile(const std::string &path, bool wait)
{
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return kNoHandle;
    int locked = 0;
    while ((locked = flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB))) != 0 && errno == EINTR) { }
    if (locked != 0) {
        close(fd);
        return kNoHandle;
    }
    return fd;
}

void closeHandle(Handle handle)
{
    if (handle != kNoHandle)
        close(fdOf(handle));
}

Handle connectTo(const std::string &endpoint)
{
    sockaddr_un address {};
    struct stat info { };
    if (!fillAddress(endpoint, address) || lstat(endpoint.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode)
        || info.st_uid != geteuid())
        return kNoHandle;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return kNoHandle;
    int connected = 0;
    while ((connected = connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address))) != 0
        && errno == EINTR) { }
    if (connected != 0 || !peerIsUs(fd)) {
        close(fd);
        return kNoHandle;
    }
    return fd;
}

long startWorker(const std::string &endpoint, const std::string &name)
{
    sockaddr_un address {};
    const std::string program = currentProgram();
    if (!fillAddress(endpoint, address) || program.empty())
        return 0;
    // Whatever lies at the endpoint belongs to a worker that is gone or is not ours.
    unlink(endpoint.c_str());
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0)
        return 0;
    int pidPipe[2] = { -1, -1 };
    if (bind(listener, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) != 0
        || listen(listener, 16) != 0 || pipe2(pidPipe, O_CLOEXEC) != 0) {
        close(listener);
        return 0;
    }

    // Everything the child needs is made before fork: another thread may hold the
    // allocator's lock at that moment.
    const std::string nameSetting = std::string(kListenerVariable) + "=" + name;
    std::vector<char *> environment;
    for (char **entry = environ; *entry; ++entry) {
        if (std::strncmp(*entry, kListenerVariable, std::strlen(kListenerVariable)) != 0)
            environment.push_back(*entry);
    }
    environment.push_back(const_cast<char *>(nameSetting.c_str()));
    environment.push_back(nullptr);
    char *argv[] = { const_cast<char *>("Quenlet"), nullptr };

    // Two forks and a new session: the worker is nobody's child, so it neither dies with
    // the converter that started it nor is counted among that converter's helpers.
    const pid_t middle = fork();
    if (middle == 0) {
        setsid();
        const pid_t worker = fork();
        if (worker != 0) {
            const long reported = worker;
            _exit(write(pidPipe[1], &reported, sizeof(reported)) == sizeof(reported) ? 0 : 1);
        }
        // Holding no converter's folder busy: the worker outlives them all.
        if (chdir("/") != 0)
            _exit(127);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (dup2(listener, kListenerFd) != kListenerFd)
            _exit(127);
        const int null = open("/dev/null", O_RDWR);
        if (null < 0)
            _exit(127);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        for (int fd = kListenerFd + 1; fd < 1024; ++fd)
            close(fd);
        execve(program.c_str(), argv, environment.data());
        _exit(127);
    }
    close(listener);
    close(pidPipe[1]);
    long worker = 0;
    if (middle > 0) {
        int status = 0;
        while (waitpid(middle, &status, 0) < 0 && errno == EINTR) { }
        if (read(pidPipe[0], &worker, sizeof(worker)) != sizeof(worker))
            worker = 0;
    }
    close(pidPipe[0]);
    return worker;
}

Handle workerListener(std::string &name)
{
    const char *setting = std::getenv(kListenerVariable);
    int listening = 0;
    socklen_t size = sizeof(listening);
    if (!setting || !*setting || getsockopt(kListenerFd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0
        || !listening)
        return kNoHandle;
    name = setting;
    unsetenv(kListenerVariable);
    // The fallback's soffice must not inherit it.
    fcntl(kListenerFd, F_SETFD, FD_CLOEXEC);
    return kListenerFd;
}

Handle acceptClient(Handle &listener, int timeoutMs)
{
    pollfd waiting { fdOf(listener), POLLIN, 0 };
    if (poll(&waiting, 1, timeoutMs) <= 0)
        return kNoHandle;
    const int fd = accept4(fdOf(listener), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
        return kNoHandle;
    if (!peerIsUs(fd)) {
        close(fd);
        return kNoHandle;
    }
    return fd;
}

bool sendAll(Handle channel, const std::string &bytes)
{
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = send(fdOf(channel), bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

bool receiveSome(Handle channel, std::string &buffer)
{
    char chunk[4096];
    for (;;) {
        const ssize_t n = recv(fdOf(channel), chunk, sizeof(chunk), 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        buffer.append(chunk, static_cast<std::size_t>(n));
        return true;
    }
}

bool peerHungUp(Handle channel, int timeoutMs)
{
    pollfd waiting { fdOf(channel), POLLIN | POLLRDHUP, 0 };
    if (poll(&waiting, 1, timeoutMs) <= 0)
        return false;
    if (waiting.revents & (POLLHUP | POLLRDHUP | POLLERR))
        return true;
    char byte = 0;
    return recv(fdOf(channel), &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

void stopProcess(long pid)
{
    if (pid <= 0 || kill(static_cast<pid_t>(pid), SIGTERM) != 0)
        return;
    for (int waited = 0; waited < 200 && processAlive(pid); ++waited)
        usleep(10000);
    if (processAlive(pid))
        kill(static_cast<pid_t>(pid), SIGKILL);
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

std::string engineLibraryFile()
{
    Dl_info info {};
    if (dladdr(reinterpret_cast<void *>(&engineLibraryFile), &info) == 0 || !info.dli_fname)
        return {};
    return info.dli_fname;
}

} // namespace quenlet::os
