#include "session.h"

#include "profile.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#if defined(_WIN32)
#  define WIN32_LEAN_AND_MEAN
#  include <fcntl.h>
#  include <io.h>
#  include <windows.h>
#else
#  include <cerrno>
#  include <dirent.h>
#  include <fcntl.h>
#  include <pthread.h>
#  include <sys/resource.h>
#  include <sys/syscall.h>
#  include <time.h>
#  include <unistd.h>
#endif

namespace quenlet::session {

namespace {

std::once_flag g_armed;
std::atomic<bool> g_leaving{false};
std::atomic<bool> g_officeStarted{false};
std::atomic<bool> g_saved{false};
std::string g_source;
int g_errorFd = 2;

std::mutex g_filesMutex;
std::optional<ProfileLease> g_profile;
std::vector<std::string> g_temporaryDirs;

// Kept in plain buffers so the crash handler can reach them without allocating.
char g_pendingOutput[4096];
std::atomic<bool> g_hasPendingOutput{false};
char g_crashLine[4352];
std::size_t g_crashLineLength = 0;

std::string oneLine(std::string text)
{
    for (char& c : text) {
        if (c == '\n' || c == '\r' || c == '\t')
            c = ' ';
    }
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

void writeError(const char* data, std::size_t size)
{
    while (size > 0) {
#if defined(_WIN32)
        const int written = _write(g_errorFd, data, static_cast<unsigned>(size));
#else
        const ssize_t written = ::write(g_errorFd, data, size);
        if (written < 0 && errno == EINTR)
            continue;
#endif
        if (written <= 0)
            return;
        data += written;
        size -= static_cast<std::size_t>(written);
    }
}

void removePendingOutput()
{
    if (g_hasPendingOutput.exchange(false)) {
#if defined(_WIN32)
        DeleteFileA(g_pendingOutput);
#else
        ::unlink(g_pendingOutput);
#endif
    }
}

#if defined(_WIN32)
HANDLE g_job = nullptr;

void killHelperProcesses()
{
    // The job holds us and every process LibreOffice started; closing its last handle
    // at exit ends them, so nothing to do here.
}
#else
// Helpers LibreOffice may have started are found through /proc rather than by process
// group: the converter shares its group with the program that started it.
void killHelperProcesses()
{
    for (int round = 0; round < 2; ++round) {
        std::vector<std::pair<pid_t, pid_t>> parentOf;
        if (DIR* proc = opendir("/proc")) {
            while (const dirent* entry = readdir(proc)) {
                char* end = nullptr;
                const long pid = std::strtol(entry->d_name, &end, 10);
                if (pid <= 0 || *end != '\0')
                    continue;
                char path[64];
                std::snprintf(path, sizeof(path), "/proc/%ld/stat", pid);
                std::FILE* f = std::fopen(path, "re");
                if (!f)
                    continue;
                char buffer[512] = {};
                const std::size_t n = std::fread(buffer, 1, sizeof(buffer) - 1, f);
                std::fclose(f);
                buffer[n] = '\0';
                // The command name may hold spaces and parentheses; the fields after its
                // last ')' are "state ppid ...".
                const char* close = std::strrchr(buffer, ')');
                char state = 0;
                long ppid = 0;
                if (close && std::sscanf(close + 1, " %c %ld", &state, &ppid) == 2)
                    parentOf.emplace_back(static_cast<pid_t>(pid), static_cast<pid_t>(ppid));
            }
            closedir(proc);
        }
        std::vector<pid_t> doomed{getpid()};
        for (std::size_t i = 0; i < doomed.size(); ++i) {
            for (const auto& [pid, ppid] : parentOf) {
                if (ppid == doomed[i])
                    doomed.push_back(pid);
            }
        }
        if (doomed.size() == 1)
            return;
        for (std::size_t i = 1; i < doomed.size(); ++i)
            ::kill(doomed[i], SIGKILL);
    }
}
#endif

#if defined(_WIN32)
void removeNow(const std::vector<std::string>& dirs)
{
    for (const auto& dir : dirs) {
        std::error_code ignored;
        std::filesystem::remove_all(std::filesystem::path(std::u8string(dir.begin(), dir.end())), ignored);
    }
}
#else
// What the post-mortem cleaner removes, kept in plain buffers because the crash handler
// starts it too.
constexpr int kMaxCleanupPaths = 8;
char g_cleanupPaths[kMaxCleanupPaths][4096];
std::atomic<int> g_cleanupCount{0};

void rememberForCleanup(const std::string& path)
{
    const int index = g_cleanupCount.load();
    if (index >= kMaxCleanupPaths || path.size() >= sizeof(g_cleanupPaths[0]))
        return;
    std::memcpy(g_cleanupPaths[index], path.c_str(), path.size() + 1);
    g_cleanupCount = index + 1;
}

// LibreOffice's threads (or its start-up, when the watchdog fires early) run until the
// process ends; they crash when their folders vanish, and they recreate files in them. So
// a forked cleaner waits for this process to end and then runs rm, a fresh program that
// does not depend on the state of our heap. Async-signal-safe: the crash handler uses it.
void removeWhenGone()
{
    const int count = g_cleanupCount.load();
    const bool pending = g_hasPendingOutput.load();
    if (count == 0 && !pending)
        return;
    char* argv[kMaxCleanupPaths + 5];
    int n = 0;
    argv[n++] = const_cast<char*>("rm");
    argv[n++] = const_cast<char*>("-rf");
    argv[n++] = const_cast<char*>("--");
    for (int i = 0; i < count; ++i)
        argv[n++] = g_cleanupPaths[i];
    if (pending)
        argv[n++] = g_pendingOutput;
    argv[n] = nullptr;

    const pid_t parent = getpid();
    // A bare clone, not fork(): fork's handlers take the allocator's locks, which a thread
    // that crashed inside malloc still holds, and the process would hang instead of ending.
    const long cleaner = syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0);
    if (cleaner != 0)
        return;
    // Holding none of our files: the profile lock and the caller's pipes go with the parent.
    for (int fd = 0; fd < 1024; ++fd)
        close(fd);
    const int null = open("/dev/null", O_RDWR);
    if (null == 0) {
        dup2(0, 1);
        dup2(0, 2);
    }
    const timespec tick{0, 2000000};
    for (int waited = 0; waited < 15000 && getppid() == parent; ++waited)
        nanosleep(&tick, nullptr);
    execv("/bin/rm", argv);
    _exit(0);
}
#endif

void onTerminate()
{
    std::string message = "internal error";
    if (const auto error = std::current_exception()) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            message = e.what();
        } catch (...) {
        }
    }
    leave(1, message);
}

