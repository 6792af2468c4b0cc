// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <string>

class QProcess;
class QSettings;

namespace tessaline {

// The classic attribute bits, as the folder scan compares them.
namespace FileAttribute {
constexpr int ReadOnly = 1;
constexpr int Hidden = 2;
constexpr int Directory = 16;
constexpr int ReparsePoint = 1024;
} // namespace FileAttribute

// What the folder scan and the drop need from the operating system. Paths are native.
// Tests derive from NativePlatform to give a path other attributes or make a folder fail.
class Platform {
public:
    virtual ~Platform() = default;

    // The attribute value of a file or folder. On Windows the real one; elsewhere
    // derived: directory 16, read-only 1 (no owner write permission), hidden 2 (a name
    // that starts with a dot), reparse point 1024 (a symbolic link). Raises 53 or 76
    // when nothing is there, 70 when it may not be examined.
    virtual int fileAttributes(const QString &path) = 0;

    // True for a drive or filesystem root, however many separators follow it.
    virtual bool isRootFolder(const QString &folder) = 0;

    // The names of the folders and folder links inside a folder, in the order the
    // system lists them. Raises 76 when the folder is gone and 70 when it may not be
    // listed.
    virtual QStringList subFolderNames(const QString &folder) = 0;

    // The names of the files (hidden and system ones included, folders excluded) inside
    // a folder that match a wildcard pattern ("*" any run, "?" one character, "*.*"
    // everything, letter case ignored), in the order the system lists them; none when
    // the folder cannot be listed.
    virtual QStringList matchingFileNames(const QString &folder, const QString &pattern) = 0;

    // True when the path names an existing file that the system would open without
    // asking for any access; false for folders, devices and anything missing.
    virtual bool opensAsExistingFile(const QString &path) = 0;

    // Equal for two paths that reach the same folder through links; "" when unknown.
    virtual QString folderIdentity(const QString &folder) = 0;

    // True when the path is a folder itself (not a link), owned by the current user, and
    // closed to everybody else.
    virtual bool isPrivateFolder(const QString &folder) = 0;

    // True when the path is a folder itself (not a link), owned by the current user, that
    // nobody else may add to or take from (others may still look inside).
    virtual bool isOwnFolder(const QString &folder) = 0;

    // False where the system refuses to start programs from files in the folder (a file
    // system mounted noexec); true where it lets them, cannot tell, or has no such rule.
    virtual bool canRunProgramsIn(const QString &folder) = 0;

    // Removes a private folder (as isPrivateFolder says, judged on the folder it opens)
    // with everything in it, never following a link, even one swapped in meanwhile.
    virtual void removePrivateFolder(const QString &folder) = 0;

    // True while a process with this id exists, whoever owns it.
    virtual bool processRunning(qint64 pid) = 0;

    // When the process started, as the system counts (as the converter names its folders);
    // 0 when unknown.
    virtual quint64 processStartTime(qint64 pid) = 0;

    // Names the host whose process numbers and start times these are, as the converter's
    // quenlet::os::hostIdentity does; empty when unknown.
    virtual QString hostIdentity() = 0;
};

class NativePlatform : public Platform {
public:
    int fileAttributes(const QString &path) override;
    bool isRootFolder(const QString &folder) override;
    QStringList subFolderNames(const QString &folder) override;
    QStringList matchingFileNames(const QString &folder, const QString &pattern) override;
    bool opensAsExistingFile(const QString &path) override;
    QString folderIdentity(const QString &folder) override;
    bool isPrivateFolder(const QString &folder) override;
    bool isOwnFolder(const QString &folder) override;
    bool canRunProgramsIn(const QString &folder) override;
    void removePrivateFolder(const QString &folder) override;
    bool processRunning(qint64 pid) override;
    quint64 processStartTime(qint64 pid) override;
    QString hostIdentity() override;
};

// Removes from folder the private folders named "<prefix><pid>.<start>.<host>-<random>" of
// this host whose owner has ended: gone, or its number now another process's. A folder may be
// shared by tasks on many machines, whose numbers mean other processes here: one of another
// host, or of none (from earlier builds), is left alone. Only the user's own folders, never
// through a link (removePrivateFolder); a folder that cannot be listed is left alone.
void SweepFoldersOfEndedProcesses(Platform &platform, const QString &folder, const QString &prefix);

// The wildcard rule of matchingFileNames, for platforms whose own search lacks it.
bool MatchesWildcard(const QString &name, const QString &pattern);

// True when the path names a folder (links followed), also where it keeps bytes that are
// not text (core/system_names.h), which Qt's own file calls cannot reach.
bool isExistingFolder(const QString &path);

// How path names compare on this platform.
Qt::CaseSensitivity pathCaseSensitivity();

// The user's own settings store for the application: the per-user registry area on
// Windows, a per-user settings file elsewhere.
std::unique_ptr<QSettings> openUserSettingsStore(const QString &application);

// The text as one byte per character in the single-byte code page (the ANSI code page
// on Windows, Latin-1 elsewhere), or nothing when the code page cannot hold it.
std::optional<QByteArray> toSingleByteCodePage(const QString &text);
QString fromSingleByteCodePage(const QByteArray &codes);

// The engine library's file name on this platform, as the converter asks for it.
QString engineFileName();

// A path in the form the converter's engine takes it: the file system's own bytes on POSIX,
// UTF-8 on Windows (the engine widens it itself); and the engine's texts, which carry such
// paths, read back.
std::string enginePath(const QString &path);
QString fromEngineText(const std::string &text);

// Shows the process's window as the window style says (0 hidden, 6 minimized without
// activation, ...) once it starts; a console program opens no window outside Windows.
void applyWindowStyle(QProcess &process, int windowStyle);

} // namespace tessaline
