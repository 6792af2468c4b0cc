// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/merge_reports.h"

#include "cli/command.h"
#include "cli/console.h"
#include "cli/options.h"
#include "cli/shard.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <climits>
#include <cmath>

using namespace Qt::StringLiterals;

namespace tessaline::cli {

namespace {

// More lines about documents in two reports, or about missing ones, would bury the first.
constexpr int kProblemsListed = 10;

// A row takes some 200 bytes, so this holds over a million documents: more than one task
// converts in weeks at a second or more apiece. Anything larger is no report of ours, and
// reading it (three times its size in memory) would only risk the machine.
constexpr qint64 kMostReportBytes = 256LL * 1024 * 1024;

// The records of CSV text as the report writes it; none where a quote is left open or
// stands inside an unquoted field.
std::optional<QList<QStringList>> csvRecords(QStringView text)
{
    // records gathers the finished rows; record holds the fields of the row being read and is
    // cleared after each one is appended.
    QList<QStringList> records;
    QStringList record;
    const qsizetype size = text.size();
    // A field ends at the text's end, at a comma, or at either character of a line end, so a bare
    // \r ends a field too.
    const auto endsField = [&](qsizetype at) {
        return at == size || text[at] == u',' || text[at] == u'\r' || text[at] == u'\n';
    };
    qsizetype at = 0;
    while (at < size) {
        QString field;
        if (text[at] == u'"') {
            // A quoted field may span line ends; each doubled quote inside it stands for one
            // quote, so the field "a""b" reads as a"b.
            for (++at;;) {
                const qsizetype quote = text.indexOf(u'"', at);
                if (quote < 0)
                    return std::nullopt;
                field += text.sliced(at, quote - at);
                at = quote + 1;
                // A quote not followed by another closes the field, and so does one that is the
                // text's last character.
                if (at == size || text[at] != u'"')
                    break;
                field += u'"';
                ++at;
            }
            // After the closing quote only a field's end may follow, so "ab"x makes the whole text
            // unreadable.
            if (!endsField(at))
                return std::nullopt;
        } else {
            const qsizetype start = at;
            while (!endsField(at))
                ++at;
            field = text.sliced(start, at - start).toString();
            // An unquoted field with a quote anywhere in it, such as ab"c, makes the whole text
            // unreadable rather than being kept as written.
            if (field.contains(u'"'))
                return std::nullopt;
        }
        record.append(field);
        // A comma starts the next field of the same record. The empty last field is added here
        // only when the comma is the text's last character, because the loop would end without it.
        // A comma before a line end needs no such step, since the next pass reads an empty field
        // there.
        if (at < size && text[at] == u',') {
            ++at;
            if (at < size)
                continue;
            record.append(QString());
        }
        // A record ends at \r\n, \n or a lone \r, so an empty line becomes a record of one empty
        // field.
        if (at < size && text[at] == u'\r')
            ++at;
        if (at < size && text[at] == u'\n')
            ++at;
        records.append(record);
        record.clear();
    }
    // Text ending in a line end gives no extra record, because the loop stops once that end is
    // consumed.
    return records;
}

// The status is matched by the names StatusName gives in reports, looking only at Converted,
// Failed and Skipped; the match is exact, so any other spelling or case gives none.
std::optional<DocumentStatus> statusNamed(const QString &name)
{
    for (const DocumentStatus status :
        { DocumentStatus::Converted, DocumentStatus::Failed, DocumentStatus::Skipped }) {
        if (StatusName(status) == name)
            return status;
    }
    return std::nullopt;
}

// A number as JSON holds it, or as the text of a CSV field.
std::optional<double> numberIn(const QJsonValue &value)
{
    // A JSON number is taken as it is and anything else is read as text, so a missing key or an
    // empty CSV field gives no number, while a JSON string such as "3" gives 3.
    bool number = value.isDouble();
    const double parsed = number ? value.toDouble() : value.toString().toDouble(&number);
    return number ? std::optional<double>(parsed) : std::nullopt;
}

// What the row holds, for a message.
QString valueText(const QJsonValue &value)
{
    // This only echoes the offending value; a value that is neither a number nor a string shows as
    // empty.
    return value.isDouble() ? QString::number(value.toDouble()) : value.toString();
}

// One row by the report's names, as JSON holds it and as a CSV row becomes; or why it is
// not a row of a report.
std::variant<DocumentResult, QString> resultFrom(const QJsonObject &row, qsizetype number)
{
    // Every CSV field is text, so this turns away only JSON rows that lack one of these keys or
    // hold another type there, and the empty objects jsonRows makes of elements that are not
    // objects.
    for (const QString &text : { u"source"_s, u"pdf"_s, u"status"_s, u"reason"_s }) {
        if (!row.value(text).isString())
            return u"row %1 is not a row of a report"_s.arg(number);
    }
    const std::optional<DocumentStatus> status = statusNamed(row.value(u"status"_s).toString());
    // The source is the key MergeReports matches documents by, so it may not be empty; pdf and
    // reason may be.
    if (!status || row.value(u"source"_s).toString().isEmpty())
        return u"row %1 is not a row of a report"_s.arg(number);
    const std::optional<double> seconds = numberIn(row.value(u"seconds"_s));
    // Negative, infinite and NaN seconds are refused; a fraction such as 1.25 is kept.
    if (!seconds || !std::isfinite(*seconds) || *seconds < 0)
        return u"row %1: seconds must be a number of 0 or more, not '%2'"_s.arg(number).arg(
            valueText(row.value(u"seconds"_s)));
    const std::optional<double> pages = numberIn(row.value(u"pages"_s));
    // Putting both comparisons inside one negation also refuses NaN, for which both are false. A
    // value of 2.5 fails the whole-number check, and the range check keeps the cast below from
    // overflowing.
    if (!pages || !(*pages >= 0 && *pages <= INT_MAX) || *pages != std::floor(*pages))
        return u"row %1: pages must be a whole number from 0 to %2, not '%3'"_s.arg(number).arg(INT_MAX).arg(
            valueText(row.value(u"pages"_s)));
    std::optional<Shard> shard;
    // A missing or empty shard column means no shard. A present one is parsed with an empty
    // environment, and anything other than a Shard refuses the row.
    if (const QString name = row.value(kShardColumn).toString(); !name.isEmpty()) {
        const auto parsed = ParseShard(name, {});
        if (!std::holds_alternative<Shard>(parsed))
            return u"row %1: shard must be K/N, not '%2'"_s.arg(number).arg(name);
        shard = std::get<Shard>(parsed);
    }
    DocumentResult result { row.value(u"source"_s).toString(), row.value(u"pdf"_s).toString(), *status,
        *seconds, static_cast<int>(*pages), row.value(u"reason"_s).toString() };
    result.shard = shard;
    // Passed through as written: a whole count where there was one, the JSON's note where given.
    if (const std::optional<double> wordPages = numberIn(row.value(u"word_pages"_s));
        wordPages && *wordPages >= 1 && *wordPages <= INT_MAX && *wordPages == std::floor(*wordPages))
        result.wordPages = static_cast<int>(*wordPages);
    // A missing note reads as empty text.
    result.wordPagesNote = row.value(u"word_pages_note"_s).toString();
    return result;
}

std::variant<QList<QJsonObject>, QString> csvRows(const QByteArray &bytes)
{
    // The bytes are decoded as UTF-8; empty bytes yield no records and are refused as no CSV.
    std::optional<QList<QStringList>> records = csvRecords(QString::fromUtf8(bytes));
    if (!records || records->isEmpty())
        return u"it is not a CSV report"_s;
    // An editor's or a script's line end too many.
    while (records->size() > 1 && records->constLast() == QStringList { QString() })
        records->removeLast();
    const QStringList &header = records->constFirst();
    // Columns beyond those listed are allowed and copied into each row object, where resultFrom
    // ignores any it does not read.
    for (const QString &column : ReportColumns()) {
        // Reports from before Word's count and the shard were reported merge with them empty.
        if (column != kShardColumn && column != u"word_pages"_s && !header.contains(column))
            return u"it has no column '%1'"_s.arg(column);
    }
    QList<QJsonObject> rows;
    // Row numbers count from 1 after the header, as resultFrom numbers them, so both kinds of
    // message point at the same row.
    for (qsizetype r = 1; r < records->size(); ++r) {
        const QStringList &record = records->at(r);
        // Every record must have exactly as many fields as the header, so one line with an extra
        // comma refuses the whole report.
        if (record.size() != header.size())
            return u"row %1 has %2 fields, not %3"_s.arg(r).arg(record.size()).arg(header.size());
        QJsonObject row;
        // When the header names a column twice, the later field wins.
        for (qsizetype c = 0; c < header.size(); ++c)
            row.insert(header[c], record[c]);
        rows.append(row);
    }
    return rows;
}

std::variant<QList<QJsonObject>, QString> jsonRows(const QByteArray &bytes)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    // The top level must be an array; an object, a lone number or malformed text is refused with
    // the same message.
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return u"it is not a JSON report"_s;
    QList<QJsonObject> rows;
    // Each element becomes an object; one that is not an object becomes an empty one, which
    // resultFrom then refuses.
    for (const QJsonValue &row : document.array())
        rows.append(row.toObject());
    return rows;
}

// One report to read, as reportFiles lists it.
struct ReportFile {
    QString path;
    // Known for a report named through {shard}.
    std::optional<int> shard;
};

// The reports as given, each {shard} pattern as the expected shards' paths.
QList<ReportFile> reportFiles(const QStringList &reports, std::optional<int> expectedShards)
{
    // Without expectedShards a {shard} path is kept as written, and mergeOptions refuses that
    // pairing earlier. For example, r-{shard}.csv with 3 expected shards becomes three files from
    // ShardReportPath for indexes 0, 1 and 2, each carrying its index.
    QList<ReportFile> files;
    for (const QString &report : reports) {
        if (!expectedShards || !report.contains(kShardPlaceholder)) {
            files.append({ report, std::nullopt });
            continue;
        }
        for (int index = 0; index < *expectedShards; ++index)
            files.append({ ShardReportPath(report, index), index });
    }
    return files;
}

} // namespace

