#include "core/payload.h"

#include "core/error_report.h"
#include "core/path_utils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace Qt::StringLiterals;

namespace tessaline {

namespace {

constexpr int kResourceNotFound = 326;

QString privateFolderName()
{
#ifdef Q_OS_UNIX
    return u"tessaline-"_s + QString::number(geteuid());
#else
    return u"tessaline"_s;
#endif
}

// The fallback folder must be one that nobody else can write into or swap out.
void makePrivateFolder(const QString &path)
{
#ifdef Q_OS_UNIX
    const QByteArray native = QFile::encodeName(path);
    if (::mkdir(native.constData(), S_IRWXU) != 0 && errno != EEXIST)
        throw AppError::fromNumber(ErrorNumber::PathNotFound);
    struct stat info = {};
    if (::lstat(native.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != geteuid())
        throw AppError::fromNumber(ErrorNumber::PermissionDenied);
    if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0 && ::chmod(native.constData(), S_IRWXU) != 0)
        throw AppError::fromNumber(ErrorNumber::PermissionDenied);
#else
    // The platform's temporary folder is already the user's own here.
    const QFileInfo info(path);
    if (info.isSymLink() || (info.exists() && !info.isDir()))
        throw AppError::fromNumber(ErrorNumber::PermissionDenied);
    if (!info.exists() && !QDir().mkdir(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
        throw AppError::fromNumber(ErrorNumber::PathNotFound);
#endif
}

QString temporaryFolderFromEnvironment()
{
    return qEnvironmentVariable("TEMP");
}

QString privateTemporaryFolder()
{
    return QDir::toNativeSeparators(QDir(QDir::tempPath()).filePath(privateFolderName()));
}

bool holdsExactly(const QString &path, const QByteArray &bytes)
{
    const QFileInfo info(path);
    if (info.isSymLink() || !info.isFile() || info.size() != bytes.size())
        return false;
    QFile file(path);
    return file.open(QIODevice::ReadOnly) && file.readAll() == bytes;
}

void makeOwnerExecutable(const QString &path)
{
    QFile::setPermissions(
        path, QFile::permissions(path) | QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

} // namespace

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

QByteArray LoadPayload(int id)
{
    QFile resource(u":/payloads/"_s + QString::number(id));
    if (!resource.open(QIODevice::ReadOnly))
        throw AppError(kResourceNotFound, u"Resource with identifier '%1' not found"_s.arg(id));
    return resource.readAll();
}

QString TemporaryFolder()
{
    const QString temp = temporaryFolderFromEnvironment();
    return temp.isEmpty() ? privateTemporaryFolder() : temp;
}

QString PrepareTemporaryFolder()
{
    const QString temp = temporaryFolderFromEnvironment();
    if (!temp.isEmpty())
        return temp;
    const QString folder = privateTemporaryFolder();
    makePrivateFolder(folder);
    return folder;
}

QString PayloadPath(const QString &folder, const QString &fileName)
{
    return folder + nativeSeparator() + fileName;
}

void DeployPayload(const QByteArray &bytes, const QString &path)
{
    if (holdsExactly(path, bytes)) {
        makeOwnerExecutable(path);
        return;
    }
    const QFileInfo existing(path);
    if (existing.exists() || existing.isSymLink())
        DeleteFileForced(path);
    WriteBytesIfMissing(bytes, path);
    // Whatever slipped in between the removal and the write must not be run.
    if (!holdsExactly(path, bytes))
        throw AppError::fromNumber(ErrorNumber::PathFileAccessError);
    makeOwnerExecutable(path);
}

} // namespace tessaline
