// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "cli/options.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace tessaline::cli {

enum class DocumentStatus { Converted, Failed, Skipped };

// One row of the report: what became of one document.
struct DocumentResult {
    QString source;
    QString pdf;
    DocumentStatus status = DocumentStatus::Failed;
    double seconds = 0.0;
    int pages = 0;
    QString reason;
    // The page count Word recorded for the document, 0 where it has none to trust, and then
    // why not (WordPagesOf).
    int wordPages = 0;
    QString wordPagesNote {};
    // The task that converted it, where the batch was one of several.
    std::optional<Shard> shard = std::nullopt;
};

// Fills in Word's page count for a document that got a PDF; the report shows it beside ours.
void AddWordPages(DocumentResult &result);
// Whether the PDF's page count differs from the one Word recorded.
bool DiffersFromWord(const DocumentResult &result);

QString StatusName(DocumentStatus status);

// The report's columns, in order: its CSV header and its JSON names. The shard came
// last and later: a report without it still reads.
const QStringList &ReportColumns();
inline constexpr QStringView kShardColumn = u"shard";
// CSV for a path ending in .csv, JSON for .json (in any case); nothing else is a report.
std::optional<ReportFormat> ReportFormatOf(const QString &path);

// The header "source,pdf,status,seconds,pages,word_pages,reason,shard" and one row per result;
// fields quoted where they hold a comma, a quote or a line break; word_pages empty where Word's
// count is not to be trusted.
QByteArray CsvReport(const QList<DocumentResult> &results);
// The same rows as an array of objects with the same names; word_pages is null where there
// is no count to trust, and word_pages_note says why.
QByteArray JsonReport(const QList<DocumentResult> &results);

// What tells one file from another: where writing to the path lands (links followed as
// QSaveFile follows them, to a file not there yet too, in its folder's canonical form)
// and, for a file that is there, the file itself (hard links, a folder mounted twice).
// Two paths that share a key reach one file.
QStringList FileKeys(const QString &path);
bool SameFile(const QString &first, const QString &second);

// Where a report is to go, held against the documents of a batch: a report, merged or not,
// never takes the place of a document or a PDF, by its name, a link or a hard link.
class ReportPlace {
public:
    explicit ReportPlace(const QString &path) : m_keys(FileKeys(path)) { }
    // "the document SOURCE" or "the PDF PDF" for the first of the documents (each with its
    // source and pdf) that the report would replace, empty where it replaces none.
    template<typename Documents> QString firstReplaced(const Documents &documents) const
    {
        for (const auto &document : documents) {
            if (QString replaced = wouldReplace(document.source, document.pdf); !replaced.isEmpty())
                return replaced;
        }
        return {};
    }

private:
    QString wouldReplace(const QString &source, const QString &pdf) const;
    bool reaches(const QString &path) const;

    QStringList m_keys;
};

// True when WriteReport could write there, found out by starting to write and leaving
// everything as it was; false with the reason when it could not.
bool CanWriteReport(const QString &path, QString *error);

// Writes the report whole or not at all, an earlier one left as it was when a write
// fails (a full disk); false with the reason when it cannot.
bool WriteReport(
    const QString &path, ReportFormat format, const QList<DocumentResult> &results, QString *error);

} // namespace tessaline::cli
