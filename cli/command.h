// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QStringList>

namespace tessaline::cli {

inline constexpr int kExitConverted = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitInterrupted = 130;

// The whole of tessaline-convert for the arguments after the program name, on the
// running application's event loop; returns the exit status.
int RunConvertCommand(const QStringList &arguments);

} // namespace tessaline::cli
