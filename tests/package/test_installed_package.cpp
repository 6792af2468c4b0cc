// SPDX-License-Identifier: GPL-3.0-or-later
// The Debian package on a clean system of each release it is made for: installed with apt
// from the file alone, so that its dependencies are all the system gets, both programs work
// from the PATH, and a purge takes every file of the package away again. Each clean system is
// packed once per machine outside the checkout (debian_root.sh image); each run unpacks a
// throwaway copy of it.

#include "support/process_run.h"
#include "support/sandbox.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

const QString kRootScript = QStringLiteral(ROOT_SCRIPT);
const QString kDocument = u"/usr/lib/tessaline/Samples/Sample-Letter.docx"_s;

// What a path below the root is on the host; lstat's view, so that a link counts as there
// whatever it points at.
bool isThere(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// A release's clean system, unpacked, with the package's files once it is installed.
struct Release {
    QString root;
    QString archives;
    QStringList packageFiles;
};

} // namespace

class TestInstalledPackage : public QObject {
    Q_OBJECT

private:
    tessaline::test::Sandbox m_sandbox;
    QHash<QString, Release> m_releases;

    // The release of the row being run.
    Release &release()
    {
        QFETCH_GLOBAL(QString, codename);
        return m_releases[codename];
    }

    // A shell command line as root inside the row's clean system.
    tessaline::test::ProcessRun inRoot(const QString &command, int timeoutMs = 120000)
    {
        const Release &r = release();
        return tessaline::test::runProgram(kRootScript,
            { u"run"_s, r.root, u"--bind"_s, r.archives, u"/var/cache/apt/archives"_s, u"sh"_s, u"-c"_s,
                command },
            timeoutMs);
    }

    // Unpacks the row's clean system, with the package in root's home.
    void unpackRoot(const QString &codename, const QString &package)
    {
        QVERIFY2(QFileInfo::exists(package),
            qPrintable(package + u" is missing: bash scripts/package.sh makes it"_s));
        const QString cache = QStringLiteral(ROOT_CACHE);
        const auto image = tessaline::test::runProgram(kRootScript, { u"image"_s, cache, codename }, 1800000);
        QVERIFY2(image.status == 0, qPrintable(image.output));
        Release &r = m_releases[codename];
        r.archives = cache + u'/' + codename + u"-apt-archives"_s;
        QVERIFY(QDir().mkpath(r.archives + u"/partial"_s));
        r.root = m_sandbox.folder(codename + u"-root"_s);
        const auto unpacked = tessaline::test::runProgram(
            u"tar"_s, { u"--zstd"_s, u"-xf"_s, image.output.trimmed(), u"-C"_s, r.root }, 600000);
        QVERIFY2(unpacked.status == 0, qPrintable(unpacked.output));
        QFile::remove(r.root + u"/etc/resolv.conf"_s);
        QVERIFY(QFile::copy(u"/etc/resolv.conf"_s, r.root + u"/etc/resolv.conf"_s));
        QVERIFY(QFile::copy(package, r.root + u"/root/"_s + QFileInfo(package).fileName()));
    }

private slots:
    // Each package on the release it is made for; the tests below run once per row.
    void initTestCase_data()
    {
        QTest::addColumn<QString>("codename");
        QTest::addColumn<QString>("package");
        QTest::newRow("Debian 12") << u"bookworm"_s << QStringLiteral(BOOKWORM_PACKAGE);
    }

    // Only what the package depends on comes along, as apt installs it for a user.
    void installsWithItsDependencies()
    {
        QFETCH_GLOBAL(QString, codename);
        QFETCH_GLOBAL(QString, package);
        unpackRoot(codename, package);
        if (QTest::currentTestFailed())
            return;
        const auto installed = inRoot(u"apt-get update -q && cd /root && DEBIAN_FRONTEND=noninteractive "
                                      "apt-get install -y -q --no-install-recommends ./tessaline_*.deb"_s,
            1800000);
        QVERIFY2(installed.status == 0, qPrintable(installed.output));
        const auto listed = inRoot(u"dpkg -L tessaline"_s);
        QVERIFY2(listed.status == 0, qPrintable(listed.output));
        release().packageFiles = listed.output.split(u'\n', Qt::SkipEmptyParts);
        for (const QString &path : { u"/usr/bin/tessaline"_s, u"/usr/bin/tessaline-convert"_s, kDocument,
                 u"/usr/share/applications/tessaline.desktop"_s,
                 u"/usr/share/metainfo/org.example.tessaline.Tessaline.metainfo.xml"_s,
                 u"/usr/share/man/man1/tessaline.1.gz"_s, u"/usr/share/man/man1/tessaline-convert.1.gz"_s,
                 u"/usr/share/icons/hicolor/256x256/apps/tessaline.png"_s,
                 u"/usr/share/doc/tessaline/THIRD-PARTY.md.gz"_s })
            QVERIFY2(release().packageFiles.contains(path), qPrintable(path));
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
        QVERIFY2(tessaline::test::isWholePdf(release().root + u"/root/pdf/Sample-Letter.pdf"_s),
            qPrintable(converted.output));
    }

    // As a file manager's "Open With" starts it; list_probe shows the list once the file is in.
    void windowListsTheFileItWasOpenedWith()
    {
        QVERIFY(QFile::copy(QStringLiteral(LIST_PROBE), release().root + u"/root/list_probe.so"_s));
        const auto started = inRoot(
            u"QT_QPA_PLATFORM=offscreen LD_PRELOAD=/root/list_probe.so tessaline "_s + kDocument, 180000);
        QVERIFY2(started.status == 0, qPrintable(started.output));
        QVERIFY2(
            started.output.split(u'\n').count(u"listed: "_s + kDocument) == 1, qPrintable(started.output));
    }

    // Every file of the package goes; a folder stays only where another package owns it.
    void purgeLeavesNothingBehind()
    {
        const QString root = release().root;
        const QStringList packageFiles = release().packageFiles;
        QVERIFY(!packageFiles.isEmpty());
        const auto purged = inRoot(u"DEBIAN_FRONTEND=noninteractive apt-get purge -y -q tessaline"_s, 600000);
        QVERIFY2(purged.status == 0, qPrintable(purged.output));
        QStringList left;
        for (const QString &path : packageFiles) {
            if (isThere(root + path))
                left.append(path);
        }
        for (const QString &path : std::as_const(left))
            QVERIFY2(QFileInfo(root + path).isDir() && !QFileInfo(root + path).isSymLink(), qPrintable(path));
        if (!left.isEmpty()) {
            const auto owned = inRoot(u"dpkg-query -S '"_s + left.join(u"' '"_s) + u"'"_s);
            QVERIFY2(owned.status == 0, qPrintable(owned.output));
        }
        QVERIFY(!isThere(root + u"/usr/lib/tessaline"_s));
    }
};

QTEST_GUILESS_MAIN(TestInstalledPackage)

#include "test_installed_package.moc"
