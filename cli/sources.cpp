// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/sources.h"

#include "core/document_list.h"
#include "core/intake.h"
#include "core/path_utils.h"
#include "core/system_names.h"

#include <QDir>
#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace tessaline::cli {

namespace {

// The scan's rows, collected for the one folder argument they came from.
class FoundDocuments final : public DocumentList {
public:
    int count() const override { return static_cast<int>(m_rows.size()); }
    QString textAt(int row) const override { return m_rows.value(row - 1); }
    void append(const QString &path) override { m_rows.append(path); }
    const QStringList &rows() const { return m_rows; }

private:
    QStringList m_rows;
};

// A name that is not text is kept, bytes and all, in a row of its own and never handed on: a
// report shows it readable and says why. Shown in place of its bytes it could pass for
// another file's name.
Source sourceAt(const QString &path, const QString &root, const QString &relativePath)
{
    return { path, root, HoldsUndecodedBytes(path) ? UndecodedNameReason() : QString(), relativePath };
}

void gather(const QString &path, QList<Source> &sources, Platform &platform, UserPrompts &prompts)
{
    // Made absolute by hand: QFileInfo would pass a relative name through the system's
    // encoding and back, turning the bytes that are not text into U+FFFD.
    const QString absolute = QDir::toNativeSeparators(
        QDir::cleanPath(QDir::isAbsolutePath(path) ? path : QDir::currentPath() + u'/' + path));
    const QFileInfo info(absolute);
    if (HoldsUndecodedBytes(absolute)) {
        sources.append(sourceAt(absolute, QString(), QDir::cleanPath(path)));
    } else if (info.isDir()) {
        FoundDocuments found;
        AppendDocxFilesInFolder(absolute, found, platform, prompts, u"in tessaline-convert "_s);
        for (const QString &document : found.rows())
            sources.append(sourceAt(
                document, absolute, QDir::fromNativeSeparators(QDir(absolute).relativeFilePath(document))));
    } else if (info.isFile()) {
        sources.append({ absolute, QString(), QString(), QDir::cleanPath(path) });
    } else {
        sources.append({ absolute, QString(),
            info.exists() ? u"not a file or folder"_s : u"there is no such file or folder"_s,
            QDir::cleanPath(path) });
    }
}

} // namespace

QList<Source> GatherSources(const QStringList &paths, const std::function<QStringList()> &readStandardInput,
    Platform &platform, UserPrompts &prompts)
{
    QList<Source> sources;
    for (const QString &path : paths) {
        if (path != u"-"_s) {
            gather(path, sources, platform, prompts);
            continue;
        }
        for (const QString &line : readStandardInput()) {
            if (!line.isEmpty())
                gather(line, sources, platform, prompts);
        }
    }
    return sources;
}

} // namespace tessaline::cli
