// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "cli/shard.h"

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <optional>
#include <variant>

namespace tessaline::cli {

enum class ReportFormat { Csv, Json };

// Which documents get their indexes (tables of contents and the like) updated before export:
// those that ask for it on opening, as Word does; all; none.
enum class FieldUpdates { Asked, Always, Never };

// What one call of tessaline-convert asks for.
struct Options {
    enum class Action { Convert, MergeReports, Help, Version };
    Action action = Action::Convert;
    // Files and folders as given; "-" stands for the paths read from standard input. For
    // MergeReports, the reports to merge.
    QStringList paths;
    // Empty: each PDF beside its source.
    QString outputDir;
    int jobs = 1;
    // Absent: the converter's own limit.
    std::optional<double> timeoutSeconds;
    bool skipUpToDate = false;
    QString reportPath;
    ReportFormat reportFormat = ReportFormat::Csv;
    bool quiet = false;
    // Absent: every document.
    std::optional<Shard> shard;
    FieldUpdates fieldUpdates = FieldUpdates::Asked;
    // MergeReports: the merged report, and how many shard reports there must be.
    QString mergedReport;
    std::optional<int> expectedShards;
};

// A usage error: one line saying what is wrong, without the hint to --help.
struct UsageError {
    QString message;
};

// The arguments after the program name; jobs default to defaultJobs; --shard auto reads
// the scheduler's variables from environment.
std::variant<Options, UsageError> ParseArguments(const QStringList &arguments, int defaultJobs,
    const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment());

QString HelpText();
// The choice as --update-fields and the converter's variable name it.
QString FieldUpdatesName(FieldUpdates updates);
// The line that follows every usage error.
QString UsageHint();

} // namespace tessaline::cli
