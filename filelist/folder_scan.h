#pragma once

// Folder scan API shared by the Add-folder command, the drop intake and the sample
// recorder. (Declarations fixed up front; the implementation lives in folder_scan.cpp.)

#include <QString>
#include <QStringList>

namespace tessaline {

class Platform;
class UserPrompts;

// The names (without folder) of the files in one folder that match a wildcard pattern,
// hidden and system files included, folders excluded, each passing FileExistsStrict, in
// the order the platform lists them. Index from 1 to highestIndex(); with no match the
// list is one empty slot at index 0, so a loop from 1 to highestIndex() does nothing.
class FileNameList
{
public:
    int highestIndex() const;
    const QString &at(int index) const;
    // ... storage chosen by the implementation (100 slots, grown by 50)
};

FileNameList GetFilesInFolder(const QString &folder, const QString &pattern, Platform &platform);

// Expands the collection (folders ending in the native separator) breadth-first with all
// of their subfolders; reports unexpected failures with its own location text.
void GetSubDirectories2016(QStringList &folders, bool recurse, Platform &platform, UserPrompts &prompts);

bool FileExistsStrict(const QString &path, Platform &platform);
bool HasUnsafeChars(const QString &name, Platform &platform);

} // namespace tessaline
