// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Folder scan API shared by the Add-folder command, the drop intake and the sample
// recorder.

#include <QString>
#include <QStringList>

namespace tessaline {

class Platform;
class UserPrompts;

// The names (without folder) of the files in one folder that match a wildcard pattern,
// hidden and system files included, folders excluded, each passing FileExistsStrict, in
// the order the platform lists them. Index from 1 to highestIndex(); with no match the
// list is one empty slot at index 0, so a loop from 1 to highestIndex() does nothing.
class FileNameList {
public:
    // The no-match form.
    FileNameList();

    int highestIndex() const { return m_lowest + static_cast<int>(m_slots.size()) - 1; }
    const QString &at(int index) const { return m_slots.at(index - m_lowest); }

private:
    friend FileNameList GetFilesInFolder(const QString &folder, const QString &pattern, Platform &platform);
    explicit FileNameList(QStringList names);

    QStringList m_slots;
    int m_lowest;
};

// A folder that cannot be listed yields the no-match form; nothing is raised.
FileNameList GetFilesInFolder(const QString &folder, const QString &pattern, Platform &platform);

// How deep GetSubDirectories2016 goes below the folders it is given.
enum class ScanDepth {
    DirectSubfolders,
    AllLevels,
};

// Expands the collection (folders ending in the native separator) breadth-first with all
// of their subfolders (with DirectSubfolders, only the direct ones); a folder that cannot
// be opened or listed for lack of permission or because it is gone is removed without a
// message, other unexpected failures are reported with the procedure's own location.
// Within one call each folder is taken once, whatever links lead back to it.
void GetSubDirectories2016(QStringList &folders, ScanDepth depth, Platform &platform, UserPrompts &prompts);

// True when the path names an existing file that can be opened; never raises.
bool FileExistsStrict(const QString &path, Platform &platform);
// True when a folder name holds a character the scan does not follow: a control
// character (code point below 32, or from 127 to 159) or the question mark. Judged on
// the name's Unicode code points, so names beyond any legacy code page are followed.
bool HasUnsafeChars(const QString &name);

// Attribute values of a folder that the scan does not enter (unless it is a root) and
// of a file that is not listed.
constexpr int kSkippedFolderAttributes = 22;
constexpr int kSkippedLinkFolderAttributes = 1046;
constexpr int kSkippedFileAttributes = 34;
// Longest folder path (with its trailing separator) the scan opens, and longest
// subfolder name it follows, plus one.
constexpr int kScanLengthLimit = 260;

} // namespace tessaline
