// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/payload.h"

#include "core/error_report.h"

#include "support/platform_double.h"
#include "support/sandbox.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace tessaline {

namespace {

// Opening with Truncate replaces any earlier content. A failed QVERIFY here returns only from this
// helper, so the test is marked failed but its caller keeps running.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// Returns the number of an AppError thrown by the action, or 0 when the action returns normally.
// Exceptions of any other type pass on to the caller.
int errorNumberOf(const std::function<void()> &action)
{
    try {
        action();
    } catch (const AppError &error) {
        return error.number();
    }
    return 0;
}

// Permission tests AND the real bits with both masks and expect exactly kOwnerOnly. A 0700 folder
// passes; a 0755 one fails because of its group and other read and execute bits.
const QFile::Permissions kOwnerOnly = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
const QFile::Permissions kOthers = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther
    | QFile::WriteOther | QFile::ExeOther;

} // namespace

class TestPayload : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    // The explicit length keeps the embedded zero byte and the text after it. Without it, the
    // array would end at the zero byte.
    const QByteArray m_payload = QByteArray("\x7f"
                                            "ELF converter payload \0 with a zero byte",
        42);

private slots:
    void init()
    {
        QVERIFY(m_dir.isValid());
        // TEMP is cleared before every test and row so that a value set by an earlier row cannot
        // choose the base folder of the next one.
        qunsetenv("TEMP");
    }

    void carriesTheBuiltConverterAndEngine()
    {
        // The built payloads must match the files named 101 and 102 under PAYLOAD_DIR, and an
        // unknown id must throw error 326 rather than return empty bytes.
        QCOMPARE(LoadPayload(PayloadId::Converter), test::contentOf(QStringLiteral(PAYLOAD_DIR "/101")));
        QCOMPARE(LoadPayload(PayloadId::Engine), test::contentOf(QStringLiteral(PAYLOAD_DIR "/102")));
        QCOMPARE(QFileInfo(QStringLiteral(ENGINE_PATH)).fileName(), engineFileName());
        QCOMPARE(errorNumberOf([] { LoadPayload(103); }), 326);
    }

    // TEMP is tried in three ways: naming a folder made in the test directory, absent, and set but
    // empty. The last two both expect Qt's temporary path in native separators, so an empty TEMP
    // counts as no TEMP.
    void runFolderIsFreshPrivateAndGoesAtTheEnd_data()
    {
        QTest::addColumn<QString>("temp");
        QTest::addColumn<bool>("set");
        QTest::newRow("TEMP set") << u"user temp"_s << true;
        QTest::newRow("TEMP unset") << QString() << false;
        QTest::newRow("TEMP empty") << QString() << true;
    }

    void runFolderIsFreshPrivateAndGoesAtTheEnd()
    {
        QFETCH(QString, temp);
        QFETCH(bool, set);
        const QString base
            = temp.isEmpty() ? QDir::toNativeSeparators(QDir::tempPath()) : m_dir.filePath(temp);
        if (!temp.isEmpty())
            QVERIFY(QDir().mkpath(base));
        // When set is true and temp is empty, TEMP is put in the environment with an empty value
        // instead of being left out.
        if (set)
            qputenv("TEMP", temp.isEmpty() ? QByteArray() : base.toLocal8Bit());
        QCOMPARE(TemporaryFolder(), base);

        NativePlatform platform;
        QString first;
        {
            // Two run folders alive at once must get different paths. Each is a direct child of
            // base, a real directory and not a link, owner-only outside Windows, and empty. Both
            // have no note, because TEMP can run programs here.
            const RunFolder one(platform);
            const RunFolder two(platform);
            first = one.path();
            QVERIFY(first != two.path());
            QCOMPARE(QFileInfo(first).absolutePath(), QFileInfo(base).absoluteFilePath());
            const QFileInfo folder(first);
            QVERIFY(folder.isDir());
            QVERIFY(!folder.isSymLink());
#ifndef Q_OS_WIN
            // Windows keeps others out through the access list of the user's own temporary
            // folder, which what is made in it inherits; Qt's permission bits do not show it.
            QCOMPARE(folder.permissions() & (kOwnerOnly | kOthers), kOwnerOnly);
#endif
            QVERIFY(QDir(first).isEmpty());
            // Windows has no noexec; nor has the sandbox's temporary folder.
            QVERIFY(platform.canRunProgramsIn(base));
            QCOMPARE(one.note(), QString());
            // A file is deployed inside so that the check after the scope shows the folder is
            // removed together with its content, not only when empty.
            DeployPayload(m_payload, PayloadPath(first, kConverterFileName));
        }
        // Destroying the RunFolders at the end of the scope is expected to delete the folder and
        // the payload in it.
        QVERIFY(!QFileInfo::exists(first));
    }

    void runFolderRefusals()
    {
        // No TEMP folder to make it in.
        qputenv("TEMP", m_dir.filePath(u"missing"_s).toLocal8Bit());
        NativePlatform platform;
        // TEMP names a folder that does not exist. The constructor must throw PathNotFound instead
        // of creating that folder.
        QCOMPARE(errorNumberOf([&] { RunFolder folder(platform); }), ErrorNumber::PathNotFound);

        // A folder that is not the user's own alone is never used.
        const QString temp = m_dir.filePath(u"refused"_s);
        QVERIFY(QDir().mkpath(temp));
        qputenv("TEMP", temp.toLocal8Bit());
        test::PlatformDouble notOurs;
        // The double refuses every folder as private, so construction must throw PermissionDenied.
        // The later listing includes hidden entries, so a half-made run folder left behind would
        // also fail the test.
        notOurs.refusePrivateFolders();
        QCOMPARE(errorNumberOf([&] { RunFolder folder(notOurs); }), ErrorNumber::PermissionDenied);
        // What the refused attempt made is gone again.
        QVERIFY(QDir(temp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
    }

#ifndef Q_OS_WIN
    // Each row stands for one state of the cache folder, made below by the test function. An empty
    // refusal means the cache folder is expected to be used.
    void aTemporaryFolderThatRunsNoProgramsGivesWayToTheCacheFolder_data()
    {
        // What the cache folder's "tessaline" is before the run, and why it cannot serve.
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("refusal");
        const QString notOurs = u"it is not a folder of the user's own that only the user may change"_s;
        QTest::newRow("missing") << u"missing"_s << QString();
        QTest::newRow("ours, others may look") << u"0755"_s << QString();
        QTest::newRow("others may change it") << u"0777"_s << notOurs;
        QTest::newRow("a link to a folder of ours") << u"link"_s << notOurs;
        QTest::newRow("another user's") << u"foreign"_s << notOurs;
        QTest::newRow("noexec as well") << u"noexec"_s << u"it does not let programs run either"_s;
    }

    // TEMP is marked as unable to run programs. When the cache folder "tessaline" is missing or
    // owner-writable (0755), the run folder is made there. Otherwise it is made in TEMP, and the
    // note gives both the noexec reason and why the cache folder was refused.
    void aTemporaryFolderThatRunsNoProgramsGivesWayToTheCacheFolder()
    {
        QFETCH(QString, before);
        QFETCH(QString, refusal);
        const QString temp = m_dir.filePath(before + u"/temp"_s);
        const QString cacheHome = m_dir.filePath(before + u"/cache"_s);
        const QString ours = cacheHome + u"/tessaline"_s;
        const QString elsewhere = m_dir.filePath(before + u"/elsewhere"_s);
        QVERIFY(QDir().mkpath(temp));
        QVERIFY(QDir().mkpath(elsewhere));
        qputenv("TEMP", temp.toLocal8Bit());
        // XDG_CACHE_HOME is saved here and restored after the scope so that later tests see the
        // caller's value.
        const QByteArray cacheBefore = qgetenv("XDG_CACHE_HOME");
        qputenv("XDG_CACHE_HOME", cacheHome.toLocal8Bit());
        QCOMPARE(ProgramCacheFolder(), ours);
        test::PlatformDouble platform;
        platform.refusePrograms(temp);
        // A run folder of a run killed on this host, to be swept, and one of another host's,
        // whose process number means nothing here.
        const QString host = platform.hostIdentity();
        QVERIFY(!host.isEmpty());
        // Both names follow run-<process>.1.<host>-<name>. The second host part has an extra 'a',
        // so it names a different host and must not be swept, since its process number says
        // nothing here.
        const QString leftover = ours + u"/run-999999999.1.%1-Leftover"_s.arg(host);
        const QString otherHosts = ours + u"/run-999999999.1.%1a-Running"_s.arg(host);
        if (before == u"link"_s) {
            QVERIFY(QDir().mkpath(cacheHome));
            QVERIFY(QFile::link(elsewhere, ours));
        } else if (before != u"missing"_s) {
            for (const QString &runFolder : { leftover, otherHosts }) {
                QVERIFY(QDir().mkpath(runFolder));
                QVERIFY(QFile::setPermissions(runFolder, kOwnerOnly));
            }
            // The base mode is 0755. The 0777 row adds group and other write, which makes the
            // folder one that others may change.
            QFile::Permissions mode
                = kOwnerOnly | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;
            if (before == u"0777"_s)
                mode |= kOthers;
            QVERIFY(QFile::setPermissions(ours, mode));
            if (before == u"foreign"_s)
                QVERIFY2(test::changeOwner(ours, 65534), "giving the folder to another user needs root");
            if (before == u"noexec"_s)
                platform.refusePrograms(ours);
        }

        QString made;
        {
            const RunFolder folder(platform);
            made = folder.path();
            // A run folder in the cache carries ".<host>-" in its name, which is what lets later
            // runs tell their own leftovers from those of other hosts.
            QCOMPARE(QFileInfo(made).absolutePath(), refusal.isEmpty() ? ours : temp);
            if (refusal.isEmpty())
                QVERIFY2(QFileInfo(made).fileName().contains(u'.' + host + u'-'), qPrintable(made));
            QVERIFY(platform.isPrivateFolder(made));
            const QString why
                = u"the temporary folder \"%1\" does not let programs run (it is mounted noexec)"_s.arg(temp);
            QCOMPARE(folder.note(),
                refusal.isEmpty()
                    ? why + u"; the converter runs from a private folder in \"%1\" instead"_s.arg(ours)
                    : why + u", nor can the converter run from \"%1\": %2"_s.arg(ours, refusal));
            // When the cache folder did not exist, it must be created owner-only.
            if (before == u"missing"_s)
                QCOMPARE(QFileInfo(ours).permissions() & (kOwnerOnly | kOthers), kOwnerOnly);
            DeployPayload(m_payload, PayloadPath(made, kConverterFileName));
        }
        qputenv("XDG_CACHE_HOME", cacheBefore);
        QVERIFY(!QFileInfo::exists(made));
        // Swept only where run folders were made; nothing went through the link.
        QCOMPARE(QFileInfo::exists(leftover), !refusal.isEmpty() && before != u"link"_s);
        QCOMPARE(QFileInfo::exists(otherHosts), before != u"missing"_s && before != u"link"_s);
        QVERIFY(QDir(elsewhere).isEmpty());
    }
#endif

    void deployWritesANewFileOnly_data()
    {
        QTest::addColumn<QString>("before");
        QTest::newRow("nothing there") << u"missing"_s;
        QTest::newRow("the same bytes") << u"identical"_s;
        QTest::newRow("other bytes") << u"tampered"_s;
        QTest::newRow("a link to the same bytes") << u"link"_s;
        QTest::newRow("a folder") << u"folder"_s;
    }

    // Any existing entry at the target must make DeployPayload throw PathFileAccessError and stay
    // as it was, even a link to identical bytes. Only a missing path gets a new regular,
    // executable, owner-only file with exactly the payload bytes.
    void deployWritesANewFileOnly()
    {
        QFETCH(QString, before);
        const QString path = m_dir.filePath(u"Quennet.exe"_s);
        const QString linked = m_dir.filePath(u"someone else's copy"_s);
        // m_dir outlives the rows and every row uses the same name, so both a file and a folder
        // left by an earlier row are removed first.
        QFile::remove(path);
        QDir(path).removeRecursively();
        QByteArray planted = m_payload;
        if (before == u"identical"_s) {
            writeFile(path, m_payload);
        } else if (before == u"tampered"_s) {
            // Changing one byte makes the planted file differ from the payload while keeping its
            // length.
            planted[5] = 'X';
            writeFile(path, planted);
        } else if (before == u"link"_s) {
            writeFile(linked, m_payload);
            QVERIFY(QFile::link(linked, path));
        } else if (before == u"folder"_s) {
            QVERIFY(QDir().mkpath(path + u"/inside"_s));
        }

        if (before != u"missing"_s) {
            // Whatever was there first is neither run nor replaced.
            QCOMPARE(
                errorNumberOf([&] { DeployPayload(m_payload, path); }), ErrorNumber::PathFileAccessError);
            if (before == u"folder"_s)
                QVERIFY(QFileInfo(path + u"/inside"_s).isDir());
            else if (before == u"tampered"_s)
                QCOMPARE(test::contentOf(path), planted);
            return;
        }
        DeployPayload(m_payload, path);
        const QFileInfo deployed(path);
        QVERIFY(deployed.isFile());
        QVERIFY(deployed.isExecutable());
#ifndef Q_OS_WIN
        QCOMPARE(deployed.permissions() & (kOwnerOnly | kOthers), kOwnerOnly);
#endif
        QCOMPARE(test::contentOf(path), m_payload);
    }
};

} // namespace tessaline

QTEST_GUILESS_MAIN(tessaline::TestPayload)
#include "test_payload.moc"
