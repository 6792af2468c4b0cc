// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/output_plan.h"

#include "core/batch_run.h"
#include "core/path_utils.h"
#include "core/platform.h"
#include "core/system_names.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSet>

using namespace Qt::StringLiterals;

namespace tessaline::cli {

namespace {

// Two spellings of one file give one key: through links where the folder exists,
// by the cleaned absolute path otherwise, as for a name Qt cannot reach (it would look up
// another name in its place).
QString fileKey(const QString &path)
{
    // A name holding undecoded bytes is only cleaned, never resolved through links, so two
    // spellings of it that differ by a link give two keys.
    if (HoldsUndecodedBytes(path))
        return QDir::cleanPath(path);
    const QFileInfo info(path);
    const QString folder = info.absolutePath();
    // canonicalFilePath is empty for a folder that does not exist, so the key then falls back to
    // the absolute folder as written; only the folder is resolved, and a link that is the file
    // itself keeps its own name.
    const QString canonicalFolder = QFileInfo(folder).canonicalFilePath();
    const QString key
        = QDir::cleanPath((canonicalFolder.isEmpty() ? folder : canonicalFolder) + u'/' + info.fileName());
    // On a case-insensitive file system, "Report.docx" and "report.docx" in one folder fold to one
    // key.
    return pathCaseSensitivity() == Qt::CaseInsensitive ? key.toCaseFolded() : key;
}

} // namespace

QString PdfPathFor(const Source &source, const QString &outputDir)
{
    if (outputDir.isEmpty())
        return OutputPathFor(source.path, OutputPlace::BesideSource);
    // With outputDir "out", root "/data/docs" and source "/data/docs/a/b/x.docx", the folder
    // becomes the absolute "out" followed by "docs/a/b"; a source directly in the root gives
    // relative ".", so only "docs" is added.
    QString folder = QDir::toNativeSeparators(QDir(outputDir).absolutePath());
    if (!source.root.isEmpty()) {
        const QString relative = QDir(source.root).relativeFilePath(FolderOf(source.path));
        folder += nativeSeparator() + QFileInfo(source.root).fileName();
        if (relative != u"."_s)
            folder += nativeSeparator() + QDir::toNativeSeparators(relative);
    }
    return OutputPathFor(source.path, OutputPlace::ChosenFolder, folder);
}

QList<PlannedDocument> PlanDocuments(const QList<Source> &sources, const QString &outputDir)
{
    // pdfKeys stays parallel to plan by index, and sharing counts, per PDF key, only the sources
    // that have no problem.
    QList<PlannedDocument> plan;
    QList<QString> pdfKeys;
    QSet<QString> sourceKeys;
    QHash<QString, int> sharing;
    for (const Source &source : sources) {
        const QString key = fileKey(source.path);
        // The first spelling of a file is kept; later ones add neither a plan entry nor a count in
        // sharing.
        if (sourceKeys.contains(key))
            continue;
        sourceKeys.insert(key);
        const QString pdf = PdfPathFor(source, outputDir);
        plan.append({ source.path, pdf, source.problem, source.relativePath });
        pdfKeys.append(fileKey(pdf));
        if (source.problem.isEmpty())
            ++sharing[pdfKeys.constLast()];
    }
    // A second pass is needed because a PDF path may match a source that appears later in the
    // list.
    for (qsizetype i = 0; i < plan.size(); ++i) {
        PlannedDocument &document = plan[i];
        if (!document.refusal.isEmpty())
            continue;
        if (sourceKeys.contains(pdfKeys[i]))
            document.refusal = u"its PDF path is a source document, which is never written"_s;
        else if (const int others = sharing.value(pdfKeys[i]) - 1; others > 0)
            document.refusal
                = u"its PDF path is also that of %1 other document(s); none of them is converted"_s.arg(
                    others);
    }
    return plan;
}

} // namespace tessaline::cli
