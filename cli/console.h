#pragma once

#include <functional>

class QObject;
class QProcess;

// The command line's few calls to the operating system; one file per system holds them.
namespace tessaline::cli::console {

bool StandardOutputIsTerminal();

// From now on each Ctrl-C calls onInterrupt from the event loop instead of ending the
// program; context owns the watch.
void WatchInterrupts(QObject *context, std::function<void()> onInterrupt);

// Keeps the terminal's Ctrl-C away from the process, so that only this program decides
// what becomes of it.
void KeepFromTerminalInterrupts(QProcess &process);

} // namespace tessaline::cli::console
