// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/platform_double.h"

#include "core/error_report.h"

#include <QDir>

namespace tessaline::test {

QString PlatformDouble::key(const QString &path)
{
    return QDir::cleanPath(QDir::fromNativeSeparators(path));
}

int PlatformDouble::fileAttributes(const QString &path)
{
    const QString k = key(path);
    if (m_attributeFailures.contains(k))
        throw AppError::fromNumber(m_attributeFailures.value(k));
    return m_attributes.contains(k) ? m_attributes.value(k) : NativePlatform::fileAttributes(path);
}

bool PlatformDouble::isRootFolder(const QString &folder)
{
    return m_roots.contains(key(folder)) || NativePlatform::isRootFolder(folder);
}

QStringList PlatformDouble::subFolderNames(const QString &folder)
{
    if (onListing)
        onListing(folder);
    const QString k = key(folder);
    if (m_listingFailures.contains(k))
        throw AppError::fromNumber(m_listingFailures.value(k));
    const QString step = stepTowardsExposed(folder);
    return step.isEmpty() ? NativePlatform::subFolderNames(folder) : QStringList { step };
}

QStringList PlatformDouble::matchingFileNames(const QString &folder, const QString &pattern)
{
    return stepTowardsExposed(folder).isEmpty() ? NativePlatform::matchingFileNames(folder, pattern)
                                                : QStringList();
}

QString PlatformDouble::stepTowardsExposed(const QString &folder) const
{
    if (m_exposed.isEmpty())
        return {};
    QString above = key(folder);
    if (!above.endsWith(u'/'))
        above += u'/';
    if (!m_exposed.startsWith(above) || m_exposed.size() == above.size())
        return {};
    return m_exposed.mid(above.size()).section(u'/', 0, 0);
}

} // namespace tessaline::test
