// SPDX-License-Identifier: GPL-3.0-or-later
// The platform layer on Linux and other POSIX systems: names are bytes (core/system_names.h).
#include "core/platform.h"

#include "core/error_report.h"
#include "core/system_names.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QSysInfo>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <limits>
#include <optional>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace tessaline {

std::string enginePath(const QString &path)
{
    return QFile::encodeName(path).toStdString();
}

QString fromEngineText(const std::string &text)
{
    return QFile::decodeName(QByteArray::fromStdString(text));
}

QString engineFileName()
{
#if defined(Q_OS_MACOS)
    return u"libQuenletEngine.dylib"_s;
#else
    return u"libQuenletEngine.so"_s;
#endif
}

Qt::CaseSensitivity pathCaseSensitivity()
{
    return Qt::CaseSensitive;
}

std::unique_ptr<QSettings> openUserSettingsStore(const QString &application)
{
    return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, application);
}

std::optional<QByteArray> toSingleByteCodePage(const QString &text)
{
    for (const QChar c : text) {
        if (c.unicode() > 0xff)
            return std::nullopt;
    }
    return text.toLatin1();
}

QString fromSingleByteCodePage(const QByteArray &codes)
{
    return QString::fromLatin1(codes);
}

void applyWindowStyle(QProcess &process, int windowStyle)
{
    Q_UNUSED(process);
    Q_UNUSED(windowStyle);
}

