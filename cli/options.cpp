#include "cli/options.h"

#include <QCommandLineParser>

#include <cmath>

using namespace Qt::StringLiterals;

namespace tessaline::cli {

namespace {

std::optional<ReportFormat> reportFormatOf(const QString &path)
{
    if (path.endsWith(u".csv"_s, Qt::CaseInsensitive))
        return ReportFormat::Csv;
    if (path.endsWith(u".json"_s, Qt::CaseInsensitive))
        return ReportFormat::Json;
    return std::nullopt;
}

} // namespace

std::variant<Options, UsageError> ParseArguments(const QStringList &arguments, int defaultJobs)
{
    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help(QStringList { u"h"_s, u"help"_s });
    const QCommandLineOption version(u"version"_s);
    const QCommandLineOption outputDir({ u"o"_s, u"output-dir"_s }, {}, u"DIR"_s);
    const QCommandLineOption jobs({ u"j"_s, u"jobs"_s }, {}, u"N"_s);
    const QCommandLineOption timeout(u"timeout"_s, {}, u"SECONDS"_s);
    const QCommandLineOption skip(u"skip-up-to-date"_s);
    const QCommandLineOption report(u"report"_s, {}, u"FILE"_s);
    const QCommandLineOption quiet(QStringList { u"q"_s, u"quiet"_s });
    parser.addOptions({ help, version, outputDir, jobs, timeout, skip, report, quiet });
    // The parser expects the program's name first.
    if (!parser.parse(QStringList { u"tessaline-convert"_s } + arguments))
        return UsageError { parser.errorText().chopped(parser.errorText().endsWith(u'.') ? 1 : 0) };

    Options options;
    if (parser.isSet(help)) {
        options.action = Options::Action::Help;
        return options;
    }
    if (parser.isSet(version)) {
        options.action = Options::Action::Version;
        return options;
    }
    for (const QCommandLineOption *single : { &outputDir, &jobs, &timeout, &report }) {
        if (parser.values(*single).size() > 1)
            return UsageError { u"--%1 given more than once"_s.arg(single->names().constLast()) };
    }
    options.paths = parser.positionalArguments();
    if (options.paths.isEmpty())
        return UsageError { u"no file or folder given"_s };
    if (options.paths.contains(QString()))
        return UsageError { u"an empty path was given; name a file or folder"_s };
    if (options.paths.count(u"-"_s) > 1)
        return UsageError { u"standard input (-) given more than once"_s };
    options.outputDir = parser.value(outputDir);
    if (parser.isSet(outputDir) && options.outputDir.isEmpty())
        return UsageError { u"--output-dir needs a folder"_s };
    options.jobs = defaultJobs;
    if (parser.isSet(jobs)) {
        bool number = false;
        options.jobs = parser.value(jobs).toInt(&number);
        if (!number || options.jobs < 1)
            return UsageError { u"--jobs needs a whole number of at least 1, not '%1'"_s.arg(
                parser.value(jobs)) };
    }
    if (parser.isSet(timeout)) {
        bool number = false;
        const double seconds = parser.value(timeout).toDouble(&number);
        if (!number || !std::isfinite(seconds) || seconds <= 0)
            return UsageError { u"--timeout needs a number of seconds above 0, not '%1'"_s.arg(
                parser.value(timeout)) };
        options.timeoutSeconds = seconds;
    }
    options.skipUpToDate = parser.isSet(skip);
    options.quiet = parser.isSet(quiet);
    if (parser.isSet(report)) {
        options.reportPath = parser.value(report);
        const std::optional<ReportFormat> format = reportFormatOf(options.reportPath);
        if (!format)
            return UsageError { u"--report needs a file ending in .csv or .json, not '%1'"_s.arg(
                options.reportPath) };
        options.reportFormat = *format;
    }
    return options;
}

QString HelpText()
{
    return uR"(Usage: tessaline-convert [options] PATH...
Converts .docx documents into PDF files.

Each PATH is a document or a folder; a folder is searched with all its subfolders
for .docx documents, as "Add All Docx Files In Folder" does in the window. A PATH
of - reads further paths from standard input, one a line. After --, every
argument is a PATH, even one that starts with -.

Options:
  -o, --output-dir DIR  put the PDFs under DIR, each folder PATH as a folder of
                        its own name with its subfolders (default: beside each
                        document)
  -j, --jobs N          convert N documents at once (default: the number of
                        processor cores)
      --timeout SECONDS give up on a document after this long (default: the
                        converter's own limit)
      --skip-up-to-date leave out a document whose PDF is newer than it
      --report FILE     write one row per document to FILE.csv or FILE.json:
                        source, pdf, status, seconds, pages, reason
  -q, --quiet           print only the documents that fail
  -h, --help            print this help and end
      --version         print the version and end

Two documents that would give the same PDF are both reported as failed and
neither is converted; so is a document whose name is not UTF-8 text. Ctrl-C
starts no further documents, lets those under way finish for a few seconds and
then stops them; a second Ctrl-C, SIGTERM or SIGHUP stops them at once. No
unfinished PDF stays behind, and the report still lists every document.

Exit status: 0 when every document was converted or left out as up to date,
1 when any failed, 2 for a usage error (the report's place is checked before
any document), 130 after Ctrl-C, 143 after SIGTERM, 129 after SIGHUP.
)"_s;
}

QString UsageHint()
{
    return u"Try 'tessaline-convert --help' for more information."_s;
}

} // namespace tessaline::cli
