// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/console.h"

#include "common/reasons.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QProcess>

#include <io.h>
#include <stdio.h>
#include <windows.h>

using namespace Qt::StringLiterals;

namespace tessaline::cli::console {

namespace {

QPointer<QObject> g_context;
std::function<void(const Interruption &)> g_onInterrupt;

// Runs on a thread of the system's own; the handler belongs to the event loop.
BOOL WINAPI onConsoleEvent(DWORD event)
{
    const bool interrupt = event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT;
    const bool end = event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT;
    if (!interrupt && !end)
        return FALSE;
    const Interruption interruption { end, end ? u"console closed"_s : u"Ctrl-C"_s, 130 };
    if (g_context)
        QMetaObject::invokeMethod(
            g_context, [interruption] { g_onInterrupt(interruption); }, Qt::QueuedConnection);
    // The system ends the process as soon as this returns from a close; the program's own
    // end, once its converters are stopped, comes first.
    if (end)
        Sleep(INFINITE);
    return TRUE;
}

} // namespace

bool StandardOutputIsTerminal()
{
    return _isatty(_fileno(stdout)) != 0;
}

bool OpenRegularFile(QFile &file, QString *reason)
{
    // No named pipe or device lives among a Windows folder's files, but a folder does.
    const QFileInfo info(file.fileName());
    if (info.exists() && !info.isFile()) {
        *reason
            = QString::fromUtf8(info.isDir() ? quenlet::reasons::kFolder : quenlet::reasons::kNotRegularFile);
        return false;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        *reason = file.errorString();
        return false;
    }
    return true;
}

QStringList ProgramArguments(int, char *[])
{
    // The system hands a program its arguments as text.
    return QCoreApplication::arguments().mid(1);
}

void WatchInterrupts(QObject *context, std::function<void(const Interruption &)> onInterrupt)
{
    g_context = context;
    g_onInterrupt = std::move(onInterrupt);
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

void SurviveClosedOutput()
{
    // Writing to a closed pipe fails here without any signal.
}

void KeepFromTerminalInterrupts(QProcess &process)
{
    process.setCreateProcessArgumentsModifier(
        [](QProcess::CreateProcessArguments *arguments) { arguments->flags |= CREATE_NEW_PROCESS_GROUP; });
}

} // namespace tessaline::cli::console
