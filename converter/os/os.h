// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Everything the converter and its engine ask of the operating system. One implementation
// per system (os_posix.cpp, os_windows.cpp); no other converter file tests for a system.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace quenlet::os {

using ProcessId = long;

ProcessId currentProcess();

// False once the process has ended (a zombie counts as ended).
bool processAlive(ProcessId pid);

// When the process started, as the system counts; 0 when unknown. With its number it names
// one process for good: the number given out again comes with a later start.
std::uint64_t processStartTime(ProcessId pid);

// Names the host whose process numbers and start times these are, in letters and digits; ""
// when unknown. A private folder's name carries it: only where the same is returned can the
// folder's owner be judged, since another machine's (or container's) numbers mean other
// processes here.
std::string hostIdentity();

// The program's arguments in UTF-8, as every path here is. (Windows hands main its arguments
// in the ANSI code page, which cannot hold every file name.)
std::vector<std::string> arguments(int argc, char **argv);

// "" when the variable is not set.
std::string environment(const char *name);
void setEnvironment(const char *name, const std::string &value, bool replace);

// The variables that point a process's temporary folder (as the office reads it) at dir, as
// "NAME=value" settings for spawn.
std::vector<std::string> temporaryFolderSettings(const std::string &dir);

// Points this process's temporary folder at dir.
void setTemporaryFolder(const std::string &dir);

// The per-user cache folder ("" when the user has none).
std::string userCacheDir();

// A fresh folder inside parent that only this user can enter, named
// "<prefix><pid>.<start>.<host>-<random>" (processStartTime, hostIdentity; without ".<host>"
// where the host is unknown) so a later sweep on the same host can tell whether its owner
// still runs. "" on failure, with the reason in error.
std::string makePrivateDir(const std::string &parent, const std::string &prefix, std::error_code &error);

// Whether path itself (not what a link points at) belongs to the user this process runs as.
bool ownedByCurrentUser(const std::string &path);

// An existing folder of ours, not a link, that nobody else may enter.
bool isPrivateDir(const std::string &path);
// Why path is no such folder ("is a link", ...); "" when it is one.
std::string privateDirProblem(const std::string &path);

// Removes the office's single-instance sockets that no process listens on any more: an
// office that was killed leaves its socket behind.
void sweepStaleOfficePipes();

// Removes one file; async-signal-safe.
void removeFile(const char *path);

// Writes the bytes into a file made anew at path, owner-only; false when anything is already
// there (a link is neither followed nor replaced) or the write fails.
bool writeNewFile(const std::string &path, const std::string &bytes);

// An exclusive lock on a lock file, held until destroyed; never waits.
class FileLock {
public:
    FileLock() = default;
    static FileLock tryExclusive(const std::string &path);
    FileLock(FileLock &&other) noexcept : m_handle(std::exchange(other.m_handle, kNone)) { }
    FileLock &operator=(FileLock &&other) noexcept
    {
        if (this != &other) {
            release();
            m_handle = std::exchange(other.m_handle, kNone);
        }
        return *this;
    }
    FileLock(const FileLock &) = delete;
    FileLock &operator=(const FileLock &) = delete;
    ~FileLock() { release(); }

    bool held() const { return m_handle != kNone; }
    void release();

private:
    static constexpr std::intptr_t kNone = -1;
    std::intptr_t m_handle = kNone;
};

// Starts args[0] with the rest as its arguments (no shell), standard streams on the null
// device and no signal blocked, in our environment with the "NAME=value" settings put over
// it. 0 when it cannot start.
ProcessId spawn(const std::vector<std::string> &args, const std::vector<std::string> &settings = {});

// Waits for a process spawn started; its exit status, or -1.
int waitFor(ProcessId pid);

// Ends every process this one started, and theirs.
void killDescendants();

// Ends every process of this user but this one that was started with one of the folders as
// its temporary folder, as temporaryFolderSettings says it: a helper we started that left
// its parent still carries it. A process that merely names the folder otherwise is not ours.
void endProcessesMarkedWith(const std::vector<std::string> &dirs);

// Children started from now on end with this process; no core files.
void containProcess();

// Stop requests (terminal, kill, hang-up) are kept for waitForStopSignal, in every thread
// started after this call.
void holdStopSignals();

// The stop signal that arrived before the deadline, or 0 when none did.
int waitForStopSignal(std::chrono::steady_clock::time_point deadline);

// Calls handler(signal) on a crash; it must be async-signal-safe and not return.
void onCrash(void (*handler)(int));

// Our own standard error, kept while the office's output goes to the null device.
int silenceStandardStreams();

// Writes all of data to an output handle; async-signal-safe.
void writeAll(int handle, const char *data, std::size_t size);

// Ends the process at once: no exit handlers, no destructors.
[[noreturn]] inline void exitNow(int status)
{
    std::_Exit(status);
}

// Removes the paths (recursively) once this process has ended, by a small process of its
// own, so nothing still running in here trips over their loss. Async-signal-safe.
void removeAfterExit(const char *const *paths, int count);

// A shared library, and one of its symbols; dependencyDir is where its companions are.
void *openLibrary(const std::string &path, const std::string &dependencyDir, std::string &error);
void *librarySymbol(void *library, const char *name);

// Those of families that are installed under that very name (in any of the languages a font
// names itself in); a family that the system only maps to another face is not installed.
std::vector<std::string> installedFontFamilies(const std::vector<std::string> &families);
// Those of families that the system's font configuration maps to a face of another name
// (fontconfig's aliases: Calibri to Carlito) rather than to its generic fallback for serif,
// sans serif or fixed-pitch text. None where the system has no such configuration.
std::vector<std::string> aliasedFontFamilies(const std::vector<std::string> &families);

// Where LibreOffice installs on this system and what it is made of.
struct OfficeLayout {
    std::vector<std::string> libraries; // LibreOfficeKit's library by its names, in the order tried
    std::string program; // the soffice program's file name
    std::vector<std::string> programDirs;
    std::string installHint;
};
OfficeLayout officeLayout();

} // namespace quenlet::os
