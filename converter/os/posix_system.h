// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The calls the POSIX seam makes that Linux offers in a form of its own (atomic close-on-exec,
// /proc, pidfd, sigtimedwait). posix_linux.cpp has Linux's, posix_portable.cpp the plain POSIX
// forms other systems (macOS) need. Only os_posix.cpp and ipc_posix.cpp include this.

#include <chrono>
#include <csignal>
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace quenlet::os::sys {

// Close-on-exec descriptors from the start, so no helper we start inherits them.
int cloexecSocket(int type);
bool cloexecPipe(int fds[2]);
int acceptCloexec(int listener);

// The running program's own file.
std::string currentProgram();

// A process that has ended but was not yet waited for still holds its number.
bool isZombie(pid_t pid);

// When the process started, as the system counts; 0 when unknown.
std::uint64_t startTime(pid_t pid);

// The processes but this one whose real user is ours and whose environment, as they were
// started with it, holds one of the "NAME=value" settings as a whole.
std::vector<pid_t> processesStartedWith(const std::vector<std::string> &settings);

// What names this system's process numbers and start times (hostIdentity); "" when unknown.
std::string hostIdentity();

// Every process of the system with its parent, for finding our descendants.
std::vector<std::pair<pid_t, pid_t>> processesWithParents();

std::uint64_t residentBytes();
std::uint64_t availableMemoryBytes();
unsigned currentUmask();

// The process at the other end of a Unix socket, and its user; false when unknown.
bool socketPeer(int fd, pid_t &pid, uid_t &uid);

// A child process made without running fork's handlers where the system allows it (a bare
// clone on Linux), for use from a crash handler; 0 in the child. Async-signal-safe.
pid_t bareFork();

// A stop signal from the set held, or 0 once the deadline has passed.
int waitForSignal(const sigset_t &signals, std::chrono::steady_clock::time_point deadline);

// A handle that names one process for good (a pidfd), or -1 where the system has none; then
// the process is named by its number alone.
int openProcess(pid_t pid);
// Sends a signal through such a handle, or by number when handle is -1.
bool signalProcess(int handle, pid_t pid, int signal);

} // namespace quenlet::os::sys
