// SPDX-License-Identifier: GPL-3.0-or-later
#include "process/session.h"

#include "common/file_url.h"
#include "common/reasons.h"
#include "process/choices.h"
#include "process/leftovers.h"

#include "os/ipc.h"
#include "os/os.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace quenlet::session {

namespace {

std::once_flag g_armed;
std::atomic<bool> g_leaving { false };
std::atomic<bool> g_officeStarted { false };
std::atomic<bool> g_saved { false };
std::mutex g_workerMutex;
os::ProcessRef g_workerInFlight;

// The watchdog's deadline, moved while the converter waits for a worker.
using Clock = std::chrono::steady_clock;
std::atomic<Clock::rep> g_deadline { Clock::time_point::max().time_since_epoch().count() };
std::atomic<bool> g_waiting { false };
double g_limitSeconds = 0.0;
std::string g_source;
int g_errorFd = 2;

std::mutex g_filesMutex;
std::string g_workerRecord;

// Kept in plain buffers so the crash handler can reach them without allocating.
char g_pendingOutput[4096];
std::atomic<bool> g_hasPendingOutput { false };
char g_crashLine[4352];
std::size_t g_crashLineLength = 0;

void writeError(const char *data, std::size_t size)
{
    os::writeAll(g_errorFd, data, size);
}

// Each line of text on its own line of our standard error, under our name.
void writeLines(const std::string &text)
{
    const std::string lines = reasons::converterLines(text);
    writeError(lines.data(), lines.size());
}

void removePendingOutput()
{
    if (g_hasPendingOutput.exchange(false))
        os::removeFile(g_pendingOutput);
}

// What is removed once the process has ended, kept in plain buffers because the crash
// handler needs them too. LibreOffice's threads (or its start-up, when the watchdog fires
// early) run until the process ends; they crash when their folders vanish, and they
// recreate files in them.
constexpr int kMaxCleanupPaths = 8;
char g_cleanupPaths[kMaxCleanupPaths][4096];
std::atomic<int> g_cleanupCount { 0 };

void rememberForCleanup(const std::string &path)
{
    const int index = g_cleanupCount.load();
    if (index >= kMaxCleanupPaths || path.size() >= sizeof(g_cleanupPaths[0]))
        return;
    std::memcpy(g_cleanupPaths[index], path.c_str(), path.size() + 1);
    g_cleanupCount = index + 1;
}

// Async-signal-safe: the crash handler uses it.
void removeWhenGone()
{
    const char *paths[kMaxCleanupPaths + 1];
    int count = 0;
    for (int i = 0; i < g_cleanupCount.load(); ++i)
        paths[count++] = g_cleanupPaths[i];
    if (g_hasPendingOutput.load())
        paths[count++] = g_pendingOutput;
    os::removeAfterExit(paths, count);
}

void onTerminate()
{
    std::string message = "internal error";
    if (const auto error = std::current_exception()) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception &e) {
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

void onCrash(int signal)
{
    // A crash after the PDF is in place does not undo the conversion.
    removeWhenGone();
    if (g_saved)
        os::exitNow(0);
    if (g_hasPendingOutput)
        os::removeFile(g_pendingOutput);
    // A warm worker has no document of its own to name; its converter reports the crash.
    if (g_crashLineLength == 0)
        os::exitNow(1);
    char line[sizeof(g_crashLine) + 16];
    std::size_t length = g_crashLineLength - 1; // without the line break
    std::memcpy(line, g_crashLine, length);
    const char *prefix = " (signal ";
    std::memcpy(line + length, prefix, std::strlen(prefix));
    length += std::strlen(prefix);
    if (signal >= 10)
        line[length++] = static_cast<char>('0' + signal / 10 % 10);
    line[length++] = static_cast<char>('0' + signal % 10);
    line[length++] = ')';
    line[length++] = '\n';
    writeError(line, length);
    os::exitNow(1);
}

// A worker that has to be started first takes a few seconds on a busy machine, whatever the
// document's own limit.
double waitBoundSeconds()
{
    return std::max(g_limitSeconds, kMinWaitSeconds);
}

Clock::time_point deadline()
{
    return Clock::time_point(Clock::duration(g_deadline.load()));
}

void setDeadline(double seconds)
{
    const auto when
        = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    g_deadline = when.time_since_epoch().count();
}

void watch()
{
    // Stop requests arrive here too, so a converter ended from outside still tidies up. The
    // deadline may move meanwhile, so it is looked at again every little while.
    for (;;) {
        const auto step = std::min(deadline(), Clock::now() + std::chrono::milliseconds(200));
        if (const int signal = os::waitForStopSignal(step); signal > 0)
            leave(128 + signal,
                "conversion of \"" + g_source + "\" stopped by signal " + std::to_string(signal));
        if (Clock::now() < deadline())
            continue;
        if (g_waiting)
            leave(2, reasons::waitedLonger(g_source, waitBoundSeconds()));
        leave(2, reasons::tookLonger(g_source, g_limitSeconds));
    }
}

// Uncaught errors, stop requests and the helpers LibreOffice starts: ours from here on.
void takeOverWayOut()
{
    std::set_terminate(onTerminate);
    os::containProcess();
    // Held before LibreOffice starts its threads, so only the watchdog takes them.
    os::holdStopSignals();
}

} // namespace

void arm(const std::string &sourcePath)
{
    std::call_once(g_armed, [&sourcePath] {
        g_source = sourcePath;
        const std::string crash
            = "Quenlet: LibreOffice crashed while converting \"" + reasons::oneLine(sourcePath) + "\"\n";
        g_crashLineLength = std::min(crash.size(), sizeof(g_crashLine));
        std::memcpy(g_crashLine, crash.data(), g_crashLineLength);
        takeOverWayOut();
        const char *limitText = std::getenv(kTimeoutVariable);
        const std::optional<double> chosen = timeoutSeconds(limitText);
        if (!chosen)
            leave(1,
                "cannot convert \"" + sourcePath + "\": " + kTimeoutVariable + "=\"" + limitText
                    + "\" is not a time limit in seconds");
        g_limitSeconds = *chosen;
        setDeadline(g_limitSeconds);
        std::thread(watch).detach();
    });
}

void waitingForWorker()
{
    g_waiting = true;
    setDeadline(waitBoundSeconds());
}

void conversionStarts()
{
    setDeadline(g_limitSeconds);
    g_waiting = false;
}

void armWorker(const std::string &recordPath)
{
    {
        const std::lock_guard lock(g_filesMutex);
        g_workerRecord = recordPath;
    }
    std::call_once(g_armed, [] {
        takeOverWayOut();
        std::thread(watch).detach();
    });
}

void silenceOfficeOutput()
{
    if (!os::environment(kVerboseVariable).empty())
        return;
    std::fflush(stdout);
    std::fflush(stderr);
    g_errorFd = os::silenceStandardStreams();
}

void officeStarted()
{
    if (g_officeStarted.exchange(true))
        return;
    os::onCrash(onCrash);
    // Registered after LibreOffice's own exit handlers, so it runs before them.
    std::atexit(onNormalExit);
}

void removeOnExit(const std::string &dir)
{
    const std::lock_guard lock(g_filesMutex);
    rememberForCleanup(dir);
}

std::string makePrivateDir(const std::string &parent, const char *prefix, std::error_code &error)
{
    std::string folder = parent;
    if (folder.empty()) {
        const std::filesystem::path temp = std::filesystem::temp_directory_path(error);
        if (error)
            return {};
        folder = utf8FromPath(temp);
    }
    std::string dir = os::makePrivateDir(folder, prefix, error);
    if (!dir.empty()) {
        const std::lock_guard lock(g_filesMutex);
        rememberForCleanup(dir);
    }
    return dir;
}

void setPendingOutput(const std::string &path)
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

void warn(const std::string &message)
{
    writeLines("warning: " + reasons::oneLine(message));
}

void markSaved()
{
    g_saved = true;
}

void setWorkerInFlight(os::ProcessRef worker)
{
    const std::lock_guard lock(g_workerMutex);
    g_workerInFlight = std::move(worker);
}

void clearWorkerInFlight()
{
    setWorkerInFlight({});
}

void leave(int status, const std::string &message)
{
    if (g_leaving.exchange(true)) {
        // Another thread is already on its way out and will end the process.
        for (;;)
            std::this_thread::sleep_for(std::chrono::hours(1));
    }
    // Stopped before our files are tidied, so it writes none of them again.
    {
        const std::lock_guard lock(g_workerMutex);
        g_workerInFlight.stop();
    }
    // Helpers are LibreOffice's; a converter served by a worker has none to look for.
    if (g_officeStarted)
        os::killDescendants();
    {
        const std::lock_guard lock(g_filesMutex);
        // Those that left our tree (soffice's GnuPG helpers start their own daemons) still
        // carry one of our folders as their temporary folder.
        if (g_officeStarted)
            endHelpersOf(std::vector<std::string>(g_cleanupPaths, g_cleanupPaths + g_cleanupCount.load()));
        // The output is removed now and again after the end, in case LibreOffice was still
        // writing it.
        removeWhenGone();
        removePendingOutput();
        // Removed while the worker still holds its slot, so it never takes away the record of
        // the worker that follows in that slot.
        if (!g_workerRecord.empty())
            os::removeFile(g_workerRecord.c_str());
    }
    std::fflush(stdout);
    std::fflush(stderr);
    writeLines(message);
    os::exitNow(status);
}

} // namespace quenlet::session
