#include "core/payload.h"

#include "core/error_report.h"
#include "core/path_utils.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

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

// Named for this process, its start and its host, so a later run can tell one whose owner
// was killed.
QString runFolderTemplate(Platform &platform)
{
    const qint64 self = QCoreApplication::applicationPid();
    const QString host = platform.hostIdentity();
    return QDir(TemporaryFolder())
        .filePath(u"%1%2.%3%4-XXXXXX"_s.arg(kRunFolderPrefix)
                      .arg(self)
                      .arg(platform.processStartTime(self))
                      .arg(host.isEmpty() ? QString() : u'.' + host));
}

// Run folders are made in the temporary folder after it is swept of those whose run was
// killed.
QString sweptRunFolderTemplate(Platform &platform)
{
    SweepFoldersOfEndedProcesses(platform, TemporaryFolder(), kRunFolderPrefix);
    return runFolderTemplate(platform);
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

RunFolder::RunFolder(Platform &platform) : m_dir(sweptRunFolderTemplate(platform))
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
