// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The converter's warm workers as a test sees them: each one records itself in a status file
// ("pid N", "documents N", "resident N", "load HOW") in the tessaline folder of XDG_RUNTIME_DIR.

#include <QString>
#include <QStringList>

namespace tessaline::test {

struct WorkerStatus {
    long pid = 0;
    int documents = -1;
};

// How many workers may run at once: one per core, as the converter counts its slots.
int workerSlots();

// Where the workers started under this runtime folder keep their sockets and status files.
QString workerFolder(const QString &runtimeDir = qEnvironmentVariable("XDG_RUNTIME_DIR"));
// The names of the status files there, sorted.
QStringList workerStatusFiles(const QString &runtimeDir = qEnvironmentVariable("XDG_RUNTIME_DIR"));
WorkerStatus readWorkerStatus(const QString &statusFile);
// Each status file with what it says and whether its worker runs, for a failure's message.
QString describeWorkers(const QString &runtimeDir = qEnvironmentVariable("XDG_RUNTIME_DIR"));
// The one worker's status; an empty one unless exactly one worker recorded itself.
WorkerStatus onlyWorker(const QString &runtimeDir = qEnvironmentVariable("XDG_RUNTIME_DIR"));

// Alive (not a zombie) and started under this runtime folder: a process id the system gave
// to somebody else since is never taken for a worker.
bool isWorkerRunning(long pid, const QString &runtimeDir = qEnvironmentVariable("XDG_RUNTIME_DIR"));
bool waitUntilGone(long pid, int ms, const QString &runtimeDir = qEnvironmentVariable("XDG_RUNTIME_DIR"));
// Sends the signal to the worker if it runs and waits until it is gone.
bool stopWorker(long pid, int signal, const QString &runtimeDir = qEnvironmentVariable("XDG_RUNTIME_DIR"));

// Asks every worker recorded under the runtime folder to stop and waits until each is gone,
// killing one that does not go, and removes the records of those gone; false when one
// outlived even that.
bool stopWorkers(const QString &runtimeDir = qEnvironmentVariable("XDG_RUNTIME_DIR"));

} // namespace tessaline::test