std::variant<QList<DocumentResult>, QString> ReadReport(const QString &path)
{
    // The format is judged by the name alone, before the file is opened.
    const std::optional<ReportFormat> format = ReportFormatOf(path);
    if (!format)
        return u"its name ends neither in .csv nor in .json"_s;
    QFile file(path);
    // Opening goes through the console, so a folder, pipe or device is refused instead of read.
    if (QString reason; !console::OpenRegularFile(file, &reason))
        return reason;
    // Read no further than the bound, should the file grow meanwhile.
    const QByteArray bytes = file.size() > kMostReportBytes ? QByteArray() : file.read(kMostReportBytes + 1);
    // Either test catches a report over the bound: a known size above it, or more than the bound
    // read from a file that grew. The message gives the bound in MiB, which is 256.
    if (file.size() > kMostReportBytes || bytes.size() > kMostReportBytes)
        return u"it is larger than %1 MiB, more than any report holds"_s.arg(
            kMostReportBytes / (1024 * 1024));
    // Any format other than JSON is read as CSV.
    const auto rows = *format == ReportFormat::Json ? jsonRows(bytes) : csvRows(bytes);
    if (const auto *error = std::get_if<QString>(&rows))
        return *error;
    QList<DocumentResult> results;
    for (const QJsonObject &row : std::get<QList<QJsonObject>>(rows)) {
        // The first bad row refuses the whole report, and no partial list is returned.
        auto result = resultFrom(row, results.size() + 1);
        if (const auto *error = std::get_if<QString>(&result))
            return *error;
        results.append(std::get<DocumentResult>(std::move(result)));
    }
    return results;
}

