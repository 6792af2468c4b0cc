// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/report.h"

#include "checks/word_pages.h"
#include "common/reasons.h"

#include "core/platform.h"
#include "core/system_names.h"

#include <QDir>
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

QString shardText(const std::optional<Shard> &shard)
{
    return shard ? ShardName(*shard) : QString();
}

// A report replaces a file, never what a name or a link leads to otherwise: QSaveFile would
// rename its new file over a device or a named pipe (/dev/null, as root), putting a plain file in
// its place.
bool ReplacesAFileOnly(const QString &path, QString *error)
{
    const QFileInfo target(path);
    if (!target.exists() || target.isFile() || target.isDir())
        return true;
    *error
        = u"%1 (a named pipe, device or socket)"_s.arg(QString::fromUtf8(quenlet::reasons::kNotRegularFile));
    return false;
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
    // A document that got no PDF has no count to hold Word's against, and one the converter
    // refused may be anything; only a regular file is opened: a pipe or device would wait.
    if (result.status == DocumentStatus::Failed)
        return;
    const quenlet::WordPageCount count = QFileInfo(result.source).isFile()
        ? quenlet::wordPageCount(enginePath(result.source))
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
        u"word_pages"_s, u"reason"_s, kShardColumn.toString() };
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
        text += QStringList { csvField(WithUndecodedBytesShown(result.source)),
            csvField(WithUndecodedBytesShown(result.pdf)), StatusName(result.status),
            secondsText(result.seconds), QString::number(result.pages),
            result.wordPages > 0 ? QString::number(result.wordPages) : QString(), csvField(result.reason),
            shardText(result.shard) }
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
            { u"source"_s, WithUndecodedBytesShown(result.source) },
            { u"pdf"_s, WithUndecodedBytesShown(result.pdf) },
            { u"status"_s, StatusName(result.status) },
            { u"seconds"_s, secondsText(result.seconds).toDouble() },
            { u"pages"_s, result.pages },
            { u"word_pages"_s, result.wordPages > 0 ? QJsonValue(result.wordPages) : QJsonValue() },
            { u"word_pages_note"_s, result.wordPagesNote },
            { u"reason"_s, result.reason },
            { kShardColumn.toString(), shardText(result.shard) },
        });
    }
    return QJsonDocument(rows).toJson(QJsonDocument::Indented);
}

QStringList FileKeys(const QString &path)
{
    QFileInfo file(path);
    // QSaveFile's own bound on a chain of links.
    for (int hops = 0; hops < 128 && file.isSymLink(); ++hops)
        file.setFile(file.symLinkTarget());
    // Folders still to be made are taken as named, below the nearest one that is there.
    QString below = u'/' + file.fileName();
    QFileInfo folder(file.absolutePath());
    while (!folder.exists() && !folder.isRoot()) {
        below.prepend(u'/' + folder.fileName());
        folder.setFile(folder.absolutePath());
    }
    const QString canonical = folder.canonicalFilePath();
    const QString written
        = QDir::cleanPath((canonical.isEmpty() ? folder.absoluteFilePath() : canonical) + below);
    QStringList keys { pathCaseSensitivity() == Qt::CaseInsensitive ? written.toCaseFolded() : written };
    // A folder's identity is its file's: device and inode where there are such.
    if (const QString identity = NativePlatform().folderIdentity(path); !identity.isEmpty())
        keys.append(identity);
    return keys;
}

bool SameFile(const QString &first, const QString &second)
{
    const QStringList keys = FileKeys(second);
    return std::ranges::any_of(FileKeys(first), [&](const QString &key) { return keys.contains(key); });
}

QString ReportPlace::wouldReplace(const QString &source, const QString &pdf) const
{
    if (reaches(source))
        return u"the document %1"_s.arg(PrintableName(source));
    if (reaches(pdf))
        return u"the PDF %1"_s.arg(PrintableName(pdf));
    return {};
}

bool ReportPlace::reaches(const QString &path) const
{
    return std::ranges::any_of(FileKeys(path), [this](const QString &key) { return m_keys.contains(key); });
}

bool CanWriteReport(const QString &path, QString *error)
{
    if (!ReplacesAFileOnly(path, error))
        return false;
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
    if (!ReplacesAFileOnly(path, error))
        return false;
    QSaveFile file(path);
    const QByteArray content = format == ReportFormat::Json ? JsonReport(results) : CsvReport(results);
    // commit() misses a write of the buffer that fails on closing (Qt 6.4) and would put a
    // cut or empty file in place of the old one: the buffer is written out first.
    if (file.open(QIODevice::WriteOnly) && file.write(content) == content.size() && file.flush()
        && file.commit())
        return true;
    *error = file.errorString();
    return false;
}

} // namespace tessaline::cli
