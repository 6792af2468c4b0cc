// SPDX-License-Identifier: GPL-3.0-or-later
// The Debian package on a clean Debian 12 system: installed with apt from the file alone, so
// that its dependencies are all the system gets, both programs work from the PATH, and a
// purge takes every file of the package away again. The clean system is packed once per
// machine outside the checkout (root.sh image); each run unpacks a throwaway copy of it.

#include "support/process_run.h"
#include "support/sandbox.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

const QString kRootScript = QStringLiteral(PACKAGE_TEST_DIR "/root.sh");
const QString kDocument = u"/usr/lib/tessaline/Samples/Sample-Letter.docx"_s;

// What a path below the root is on the host; lstat's view, so that a link counts as there
// whatever it points at.
bool isThere(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

} // namespace

class TestInstalledPackage : public QObject {
    Q_OBJECT

private:
    tessaline::test::Sandbox m_sandbox;
    QString m_root;
    QString m_archives;
    QStringList m_packageFiles;

    // A shell command line as root inside the clean system.
    tessaline::test::ProcessRun inRoot(const QString &command, int timeoutMs = 120000) const
    {
        return tessaline::test::runProgram(
            kRootScript, { u"run"_s, m_root, m_archives, u"sh"_s, u"-c"_s, command }, timeoutMs);
    }

private slots:
    void initTestCase()
    {
        const QString package = QStringLiteral(PACKAGE_FILE);
        QVERIFY2(QFileInfo::exists(package),
            qPrintable(package + u" is missing: bash scripts/package.sh makes it"_s));

        const QString cache = QStringLiteral(ROOT_CACHE);
        const auto image = tessaline::test::runProgram(kRootScript, { u"image"_s, cache }, 1800000);
        QVERIFY2(image.status == 0, qPrintable(image.output));
        m_archives = cache + u"/bookworm-apt-archives"_s;
        QVERIFY(QDir().mkpath(m_archives + u"/partial"_s));
        m_root = m_sandbox.folder(u"root"_s);
        const auto unpacked = tessaline::test::runProgram(
            u"tar"_s, { u"--zstd"_s, u"-xf"_s, image.output.trimmed(), u"-C"_s, m_root }, 600000);
        QVERIFY2(unpacked.status == 0, qPrintable(unpacked.output));
        QFile::remove(m_root + u"/etc/resolv.conf"_s);
        QVERIFY(QFile::copy(u"/etc/resolv.conf"_s, m_root + u"/etc/resolv.conf"_s));
        QVERIFY(QFile::copy(package, m_root + u"/root/"_s + QFileInfo(package).fileName()));
    }

    // Only what the package depends on comes along, as apt installs it for a user.
    void installsWithItsDependencies()
    {
        const auto installed = inRoot(u"apt-get update -q && cd /root && DEBIAN_FRONTEND=noninteractive "
                                      "apt-get install -y -q --no-install-recommends ./tessaline_*.deb"_s,
            1800000);
        QVERIFY2(installed.status == 0, qPrintable(installed.output));
        const auto listed = inRoot(u"dpkg -L tessaline"_s);
        QVERIFY2(listed.status == 0, qPrintable(listed.output));
        m_packageFiles = listed.output.split(u'\n', Qt::SkipEmptyParts);
        for (const QString &path : { u"/usr/bin/tessaline"_s, u"/usr/bin/tessaline-convert"_s, kDocument,
                 u"/usr/share/applications/tessaline.desktop"_s,
                 u"/usr/share/metainfo/org.example.tessaline.Tessaline.metainfo.xml"_s,
                 u"/usr/share/man/man1/tessaline.1.gz"_s, u"/usr/share/man/man1/tessaline-convert.1.gz"_s,
                 u"/usr/share/icons/hicolor/256x256/apps/tessaline.png"_s,
                 u"/usr/share/doc/tessaline/THIRD-PARTY.md.gz"_s })
            QVERIFY2(m_packageFiles.contains(path), qPrintable(path));
    }

    void bothProgramsTellTheVersion_data()
    {
        QTest::addColumn<QString>("program");
        QTest::newRow("window") << u"tessaline"_s;
        QTest::newRow("command line") << u"tessaline-convert"_s;
    }

    void bothProgramsTellTheVersion()
    {
        QFETCH(QString, program);
        const auto version = inRoot(program + u" --version"_s);
        QCOMPARE(version.status, 0);
        QCOMPARE(version.output, program + u" " TESSALINE_VERSION "\n"_s);
    }

    void commandLineConvertsASample()
    {
        const auto converted = inRoot(u"tessaline-convert --output-dir /root/pdf "_s + kDocument, 600000);
        QVERIFY2(converted.status == 0, qPrintable(converted.output));
        QVERIFY2(tessaline::test::isWholePdf(m_root + u"/root/pdf/Sample-Letter.pdf"_s),
            qPrintable(converted.output));
    }

    // As a file manager's "Open With" starts it; list_probe shows the list once the file is in.
    void windowListsTheFileItWasOpenedWith()
    {
        QVERIFY(QFile::copy(QStringLiteral(LIST_PROBE), m_root + u"/root/list_probe.so"_s));
        const auto started = inRoot(
            u"QT_QPA_PLATFORM=offscreen LD_PRELOAD=/root/list_probe.so tessaline "_s + kDocument, 180000);
        QVERIFY2(started.status == 0, qPrintable(started.output));
        QVERIFY2(
            started.output.split(u'\n').count(u"listed: "_s + kDocument) == 1, qPrintable(started.output));
    }

    // Every file of the package goes; a folder stays only where another package owns it.
    void purgeLeavesNothingBehind()
    {
        QVERIFY(!m_packageFiles.isEmpty());
        const auto purged = inRoot(u"DEBIAN_FRONTEND=noninteractive apt-get purge -y -q tessaline"_s, 600000);
        QVERIFY2(purged.status == 0, qPrintable(purged.output));
        QStringList left;
        for (const QString &path : std::as_const(m_packageFiles)) {
            if (isThere(m_root + path))
                left.append(path);
        }
        for (const QString &path : std::as_const(left))
            QVERIFY2(
                QFileInfo(m_root + path).isDir() && !QFileInfo(m_root + path).isSymLink(), qPrintable(path));
        if (!left.isEmpty()) {
            const auto owned = inRoot(u"dpkg-query -S '"_s + left.join(u"' '"_s) + u"'"_s);
            QVERIFY2(owned.status == 0, qPrintable(owned.output));
        }
        QVERIFY(!isThere(m_root + u"/usr/lib/tessaline"_s));
    }
};

QTEST_GUILESS_MAIN(TestInstalledPackage)

#include "test_installed_package.moc"
