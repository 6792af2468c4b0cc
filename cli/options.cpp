// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/options.h"

#include "cli/report.h"

#include <QCommandLineParser>

#include <cmath>

using namespace Qt::StringLiterals;

namespace tessaline::cli {

namespace {

// Far more tasks than any batch is split into; a larger number is a slip, and would list
// and look for that many reports.
constexpr int kMostShards = 100000;

// Builds the message for an option or report path whose name ends in neither .csv nor .json.
QString reportFileNeeded(const QString &what, const QString &path)
{
    return u"%1 needs a file ending in .csv or .json, not '%2'"_s.arg(what, path);
}

// Builds the message for --jobs when atLeastOne refuses its value.
QString atLeastOneNeeded(const QString &option, const QString &text)
{
    return u"%1 needs a whole number of at least 1, not '%2'"_s.arg(option, text);
}

// Text that is no integer, such as 2.5 or abc, or that is beyond int's range fails toInt. A 0 or a
// negative is refused too, so only values from 1 up come back.
std::optional<int> atLeastOne(const QString &text)
{
    bool number = false;
    const int value = text.toInt(&number);
    return number && value >= 1 ? std::optional<int>(value) : std::nullopt;
}

// In the order of FieldUpdates.
const QStringList kFieldUpdatesNames { u"asked"_s, u"always"_s, u"never"_s };

// The lookup is exact and case-sensitive. The list index is cast to the enum, so "never" at index
// 2 becomes the third enumerator, and a name not listed gives none.
std::optional<FieldUpdates> fieldUpdatesNamed(const QString &name)
{
    const qsizetype index = kFieldUpdatesNames.indexOf(name);
    return index < 0 ? std::nullopt : std::optional<FieldUpdates>(static_cast<FieldUpdates>(index));
}

std::variant<Options, UsageError> mergeOptions(const QCommandLineParser &parser,
    const QCommandLineOption &merge, const QCommandLineOption &expect, const QCommandLineOption &quiet,
    const QList<const QCommandLineOption *> &conversionOnly)
{
    // Any conversion option given alongside --merge-reports is a usage error. names().constLast()
    // gives the long name, so -o is reported as --output-dir.
    for (const QCommandLineOption *option : conversionOnly) {
        if (parser.isSet(*option))
            return UsageError { u"--%1 does not go with --merge-reports"_s.arg(option->names().constLast()) };
    }
    // Only action, quiet, mergedReport, paths and expectedShards are set on this path; the rest
    // keep their defaults.
    Options options;
    options.action = Options::Action::MergeReports;
    options.quiet = parser.isSet(quiet);
    options.mergedReport = parser.value(merge);
    // The output's name must give a format, which RunMergeReports relies on when it writes.
    if (!ReportFormatOf(options.mergedReport))
        return UsageError { reportFileNeeded(u"--merge-reports"_s, options.mergedReport) };
    options.paths = parser.positionalArguments();
    if (options.paths.isEmpty())
        return UsageError { u"--merge-reports needs the shard reports to merge"_s };
    // --expect is parsed before the paths are checked, because a {shard} path needs it.
    if (parser.isSet(expect)) {
        options.expectedShards = atLeastOne(parser.value(expect));
        // Values from 1 to kMostShards pass; 0, 100001 or text fail with the same message.
        if (!options.expectedShards || *options.expectedShards > kMostShards)
            return UsageError { u"--expect needs a whole number from 1 to %1, not '%2'"_s.arg(kMostShards)
                                    .arg(parser.value(expect)) };
    }
    for (const QString &path : options.paths) {
        // The name is checked as given, so a pattern such as r-{shard}.csv passes by its ending.
        if (!ReportFormatOf(path))
            return UsageError { reportFileNeeded(u"a report to merge"_s, path) };
        if (path.contains(kShardPlaceholder) && !options.expectedShards)
            return UsageError { u"the report %1 names {shard}, which needs --expect N"_s.arg(path) };
    }
    return options;
}

} // namespace

QString FieldUpdatesName(FieldUpdates updates)
{
    // This reverses fieldUpdatesNamed; at() requires the enumerator to index the list.
    return kFieldUpdatesNames.at(static_cast<qsizetype>(updates));
}

std::variant<Options, UsageError> ParseArguments(
    const QStringList &arguments, int defaultJobs, const QProcessEnvironment &environment)
{
    QCommandLineParser parser;
    // A word after a single dash is read as one long option, so -help means --help, and letters do
    // not combine as in -qh.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help(QStringList { u"h"_s, u"help"_s });
    const QCommandLineOption version(u"version"_s);
    const QCommandLineOption outputDir({ u"o"_s, u"output-dir"_s }, {}, u"DIR"_s);
    const QCommandLineOption jobs({ u"j"_s, u"jobs"_s }, {}, u"N"_s);
    const QCommandLineOption timeout(u"timeout"_s, {}, u"SECONDS"_s);
    const QCommandLineOption skip(u"skip-up-to-date"_s);
    const QCommandLineOption report(u"report"_s, {}, u"FILE"_s);
    const QCommandLineOption quiet(QStringList { u"q"_s, u"quiet"_s });
    const QCommandLineOption shard(u"shard"_s, {}, u"K/N"_s);
    const QCommandLineOption merge(u"merge-reports"_s, {}, u"OUT"_s);
    const QCommandLineOption expect(u"expect"_s, {}, u"N"_s);
    const QCommandLineOption updateFields(u"update-fields"_s, {}, u"WHEN"_s);
    parser.addOptions(
        { help, version, outputDir, jobs, timeout, skip, report, quiet, shard, merge, expect, updateFields });
    // The parser expects the program's name first.
    if (!parser.parse(QStringList { u"tessaline-convert"_s } + arguments))
        return UsageError { parser.errorText().chopped(parser.errorText().endsWith(u'.') ? 1 : 0) };

    Options options;
    // Help wins over version and over every later check; an unknown option has already failed the
    // parse.
    if (parser.isSet(help)) {
        options.action = Options::Action::Help;
        return options;
    }
    if (parser.isSet(version)) {
        options.action = Options::Action::Version;
        return options;
    }
    // Each of these options takes one value. Giving one twice, even as -o and --output-dir, is a
    // usage error rather than the last value winning.
    for (const QCommandLineOption *single :
        { &outputDir, &jobs, &timeout, &report, &shard, &merge, &expect, &updateFields }) {
        if (parser.values(*single).size() > 1)
            return UsageError { u"--%1 given more than once"_s.arg(single->names().constLast()) };
    }
    // The merge is handled on its own, before anything needed for converting, such as a PATH, is
    // required.
    if (parser.isSet(merge))
        return mergeOptions(parser, merge, expect, quiet,
            { &outputDir, &jobs, &timeout, &skip, &report, &shard, &updateFields });
    // Without --merge-reports, --expect means nothing and is refused.
    if (parser.isSet(expect))
        return UsageError { u"--expect goes with --merge-reports"_s };
    // Arguments after -- are positional too, even one that starts with a dash.
    options.paths = parser.positionalArguments();
    if (options.paths.isEmpty())
        return UsageError { u"no file or folder given"_s };
    // An empty argument is refused here rather than taken as the current folder.
    if (options.paths.contains(QString()))
        return UsageError { u"an empty path was given; name a file or folder"_s };
    // Standard input can be read only once, so - may appear at most once; other paths may repeat.
    if (options.paths.count(u"-"_s) > 1)
        return UsageError { u"standard input (-) given more than once"_s };
    options.outputDir = parser.value(outputDir);
    // --output-dir given with an empty value is refused; when the option is unset, outputDir stays
    // empty.
    if (parser.isSet(outputDir) && options.outputDir.isEmpty())
        return UsageError { u"--output-dir needs a folder"_s };
    // defaultJobs is used unless --jobs gives a number of at least 1.
    options.jobs = defaultJobs;
    if (parser.isSet(jobs)) {
        const std::optional<int> number = atLeastOne(parser.value(jobs));
        if (!number)
            return UsageError { atLeastOneNeeded(u"--jobs"_s, parser.value(jobs)) };
        options.jobs = *number;
    }
    if (parser.isSet(timeout)) {
        bool number = false;
        const double seconds = parser.value(timeout).toDouble(&number);
        // A 0, a negative, inf, nan or text is refused; a fraction such as 0.5 is kept.
        if (!number || !std::isfinite(seconds) || seconds <= 0)
            return UsageError { u"--timeout needs a number of seconds above 0, not '%1'"_s.arg(
                parser.value(timeout)) };
        options.timeoutSeconds = seconds;
    }
    // When --update-fields is unset, options.fieldUpdates stays as Options starts it.
    if (parser.isSet(updateFields)) {
        const std::optional<FieldUpdates> updates = fieldUpdatesNamed(parser.value(updateFields));
        if (!updates)
            return UsageError { u"--update-fields needs asked, always or never, not '%1'"_s.arg(
                parser.value(updateFields)) };
        options.fieldUpdates = *updates;
    }
    options.skipUpToDate = parser.isSet(skip);
    options.quiet = parser.isSet(quiet);
    if (parser.isSet(shard)) {
        // The environment is passed so that auto or auto/N can take K and N from the batch
        // system's variables.
        const std::variant<Shard, QString> parsedShard = ParseShard(parser.value(shard), environment);
        if (const auto *error = std::get_if<QString>(&parsedShard))
            return UsageError { *error };
        options.shard = std::get<Shard>(parsedShard);
    }
    // --shard is parsed before --report so the {shard} in the report's name can be replaced by the
    // index. For example, --report out-{shard}.csv with --shard 2/4 gives the path ShardReportPath
    // makes for index 2.
    if (parser.isSet(report)) {
        options.reportPath = parser.value(report);
        if (options.reportPath.contains(kShardPlaceholder)) {
            if (!options.shard)
                return UsageError { u"--report names {shard}, which needs --shard"_s };
            options.reportPath = ShardReportPath(options.reportPath, options.shard->index);
        }
        // The format is judged after the replacement, on the path that will actually be written.
        const std::optional<ReportFormat> format = ReportFormatOf(options.reportPath);
        if (!format)
            return UsageError { reportFileNeeded(u"--report"_s, options.reportPath) };
        options.reportFormat = *format;
    }
    return options;
}

QString HelpText()
{
    // This text describes every option parsed above, and the --expect limit of 100000 written into
    // it matches kMostShards.
    return uR"(Usage: tessaline-convert [options] PATH...
       tessaline-convert --merge-reports OUT [--expect N] REPORT...
Converts .docx documents into PDF files.

Each PATH is a document or a folder; a folder is searched with all its subfolders
for .docx documents, as "Add All Docx Files In Folder" does in the window. A PATH
of - reads further paths from standard input, one a line. After --, every
argument is a PATH, even one that starts with -.

Options:
  -o, --output-dir DIR  put the PDFs under DIR, each folder PATH as a folder of
                        its own name with its subfolders (default: beside each
                        document)
  -j, --jobs N          convert N documents at once, with as many warm workers
                        (default and most: the number of processor cores)
      --timeout SECONDS give up on a document after this long (default: the
                        converter's own limit)
      --skip-up-to-date leave out a document whose PDF is newer than it
      --report FILE     write one row per document to FILE.csv or FILE.json:
                        source, pdf, status, seconds, pages, word_pages
                        (the count Word recorded, where it can be trusted),
                        reason, shard;
                        {shard} in FILE stands for the shard's K
      --update-fields WHEN
                        update tables of contents and other indexes before
                        export: asked (the default) in the documents that
                        ask for it on opening, as Word does; always; never
      --shard K/N       convert only the documents of shard K of N (0 <= K < N),
                        for tasks run side by side; auto or auto/N takes K (and
                        N) from SLURM_ARRAY_TASK_ID, JOB_COMPLETION_INDEX or
                        AWS_BATCH_JOB_ARRAY_INDEX. Every task must be given the
                        same PATHs: a document's shard depends on its path
                        relative to the PATH it came through
      --merge-reports OUT
                        join the shards' reports into OUT (.csv or .json);
                        exit 1 when a row failed, a document is in two reports
                        or a report is missing or no regular file
      --expect N        with --merge-reports: there must be N reports (at most
                        100000); a REPORT
                        with {shard} stands for those of shards 0 to N-1
  -q, --quiet           print only the documents that fail
  -h, --help            print this help and end
      --version         print the version and end

Two documents that would give the same PDF are both reported as failed and
neither is converted; so is a document whose name is not UTF-8 text. Ctrl-C
starts no further documents, lets those under way finish for a few seconds and
then stops them; a second Ctrl-C, SIGTERM or SIGHUP stops them at once. No
unfinished PDF stays behind, and the report still lists every document.

Exit status: 0 when every document was converted or left out as up to date,
1 when any failed or the report could not be written, 2 for a usage error (the
report's place is checked before any document, and may be no document or PDF),
130 after Ctrl-C, 143 after SIGTERM, 129 after SIGHUP.
)"_s;
}

QString UsageHint()
{
    // This hint is appended to usage errors, as RunMergeReports does.
    return u"Try 'tessaline-convert --help' for more information."_s;
}

} // namespace tessaline::cli
