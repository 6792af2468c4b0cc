// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "cli/output_plan.h"

#include <QList>
#include <QProcessEnvironment>
#include <QString>
#include <QStringView>

#include <optional>
#include <variant>

namespace tessaline::cli {

// One task's share of a batch that a scheduler runs as count tasks side by side.
struct Shard {
    int index = 0;
    int count = 1;
};

// Stands in a report path for the shard's index, so that one command line serves every task.
inline constexpr QStringView kShardPlaceholder = u"{shard}";

// FNV-1a 64 over the UTF-8 of the path in Unicode form C: the same on every run, platform
// and Qt version (qHash is seeded per process), so every task agrees on every document.
quint64 ShardHash(const QString &relativePath);
// The shard of a document by its path relative to the input it came through ("/" between
// names); documents added later leave the others where they were.
int ShardOf(const QString &relativePath, int count);

// "K/N", "auto" or "auto/N"; auto takes the task's index, and the count where the scheduler
// exports one, from environment. The error is one line for a usage error.
std::variant<Shard, QString> ParseShard(const QString &text, const QProcessEnvironment &environment);

// The planned documents of this shard, in plan order. The plan is made whole first, so that
// every task agrees on which spelling of a document counts and which PDF paths collide.
QList<PlannedDocument> SelectShard(const QList<PlannedDocument> &plan, const Shard &shard);

// pattern with every {shard} replaced by index.
QString ShardReportPath(const QString &pattern, int index);

// "K/N", as reports name a shard.
QString ShardName(const Shard &shard);

// " (shard K/N)" for the summary line; empty for a run that is not sharded.
QString ShardLabel(const std::optional<Shard> &shard);

} // namespace tessaline::cli