void onNormalExit()
{
    if (g_saved)
        leave(0, {});
    leave(1, "LibreOffice ended the conversion of \"" + g_source + "\" before a PDF was saved");
}

std::string formatSeconds(double seconds)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%g", seconds);
    return text;
}

#if !defined(_WIN32)
sigset_t stopSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    sigaddset(&set, SIGQUIT);
    return set;
}

void onCrash(int signal)
{
    // A crash after the PDF is in place does not undo the conversion.
    removeWhenGone();
    if (g_saved)
        _exit(0);
    if (g_hasPendingOutput)
        ::unlink(g_pendingOutput);
    char line[sizeof(g_crashLine) + 16];
    std::size_t length = g_crashLineLength - 1; // without the line break
    std::memcpy(line, g_crashLine, length);
    const char* prefix = " (signal ";
    std::memcpy(line + length, prefix, std::strlen(prefix));
    length += std::strlen(prefix);
    if (signal >= 10)
        line[length++] = static_cast<char>('0' + signal / 10 % 10);
    line[length++] = static_cast<char>('0' + signal % 10);
    line[length++] = ')';
    line[length++] = '\n';
    writeError(line, length);
    _exit(1);
}
#endif

void watch(std::chrono::steady_clock::time_point deadline, double limit)
{
#if defined(_WIN32)
    std::this_thread::sleep_until(deadline);
#else
    // Stop requests arrive here too, so a converter ended from outside still tidies up.
    const sigset_t signals = stopSignals();
    for (;;) {
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero())
            break;
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        timespec wait{};
        wait.tv_sec = static_cast<time_t>(ns / 1000000000);
        wait.tv_nsec = static_cast<long>(ns % 1000000000);
        const int signal = sigtimedwait(&signals, nullptr, &wait);
        if (signal > 0)
            leave(128 + signal, "conversion of \"" + g_source + "\" stopped by signal " + std::to_string(signal));
    }
#endif
    leave(2, "conversion of \"" + g_source + "\" took longer than " + formatSeconds(limit) + " s and was stopped");
}

} // namespace

