// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/console.h"

#include "core/system_names.h"

#include "common/reasons.h"

#include <QFile>
#include <QObject>
#include <QProcess>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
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

bool OpenRegularFile(QFile &file, QString *reason)
{
    // Without O_NONBLOCK opening a named pipe waits for a writer; the type is judged on what
    // was opened, so nothing swapped in after a look at the name gets through.
    const int fd
        = ::open(EncodeSystemName(file.fileName()).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    struct stat info = {};
    if (fd < 0 || ::fstat(fd, &info) != 0) {
        *reason = QString::fromStdString(
            quenlet::reasons::forSystemError(std::error_code(errno, std::generic_category())));
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        *reason = S_ISDIR(info.st_mode) ? QString::fromUtf8(quenlet::reasons::kFolder)
                                        : u"%1 (a named pipe, device or socket)"_s.arg(
                                            QString::fromUtf8(quenlet::reasons::kNotRegularFile));
        ::close(fd);
        return false;
    }
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        *reason = file.errorString();
        ::close(fd);
        return false;
    }
    return true;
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
