#include "cli/console.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QProcess>

#include <io.h>
#include <stdio.h>
#include <windows.h>

namespace tessaline::cli::console {

namespace {

QPointer<QObject> g_context;
std::function<void()> g_onInterrupt;

// Runs on a thread of the system's own; the handler belongs to the event loop.
BOOL WINAPI onConsoleEvent(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
        return FALSE;
    if (g_context)
        QMetaObject::invokeMethod(
            g_context, [] { g_onInterrupt(); }, Qt::QueuedConnection);
    return TRUE;
}

} // namespace

bool StandardOutputIsTerminal()
{
    return _isatty(_fileno(stdout)) != 0;
}

void WatchInterrupts(QObject *context, std::function<void()> onInterrupt)
{
    g_context = context;
    g_onInterrupt = std::move(onInterrupt);
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

void KeepFromTerminalInterrupts(QProcess &process)
{
    process.setCreateProcessArgumentsModifier(
        [](QProcess::CreateProcessArguments *arguments) { arguments->flags |= CREATE_NEW_PROCESS_GROUP; });
}

} // namespace tessaline::cli::console
