#include "cli/console.h"

#include <QObject>
#include <QProcess>
#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace tessaline::cli::console {

namespace {

int g_interruptPipe[2] = { -1, -1 };

// Only an async-signal-safe write here; the event loop does the rest.
void onInterruptSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(g_interruptPipe[1], &byte, 1);
}

} // namespace

bool StandardOutputIsTerminal()
{
    return ::isatty(STDOUT_FILENO) == 1;
}

void WatchInterrupts(QObject *context, std::function<void()> onInterrupt)
{
    if (g_interruptPipe[0] < 0 && ::pipe2(g_interruptPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto *notifier = new QSocketNotifier(g_interruptPipe[0], QSocketNotifier::Read, context);
    QObject::connect(notifier, &QSocketNotifier::activated, context, [handler = std::move(onInterrupt)] {
        char bytes[16];
        while (::read(g_interruptPipe[0], bytes, sizeof(bytes)) > 0)
            handler();
    });
    struct sigaction action = {};
    action.sa_handler = onInterruptSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
}

void KeepFromTerminalInterrupts(QProcess &process)
{
    // A process group of its own: the terminal sends Ctrl-C to the foreground group only.
    process.setChildProcessModifier([] { ::setpgid(0, 0); });
}

} // namespace tessaline::cli::console
