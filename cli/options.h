#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <variant>

namespace tessaline::cli {

enum class ReportFormat { Csv, Json };

// What one call of tessaline-convert asks for.
struct Options {
    enum class Action { Convert, Help, Version };
    Action action = Action::Convert;
    // Files and folders as given; "-" stands for the paths read from standard input.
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
};

// A usage error: one line saying what is wrong, without the hint to --help.
struct UsageError {
    QString message;
};

// The arguments after the program name; jobs default to defaultJobs.
std::variant<Options, UsageError> ParseArguments(const QStringList &arguments, int defaultJobs);

QString HelpText();
// The line that follows every usage error.
QString UsageHint();

} // namespace tessaline::cli
