// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

namespace tessaline {

class ProgressDisplay;

// A program and its arguments, each handed to the program as it stands: nothing goes
// through a shell and nothing is joined into one command string.
struct ProcessCommand {
    QString program;
    QStringList arguments;
};

// How one started process ended.
struct ProcessOutcome {
    // The exit status; for a process that could not start, the start error's number
    // minus 2,147,221,504 (file not found: -2,147,221,451).
    int status = 0;
    bool started = false;
    // Ended by a signal or an unhandled fault rather than by returning a status.
    bool crashed = false;
    QString errorOutput;
};

inline constexpr std::chrono::milliseconds kPollInterval { 100 };
inline constexpr int kStartErrorBase = -2147221504;

// Window styles 0 to 6 stand; an absent or other style is 6 (minimized, not activated).
int NormaliseWindowStyle(std::optional<int> windowStyle);

// What the bar shows after poll c of a wait: from poll 50 on the text counts the polls
// beyond it, and every 150 polls the value creeps towards the next document's share.
struct PollDisplay {
    std::optional<QString> text;
    std::optional<int> value;
};
PollDisplay PollDisplayAt(int c, const QString &baseText, int baseValue, int total);

// Starts the command with the window style and waits for it, polling every interval
// while the window keeps processing its events; the wait ends within one poll of the
// process's exit. With a bar, the bar tells how long the wait has lasted and gets its
// base text back at the end (or "Progress Bar" when the base text is empty).
ProcessOutcome RunAndWait(const ProcessCommand &command, std::optional<int> windowStyle,
    ProgressDisplay *progressBar, const QString &baseText, int baseValue, int total,
    std::chrono::milliseconds pollInterval = kPollInterval);

} // namespace tessaline