namespace {

// A link keeps its own name only without trailing separators: "link/" is its target.
QByteArray systemPath(const QString &path)
{
    qsizetype end = path.size();
    while (end > 1 && path[end - 1] == u'/')
        --end;
    return EncodeSystemName(path.left(end));
}

AppError errorForErrno(int error, int notFound)
{
    switch (error) {
    case ENOENT:
        return AppError::fromNumber(notFound);
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
        return AppError::fromNumber(ErrorNumber::PathNotFound);
    case EACCES:
    case EPERM:
        return AppError::fromNumber(ErrorNumber::PermissionDenied);
    default:
        return AppError::fromNumber(ErrorNumber::PathFileAccessError);
    }
}

bool isDirectory(const QByteArray &path)
{
    struct stat info;
    return ::stat(path.constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The names of the folder entries or of the other entries, taking the
// type from the listing itself where the file system gives it and from a stat
// otherwise (links are followed: a link to a folder counts as a folder). Only the names
// wanted are decoded: that is most of the cost of a large listing.
enum class EntryKind { Folders, Others };

template<typename Accept>
void listEntries(DIR *dir, const QByteArray &folder, EntryKind wanted, Accept accept)
{
    const QByteArray prefix = folder.endsWith('/') ? folder : folder + '/';
    while (const dirent *entry = ::readdir(dir)) {
        const char *name = entry->d_name;
        if (qstrcmp(name, ".") == 0 || qstrcmp(name, "..") == 0)
            continue;
        bool folderEntry = entry->d_type == DT_DIR;
        if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN)
            folderEntry = isDirectory(prefix + name);
        if (folderEntry == (wanted == EntryKind::Folders))
            accept(DecodeSystemName(name));
    }
}

// Empties the open folder (and closes it) through its handle, so that no link is followed
// whatever is renamed meanwhile.
void removeEverythingIn(int folder)
{
    DIR *dir = ::fdopendir(folder);
    if (!dir) {
        ::close(folder);
        return;
    }
    while (const dirent *entry = ::readdir(dir)) {
        const char *name = entry->d_name;
        if (qstrcmp(name, ".") == 0 || qstrcmp(name, "..") == 0)
            continue;
        const int sub = ::openat(::dirfd(dir), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub < 0) {
            ::unlinkat(::dirfd(dir), name, 0);
            continue;
        }
        removeEverythingIn(sub);
        ::unlinkat(::dirfd(dir), name, AT_REMOVEDIR);
    }
    ::closedir(dir);
}

class DirHandle {
public:
    explicit DirHandle(const QByteArray &path) : m_dir(::opendir(path.constData())) { }
    ~DirHandle()
    {
        if (m_dir)
            ::closedir(m_dir);
    }
    DirHandle(const DirHandle &) = delete;
    DirHandle &operator=(const DirHandle &) = delete;
    DIR *get() const { return m_dir; }

private:
    DIR *m_dir;
};

} // namespace

bool NativePlatform::isRootFolder(const QString &folder)
{
    // Asked for every folder of a scan, so without building a QDir.
    return !folder.isEmpty() && std::all_of(folder.begin(), folder.end(), [](QChar c) { return c == u'/'; });
}

int NativePlatform::fileAttributes(const QString &path)
{
    const QByteArray system = systemPath(path);
    struct stat own;
    if (::lstat(system.constData(), &own) != 0)
        throw errorForErrno(errno, ErrorNumber::FileNotFound);
    int attributes = 0;
    struct stat target = own;
    if (S_ISLNK(own.st_mode)) {
        attributes |= FileAttribute::ReparsePoint;
        if (::stat(system.constData(), &target) != 0)
            target = own;
    }
    if (S_ISDIR(target.st_mode))
        attributes |= FileAttribute::Directory;
    if ((target.st_mode & S_IWUSR) == 0)
        attributes |= FileAttribute::ReadOnly;
    const QByteArray name = system.mid(system.lastIndexOf('/') + 1);
    if (name.startsWith('.') && name != "." && name != "..")
        attributes |= FileAttribute::Hidden;
    return attributes;
}

QStringList NativePlatform::subFolderNames(const QString &folder)
{
    const QByteArray system = EncodeSystemName(folder);
    const DirHandle dir(system);
    if (!dir.get())
        throw errorForErrno(errno, ErrorNumber::PathNotFound);
    QStringList names;
    listEntries(dir.get(), system, EntryKind::Folders, [&](const QString &name) { names.append(name); });
    return names;
}

QStringList NativePlatform::matchingFileNames(const QString &folder, const QString &pattern)
{
    const QByteArray system = EncodeSystemName(folder);
    const DirHandle dir(system);
    if (!dir.get())
        return {};
    QStringList names;
    listEntries(dir.get(), system, EntryKind::Others, [&](const QString &name) {
        if (MatchesWildcard(name, pattern))
            names.append(name);
    });
    return names;
}

bool NativePlatform::opensAsExistingFile(const QString &path)
{
    // Only regular files: opening a pipe or a device could block or have effects.
    struct stat info;
    return !path.isEmpty() && ::stat(EncodeSystemName(path).constData(), &info) == 0 && S_ISREG(info.st_mode);
}

QString NativePlatform::folderIdentity(const QString &folder)
{
    struct stat info;
    if (::stat(EncodeSystemName(folder).constData(), &info) != 0)
        return {};
    return QString::number(info.st_dev) + u':' + QString::number(info.st_ino);
}

namespace {

// The permission bits of a folder that is the user's own and not a link; none otherwise.
std::optional<mode_t> ownFolderMode(const QString &folder)
{
    struct stat info;
    if (::lstat(EncodeSystemName(folder).constData(), &info) != 0 || !S_ISDIR(info.st_mode)
        || info.st_uid != ::geteuid())
        return std::nullopt;
    return info.st_mode;
}

} // namespace

bool NativePlatform::isPrivateFolder(const QString &folder)
{
    const std::optional<mode_t> mode = ownFolderMode(folder);
    return mode && (*mode & (S_IRWXG | S_IRWXO)) == 0;
}

bool NativePlatform::isOwnFolder(const QString &folder)
{
    const std::optional<mode_t> mode = ownFolderMode(folder);
    return mode && (*mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool NativePlatform::canRunProgramsIn(const QString &folder)
{
    struct statvfs info;
    return ::statvfs(EncodeSystemName(folder).constData(), &info) != 0 || (info.f_flag & ST_NOEXEC) == 0;
}

bool isExistingFolder(const QString &path)
{
    return isDirectory(EncodeSystemName(path));
}

void NativePlatform::removePrivateFolder(const QString &folder)
{
    const QByteArray path = EncodeSystemName(folder);
    const int dir = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0)
        return;
    struct stat info;
    if (::fstat(dir, &info) != 0 || info.st_uid != ::geteuid() || (info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        ::close(dir);
        return;
    }
    removeEverythingIn(dir);
    // A link put in its place meanwhile is not a folder to rmdir.
    ::rmdir(path.constData());
}

QString NativePlatform::hostIdentity()
{
#ifdef Q_OS_LINUX
    // The boot that start times count from and the pid namespace that process numbers hold
    // in, spelled as the converter spells them: the boot id's hex digits, then "p" and the
    // namespace's number.
    QFile boot(u"/proc/sys/kernel/random/boot_id"_s);
    if (!boot.open(QIODevice::ReadOnly))
        return {};
    const QString bootId = QString::fromLatin1(boot.readLine().trimmed()).remove(u'-').toLower();
    static const QRegularExpression namespaceLink(u"^pid:\\[([0-9]+)\\]$"_s);
    const QRegularExpressionMatch pidNamespace
        = namespaceLink.match(QFile::symLinkTarget(u"/proc/self/ns/pid"_s).section(u'/', -1));
    static const QRegularExpression hexDigits(u"^[0-9a-f]{32}$"_s);
    if (!hexDigits.match(bootId).hasMatch() || !pidNamespace.hasMatch())
        return {};
    return bootId + u'p' + pidNamespace.captured(1);
#else
    // The machine's name in hexadecimal, as the converter spells it where start times are
    // times of day.
    return QString::fromLatin1(QSysInfo::machineHostName().toUtf8().toHex());
#endif
}

bool NativePlatform::processRunning(qint64 pid)
{
    if (pid <= 0 || pid > std::numeric_limits<pid_t>::max())
        return false;
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

quint64 NativePlatform::processStartTime(qint64 pid)
{
#ifdef Q_OS_LINUX
    // "pid (name) state ppid ... starttime": the 22nd field, the 20th after the name, which
    // may hold blanks and parentheses.
    QFile stat(u"/proc/%1/stat"_s.arg(pid));
    if (pid <= 0 || !stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray line = stat.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 1).simplified().split(' ');
    return fields.size() > 19 ? fields[19].toULongLong() : 0;
#else
    Q_UNUSED(pid)
    return 0;
#endif
}

} // namespace tessaline
