// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/shard.h"

#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace tessaline::cli {

namespace {

constexpr quint64 kFnvOffsetBasis = 14695981039346656037ULL;
constexpr quint64 kFnvPrime = 1099511628211ULL;

// Digits only: no sign, no spaces, short enough never to overflow an int.
std::optional<int> wholeNumber(const QString &text)
{
    // Nine digits at most keep the value below 10^9, within an int; leading zeros are accepted, so
    // "007" gives 7.
    static const QRegularExpression digits(u"^[0-9]{1,9}$"_s);
    if (!digits.match(text).hasMatch())
        return std::nullopt;
    return text.toInt();
}

// A scheduler's variable, when it is set; an error when it is set to something else than a number.
std::variant<std::optional<int>, QString> variable(
    const QProcessEnvironment &environment, const QString &name)
{
    // An unset variable is no error: the caller moves on, for instance to the next scheduler.
    if (!environment.contains(name))
        return std::optional<int> {};
    // Blanks around the number ("1\n" from a script's echo) are no part of it.
    static const QRegularExpression blanks(u"^[ \\t\\n\\v\\f\\r]+|[ \\t\\n\\v\\f\\r]+$"_s);
    const QString value = environment.value(name);
    // "  3\n" gives 3; "3x" or "-1" gives an error that names the variable and quotes its raw
    // value.
    if (const std::optional<int> number = wholeNumber(QString(value).remove(blanks)))
        return number;
    return u"--shard auto: %1 is '%2', not a whole number"_s.arg(name, value);
}

struct TaskIndex {
    QString variable;
    int index = 0;
    // Absent where the scheduler does not export how many tasks there are.
    std::optional<int> count;
};

// A Slurm array's task ids run from MIN to MAX in steps of STEP; the shard is the task's place among them.
std::variant<std::optional<TaskIndex>, QString> slurmTask(const QProcessEnvironment &environment)
{
    // Every variable is read before the id is checked, so a malformed MIN or COUNT is reported
    // even when no task id is set.
    std::optional<int> values[5];
    const QString names[5] = { u"SLURM_ARRAY_TASK_ID"_s, u"SLURM_ARRAY_TASK_MIN"_s, u"SLURM_ARRAY_TASK_MAX"_s,
        u"SLURM_ARRAY_TASK_STEP"_s, u"SLURM_ARRAY_TASK_COUNT"_s };
    for (int i = 0; i < 5; ++i) {
        auto value = variable(environment, names[i]);
        if (const auto *error = std::get_if<QString>(&value))
            return *error;
        values[i] = std::get<std::optional<int>>(value);
    }
    const auto [id, min, max, step, count] = values;
    if (!id)
        return std::optional<TaskIndex> {};
    // MIN defaults to 0 and STEP to 1; a STEP of 0 is taken as 1, so the division below never
    // divides by zero.
    const int first = min.value_or(0);
    const int stride = std::max(1, step.value_or(1));
    // With MIN 10, STEP 5 and ID 20, the index is (20 - 10) / 5 = 2; with MAX 30 and no COUNT, the
    // count becomes (30 - 10) / 5 + 1 = 5.
    TaskIndex task { names[0], (*id - first) / stride, count };
    if (!task.count && min && max)
        task.count = (*max - *min) / stride + 1;
    // An id below MIN, or one off the steps (12 with MIN 10 and STEP 5), has no place among the
    // tasks and is refused.
    if (*id < first || (*id - first) % stride != 0)
        return u"--shard auto: task %1 of the Slurm array is not one of the ids from %2 in steps of %3; give "
               u"--shard K/N"_s.arg(*id)
                   .arg(first)
                   .arg(stride);
    return std::optional<TaskIndex>(task);
}

std::variant<std::optional<TaskIndex>, QString> indexedTask(
    const QProcessEnvironment &environment, const QString &name)
{
    auto value = variable(environment, name);
    if (const auto *error = std::get_if<QString>(&value))
        return *error;
    const std::optional<int> index = std::get<std::optional<int>>(value);
    if (!index)
        return std::optional<TaskIndex> {};
    // These variables give no task count, so one is accepted only with --shard auto/N, as checked
    // in the caller.
    return std::optional<TaskIndex>(TaskIndex { name, *index, std::nullopt });
}

std::variant<Shard, QString> shardFromScheduler(
    const QProcessEnvironment &environment, std::optional<int> givenCount)
{
    using Finder = std::function<std::variant<std::optional<TaskIndex>, QString>()>;
    // The schedulers are tried in this order, and the first one whose index is set decides; an
    // error from an earlier one stops the search, even when a later variable is set.
    const Finder finders[] = {
        [&] { return slurmTask(environment); },
        [&] { return indexedTask(environment, u"JOB_COMPLETION_INDEX"_s); },
        [&] { return indexedTask(environment, u"AWS_BATCH_JOB_ARRAY_INDEX"_s); },
    };
    for (const Finder &find : finders) {
        auto found = find();
        if (const auto *error = std::get_if<QString>(&found))
            return *error;
        const std::optional<TaskIndex> task = std::get<std::optional<TaskIndex>>(found);
        if (!task)
            continue;
        if (!task->count && !givenCount)
            return u"--shard auto: %1 gives the task's index but not how many tasks there are; give "
                   u"--shard auto/N"_s.arg(task->variable);
        // When both the scheduler and the user give a count, the two must agree: auto/4 in a Slurm
        // array of 5 tasks is refused.
        if (task->count && givenCount && *task->count != *givenCount)
            return u"--shard auto/%1: the scheduler runs %2 tasks"_s.arg(*givenCount).arg(*task->count);
        const int count = givenCount.value_or(task->count.value_or(0));
        // Indexes run from 0, so an index equal to the count is refused, just as one beyond it is.
        if (task->index >= count)
            return u"--shard auto: %1 gives task %2, but there are only %3 tasks"_s.arg(task->variable)
                .arg(task->index)
                .arg(count);
        return Shard { task->index, count };
    }
    return u"--shard auto: no scheduler's task index is set (SLURM_ARRAY_TASK_ID, JOB_COMPLETION_INDEX or "
           u"AWS_BATCH_JOB_ARRAY_INDEX)"_s;
}

} // namespace

