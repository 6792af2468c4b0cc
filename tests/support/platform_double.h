// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/platform.h"

#include <QHash>
#include <QSet>

#include <functional>

namespace tessaline::test {

// The native platform with a few answers replaced, for what a test cannot set up on a
// real file system (attribute values, a root, a folder that may not be listed when the
// tests run as root). Paths match however many separators they carry.
class PlatformDouble : public NativePlatform {
public:
    void setAttributes(const QString &path, int attributes) { m_attributes.insert(key(path), attributes); }
    // Reading the attributes of the path raises this error.
    void failAttributes(const QString &path, int errorNumber)
    {
        m_attributeFailures.insert(key(path), errorNumber);
    }
    // Listing the subfolders of the folder raises this error.
    void failListing(const QString &folder, int errorNumber)
    {
        m_listingFailures.insert(key(folder), errorNumber);
    }
    void treatAsRoot(const QString &folder) { m_roots.insert(key(folder)); }
    // Every folder above path lists nothing but the way down to it, so a scan from the
    // filesystem root reaches path and nothing else.
    void exposeOnly(const QString &path) { m_exposed = key(path); }
    // Every folder counts as open to others, as a folder somebody else owns would.
    void refusePrivateFolders() { m_refusePrivateFolders = true; }
    // No program may be started from a file in the folder, as on a file system mounted noexec.
    void refusePrograms(const QString &folder) { m_noPrograms.insert(key(folder)); }
    // Called with the folder each time subfolders are listed.
    std::function<void(const QString &)> onListing;

    int fileAttributes(const QString &path) override;
    bool isRootFolder(const QString &folder) override;
    QStringList subFolderNames(const QString &folder) override;
    QStringList matchingFileNames(const QString &folder, const QString &pattern) override;
    bool isPrivateFolder(const QString &folder) override
    {
        return !m_refusePrivateFolders && NativePlatform::isPrivateFolder(folder);
    }

    bool canRunProgramsIn(const QString &folder) override
    {
        return !m_noPrograms.contains(key(folder)) && NativePlatform::canRunProgramsIn(folder);
    }

    static QString key(const QString &path);

private:
    // The next name on the way down to the exposed path, or "" when folder is not above it.
    QString stepTowardsExposed(const QString &folder) const;

    QHash<QString, int> m_attributes;
    QHash<QString, int> m_attributeFailures;
    QHash<QString, int> m_listingFailures;
    QSet<QString> m_roots;
    QString m_exposed;
    bool m_refusePrivateFolders = false;
    QSet<QString> m_noPrograms;
};

} // namespace tessaline::test
