// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace tessaline {
class Settings;
}

namespace tessaline::test {

// The whole content of a file; empty when it cannot be read.
QByteArray contentOf(const QString &path);

// Whether the file holds a PDF from its header to its end-of-file mark.
bool isWholePdf(const QString &path);

// Gives the file to another user (and that user's group); false where the test may not
// (not root, or no owners on this system).
bool changeOwner(const QString &path, uint uid);

// A private folder per test: a settings store of its own, a program folder and a
// desktop, so that no test sees the user's files or another test's. The warm converter
// workers started while it lives end with it: a later test gets workers of its own, never
// one that still works in a folder this test has removed.
class Sandbox {
public:
    Sandbox();
    ~Sandbox();

    QString path() const { return m_dir.path(); }
    // A native path below the sandbox, its folders created.
    QString folder(const QString &relative) const;
    // Writes a file below the sandbox (folders created) and returns its native path.
    QString writeFile(const QString &relative, const QByteArray &content = QByteArray("x")) const;
    // The native path of something below the sandbox; nothing is created.
    QString pathOf(const QString &relative) const;
    // A folder tree below root: each entry is a path relative to root with "/" between
    // names, a folder when it ends in "/", a small file otherwise. Returns root's path.
    QString makeTree(const QString &root, const QStringList &entries) const;
    // A symbolic link at the relative path pointing at target (a native path).
    QString makeLink(const QString &target, const QString &relative) const;

    Settings &settings() { return *m_settings; }
    QString settingsFile() const;
    // The same store opened afresh, as the next start of the program sees it.
    std::unique_ptr<Settings> reopenSettings() const;

    QString programFolder() const { return folder(QStringLiteral("program")); }
    QString desktopLocation() const { return folder(QStringLiteral("Desktop")); }

private:
    QTemporaryDir m_dir;
    std::unique_ptr<Settings> m_settings;
};

} // namespace tessaline::test
