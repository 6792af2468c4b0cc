// SPDX-License-Identifier: GPL-3.0-or-later
#include "os/ipc.h"

#include "os/os.h"
#include "os/posix_system.h"

#include <chrono>
#include <utility>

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
    pid_t pid = 0;
    uid_t uid = 0;
    return sys::socketPeer(fd, pid, uid) && uid == geteuid();
}

// Waits for the descriptor to be ready within the time; false when it was not.
bool ready(int fd, short events, int timeoutMs)
{
    pollfd waiting { fd, events, 0 };
    int n = 0;
    while ((n = poll(&waiting, 1, timeoutMs)) < 0 && errno == EINTR) { }
    return n > 0;
}

} // namespace

std::string privateRuntimeDir(std::string *refusal)
{
    std::string dir;
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::size_t socketPath = (runtime ? std::strlen(runtime) : 0) + std::strlen("/tessaline/")
        + kLongestWorkerName + std::strlen(".sock");
    if (runtime && runtime[0] == '/' && socketPath < sizeof(sockaddr_un::sun_path) && isPrivateDir(runtime))
        dir = std::string(runtime) + "/tessaline";
    else
        dir = "/tmp/tessaline-" + std::to_string(geteuid());
    const std::string problem
        = mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST ? std::strerror(errno) : privateDirProblem(dir);
    if (problem.empty())
        return dir;
    if (refusal)
        *refusal = "the folder \"" + dir + "\" cannot hold the warm workers: " + problem;
    return {};
}

std::string endpointFor(const std::string &dir, const std::string &name)
{
    return dir + "/" + name + ".sock";
}

Handle tryLockFile(const std::string &path)
{
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return kNoHandle;
    int locked = 0;
    while ((locked = flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) { }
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
    const int fd = sys::cloexecSocket(SOCK_STREAM);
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

bool channelPair(Handle &first, Handle &second)
{
    int fds[2] = { -1, -1 };
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0)
        return false;
    for (const int fd : fds)
        fcntl(fd, F_SETFD, FD_CLOEXEC);
    first = fds[0];
    second = fds[1];
    return true;
}

std::string currentProgram()
{
    return sys::currentProgram();
}

long startWorker(const std::string &program, const std::string &endpoint, const std::string &name)
{
    sockaddr_un address {};
    if (!fillAddress(endpoint, address) || program.empty())
        return 0;
    // Whatever lies at the endpoint belongs to a worker that is gone or is not ours.
    unlink(endpoint.c_str());
    const int listener = sys::cloexecSocket(SOCK_STREAM);
    if (listener < 0)
        return 0;
    int pidPipe[2] = { -1, -1 };
    if (bind(listener, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) != 0
        || listen(listener, 16) != 0 || !sys::cloexecPipe(pidPipe)) {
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
    if (!ready(fdOf(listener), POLLIN, timeoutMs))
        return kNoHandle;
    const int fd = sys::acceptCloexec(fdOf(listener));
    if (fd < 0)
        return kNoHandle;
    if (!peerIsUs(fd)) {
        close(fd);
        return kNoHandle;
    }
    return fd;
}

long peerProcess(Handle channel)
{
    pid_t pid = 0;
    uid_t uid = 0;
    return sys::socketPeer(fdOf(channel), pid, uid) ? static_cast<long>(pid) : 0;
}

bool sendAll(Handle channel, const std::string &bytes, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now())
                              .count();
        if (left < 0 || !ready(fdOf(channel), POLLOUT, static_cast<int>(left)))
            return false;
        const ssize_t n
            = send(fdOf(channel), bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        if (n <= 0)
            return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

Received receiveSome(Handle channel, std::string &buffer, int timeoutMs)
{
    if (!ready(fdOf(channel), POLLIN, timeoutMs))
        return Received::TimedOut;
    char chunk[4096];
    for (;;) {
        const ssize_t n = recv(fdOf(channel), chunk, sizeof(chunk), MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return Received::TimedOut;
        if (n <= 0)
            return Received::Closed;
        buffer.append(chunk, static_cast<std::size_t>(n));
        return Received::Data;
    }
}

bool peerHungUp(Handle channel, int timeoutMs)
{
    if (!ready(fdOf(channel), POLLIN, timeoutMs))
        return false;
    char chunk[4096];
    const ssize_t n = recv(fdOf(channel), chunk, sizeof(chunk), MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK);
}

ProcessRef ProcessRef::of(long pid)
{
    ProcessRef process;
    if (pid <= 0 || !processAlive(pid))
        return process;
    process.m_pid = pid;
    process.m_handle = sys::openProcess(static_cast<pid_t>(pid));
    return process;
}

ProcessRef::ProcessRef(ProcessRef &&other) noexcept
    : m_pid(std::exchange(other.m_pid, 0)), m_handle(std::exchange(other.m_handle, -1))
{
}

ProcessRef &ProcessRef::operator=(ProcessRef &&other) noexcept
{
    if (this != &other) {
        if (m_handle >= 0)
            close(static_cast<int>(m_handle));
        m_pid = std::exchange(other.m_pid, 0);
        m_handle = std::exchange(other.m_handle, -1);
    }
    return *this;
}

ProcessRef::~ProcessRef()
{
    if (m_handle >= 0)
        close(static_cast<int>(m_handle));
}

void ProcessRef::stop()
{
    const auto handle = static_cast<int>(m_handle);
    const auto pid = static_cast<pid_t>(m_pid);
    if (empty() || !sys::signalProcess(handle, pid, SIGTERM))
        return;
    for (int waited = 0; waited < 200 && processAlive(m_pid); ++waited)
        usleep(10000);
    if (processAlive(m_pid))
        sys::signalProcess(handle, pid, SIGKILL);
}

std::uint64_t residentBytes()
{
    return sys::residentBytes();
}

std::uint64_t availableMemoryBytes()
{
    return sys::availableMemoryBytes();
}

std::string engineLibraryFile()
{
    Dl_info info {};
    if (dladdr(reinterpret_cast<void *>(&engineLibraryFile), &info) == 0 || !info.dli_fname)
        return {};
    return info.dli_fname;
}

unsigned currentUmask()
{
    return sys::currentUmask();
}

} // namespace quenlet::os
