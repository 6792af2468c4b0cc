// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class QFile;
class QObject;
class QProcess;

// The command line's few calls to the operating system; one file per system holds them.
namespace tessaline::cli::console {

bool StandardOutputIsTerminal();

// Opens the file of that name for reading when it is a regular file, never waiting on a
// named pipe nor reading a device; otherwise false with why, in the converter's words.
bool OpenRegularFile(QFile &file, QString *reason);

// The program's arguments after its name, each one whole even where it is not text
// (core/system_names.h).
QStringList ProgramArguments(int argc, char *argv[]);

// What came from outside to stop the batch.
struct Interruption {
    // Ctrl-C lets the conversions under way finish for a while; a request to end (a
    // termination signal, the terminal gone) stops them at once.
    bool atOnce = false;
    // How the report names it: "Ctrl-C", "SIGTERM", ...
    QString name;
    int exitStatus = 0;
};

// From now on each Ctrl-C or request to end calls onInterrupt from the event loop instead
// of ending the program; context owns the watch. Until the event loop runs they wait.
void WatchInterrupts(QObject *context, std::function<void(const Interruption &)> onInterrupt);

// Writes to a standard output whose reader has gone (a pipe into head) fail instead of
// ending the program.
void SurviveClosedOutput();

// Keeps the terminal's Ctrl-C away from the process, so that only this program decides
// what becomes of it, and starts it with the signal handling of a fresh program.
void KeepFromTerminalInterrupts(QProcess &process);

} // namespace tessaline::cli::console
