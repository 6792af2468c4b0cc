// SPDX-License-Identifier: GPL-3.0-or-later
// The platform layer on Windows: the system's own calls, wide-character paths.
#include "core/platform.h"

#include "core/error_report.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QStringDecoder>
#include <QStringEncoder>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>

using namespace Qt::StringLiterals;

namespace tessaline {

std::string enginePath(const QString &path)
{
    return path.toStdString();
}

QString fromEngineText(const std::string &text)
{
    return QString::fromStdString(text);
}

QString engineFileName()
{
    return u"QuenletEngine.dll"_s;
}

Qt::CaseSensitivity pathCaseSensitivity()
{
    return Qt::CaseInsensitive;
}

std::unique_ptr<QSettings> openUserSettingsStore(const QString &application)
{
    // Where the classic per-user program settings of an application live.
    return std::make_unique<QSettings>(
        u"HKEY_CURRENT_USER\\Software\\VB and VBA Program Settings\\"_s + application,
        QSettings::NativeFormat);
}

std::optional<QByteArray> toSingleByteCodePage(const QString &text)
{
    QStringEncoder encoder(QStringConverter::System);
    const QByteArray codes = encoder(text);
    QStringDecoder decoder(QStringConverter::System);
    if (codes.size() != text.size() || QString(decoder(codes)) != text)
        return std::nullopt;
    return codes;
}

QString fromSingleByteCodePage(const QByteArray &codes)
{
    QStringDecoder decoder(QStringConverter::System);
    return decoder(codes);
}

void applyWindowStyle(QProcess &process, int windowStyle)
{
    process.setCreateProcessArgumentsModifier([windowStyle](QProcess::CreateProcessArguments *arguments) {
        arguments->startupInfo->dwFlags |= STARTF_USESHOWWINDOW;
        // Style 6 is "minimized without activation", which Windows numbers 7.
        arguments->startupInfo->wShowWindow
            = windowStyle == 6 ? SW_SHOWMINNOACTIVE : static_cast<WORD>(windowStyle);
        if (windowStyle == 0)
            arguments->flags |= CREATE_NO_WINDOW;
    });
}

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

QString NativePlatform::hostIdentity()
{
    // Spelled as the converter spells it: the computer name's UTF-8 in hexadecimal.
    wchar_t name[256] = {};
    DWORD size = 256;
    if (!GetComputerNameExW(ComputerNamePhysicalDnsHostname, name, &size) || size == 0)
        return {};
    return QString::fromLatin1(QString::fromWCharArray(name, static_cast<qsizetype>(size)).toUtf8().toHex());
}

bool NativePlatform::isPrivateFolder(const QString &folder)
{
    // The user's temporary folder is the user's own here; a link or junction is refused.
    const QFileInfo info(folder);
    return info.isDir() && !info.isSymLink() && !info.isJunction();
}

bool NativePlatform::isOwnFolder(const QString &folder)
{
    // Folders are kept from others by access lists that they inherit, not by bits to look at.
    return isPrivateFolder(folder);
}

bool NativePlatform::canRunProgramsIn(const QString &folder)
{
    Q_UNUSED(folder)
    return true;
}

} // namespace tessaline
