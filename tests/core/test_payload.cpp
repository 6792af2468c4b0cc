#include "core/payload.h"

#include "core/error_report.h"

#include "support/sandbox.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

using namespace Qt::StringLiterals;

namespace tessaline {

namespace {

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

int errorNumberOf(const std::function<void()> &action)
{
    try {
        action();
    } catch (const AppError &error) {
        return error.number();
    }
    return 0;
}

const QFile::Permissions kOwnerOnly = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
const QFile::Permissions kOthers = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther
    | QFile::WriteOther | QFile::ExeOther;

} // namespace

class TestPayload : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    const QByteArray m_payload = QByteArray("\x7f"
                                            "ELF converter payload \0 with a zero byte",
        42);

    // Where the payloads go while TEMP is unset.
    static QString privateFolder() { return TemporaryFolder(); }

private slots:
    void init()
    {
        QVERIFY(m_dir.isValid());
        qunsetenv("TEMP");
        QFile::remove(privateFolder());
        QDir(privateFolder()).removeRecursively();
    }

    void carriesTheBuiltConverterAndEngine()
    {
        QCOMPARE(LoadPayload(PayloadId::Converter), test::contentOf(QStringLiteral(CONVERTER_PATH)));
        QCOMPARE(LoadPayload(PayloadId::Engine), test::contentOf(QStringLiteral(ENGINE_PATH)));
        QCOMPARE(QFileInfo(QStringLiteral(ENGINE_PATH)).fileName(), engineFileName());
        QCOMPARE(errorNumberOf([] { LoadPayload(103); }), 326);
    }

    void temporaryFolderIsTempWhenSet()
    {
        const QString temp = m_dir.filePath(u"user temp"_s);
        qputenv("TEMP", temp.toLocal8Bit());
        QCOMPARE(TemporaryFolder(), temp);
        QCOMPARE(PrepareTemporaryFolder(), temp);
        QVERIFY(!QFileInfo::exists(temp));
        QVERIFY(!QFileInfo::exists(privateFolder()));
        QCOMPARE(PayloadPath(temp, kConverterFileName), temp + QDir::separator() + u"Quennet.exe"_s);
    }

    void withoutTempAPrivateFolderIsMade_data()
    {
        QTest::addColumn<bool>("setButEmpty");
        QTest::addColumn<bool>("existsOpen");
        QTest::newRow("unset, missing") << false << false;
        QTest::newRow("empty, missing") << true << false;
        QTest::newRow("unset, open to all") << false << true;
    }

    void withoutTempAPrivateFolderIsMade()
    {
        QFETCH(bool, setButEmpty);
        QFETCH(bool, existsOpen);
        if (setButEmpty)
            qputenv("TEMP", QByteArray());
        if (existsOpen) {
            QVERIFY(QDir().mkdir(privateFolder()));
            QFile::setPermissions(privateFolder(), kOwnerOnly | kOthers);
        }

        QVERIFY(privateFolder().startsWith(QDir::toNativeSeparators(QDir::tempPath()) + QDir::separator()));
        QCOMPARE(PrepareTemporaryFolder(), privateFolder());
        const QFileInfo folder(privateFolder());
        QVERIFY(folder.isDir());
        QVERIFY(!folder.isSymLink());
        QCOMPARE(folder.permissions() & (kOwnerOnly | kOthers), kOwnerOnly);
        QVERIFY(QDir(QDir::tempPath()).exists());
    }

    void anUnsafePrivateFolderIsRefused_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("link to another folder") << u"link"_s;
        QTest::newRow("a file in its place") << u"file"_s;
        QTest::newRow("somebody else's folder") << u"foreign"_s;
    }

    void anUnsafePrivateFolderIsRefused()
    {
        QFETCH(QString, kind);
        const QString elsewhere = m_dir.filePath(u"elsewhere"_s);
        QVERIFY(QDir().mkpath(elsewhere));
        if (kind == u"link"_s) {
            QVERIFY(QFile::link(elsewhere, privateFolder()));
        } else if (kind == u"file"_s) {
            writeFile(privateFolder(), "x");
        } else {
#ifdef Q_OS_UNIX
            if (geteuid() != 0)
                QSKIP("only root can give a folder to somebody else");
            QVERIFY(QDir().mkdir(privateFolder()));
            QCOMPARE(::chown(QFile::encodeName(privateFolder()).constData(), 65534, 65534), 0);
#else
            QSKIP("folder owners are a Unix matter");
#endif
        }

        QCOMPARE(errorNumberOf([] { PrepareTemporaryFolder(); }), ErrorNumber::PermissionDenied);
        QVERIFY(QDir(elsewhere).isEmpty());
    }

    void deployPutsExactlyThePayloadInPlace_data()
    {
        QTest::addColumn<QString>("before");
        QTest::newRow("nothing there") << u"missing"_s;
        QTest::newRow("the same bytes") << u"identical"_s;
        QTest::newRow("tampered, same size") << u"tampered"_s;
        QTest::newRow("tampered, read-only") << u"read-only"_s;
        QTest::newRow("a link to the same bytes") << u"link"_s;
    }

    void deployPutsExactlyThePayloadInPlace()
    {
        QFETCH(QString, before);
        const QString path = m_dir.filePath(u"Quennet.exe"_s);
        const QString linked = m_dir.filePath(u"someone else's copy"_s);
        QFile::remove(path);
        const QDateTime old = QDateTime::currentDateTime().addDays(-3);
        if (before == u"identical"_s) {
            writeFile(path, m_payload);
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(old, QFileDevice::FileModificationTime));
        } else if (before == u"tampered"_s || before == u"read-only"_s) {
            QByteArray planted = m_payload;
            planted[5] = 'X';
            writeFile(path, planted);
            if (before == u"read-only"_s)
                QFile::setPermissions(path, QFile::ReadOwner);
        } else if (before == u"link"_s) {
            writeFile(linked, m_payload);
            QVERIFY(QFile::link(linked, path));
        }

        DeployPayload(m_payload, path);

        const QFileInfo deployed(path);
        QVERIFY(deployed.isFile());
        QVERIFY(!deployed.isSymLink());
        QVERIFY(deployed.isExecutable());
        QCOMPARE(test::contentOf(path), m_payload);
        if (before == u"identical"_s)
            QCOMPARE(deployed.lastModified().toSecsSinceEpoch(), old.toSecsSinceEpoch());
        if (before == u"link"_s)
            QCOMPARE(test::contentOf(linked), m_payload);
    }

    void aFolderInThePayloadsPlaceIsLeftAndReported()
    {
        const QString path = m_dir.filePath(u"occupied"_s);
        QVERIFY(QDir().mkpath(path + u"/inside"_s));
        QVERIFY(errorNumberOf([&] { DeployPayload(m_payload, path); }) != 0);
        QVERIFY(QFileInfo(path + u"/inside"_s).isDir());
    }
};

} // namespace tessaline

QTEST_GUILESS_MAIN(tessaline::TestPayload)
#include "test_payload.moc"
