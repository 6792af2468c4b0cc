// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "os/ipc.h"

#include <string>
#include <system_error>

namespace quenlet {

// The converter process around one conversion: the time limit, the way out on errors,
// signals and crashes, and the files that must not outlive a failure. LibreOffice is
// never torn down; every way out ends with _Exit once our own files are tidied.
namespace session {

// Starts the watchdog and takes over uncaught errors; only the first call counts. The time
// limit runs from here until the conversion waits for a worker.
void arm(const std::string &sourcePath);

// Waiting for a free warm worker is not the document's own time: the limit stops while the
// converter waits, and the wait has a bound of its own that ends the conversion with a reason
// of its own.
void waitingForWorker();
// The document is handed over (to a worker, or to this process's LibreOffice after a wait):
// its whole time limit starts now.
void conversionStarts();

// For a warm worker: no time limit of its own (each converter keeps one), but the same way
// out on errors and stop requests. Its status file (recordPath) goes with it on every way out
// but a crash.
void armWorker(const std::string &recordPath);

// Keeps LibreOffice's own chatter off our standard output and error.
void silenceOfficeOutput();

// To be called once LibreOffice runs: from now on a crash ends the process cleanly and
// a normal end of the program skips LibreOffice's tear-down.
void officeStarted();

// A folder of ours that goes on every way out, crashes included.
void removeOnExit(const std::string &dir);

// A fresh private folder (os::makePrivateDir) in parent, or in the temporary folder when
// parent is empty, removed on every way out. "" on failure, with the reason in error.
std::string makePrivateDir(const std::string &parent, const char *prefix, std::error_code &error);

// The temporary output to remove on any way out until it has been renamed into place.
void setPendingOutput(const std::string &path);
void clearPendingOutput();
void markSaved();

// One line on standard error now; the conversion goes on.
void warn(const std::string &message);

// The warm worker serving our document, stopped on any way out until cleared.
void setWorkerInFlight(os::ProcessRef worker);
void clearWorkerInFlight();

// Ends the process; message may hold several lines (reasons::failureText).
[[noreturn]] void leave(int status, const std::string &message);

} // namespace session
} // namespace quenlet
