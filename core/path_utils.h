// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QChar>
#include <QDir>
#include <QString>

namespace tessaline {

// The platform's path separator: the backslash on Windows, the slash elsewhere. The
// string helpers take it as a parameter so both forms can be exercised anywhere.
inline QChar nativeSeparator()
{
    return QDir::separator();
}

// True exactly when the path names something whose modification time can be read.
bool PathExists(const QString &path);
// True exactly when the path names a directory.
bool FolderExists(const QString &path);

// Everything after the last separator.
QString FileNameOf(const QString &path, QChar separator = nativeSeparator());
// Everything up to and including the last separator.
QString FolderOf(const QString &path, QChar separator = nativeSeparator());
// The name without its last extension, unless the only dot leads the name.
QString StripExtension(const QString &name);
// Doubled separators collapsed in one left-to-right pass. With the backslash a leading
// run becomes exactly two (a network path keeps its prefix); with the slash a leading
// separator is the root and is treated like any other.
QString CollapseBackslashes(const QString &path, QChar separator = nativeSeparator());

// Writes the bytes to a new file unless something already exists at the path; raises
// the failure of opening or writing.
void WriteBytesIfMissing(const QByteArray &bytes, const QString &path);
// Deletes the file, falling back to the forced delete; never raises.
void DeleteFileQuietly(const QString &path);
// Deletes the file even when it is read-only; raises what the deletion raises.
void DeleteFileForced(const QString &path);

} // namespace tessaline
