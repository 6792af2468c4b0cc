// The engine's parts below LibreOffice: URLs, office discovery, profiles, the PDF check and
// the time limit.

#include "file_url.h"
#include "office_locator.h"
#include "pdf_file.h"
#include "profile.h"
#include "session.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <cstdlib>

namespace {

std::string toStd(const QString& text)
{
    return text.toStdString();
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
    file.write(bytes);
}

// Sets an environment variable for one scope and puts the old value back.
class ScopedEnv
{
public:
    ScopedEnv(const char* name, const QByteArray& value)
        : m_name(name)
        , m_had(qEnvironmentVariableIsSet(name))
        , m_old(qgetenv(name))
    {
        qputenv(name, value);
    }
    ~ScopedEnv()
    {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* m_name;
    bool m_had;
    QByteArray m_old;
};

} // namespace

class ConverterEngineTest : public QObject
{
    Q_OBJECT

private slots:
    void fileUrl_data();
    void fileUrl();
    void absolutePathIsNormal();
    void completePdf_data();
    void completePdf();
    void temporaryOutputSitsHiddenBesideTarget();
    void timeoutSeconds_data();
    void timeoutSeconds();
    void officeLibraryMustBeReal();
    void chosenOfficeFolderIsTheOnlyCandidate();
    void sharedProfileIsExclusive();
    void unwritableCacheFallsBackToThrowaway();
};

void ConverterEngineTest::fileUrl_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("url");

    QTest::newRow("plain") << QStringLiteral("/tmp/a.docx")
                           << QStringLiteral("file:///tmp/a.docx");
    QTest::newRow("space, hash, percent, question") << QStringLiteral("/tmp/my docs/#1 100% ?.docx")
                                                    << QStringLiteral("file:///tmp/my%20docs/%231%20100%25%20%3F.docx");
    QTest::newRow("URL-ish characters") << QStringLiteral("/a+b;c&d=e,f@g:h[i]!$'()*.docx")
                                        << QStringLiteral("file:///a%2Bb%3Bc%26d%3De%2Cf%40g%3Ah%5Bi%5D%21%24%27%28%29%2A.docx");
    QTest::newRow("non-ASCII as UTF-8 bytes") << QStringLiteral("/tmp/Übersicht – 日本.docx")
                                              << QStringLiteral("file:///tmp/%C3%9Cbersicht%20%E2%80%93%20%E6%97%A5%E6%9C%AC.docx");
    QTest::newRow("unreserved kept") << QStringLiteral("/x/A-z_0.9~.docx")
                                     << QStringLiteral("file:///x/A-z_0.9~.docx");
    QTest::newRow("Windows drive") << QStringLiteral("C:\\Users\\Ann Lee\\a#b.docx")
                                   << QStringLiteral("file:///C:/Users/Ann%20Lee/a%23b.docx");
    QTest::newRow("Windows UNC") << QStringLiteral("\\\\server\\share\\x y.docx")
                                 << QStringLiteral("file://server/share/x%20y.docx");
}

void ConverterEngineTest::fileUrl()
{
    QFETCH(QString, path);
    QFETCH(QString, url);
    QCOMPARE(QString::fromStdString(quenlet::fileUrlFromAbsolutePath(toStd(path))), url);
}

void ConverterEngineTest::absolutePathIsNormal()
{
    const QString cwd = QDir::currentPath();
    QCOMPARE(QString::fromStdString(quenlet::absolutePath("sub/../a b.docx")), cwd + QStringLiteral("/a b.docx"));
    QCOMPARE(QString::fromStdString(quenlet::absolutePath("/x/./y/../z.pdf")), QStringLiteral("/x/z.pdf"));
}

void ConverterEngineTest::completePdf_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("complete");

    const QByteArray body = "%PDF-1.7\n1 0 obj << >> endobj\ntrailer << >>\n";
    QTest::newRow("whole") << body + "%%EOF\n" << true;
    QTest::newRow("marker then trailing bytes") << body + "%%EOF\r\n\n  " << true;
    QTest::newRow("empty") << QByteArray() << false;
    QTest::newRow("cut before the end marker") << body << false;
    QTest::newRow("end marker only far from the end") << body + "%%EOF\n" + QByteArray(4096, ' ') << false;
    QTest::newRow("not a PDF") << QByteArray("PK\x03\x04 %%EOF") << false;
    QTest::newRow("header only") << QByteArray("%PDF-") << false;
}

void ConverterEngineTest::completePdf()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, complete);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("out.pdf"));
    writeFile(path, content);
    QCOMPARE(quenlet::looksLikeCompletePdf(toStd(path)), complete);
}

void ConverterEngineTest::temporaryOutputSitsHiddenBesideTarget()
{
    const QString temp = QString::fromStdString(quenlet::temporaryOutputPath("/out/dir/Report 1.pdf", 4242));
    const QFileInfo info(temp);
    QCOMPARE(info.path(), QStringLiteral("/out/dir"));
    QVERIFY2(info.fileName().startsWith(QLatin1Char('.')), qPrintable(temp));
    QVERIFY2(info.fileName().contains(QStringLiteral("4242")), qPrintable(temp));
    QVERIFY(info.fileName() != QStringLiteral("Report 1.pdf"));
}

