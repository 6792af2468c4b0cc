#pragma once

#include <cstdint>
#include <string>

// What the warm engine needs from the operating system: a private meeting place per
// user, a local channel checked to lead to the same user, a lock per worker slot, and a
// worker process that outlives the converter that starts it. POSIX: Unix domain
// sockets in a 0700 folder; Windows: named pipes.
namespace quenlet::os {

using Handle = std::intptr_t;
inline constexpr Handle kNoHandle = -1;

// Our folder for sockets and locks, created owner-only; empty when none can be had
// safely (then no worker is used).
std::string privateRuntimeDir();

// Where the worker of one slot listens, from our folder and a short name.
std::string endpointFor(const std::string &dir, const std::string &name);

// An exclusive lock on a file: kNoHandle when another process holds it and wait is false.
Handle lockFile(const std::string &path, bool wait);

void closeHandle(Handle handle);

// Connects to a worker's endpoint, refusing one that another user owns or serves.
Handle connectTo(const std::string &endpoint);

// Starts this program as the worker with the given name, listening at the endpoint and
// living on after this process; its process id, or 0 when it cannot be started. POSIX
// binds the endpoint here, so a connection made right after waits in the queue until the
// worker accepts it.
long startWorker(const std::string &endpoint, const std::string &name);

// In a worker: where it listens and its name; kNoHandle when this process is no worker.
Handle workerListener(std::string &name);

// A client of the same user, or kNoHandle when none came within the time. The listener may
// be replaced (a Windows pipe instance becomes the client's channel).
Handle acceptClient(Handle &listener, int timeoutMs);

bool sendAll(Handle channel, const std::string &bytes);

// Appends what arrives; false at the end of the stream or on an error.
bool receiveSome(Handle channel, std::string &buffer);

// Waits up to the time for the other side to go away; true when it did.
bool peerHungUp(Handle channel, int timeoutMs);

// Asks the process to end and kills it when it has not within a short grace, so a worker
// stopped this way tidies its folders first.
void stopProcess(long pid);

// This process's resident memory in bytes, 0 when unknown.
std::uint64_t residentBytes();

// The engine library's own file, for the build identity.
std::string engineLibraryFile();

} // namespace quenlet::os