quint64 ShardHash(const QString &relativePath)
{
    quint64 hash = kFnvOffsetBasis;
    // Normalising first makes a name stored with a precomposed accented letter hash the same as
    // one stored as a letter plus a combining mark; hashing the UTF-8 bytes makes the value
    // independent of the platform.
    for (const char byte : relativePath.normalized(QString::NormalizationForm_C).toUtf8()) {
        hash ^= static_cast<unsigned char>(byte);
        hash *= kFnvPrime;
    }
    return hash;
}

int ShardOf(const QString &relativePath, int count)
{
    // count must be at least 1, which ParseShard ensures; the result lies in [0, count) and
    // depends only on the path, so every task agrees on it.
    return static_cast<int>(ShardHash(relativePath) % static_cast<quint64>(count));
}

std::variant<Shard, QString> ParseShard(const QString &text, const QProcessEnvironment &environment)
{
    const QString usage = u"--shard needs K/N with 0 <= K < N, auto or auto/N, not '%1'"_s.arg(text);
    // "1/2/3" has too many parts; a bare "3" has no count and is refused below, unless it is
    // "auto".
    const QStringList parts = text.split(u'/');
    if (parts.size() > 2)
        return usage;
    std::optional<int> count;
    if (parts.size() == 2) {
        count = wholeNumber(parts[1]);
        // N = 0 is refused here, so ShardOf is never given a zero divisor by a parsed shard.
        if (!count || *count < 1)
            return usage;
    }
    if (parts[0] == u"auto"_s)
        return shardFromScheduler(environment, count);
    const std::optional<int> index = wholeNumber(parts[0]);
    // K must be below N: "2/2" is refused, while "0/1" selects every document.
    if (!count || !index || *index >= *count)
        return usage;
    return Shard { *index, *count };
}

QList<PlannedDocument> SelectShard(const QList<PlannedDocument> &plan, const Shard &shard)
{
    QList<PlannedDocument> selected;
    for (const PlannedDocument &document : plan) {
        // Every task with the same N computes the same shard for a path, so the N tasks split the
        // plan with each document in exactly one shard, kept in plan order.
        if (ShardOf(document.relativePath, shard.count) == shard.index)
            selected.append(document);
    }
    return selected;
}

QString ShardReportPath(const QString &pattern, int index)
{
    // Every occurrence of the placeholder is replaced; a pattern without one gives the same path
    // for every index.
    return QString(pattern).replace(kShardPlaceholder.toString(), QString::number(index));
}

QString ShardName(const Shard &shard)
{
    return u"%1/%2"_s.arg(shard.index).arg(shard.count);
}

QString ShardLabel(const std::optional<Shard> &shard)
{
    // The leading space lets the label follow a count directly, as in " (shard 2/5)"; without a
    // shard it is empty.
    return shard ? u" (shard %1)"_s.arg(ShardName(*shard)) : QString();
}

} // namespace tessaline::cli
