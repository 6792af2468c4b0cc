// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "cli/report.h"

#include <QList>
#include <QStringList>
#include <QTextStream>

#include <optional>
#include <variant>

namespace tessaline::cli {

// The rows of a report that tessaline-convert wrote (.csv or .json by its name), or why
// it is not one: only a regular file of a size a report can have is read.
std::variant<QList<DocumentResult>, QString> ReadReport(const QString &path);

// The shards' reports joined in the order given, and what keeps them from adding up to
// the whole batch.
struct MergedReports {
    QList<DocumentResult> results;
    // A report missing, unreadable or given twice, a document in two reports, a shard
    // in two reports or in the place of another.
    QStringList problems;
    int reportsRead = 0;
};

// A report path with {shard} stands for the reports of shards 0 to expectedShards - 1;
// without it, expectedShards says how many reports must be given.
MergedReports MergeReports(const QStringList &reports, std::optional<int> expectedShards);

// --merge-reports: writes the merged report, says what is wrong on err and a summary on
// out unless quiet; returns the exit status. A merged report that would replace one of
// the reports is a usage error.
int RunMergeReports(const QString &mergedReport, const QStringList &reports,
    std::optional<int> expectedShards, bool quiet, QTextStream &out, QTextStream &err);

} // namespace tessaline::cli
