// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// What the warm engine needs from the operating system: a private meeting place per
// user, a local channel checked to lead to the same user, a lock per worker slot, and a
// worker process that outlives the converter that starts it. POSIX: Unix domain
// sockets in a 0700 folder; Windows: named pipes.
namespace quenlet::os {

using Handle = std::intptr_t;
inline constexpr Handle kNoHandle = -1;

// The longest name a worker gets: "w", the identity (a 12-digit build hash and an 8-digit
// digest of the environment), "-" and a slot number below 64.
inline constexpr std::size_t kLongestWorkerName = 24;

// Our folder for sockets and locks, created owner-only; empty when none can be had
// safely (then no worker is used), with the folder and why in refusal. POSIX: in the user's
// runtime folder, or in the system's temporary folder when there is none or it is too deep
// for a socket's path.
std::string privateRuntimeDir(std::string *refusal = nullptr);

// Where the worker of one slot listens, from our folder and a short name.
std::string endpointFor(const std::string &dir, const std::string &name);

// An exclusive lock on a file; never waits: kNoHandle when another process holds it.
Handle tryLockFile(const std::string &path);

void closeHandle(Handle handle);

// Connects to a worker's endpoint, refusing one that another user owns or serves.
Handle connectTo(const std::string &endpoint);

// Two connected ends of a local channel, as a worker and its client hold them.
bool channelPair(Handle &first, Handle &second);

// Starts the converter program (this one, or one a batch deployed) as the worker with the
// given name, listening at the endpoint and living on after this process; its process id, or
// 0 when it cannot be started. POSIX binds the endpoint here, so a connection made right after
// waits in the queue until the worker accepts it.
long startWorker(const std::string &program, const std::string &endpoint, const std::string &name);

// This program's own file.
std::string currentProgram();

// In a worker: where it listens and its name; kNoHandle when this process is no worker.
Handle workerListener(std::string &name);

// A client of the same user, or kNoHandle when none came within the time. The listener may
// be replaced (a Windows pipe instance becomes the client's channel).
Handle acceptClient(Handle &listener, int timeoutMs);

// The process at the other end of a channel, as the system knows it (not as it says): the
// one that connected, or for a client the one that made the listening end; 0 when unknown.
long peerProcess(Handle channel);

// False when the other side did not take all the bytes within the time, or went away.
bool sendAll(Handle channel, const std::string &bytes, int timeoutMs);

enum class Received { Data, Closed, TimedOut };

// Appends what arrives within the time.
Received receiveSome(Handle channel, std::string &buffer, int timeoutMs);

// Waits up to the time for the other side to go away; true when it did. Bytes it sends
// meanwhile are read and dropped, so a chatty peer cannot keep the wait from sleeping.
bool peerHungUp(Handle channel, int timeoutMs);

// A process to be stopped later, held so that its number, once the process has ended and
// the number is reused, never leads to another process.
class ProcessRef {
public:
    ProcessRef() = default;
    // Takes hold of a running process; empty when it has already ended.
    static ProcessRef of(long pid);
    ProcessRef(ProcessRef &&other) noexcept;
    ProcessRef &operator=(ProcessRef &&other) noexcept;
    ProcessRef(const ProcessRef &) = delete;
    ProcessRef &operator=(const ProcessRef &) = delete;
    ~ProcessRef();

    long pid() const { return m_pid; }
    bool empty() const { return m_pid <= 0; }

    // Asks the process to end and kills it when it has not within a short grace, so a
    // worker stopped this way tidies its folders first. Async-signal-unsafe.
    void stop();

private:
    long m_pid = 0;
    std::intptr_t m_handle = -1; // a pidfd or a process handle, where the system has one
};

// This process's resident memory in bytes, 0 when unknown.
std::uint64_t residentBytes();

// Memory the system can still give to a new process without swapping, 0 when unknown.
std::uint64_t availableMemoryBytes();

// The engine library's own file, for the build identity; a worker's copy of it sits beside
// its program under the same name.
std::string engineLibraryFile();

// The mask new files are created with, without changing it.
unsigned currentUmask();

} // namespace quenlet::os
