// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/payload.h"

#include "core/error_report.h"
#include "core/path_utils.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

using namespace Qt::StringLiterals;

namespace tessaline {

namespace {

constexpr int kResourceNotFound = 326;

bool holdsExactly(const QString &path, const QByteArray &bytes)
{
    const QFileInfo info(path);
    if (info.isSymLink() || !info.isFile() || info.size() != bytes.size())
        return false;
    QFile file(path);
    return file.open(QIODevice::ReadOnly) && file.readAll() == bytes;
}

const QString kRunFolderPrefix = u"tessaline-run-"_s;

// The cache folder's "tessaline" holds nothing but ours: its run folders need no product name.
const QString kCachedRunFolderPrefix = u"run-"_s;

// Run folders are named for this process, its start and its host, so a later run can tell one
// whose owner was killed, and are made after the folder is swept of those. The host matters in
// the cache folder too: it is often shared by the machines of a cluster.
QString sweptRunFolderTemplate(Platform &platform, const QString &folder, const QString &prefix)
{
    SweepFoldersOfEndedProcesses(platform, folder, prefix);
    const qint64 self = QCoreApplication::applicationPid();
    const QString host = platform.hostIdentity();
    return QDir(folder).filePath(u"%1%2.%3%4-XXXXXX"_s.arg(prefix)
                                     .arg(self)
                                     .arg(platform.processStartTime(self))
                                     .arg(host.isEmpty() ? QString() : u'.' + host));
}

// Why run folders cannot go into the folder, made for the user alone when missing; "" when
// they can.
QString cacheFolderProblem(Platform &platform, const QString &folder)
{
    if (folder.isEmpty())
        return u"the user has no cache folder"_s;
    QDir().mkpath(QFileInfo(folder).absolutePath());
    QDir().mkdir(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    if (!platform.isOwnFolder(folder))
        return u"it is not a folder of the user's own that only the user may change"_s;
    if (!platform.canRunProgramsIn(folder))
        return u"it does not let programs run either"_s;
    return {};
}

// The run folder's template; note says why it is not in the temporary folder.
QString runFolderTemplate(Platform &platform, QString &note)
{
    const QString temp = TemporaryFolder();
    if (platform.canRunProgramsIn(temp))
        return sweptRunFolderTemplate(platform, temp, kRunFolderPrefix);
    const QString cache = ProgramCacheFolder();
    note = u"the temporary folder \"%1\" does not let programs run (it is mounted noexec)"_s.arg(temp);
    if (const QString problem = cacheFolderProblem(platform, cache); !problem.isEmpty()) {
        note += u", nor can the converter run from \"%1\": %2"_s.arg(cache, problem);
        return sweptRunFolderTemplate(platform, temp, kRunFolderPrefix);
    }
    note += u"; the converter runs from a private folder in \"%1\" instead"_s.arg(cache);
    return sweptRunFolderTemplate(platform, cache, kCachedRunFolderPrefix);
}

} // namespace

QByteArray LoadPayload(int id)
{
    QFile resource(u":/payloads/"_s + QString::number(id));
    if (!resource.open(QIODevice::ReadOnly))
        throw AppError(kResourceNotFound, u"Resource with identifier '%1' not found"_s.arg(id));
    return resource.readAll();
}

QString TemporaryFolder()
{
    const QString temp = qEnvironmentVariable("TEMP");
    return temp.isEmpty() ? QDir::toNativeSeparators(QDir::tempPath()) : temp;
}

RunFolder::RunFolder(Platform &platform) : m_dir(runFolderTemplate(platform, m_note))
{
    if (!m_dir.isValid())
        throw AppError::fromNumber(ErrorNumber::PathNotFound);
    if (!platform.isPrivateFolder(m_dir.path()))
        throw AppError::fromNumber(ErrorNumber::PermissionDenied);
}

QString RunFolder::path() const
{
    return QDir::toNativeSeparators(m_dir.path());
}

QString ProgramCacheFolder()
{
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    return cache.isEmpty() ? cache : QDir::toNativeSeparators(cache + u"/tessaline"_s);
}

QString PayloadPath(const QString &folder, const QString &fileName)
{
    return folder + nativeSeparator() + fileName;
}

void DeployPayload(const QByteArray &bytes, const QString &path)
{
    const QFileInfo existing(path);
    if (existing.exists() || existing.isSymLink())
        throw AppError::fromNumber(ErrorNumber::PathFileAccessError);
    WriteBytesIfMissing(bytes, path);
    if (!holdsExactly(path, bytes))
        throw AppError::fromNumber(ErrorNumber::PathFileAccessError);
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

QString DeployConverter(const QString &folder, const std::function<QByteArray(int id)> &payloads)
{
    const QString converter = PayloadPath(folder, kConverterFileName);
    DeployPayload(payloads(PayloadId::Converter), converter);
    DeployPayload(payloads(PayloadId::Engine), EngineLibraryPath(folder));
    return converter;
}

QString EngineLibraryPath(const QString &folder)
{
    return PayloadPath(folder, engineFileName());
}

} // namespace tessaline