MergedReports MergeReports(const QStringList &reports, std::optional<int> expectedShards)
{
    MergedReports merged;
    QList<ReportFile> files;
    // The first report given by each of its keys.
    QHash<QString, QString> reportKnownBy;
    // A report is the same as an earlier one when any of its FileKeys was seen before. It is then
    // dropped, counted once, and the earlier path is named.
    for (const ReportFile &file : reportFiles(reports, expectedShards)) {
        const QStringList keys = FileKeys(file.path);
        const auto known
            = std::ranges::find_if(keys, [&](const QString &key) { return reportKnownBy.contains(key); });
        if (known != keys.cend()) {
            merged.problems.append(u"the report %1 is the same file as %2 and counts once"_s.arg(
                file.path, reportKnownBy.value(*known)));
            continue;
        }
        // All of a kept report's keys are recorded, so a later path that matches any one of them
        // is caught.
        for (const QString &key : keys)
            reportKnownBy.insert(key, file.path);
        files.append(file);
    }
    // The count is taken after duplicates are dropped. Expecting 3 and giving a.csv, b.csv, a.csv
    // yields both the same-file problem and "3 shard reports expected, 2 given".
    if (expectedShards && files.size() != *expectedShards)
        merged.problems.append(
            u"%1 shard reports expected, %2 given"_s.arg(*expectedShards).arg(files.size()));
    // This maps each source path to the report that first held it, so a duplicate's message can
    // name both reports.
    QHash<QString, QString> reportOf;
    // Which report holds each shard's rows, by "K/N".
    QHash<QString, QString> reportOfShard;
    int duplicates = 0;
    int missing = 0;
    for (const ReportFile &file : files) {
        // Only paths made from a {shard} pattern are checked beforehand, so their absence counts
        // as missing. A named report that does not exist fails in ReadReport and is left out
        // instead.
        if (file.shard && !QFileInfo::exists(file.path)) {
            if (++missing <= kProblemsListed)
                merged.problems.append(
                    u"the report of shard %1, %2, is missing"_s.arg(*file.shard).arg(file.path));
            continue;
        }
        // A report that cannot be read adds a problem but does not stop the merge; none of its
        // rows is used.
        const auto read = ReadReport(file.path);
        if (const auto *error = std::get_if<QString>(&read)) {
            merged.problems.append(u"the report %1 is left out: %2"_s.arg(file.path, *error));
            continue;
        }
        // Only reports whose rows were read count in the summary.
        ++merged.reportsRead;
        QStringList shardsHere;
        for (const DocumentResult &result : std::get<QList<DocumentResult>>(read)) {
            // These are the shard names this report's rows claim, each listed once, in the order
            // first met.
            if (result.shard && !shardsHere.contains(ShardName(*result.shard)))
                shardsHere.append(ShardName(*result.shard));
            // A duplicate is reported, but its row is still appended, so the merged results hold
            // both rows. Only the first ten duplicates are named; the rest are counted at the end.
            const auto earlier = reportOf.constFind(result.source);
            if (earlier == reportOf.cend())
                reportOf.insert(result.source, file.path);
            else if (++duplicates <= kProblemsListed)
                merged.problems.append(
                    u"%1 is in two reports, %2 and %3"_s.arg(result.source, earlier.value(), file.path));
            merged.results.append(result);
        }
        // Two tasks that wrote to one path leave one's rows where the other's belong.
        for (const QString &shard : shardsHere) {
            const auto earlier = reportOfShard.constFind(shard);
            if (earlier != reportOfShard.cend())
                merged.problems.append(
                    u"the reports %1 and %2 both hold shard %3"_s.arg(earlier.value(), file.path, shard));
            else
                reportOfShard.insert(shard, file.path);
            // The name came from ShardName, so it is parsed back to compare its index and count.
            const Shard claimed = std::get<Shard>(ParseShard(shard, {}));
            // A report named through {shard} must hold rows of its own index. The shard count is
            // compared with expectedShards only when that holds, so each shard name gives at most
            // one of these two problems.
            if (file.shard && claimed.index != *file.shard)
                merged.problems.append(
                    u"the report of shard %1, %2, holds shard %3"_s.arg(*file.shard).arg(file.path, shard));
            else if (expectedShards && claimed.count != *expectedShards)
                merged.problems.append(u"the report %1 holds shard %2, not one of %3"_s.arg(file.path, shard)
                                           .arg(*expectedShards));
        }
    }
    // Beyond the ten listed, the missing shard reports and the duplicated documents are each
    // summed in one line.
    if (missing > kProblemsListed)
        merged.problems.append(u"%1 more shard reports are missing"_s.arg(missing - kProblemsListed));
    if (duplicates > kProblemsListed)
        merged.problems.append(u"%1 more documents are in two reports"_s.arg(duplicates - kProblemsListed));
    return merged;
}

