#include "core/platform.h"

#include "core/error_report.h"
#include "core/system_names.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QStringDecoder>
#include <QStringEncoder>

#include <algorithm>
#include <limits>

#ifdef Q_OS_WIN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>
#else
#include <cerrno>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace Qt::StringLiterals;

namespace tessaline {

bool MatchesWildcard(const QString &name, const QString &pattern)
{
    if (pattern == u"*.*")
        return true;
    // A scan asks with one pattern for every file of a tree, so the expression is built
    // once per pattern. A bracket is a plain character in these patterns.
    thread_local QString lastPattern;
    thread_local QRegularExpression expression;
    if (pattern != lastPattern || !expression.isValid() || expression.pattern().isEmpty()) {
        const QString glob = QString(pattern).replace(u"["_s, u"[[]"_s);
        expression = QRegularExpression(
            QRegularExpression::wildcardToRegularExpression(glob), QRegularExpression::CaseInsensitiveOption);
        lastPattern = pattern;
    }
    // A name that keeps bytes which are not text is matched in its readable form: the
    // expression takes text only.
    return expression.match(WithUndecodedBytesShown(name)).hasMatch();
}

void SweepFoldersOfEndedProcesses(Platform &platform, const QString &folder, const QString &prefix)
{
    const QRegularExpression owned(u"^"_s + QRegularExpression::escape(prefix)
        + u"([1-9][0-9]{0,9})(?:\\.([0-9]{1,20}))?-[A-Za-z0-9]+$"_s);
    QStringList names;
    try {
        names = platform.subFolderNames(folder);
    } catch (const AppError &) {
        return;
    }
    const QString within
        = folder.endsWith(u'/') || folder.endsWith(u'\\') ? folder : folder + QDir::separator();
    for (const QString &name : names) {
        const QRegularExpressionMatch match = owned.match(name);
        if (!match.hasMatch())
            continue;
        const qint64 pid = match.captured(1).toLongLong();
        const quint64 started = match.captured(2).toULongLong();
        const quint64 startedNow = platform.processStartTime(pid);
        const bool ended
            = !platform.processRunning(pid) || (started != 0 && startedNow != 0 && startedNow != started);
        if (ended)
            platform.removePrivateFolder(within + name);
    }
}

QString engineFileName()
{
#if defined(Q_OS_WIN)
    return u"QuenletEngine.dll"_s;
#elif defined(Q_OS_MACOS)
    return u"libQuenletEngine.dylib"_s;
#else
    return u"libQuenletEngine.so"_s;
#endif
}

Qt::CaseSensitivity pathCaseSensitivity()
{
#ifdef Q_OS_WIN
    return Qt::CaseInsensitive;
#else
    return Qt::CaseSensitive;
#endif
}

std::unique_ptr<QSettings> openUserSettingsStore(const QString &application)
{
#ifdef Q_OS_WIN
    // Where the classic per-user program settings of an application live.
    return std::make_unique<QSettings>(
        u"HKEY_CURRENT_USER\\Software\\VB and VBA Program Settings\\"_s + application,
        QSettings::NativeFormat);
#else
    return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, application);
#endif
}

std::optional<QByteArray> toSingleByteCodePage(const QString &text)
{
#ifdef Q_OS_WIN
    QStringEncoder encoder(QStringConverter::System);
    const QByteArray codes = encoder(text);
    QStringDecoder decoder(QStringConverter::System);
    if (codes.size() != text.size() || QString(decoder(codes)) != text)
        return std::nullopt;
    return codes;
#else
    for (const QChar c : text) {
        if (c.unicode() > 0xff)
            return std::nullopt;
    }
    return text.toLatin1();
#endif
}

QString fromSingleByteCodePage(const QByteArray &codes)
{
#ifdef Q_OS_WIN
    QStringDecoder decoder(QStringConverter::System);
    return decoder(codes);
#else
    return QString::fromLatin1(codes);
#endif
}

void applyWindowStyle(QProcess &process, int windowStyle)
{
#ifdef Q_OS_WIN
    process.setCreateProcessArgumentsModifier([windowStyle](QProcess::CreateProcessArguments *arguments) {
        arguments->startupInfo->dwFlags |= STARTF_USESHOWWINDOW;
        // Style 6 is "minimized without activation", which Windows numbers 7.
        arguments->startupInfo->wShowWindow
            = windowStyle == 6 ? SW_SHOWMINNOACTIVE : static_cast<WORD>(windowStyle);
        if (windowStyle == 0)
            arguments->flags |= CREATE_NO_WINDOW;
    });
#else
    Q_UNUSED(process);
    Q_UNUSED(windowStyle);
#endif
}

#ifdef Q_OS_WIN

namespace {

// The bits the classic attribute value carries; newer ones (not indexed, sparse, ...)
// would break the exact-value comparisons.
constexpr DWORD kClassicAttributes = 0x0C3F;

std::wstring wide(const QString &path)
{
    return QDir::toNativeSeparators(path).toStdWString();
}

AppError errorFor(DWORD error, int notFound)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
        return AppError::fromNumber(notFound);
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_DIRECTORY:
    case ERROR_BAD_NETPATH:
        return AppError::fromNumber(ErrorNumber::PathNotFound);
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
        return AppError::fromNumber(ErrorNumber::PermissionDenied);
    default:
        return AppError::fromNumber(ErrorNumber::PathFileAccessError);
    }
}

