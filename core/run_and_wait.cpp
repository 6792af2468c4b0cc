// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/run_and_wait.h"

#include "core/app_context.h"
#include "core/error_report.h"
#include "core/platform.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace tessaline {

namespace {

constexpr int kFirstWaitPoll = 50;
constexpr int kPollsPerMove = 150;

int roundHalfEven(double value)
{
    return static_cast<int>(std::nearbyint(value));
}

int startErrorNumber(const QString &program)
{
    const QFileInfo info(program);
    if (!info.exists())
        return ErrorNumber::FileNotFound;
    if (!info.isFile() || !info.isExecutable())
        return ErrorNumber::PermissionDenied;
    return ErrorNumber::InvalidProcedureCall;
}

// One poll's pause: the window keeps handling its events, and the pause ends early once
// the process has exited.
void pauseOnePoll(QProcess &process, std::chrono::milliseconds interval)
{
    if (process.state() == QProcess::NotRunning)
        return;
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    timer.start(interval);
    loop.exec();
}

} // namespace

int NormaliseWindowStyle(std::optional<int> windowStyle)
{
    if (!windowStyle || *windowStyle < 0 || *windowStyle > 6)
        return 6;
    return *windowStyle;
}

PollDisplay PollDisplayAt(int c, const QString &baseText, int baseValue, int total)
{
    PollDisplay display;
    if (c < kFirstWaitPoll)
        return display;
    const int beyond = c - kFirstWaitPoll;
    display.text = (baseText.isEmpty() ? QString() : baseText + u", "_s) + u"Please wait.. "_s
        + QString::number(beyond);
    if (beyond % kPollsPerMove != 0 || total <= 0)
        return display;
    const double share = 100.0 / total;
    const int step = roundHalfEven(share / 10.0);
    const int cap = roundHalfEven(share + baseValue - step);
    const double v = static_cast<double>(beyond) / kPollsPerMove * step + baseValue;
    // The last document's cap lies past the end of the bar, which shows no more than 100.
    display.value = std::min(v >= cap ? cap : roundHalfEven(v), 100);
    return display;
}

ProcessOutcome RunAndWait(const ProcessCommand &command, std::optional<int> windowStyle,
    ProgressDisplay *progressBar, const QString &baseText, int baseValue, int total,
    std::chrono::milliseconds pollInterval)
{
    ProcessOutcome outcome;
    QProcess process;
    process.setProgram(command.program);
    process.setArguments(command.arguments);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    applyWindowStyle(process, NormaliseWindowStyle(windowStyle));
    process.start();
    if (!process.waitForStarted()) {
        outcome.status = kStartErrorBase + startErrorNumber(command.program);
        return outcome;
    }
    outcome.started = true;

    int c = 0;
    bool running = true;
    while (running) {
        running = process.state() != QProcess::NotRunning;
        QCoreApplication::processEvents();
        pauseOnePoll(process, pollInterval);
        if (progressBar) {
            ++c;
            const PollDisplay display = PollDisplayAt(c, baseText, baseValue, total);
            if (display.text)
                progressBar->setText(*display.text);
            if (display.value)
                progressBar->setValue(*display.value);
        }
        QCoreApplication::processEvents();
    }

    if (progressBar)
        progressBar->setText(baseText.isEmpty() ? u"Progress Bar"_s : baseText);
    outcome.crashed = process.exitStatus() == QProcess::CrashExit;
    outcome.status = process.exitCode();
    outcome.errorOutput = QString::fromLocal8Bit(process.readAllStandardError());
    return outcome;
}

} // namespace tessaline
