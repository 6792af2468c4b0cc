#include "cli/console.h"

#include "core/system_names.h"

#include <QObject>
#include <QProcess>
#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace tessaline::cli::console {

namespace {

int g_interruptPipe[2] = { -1, -1 };

// Only an async-signal-safe write here; the event loop does the rest.
void onInterruptSignal(int signal)
{
    const auto byte = static_cast<char>(signal);
    [[maybe_unused]] const ssize_t written = ::write(g_interruptPipe[1], &byte, 1);
}

Interruption interruptionFor(int signal)
{
    switch (signal) {
    case SIGINT:
        return { false, u"Ctrl-C"_s, 128 + signal };
    case SIGHUP:
        return { true, u"SIGHUP"_s, 128 + signal };
    default:
        break;
    }
    return { true, u"SIGTERM"_s, 128 + SIGTERM };
}

} // namespace

bool StandardOutputIsTerminal()
{
    return ::isatty(STDOUT_FILENO) == 1;
}

QStringList ProgramArguments(int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(DecodeSystemName(QByteArray(argv[i])));
    return arguments;
}

void WatchInterrupts(QObject *context, std::function<void(const Interruption &)> onInterrupt)
{
    if (g_interruptPipe[0] < 0 && ::pipe2(g_interruptPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto *notifier = new QSocketNotifier(g_interruptPipe[0], QSocketNotifier::Read, context);
    QObject::connect(notifier, &QSocketNotifier::activated, context, [handler = std::move(onInterrupt)] {
        char received[16];
        ssize_t count = 0;
        while ((count = ::read(g_interruptPipe[0], received, sizeof(received))) > 0) {
            for (ssize_t i = 0; i < count; ++i)
                handler(interruptionFor(received[i]));
        }
    });
    struct sigaction action = {};
    action.sa_handler = onInterruptSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : { SIGINT, SIGTERM, SIGHUP })
        ::sigaction(signal, &action, nullptr);
}

void SurviveClosedOutput()
{
    ::signal(SIGPIPE, SIG_IGN);
}

void KeepFromTerminalInterrupts(QProcess &process)
{
    process.setChildProcessModifier([] {
        // A process group of its own: the terminal sends Ctrl-C to the foreground group only.
        ::setpgid(0, 0);
        // An ignored signal stays ignored across exec.
        ::signal(SIGPIPE, SIG_DFL);
    });
}

} // namespace tessaline::cli::console
