// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/path_utils.h"

#include "core/error_report.h"
#include "core/platform.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

namespace tessaline {

namespace {

// Each separator swallows at most one following separator, so in a single pass a run of three
// becomes two. For example, "a\\\b" gives "a\\b".
QString collapsePairs(QStringView text, QChar separator)
{
    QString result;
    result.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        result.append(text[i]);
        if (text[i] == separator && i + 1 < text.size() && text[i + 1] == separator)
            ++i;
    }
    return result;
}

// The order of checks decides the error. A missing parent folder gives PathNotFound, an open
// failure in a folder that cannot be written gives PermissionDenied, and anything else gives
// PathFileAccessError with Qt's message.
AppError fileErrorFor(const QFile &file, const QString &path)
{
    const QFileInfo folder(QFileInfo(path).absolutePath());
    if (!folder.isDir())
        return AppError::fromNumber(ErrorNumber::PathNotFound);
    if (file.error() == QFileDevice::OpenError && !folder.isWritable())
        return AppError::fromNumber(ErrorNumber::PermissionDenied);
    return AppError(ErrorNumber::PathFileAccessError, file.errorString());
}

} // namespace

bool PathExists(const QString &path)
{
    if (path.isEmpty())
        return false;
    const QFileInfo info(path);
    // A path whose modification time cannot be read counts as missing.
    return info.exists() && info.lastModified().isValid();
}

bool FolderExists(const QString &path)
{
    return !path.isEmpty() && isExistingFolder(path);
}

QString FileNameOf(const QString &path, QChar separator)
{
    // With no separator, lastIndexOf gives -1 and the whole string is returned.
    return path.mid(path.lastIndexOf(separator) + 1);
}

QString FolderOf(const QString &path, QChar separator)
{
    // With no separator the result is empty.
    return path.left(path.lastIndexOf(separator) + 1);
}

QString StripExtension(const QString &name)
{
    const qsizetype dot = name.lastIndexOf(u'.');
    // dot >= 1 keeps names like ".profile" whole. "a.b.c" gives "a.b".
    return dot >= 1 ? name.left(dot) : name;
}

QString CollapseBackslashes(const QString &path, QChar separator)
{
    if (separator != u'\\' || !path.startsWith(separator))
        return collapsePairs(path, separator);
    qsizetype k = 1;
    while (k < path.size() && path[k] == separator)
        ++k;
    // Three leading backslashes with "srv\\x" give "\\srv\x": the leading run becomes two, and the
    // rest is collapsed.
    return QString(2, separator) + collapsePairs(QStringView(path).mid(k), separator);
}

void WriteBytesIfMissing(const QByteArray &bytes, const QString &path)
{
    QCoreApplication::processEvents();
    if (PathExists(path))
        return;
    QFile file(path);
    // NewOnly makes the open fail if a file appeared after the PathExists check, so nothing
    // already at the path is overwritten.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        throw fileErrorFor(file, path);
    // A short write removes the partial file before raising, so no truncated file stays behind.
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        const AppError error(ErrorNumber::PathFileAccessError, file.errorString());
        file.close();
        file.remove();
        throw error;
    }
}

void DeleteFileQuietly(const QString &path)
{
    QCoreApplication::processEvents();
    if (QFile::remove(path))
        return;
    try {
        DeleteFileForced(path);
    } catch (...) {
        // Deleting is best effort: whatever stays is dealt with by the next writer.
    }
}

void DeleteFileForced(const QString &path)
{
    const QFileInfo info(path);
    // A link whose target is gone does not exist, but it can still be removed, so only a path that
    // is neither a file nor a link counts as not found.
    if (!info.exists() && !info.isSymLink())
        throw AppError::fromNumber(ErrorNumber::FileNotFound);
    if (info.isDir())
        throw AppError::fromNumber(ErrorNumber::PathFileAccessError);
    QFile file(path);
    // Adds owner write permission first, so a read-only file can be removed.
    file.setPermissions(file.permissions() | QFileDevice::WriteOwner | QFileDevice::WriteUser);
    if (!file.remove())
        throw AppError::fromNumber(ErrorNumber::PermissionDenied);
}

} // namespace tessaline
