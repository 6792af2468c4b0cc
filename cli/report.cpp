#include "cli/report.h"

#include "word_pages.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

using namespace Qt::StringLiterals;

namespace tessaline::cli {

namespace {

QString csvField(const QString &text)
{
    static const QString special = u",\"\r\n"_s;
    if (std::none_of(text.cbegin(), text.cend(), [](QChar c) { return special.contains(c); }))
        return text;
    QString quoted = text;
    quoted.replace(u'"', u"\"\""_s);
    return u'"' + quoted + u'"';
}

QString secondsText(double seconds)
{
    return QString::number(seconds, 'f', 2);
}

} // namespace

QString StatusName(DocumentStatus status)
{
    switch (status) {
    case DocumentStatus::Converted:
        return u"converted"_s;
    case DocumentStatus::Skipped:
        return u"skipped"_s;
    case DocumentStatus::Failed:
        break;
    }
    return u"failed"_s;
}

void AddWordPages(DocumentResult &result)
{
    // Only a regular file: opening a pipe or device would wait.
    const quenlet::WordPageCount count = QFileInfo(result.source).isFile()
        ? quenlet::wordPageCount(QFile::encodeName(result.source).toStdString())
        : quenlet::WordPageCount { 0, quenlet::word_pages::kNoCount };
    result.wordPages = count.pages;
    result.wordPagesNote = QString::fromStdString(count.whyNot);
}

bool DiffersFromWord(const DocumentResult &result)
{
    return result.status != DocumentStatus::Failed && result.wordPages > 0
        && result.pages != result.wordPages;
}

const QStringList &ReportColumns()
{
    static const QStringList columns { u"source"_s, u"pdf"_s, u"status"_s, u"seconds"_s, u"pages"_s,
        u"word_pages"_s, u"reason"_s };
    return columns;
}

std::optional<ReportFormat> ReportFormatOf(const QString &path)
{
    if (path.endsWith(u".csv"_s, Qt::CaseInsensitive))
        return ReportFormat::Csv;
    if (path.endsWith(u".json"_s, Qt::CaseInsensitive))
        return ReportFormat::Json;
    return std::nullopt;
}

QByteArray CsvReport(const QList<DocumentResult> &results)
{
    QString text = ReportColumns().join(u',') + u"\r\n"_s;
    for (const DocumentResult &result : results) {
        text += QStringList { csvField(result.source), csvField(result.pdf), StatusName(result.status),
            secondsText(result.seconds), QString::number(result.pages),
            result.wordPages > 0 ? QString::number(result.wordPages) : QString(), csvField(result.reason) }
                    .join(u',')
            + u"\r\n"_s;
    }
    return text.toUtf8();
}

QByteArray JsonReport(const QList<DocumentResult> &results)
{
    QJsonArray rows;
    for (const DocumentResult &result : results) {
        rows.append(QJsonObject {
            { u"source"_s, result.source },
            { u"pdf"_s, result.pdf },
            { u"status"_s, StatusName(result.status) },
            { u"seconds"_s, secondsText(result.seconds).toDouble() },
            { u"pages"_s, result.pages },
            { u"word_pages"_s, result.wordPages > 0 ? QJsonValue(result.wordPages) : QJsonValue() },
            { u"word_pages_note"_s, result.wordPagesNote },
            { u"reason"_s, result.reason },
        });
    }
    return QJsonDocument(rows).toJson(QJsonDocument::Indented);
}

bool CanWriteReport(const QString &path, QString *error)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        *error = file.errorString();
        return false;
    }
    file.cancelWriting();
    return true;
}

bool WriteReport(
    const QString &path, ReportFormat format, const QList<DocumentResult> &results, QString *error)
{
    QSaveFile file(path);
    const QByteArray content = format == ReportFormat::Json ? JsonReport(results) : CsvReport(results);
    if (file.open(QIODevice::WriteOnly) && file.write(content) == content.size() && file.commit())
        return true;
    *error = file.errorString();
    return false;
}

} // namespace tessaline::cli
