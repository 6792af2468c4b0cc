// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "cli/output_plan.h"

#include <QList>
#include <QStringList>

#include <functional>

namespace tessaline {
class Platform;
class UserPrompts;
} // namespace tessaline

namespace tessaline::cli {

// The documents the paths name, in order: a file stands for itself, a folder for what
// "Add All Docx Files In Folder" finds in it, "-" for the paths readStandardInput gives
// (one a line, empty lines left out), and anything else is kept with its problem.
QList<Source> GatherSources(const QStringList &paths, const std::function<QStringList()> &readStandardInput,
    Platform &platform, UserPrompts &prompts);

} // namespace tessaline::cli
