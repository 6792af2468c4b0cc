#include "cli/merge_reports.h"

#include "cli/command.h"
#include "cli/shard.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace tessaline::cli {

namespace {

// More lines about documents in two reports would bury the first ones.
constexpr int kDuplicatesListed = 10;

// The records of CSV text as the report writes it; none where a quote is left open or
// stands inside an unquoted field.
std::optional<QList<QStringList>> csvRecords(QStringView text)
{
    QList<QStringList> records;
    QStringList record;
    const qsizetype size = text.size();
    const auto endsField = [&](qsizetype at) {
        return at == size || text[at] == u',' || text[at] == u'\r' || text[at] == u'\n';
    };
    qsizetype at = 0;
    while (at < size) {
        QString field;
        if (text[at] == u'"') {
            for (++at;;) {
                const qsizetype quote = text.indexOf(u'"', at);
                if (quote < 0)
                    return std::nullopt;
                field += text.sliced(at, quote - at);
                at = quote + 1;
                if (at == size || text[at] != u'"')
                    break;
                field += u'"';
                ++at;
            }
            if (!endsField(at))
                return std::nullopt;
        } else {
            const qsizetype start = at;
            while (!endsField(at))
                ++at;
            field = text.sliced(start, at - start).toString();
            if (field.contains(u'"'))
                return std::nullopt;
        }
        record.append(field);
        if (at < size && text[at] == u',') {
            ++at;
            if (at < size)
                continue;
            record.append(QString());
        }
        if (at < size && text[at] == u'\r')
            ++at;
        if (at < size && text[at] == u'\n')
            ++at;
        records.append(record);
        record.clear();
    }
    return records;
}

std::optional<DocumentStatus> statusNamed(const QString &name)
{
    for (const DocumentStatus status :
        { DocumentStatus::Converted, DocumentStatus::Failed, DocumentStatus::Skipped }) {
        if (StatusName(status) == name)
            return status;
    }
    return std::nullopt;
}

// One row by the report's names, as JSON holds it and as a CSV row becomes.
std::optional<DocumentResult> resultFrom(const QJsonObject &row)
{
    for (const QString &text : { u"source"_s, u"pdf"_s, u"status"_s, u"reason"_s }) {
        if (!row.value(text).isString())
            return std::nullopt;
    }
    const std::optional<DocumentStatus> status = statusNamed(row.value(u"status"_s).toString());
    const QJsonValue seconds = row.value(u"seconds"_s);
    const QJsonValue pages = row.value(u"pages"_s);
    if (!status || row.value(u"source"_s).toString().isEmpty() || !seconds.isDouble() || !pages.isDouble()
        || pages.toDouble() < 0 || pages.toDouble() != std::floor(pages.toDouble()))
        return std::nullopt;
    DocumentResult result { row.value(u"source"_s).toString(), row.value(u"pdf"_s).toString(), *status,
        seconds.toDouble(), pages.toInt(), row.value(u"reason"_s).toString() };
    // Passed through as written: a count where there was one, the JSON's note where given.
    result.wordPages = std::max(row.value(u"word_pages"_s).toInt(), 0);
    result.wordPagesNote = row.value(u"word_pages_note"_s).toString();
    return result;
}

std::variant<QList<QJsonObject>, QString> csvRows(const QByteArray &bytes)
{
    const std::optional<QList<QStringList>> records = csvRecords(QString::fromUtf8(bytes));
    if (!records || records->isEmpty())
        return u"it is not a CSV report"_s;
    const QStringList &header = records->constFirst();
    for (const QString &column : ReportColumns()) {
        // Reports from before Word's count was reported merge with it empty.
        if (!header.contains(column) && column != u"word_pages"_s)
            return u"it has no column '%1'"_s.arg(column);
    }
    QList<QJsonObject> rows;
    for (qsizetype r = 1; r < records->size(); ++r) {
        const QStringList &record = records->at(r);
        if (record.size() != header.size())
            return u"row %1 has %2 fields, not %3"_s.arg(r).arg(record.size()).arg(header.size());
        QJsonObject row;
        for (qsizetype c = 0; c < header.size(); ++c) {
            bool number = false;
            const double value = record[c].toDouble(&number);
            const bool numeric
                = header[c] == u"seconds"_s || header[c] == u"pages"_s || header[c] == u"word_pages"_s;
            row.insert(header[c], numeric && number ? QJsonValue(value) : QJsonValue(record[c]));
        }
        rows.append(row);
    }
    return rows;
}

std::variant<QList<QJsonObject>, QString> jsonRows(const QByteArray &bytes)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return u"it is not a JSON report"_s;
    QList<QJsonObject> rows;
    for (const QJsonValue &row : document.array())
        rows.append(row.toObject());
    return rows;
}

} // namespace

