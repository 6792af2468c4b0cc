// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/sandbox.h"

#include "core/settings.h"
#include "support/workers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <filesystem>
#include <system_error>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace tessaline::test {

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool isWholePdf(const QString &path)
{
    const QByteArray bytes = contentOf(path);
    return bytes.startsWith("%PDF-") && bytes.right(1024).contains("%%EOF");
}

bool changeOwner(const QString &path, uint uid)
{
#ifdef Q_OS_UNIX
    return ::geteuid() == 0 && ::chown(QFile::encodeName(path).constData(), uid, uid) == 0;
#else
    Q_UNUSED(path);
    Q_UNUSED(uid);
    return false;
#endif
}

Sandbox::Sandbox() : m_settings(reopenSettings()) { }

Sandbox::~Sandbox()
{
    stopWorkers();
    // The folder may hold names that are not text, which QTemporaryDir cannot reach; the
    // standard library removes them by their bytes.
    m_settings.reset();
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::path(m_dir.path().toStdU16String()), ignored);
}

QString Sandbox::folder(const QString &relative) const
{
    const QString path = QDir(m_dir.path()).filePath(relative);
    QDir().mkpath(path);
    return QDir::toNativeSeparators(path);
}

QString Sandbox::writeFile(const QString &relative, const QByteArray &content) const
{
    const QString path = QDir(m_dir.path()).filePath(relative);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(content);
    return QDir::toNativeSeparators(path);
}

QString Sandbox::pathOf(const QString &relative) const
{
    return QDir::toNativeSeparators(QDir(m_dir.path()).filePath(relative));
}

QString Sandbox::makeTree(const QString &root, const QStringList &entries) const
{
    for (const QString &entry : entries) {
        const QString relative = root + u'/' + entry;
        if (entry.endsWith(u'/'))
            folder(relative);
        else
            writeFile(relative);
    }
    return folder(root);
}

QString Sandbox::makeLink(const QString &target, const QString &relative) const
{
    const QString link = QDir(m_dir.path()).filePath(relative);
    QDir().mkpath(QFileInfo(link).absolutePath());
    QFile::link(target, link);
    return QDir::toNativeSeparators(link);
}

QString Sandbox::settingsFile() const
{
    return QDir(m_dir.path()).filePath(QStringLiteral("settings/Marrowick.ini"));
}

std::unique_ptr<Settings> Sandbox::reopenSettings() const
{
    return std::make_unique<Settings>(std::make_unique<QSettings>(settingsFile(), QSettings::IniFormat));
}

} // namespace tessaline::test