void ConverterEngineTest::timeoutSeconds_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("unset");
    QTest::addColumn<double>("seconds");

    QTest::newRow("unset") << QByteArray() << true << 600.0;
    QTest::newRow("empty") << QByteArray("") << false << 600.0;
    QTest::newRow("whole") << QByteArray("30") << false << 30.0;
    QTest::newRow("fraction") << QByteArray("0.5") << false << 0.5;
    QTest::newRow("zero") << QByteArray("0") << false << 600.0;
    QTest::newRow("negative") << QByteArray("-5") << false << 600.0;
    QTest::newRow("word") << QByteArray("soon") << false << 600.0;
    QTest::newRow("unit suffix") << QByteArray("5s") << false << 600.0;
    QTest::newRow("infinite") << QByteArray("inf") << false << 600.0;
}

void ConverterEngineTest::timeoutSeconds()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, unset);
    QFETCH(double, seconds);
    QCOMPARE(quenlet::session::timeoutSeconds(unset ? nullptr : text.constData()), seconds);
}

void ConverterEngineTest::officeLibraryMustBeReal()
{
    QTemporaryDir dir;
    QVERIFY(quenlet::lokLibraryIn(toStd(dir.path())).empty());
    // A merged build leaves a tiny text stub under the sofficeapp name.
    writeFile(dir.filePath(QStringLiteral("libsofficeapp.so")), "INPUT(libmergedlo.so)\n");
    QVERIFY(quenlet::lokLibraryIn(toStd(dir.path())).empty());
    writeFile(dir.filePath(QStringLiteral("libmergedlo.so")), QByteArray(4096, '\x7f'));
    QCOMPARE(QString::fromStdString(quenlet::lokLibraryIn(toStd(dir.path()))),
             dir.filePath(QStringLiteral("libmergedlo.so")));
}

void ConverterEngineTest::chosenOfficeFolderIsTheOnlyCandidate()
{
    QTemporaryDir empty;
    {
        const ScopedEnv chosen(quenlet::kOfficeProgramVariable, empty.path().toUtf8());
        const quenlet::OfficeSearch search = quenlet::findOffice();
        QVERIFY(search.programDir.empty());
        const QString problem = QString::fromStdString(search.problem);
        QVERIFY2(problem.contains(QLatin1String(quenlet::kOfficeProgramVariable)), qPrintable(problem));
        QVERIFY2(problem.contains(empty.path()), qPrintable(problem));
        QVERIFY2(!problem.contains(QLatin1Char('\n')), qPrintable(problem));
    }
    QTemporaryDir fake;
    writeFile(fake.filePath(QStringLiteral("libmergedlo.so")), QByteArray(4096, '\x7f'));
    const ScopedEnv chosen(quenlet::kOfficeProgramVariable, fake.path().toUtf8());
    const quenlet::OfficeSearch search = quenlet::findOffice();
    QCOMPARE(QString::fromStdString(search.programDir), fake.path());
    QVERIFY(search.problem.empty());
}

void ConverterEngineTest::sharedProfileIsExclusive()
{
    QTemporaryDir cache;
    const ScopedEnv xdg("XDG_CACHE_HOME", cache.path().toUtf8());
    const QString shared = cache.filePath(QStringLiteral("tessaline/lok-profile"));
    QCOMPARE(QString::fromStdString(quenlet::sharedProfileDir()), shared);

    quenlet::ProfileLease first = quenlet::ProfileLease::acquire();
    QCOMPARE(first.kind(), quenlet::ProfileLease::Kind::Shared);
    QCOMPARE(QString::fromStdString(first.dir()), shared);
    QVERIFY(QString::fromStdString(first.url()).startsWith(QStringLiteral("file:///")));

    quenlet::ProfileLease second = quenlet::ProfileLease::acquire();
    QCOMPARE(second.kind(), quenlet::ProfileLease::Kind::Throwaway);
    const QString throwaway = QString::fromStdString(second.dir());
    QVERIFY(throwaway != shared);
    QVERIFY(QFileInfo(throwaway).isDir());
    second.release();
    QVERIFY2(!QFileInfo::exists(throwaway), "a throw-away profile outlived its conversion");

    first.release();
    QVERIFY2(QFileInfo(shared).isDir(), "the shared profile must be kept for the next conversion");
    quenlet::ProfileLease again = quenlet::ProfileLease::acquire();
    QCOMPARE(again.kind(), quenlet::ProfileLease::Kind::Shared);
}

void ConverterEngineTest::unwritableCacheFallsBackToThrowaway()
{
    QTemporaryDir dir;
    // A file where the cache folder should be: nothing can be created below it.
    const QString blocked = dir.filePath(QStringLiteral("not-a-folder"));
    writeFile(blocked, "x");
    const ScopedEnv xdg("XDG_CACHE_HOME", blocked.toUtf8());
    quenlet::ProfileLease lease = quenlet::ProfileLease::acquire();
    QCOMPARE(lease.kind(), quenlet::ProfileLease::Kind::Throwaway);
    const QString throwaway = QString::fromStdString(lease.dir());
    lease.release();
    QVERIFY(!QFileInfo::exists(throwaway));
}

QTEST_GUILESS_MAIN(ConverterEngineTest)
#include "test_converter_engine.moc"