double timeoutSeconds(const char* text)
{
    if (!text || !*text)
        return kDefaultTimeoutSeconds;
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    if (end == text || *end != '\0' || !std::isfinite(value) || value <= 0.0)
        return kDefaultTimeoutSeconds;
    return value;
}

void arm(const std::string& sourcePath)
{
    std::call_once(g_armed, [&sourcePath] {
        g_source = sourcePath;
        const std::string crash = "Quenlet: LibreOffice crashed while converting \"" + oneLine(sourcePath) + "\"\n";
        g_crashLineLength = std::min(crash.size(), sizeof(g_crashLine));
        std::memcpy(g_crashLine, crash.data(), g_crashLineLength);
        std::set_terminate(onTerminate);
#if defined(_WIN32)
        g_job = CreateJobObjectW(nullptr, nullptr);
        if (g_job) {
            JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
            limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
            SetInformationJobObject(g_job, JobObjectExtendedLimitInformation, &limits, sizeof(limits));
            AssignProcessToJobObject(g_job, GetCurrentProcess());
        }
#else
        const rlimit noCore{0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        // Blocked before LibreOffice starts its threads, so only the watchdog takes them.
        const sigset_t signals = stopSignals();
        pthread_sigmask(SIG_BLOCK, &signals, nullptr);
#endif
        const double limit = timeoutSeconds(std::getenv(kTimeoutVariable));
        const auto deadline = std::chrono::steady_clock::now()
            + std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(limit));
        std::thread(watch, deadline, limit).detach();
    });
}

void silenceOfficeOutput()
{
    if (std::getenv("TESSALINE_CONVERTER_VERBOSE"))
        return;
    std::fflush(stdout);
    std::fflush(stderr);
#if defined(_WIN32)
    g_errorFd = _dup(2);
    const int null = _open("NUL", _O_WRONLY);
    if (null >= 0) {
        _dup2(null, 1);
        _dup2(null, 2);
        _close(null);
    }
#else
    g_errorFd = fcntl(2, F_DUPFD_CLOEXEC, 3);
    if (g_errorFd < 0)
        g_errorFd = 2;
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
        dup2(null, 1);
        dup2(null, 2);
        close(null);
    }
#endif
}

void officeStarted()
{
    if (g_officeStarted.exchange(true))
        return;
#if !defined(_WIN32)
    struct sigaction action{};
    action.sa_handler = onCrash;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT})
        sigaction(signal, &action, nullptr);
#endif
    // Registered after LibreOffice's own exit handlers, so it runs before them.
    std::atexit(onNormalExit);
}

void adoptProfile(ProfileLease&& lease)
{
    const std::lock_guard lock(g_filesMutex);
    g_profile.emplace(std::move(lease));
#if !defined(_WIN32)
    if (std::string dir = g_profile->detachThrowaway(); !dir.empty())
        rememberForCleanup(dir);
#endif
}

void addTemporaryDir(const std::string& path)
{
    const std::lock_guard lock(g_filesMutex);
    g_temporaryDirs.push_back(path);
#if !defined(_WIN32)
    rememberForCleanup(path);
#endif
}

void setPendingOutput(const std::string& path)
{
    const std::lock_guard lock(g_filesMutex);
    const std::size_t size = std::min(path.size(), sizeof(g_pendingOutput) - 1);
    std::memcpy(g_pendingOutput, path.data(), size);
    g_pendingOutput[size] = '\0';
    g_hasPendingOutput = true;
}

void clearPendingOutput()
{
    g_hasPendingOutput = false;
}

void markSaved()
{
    g_saved = true;
}

void leave(int status, const std::string& message)
{
    if (g_leaving.exchange(true)) {
        // Another thread is already on its way out and will end the process.
        for (;;)
            std::this_thread::sleep_for(std::chrono::hours(1));
    }
    killHelperProcesses();
    {
        const std::lock_guard lock(g_filesMutex);
#if defined(_WIN32)
        removePendingOutput();
        removeNow(g_temporaryDirs);
        if (g_profile)
            g_profile->release();
#else
        // The output is removed now and again after the end, in case LibreOffice was still
        // writing it.
        removeWhenGone();
        removePendingOutput();
#endif
    }
    std::fflush(stdout);
    std::fflush(stderr);
    if (!message.empty()) {
        const std::string line = "Quenlet: " + oneLine(message) + "\n";
        writeError(line.data(), line.size());
    }
    std::_Exit(status);
}

} // namespace quenlet::session
