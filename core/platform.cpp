#include "core/platform.h"

#include "core/error_report.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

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
#include <QFile>

#include <cerrno>
#include <dirent.h>
#include <sys/stat.h>
#endif

using namespace Qt::StringLiterals;

namespace tessaline {

bool MatchesWildcard(QStringView name, QStringView pattern)
{
    if (pattern == u"*.*")
        return true;
    // Greedy match with one remembered star: linear in practice, and never worse than
    // name length times pattern length.
    qsizetype n = 0;
    qsizetype p = 0;
    qsizetype starAt = -1;
    qsizetype resumeAt = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == u'*') {
            starAt = p++;
            resumeAt = n;
        } else if (p < pattern.size()
            && (pattern[p] == u'?' || pattern[p].toCaseFolded() == name[n].toCaseFolded())) {
            ++p;
            ++n;
        } else if (starAt >= 0) {
            p = starAt + 1;
            n = ++resumeAt;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == u'*')
        ++p;
    return p == pattern.size();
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

QList<int> NativePlatform::nameCharacterCodes(const QString &name)
{
    QList<int> codes;
    if (ansiIsUtf8()) {
        for (const char32_t point : name.toUcs4())
            codes.append(static_cast<int>(point));
        return codes;
    }
    codes.reserve(name.size());
    for (const QChar c : name) {
        const wchar_t unit = static_cast<wchar_t>(c.unicode());
        char bytes[2] = {};
        BOOL lossy = FALSE;
        const int size
            = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, &unit, 1, bytes, 2, nullptr, &lossy);
        if (size <= 0 || lossy)
            codes.append(u'?');
        else if (size == 1)
            codes.append(static_cast<unsigned char>(bytes[0]));
        else
            codes.append(static_cast<qint16>(
                (static_cast<unsigned char>(bytes[0]) << 8) | static_cast<unsigned char>(bytes[1])));
    }
    return codes;
}

QString NativePlatform::folderIdentity(const QString &folder)
{
    return QFileInfo(folder).canonicalFilePath().toCaseFolded();
}

#else

namespace {

// A link keeps its own name only without trailing separators: "link/" is its target.
QByteArray systemPath(const QString &path)
{
    qsizetype end = path.size();
    while (end > 1 && path[end - 1] == u'/')
        --end;
    return QFile::encodeName(path.left(end));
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

// The names of the folder entries (wantFolders) or of the other entries, taking the
// type from the listing itself where the file system gives it and from a stat
// otherwise (links are followed: a link to a folder counts as a folder). Only the names
// wanted are decoded: that is most of the cost of a large listing.
template<typename Accept>
void listEntries(DIR *dir, const QByteArray &folder, bool wantFolders, Accept accept)
{
    const QByteArray prefix = folder.endsWith('/') ? folder : folder + '/';
    while (const dirent *entry = ::readdir(dir)) {
        const char *name = entry->d_name;
        if (qstrcmp(name, ".") == 0 || qstrcmp(name, "..") == 0)
            continue;
        bool folderEntry = entry->d_type == DT_DIR;
        if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN)
            folderEntry = isDirectory(prefix + name);
        if (folderEntry == wantFolders)
            accept(QFile::decodeName(name));
    }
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
    const QByteArray system = QFile::encodeName(folder);
    const DirHandle dir(system);
    if (!dir.get())
        throw errorForErrno(errno, ErrorNumber::PathNotFound);
    QStringList names;
    listEntries(dir.get(), system, true, [&](const QString &name) { names.append(name); });
    return names;
}

QStringList NativePlatform::matchingFileNames(const QString &folder, const QString &pattern)
{
    const QByteArray system = QFile::encodeName(folder);
    const DirHandle dir(system);
    if (!dir.get())
        return {};
    QStringList names;
    listEntries(dir.get(), system, false, [&](const QString &name) {
        if (MatchesWildcard(name, pattern))
            names.append(name);
    });
    return names;
}

bool NativePlatform::opensAsExistingFile(const QString &path)
{
    // Only regular files: opening a pipe or a device could block or have effects.
    struct stat info;
    return !path.isEmpty() && ::stat(QFile::encodeName(path).constData(), &info) == 0
        && S_ISREG(info.st_mode);
}

QList<int> NativePlatform::nameCharacterCodes(const QString &name)
{
    QList<int> codes;
    for (const char32_t point : name.toUcs4())
        codes.append(static_cast<int>(point));
    return codes;
}

QString NativePlatform::folderIdentity(const QString &folder)
{
    struct stat info;
    if (::stat(QFile::encodeName(folder).constData(), &info) != 0)
        return {};
    return QString::number(info.st_dev) + u':' + QString::number(info.st_ino);
}

#endif

} // namespace tessaline