std::variant<QList<DocumentResult>, QString> ReadReport(const QString &path)
{
    const std::optional<ReportFormat> format = ReportFormatOf(path);
    if (!format)
        return u"its name ends neither in .csv nor in .json"_s;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return u"it cannot be read: %1"_s.arg(file.errorString());
    const QByteArray bytes = file.readAll();
    const auto rows = *format == ReportFormat::Json ? jsonRows(bytes) : csvRows(bytes);
    if (const auto *error = std::get_if<QString>(&rows))
        return *error;
    QList<DocumentResult> results;
    for (const QJsonObject &row : std::get<QList<QJsonObject>>(rows)) {
        const std::optional<DocumentResult> result = resultFrom(row);
        if (!result)
            return u"row %1 is not a row of a report"_s.arg(results.size() + 1);
        results.append(*result);
    }
    return results;
}

MergedReports MergeReports(const QStringList &reports, std::optional<int> expectedShards)
{
    struct Report {
        QString path;
        // Known for a report named through {shard}.
        std::optional<int> shard;
    };
    QList<Report> files;
    for (const QString &report : reports) {
        if (!expectedShards || !report.contains(kShardPlaceholder)) {
            files.append({ report, std::nullopt });
            continue;
        }
        for (int index = 0; index < *expectedShards; ++index)
            files.append({ ShardReportPath(report, index), index });
    }

    MergedReports merged;
    if (expectedShards && files.size() != *expectedShards)
        merged.problems.append(
            u"%1 shard reports expected, %2 given"_s.arg(*expectedShards).arg(files.size()));
    QHash<QString, QString> reportOf;
    int duplicates = 0;
    for (const Report &file : files) {
        if (file.shard && !QFileInfo::exists(file.path)) {
            merged.problems.append(
                u"the report of shard %1, %2, is missing"_s.arg(*file.shard).arg(file.path));
            continue;
        }
        const auto read = ReadReport(file.path);
        if (const auto *error = std::get_if<QString>(&read)) {
            merged.problems.append(u"the report %1 is left out: %2"_s.arg(file.path, *error));
            continue;
        }
        ++merged.reportsRead;
        for (const DocumentResult &result : std::get<QList<DocumentResult>>(read)) {
            const auto earlier = reportOf.constFind(result.source);
            if (earlier == reportOf.cend())
                reportOf.insert(result.source, file.path);
            else if (++duplicates <= kDuplicatesListed)
                merged.problems.append(
                    u"%1 is in two reports, %2 and %3"_s.arg(result.source, earlier.value(), file.path));
            merged.results.append(result);
        }
    }
    if (duplicates > kDuplicatesListed)
        merged.problems.append(u"%1 more documents are in two reports"_s.arg(duplicates - kDuplicatesListed));
    return merged;
}

int RunMergeReports(const QString &mergedReport, const QStringList &reports,
    std::optional<int> expectedShards, bool quiet, QTextStream &out, QTextStream &err)
{
    const MergedReports merged = MergeReports(reports, expectedShards);
    for (const QString &problem : merged.problems)
        err << "tessaline-convert: " << problem << '\n';
    int status = merged.problems.isEmpty() ? kExitConverted : kExitFailed;
    QString reason;
    if (!WriteReport(mergedReport, *ReportFormatOf(mergedReport), merged.results, &reason)) {
        err << "tessaline-convert: the merged report " << mergedReport << " could not be written: " << reason
            << '\n';
        status = kExitFailed;
    }
    int counts[3] = {};
    for (const DocumentResult &result : merged.results)
        ++counts[static_cast<int>(result.status)];
    if (counts[static_cast<int>(DocumentStatus::Failed)] > 0)
        status = kExitFailed;
    if (!quiet) {
        out << u"Merged %1 reports: converted %2, failed %3, skipped %4 of %5 documents."_s
                   .arg(merged.reportsRead)
                   .arg(counts[static_cast<int>(DocumentStatus::Converted)])
                   .arg(counts[static_cast<int>(DocumentStatus::Failed)])
                   .arg(counts[static_cast<int>(DocumentStatus::Skipped)])
                   .arg(merged.results.size())
            << '\n';
    }
    return status;
}

} // namespace tessaline::cli