int RunMergeReports(const QString &mergedReport, const QStringList &reports,
    std::optional<int> expectedShards, bool quiet, QTextStream &out, QTextStream &err)
{
    // This is checked on the expanded paths before any report is read, so the merged report never
    // overwrites an input. It is a usage error with exit 2, and nothing is written.
    for (const ReportFile &file : reportFiles(reports, expectedShards)) {
        if (SameFile(mergedReport, file.path)) {
            err << "tessaline-convert: the merged report " << mergedReport << " would replace the report "
                << file.path << " it merges; name another. " << UsageHint() << '\n';
            return kExitUsage;
        }
    }
    const MergedReports merged = MergeReports(reports, expectedShards);
    // As a report of the batch, a merged one never takes the place of one of its documents.
    if (const QString replaced = ReportPlace(mergedReport).firstReplaced(merged.results);
        !replaced.isEmpty()) {
        err << "tessaline-convert: the merged report " << mergedReport << " would replace " << replaced
            << "; name another. " << UsageHint() << '\n';
        return kExitUsage;
    }
    for (const QString &problem : merged.problems)
        err << "tessaline-convert: " << problem << '\n';
    // Any problem gives exit 1, yet the merged report is still written with the rows that were
    // read.
    int status = merged.problems.isEmpty() ? kExitConverted : kExitFailed;
    QString reason;
    // mergeOptions has already required this name to end in .csv or .json, so a format is found.
    if (!WriteReport(mergedReport, *ReportFormatOf(mergedReport), merged.results, &reason)) {
        err << "tessaline-convert: the merged report " << mergedReport << " could not be written: " << reason
            << '\n';
        status = kExitFailed;
    }
    // One count per status, indexed by the enumerator's value.
    int counts[3] = {};
    for (const DocumentResult &result : merged.results)
        ++counts[static_cast<int>(result.status)];
    // A failed row gives exit 1 even when the reports merged without any problem.
    if (counts[static_cast<int>(DocumentStatus::Failed)] > 0)
        status = kExitFailed;
    if (!quiet) {
        // For example, "Merged 2 reports: converted 5, failed 1, skipped 0 of 6 documents.";
        // reports that were left out or missing are not among the 2.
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