QString withSeparator(const QString &folder)
{
    return folder.endsWith(u'\\') || folder.endsWith(u'/') ? folder : folder + u'\\';
}

template<typename Accept>
QStringList findNames(const QString &search, FINDEX_SEARCH_OPS ops, Accept accept, bool raise)
{
    WIN32_FIND_DATAW data;
    const HANDLE find = FindFirstFileExW(
        wide(search).c_str(), FindExInfoBasic, &data, ops, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE) {
        // A folder with no entry at all (an empty drive root) answers "file not found".
        const DWORD error = GetLastError();
        if (raise && error != ERROR_FILE_NOT_FOUND && error != ERROR_NO_MORE_FILES)
            throw errorFor(error, ErrorNumber::PathNotFound);
        return {};
    }
    QStringList names;
    do {
        const QString name = QString::fromWCharArray(data.cFileName);
        if (name != u"."_s && name != u".."_s && accept(data.dwFileAttributes))
            names.append(name);
    } while (FindNextFileW(find, &data));
    FindClose(find);
    return names;
}

bool ansiIsUtf8()
{
    return GetACP() == CP_UTF8;
}

} // namespace

bool NativePlatform::isRootFolder(const QString &folder)
{
    return !folder.isEmpty() && QDir(folder).isRoot();
}

int NativePlatform::fileAttributes(const QString &path)
{
    const DWORD attributes = GetFileAttributesW(wide(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        throw errorFor(GetLastError(), ErrorNumber::FileNotFound);
    return static_cast<int>(attributes & kClassicAttributes);
}

QStringList NativePlatform::subFolderNames(const QString &folder)
{
    return findNames(
        withSeparator(folder) + u'*', FindExSearchLimitToDirectories,
        [](DWORD attributes) { return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }, true);
}

QStringList NativePlatform::matchingFileNames(const QString &folder, const QString &pattern)
{
    return findNames(
        withSeparator(folder) + pattern, FindExSearchNameMatch,
        [](DWORD attributes) { return (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0; }, false);
}

bool NativePlatform::opensAsExistingFile(const QString &path)
{
    // The probe takes the ANSI form of the path, so a path the code page cannot hold
    // fails as it always did.
    const std::wstring widePath = wide(path);
    BOOL lossy = FALSE;
    const bool utf8 = ansiIsUtf8();
    const DWORD flags = utf8 ? 0 : WC_NO_BEST_FIT_CHARS;
    BOOL *const lossyOut = utf8 ? nullptr : &lossy;
    const int size = WideCharToMultiByte(CP_ACP, flags, widePath.c_str(), -1, nullptr, 0, nullptr, lossyOut);
    if (size <= 0 || lossy)
        return false;
    std::string ansi(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_ACP, flags, widePath.c_str(), -1, ansi.data(), size, nullptr, lossyOut);
    if (lossy)
        return false;
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
    const DWORD openFlags = FILE_FLAG_NO_BUFFERING | FILE_FLAG_SEQUENTIAL_SCAN;
    const HANDLE file = CreateFileA(ansi.c_str(), 0, share, nullptr, OPEN_EXISTING, openFlags, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle(file);
    return true;
}

QString NativePlatform::folderIdentity(const QString &folder)
{
    return QFileInfo(folder).canonicalFilePath().toCaseFolded();
}

bool isExistingFolder(const QString &path)
{
    return QFileInfo(path).isDir();
}

void NativePlatform::removePrivateFolder(const QString &folder)
{
    if (isPrivateFolder(folder))
        QDir(folder).removeRecursively();
}

bool NativePlatform::processRunning(qint64 pid)
{
    const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (!process)
        return GetLastError() == ERROR_ACCESS_DENIED;
    DWORD status = 0;
    const bool running = GetExitCodeProcess(process, &status) && status == STILL_ACTIVE;
    CloseHandle(process);
    return running;
}

quint64 NativePlatform::processStartTime(qint64 pid)
{
    const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (!process)
        return 0;
    FILETIME created {}, exited {}, kernel {}, user {};
    const bool known = GetProcessTimes(process, &created, &exited, &kernel, &user);
    CloseHandle(process);
    return known ? (static_cast<quint64>(created.dwHighDateTime) << 32) | created.dwLowDateTime : 0;
}

bool NativePlatform::isPrivateFolder(const QString &folder)
{
    // The user's temporary folder is the user's own here; a link or junction is refused.
    const QFileInfo info(folder);
    return info.isDir() && !info.isSymLink() && !info.isJunction();
}

#else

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

bool NativePlatform::isPrivateFolder(const QString &folder)
{
    struct stat info;
    return ::lstat(EncodeSystemName(folder).constData(), &info) == 0 && S_ISDIR(info.st_mode)
        && info.st_uid == ::geteuid() && (info.st_mode & (S_IRWXG | S_IRWXO)) == 0;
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

#endif

} // namespace tessaline
