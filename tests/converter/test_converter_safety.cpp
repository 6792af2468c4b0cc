// SPDX-License-Identifier: GPL-3.0-or-later
// The real converter against documents written by a stranger: outside content, macros,
// things that are not documents, planted files at the output, and runs that are killed.

#include "converter_harness.h"
#include "support/small_disk.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <memory>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace harness;
using tessaline::test::SmallDisk;

namespace {

const QString kRecorder = QStringLiteral(REQUEST_RECORDER);
const QString kSecretText = QStringLiteral("TOPSECRET-4242");
// The sizes of the pictures only the outside world has: the secret one and the recorder's.
const QStringList kOutsidePictures { QStringLiteral("33x17"), QStringLiteral("40x24") };

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
    file.write(bytes);
}

// The environment of a converter run, marked so that every process it starts can be found.
QProcessEnvironment markedEnvironment(const QByteArray &mark)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TESSALINE_TEST_RUN"), QString::fromLatin1(mark));
    return env;
}

// Processes whose environment carries the mark, with their command names.
QStringList markedProcesses(const QByteArray &mark)
{
    QStringList found;
    const QByteArray entry = "TESSALINE_TEST_RUN=" + mark;
    for (const QString &pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        if (pid.toLongLong() <= 0 || pid.toLongLong() == QCoreApplication::applicationPid())
            continue;
        const QList<QByteArray> variables = readAll(QStringLiteral("/proc/%1/environ").arg(pid)).split('\0');
        if (variables.contains(entry))
            found << QString::fromUtf8(readAll(QStringLiteral("/proc/%1/comm").arg(pid))).trimmed();
    }
    return found;
}

// The office's single-instance sockets of ours in /tmp that nobody listens on any more.
QStringList staleOfficeSockets()
{
    QStringList stale;
    const QString prefix = QStringLiteral("OSL_PIPE_%1_SingleOfficeIPC_").arg(geteuid());
    for (const QString &name :
        QDir(QStringLiteral("/tmp")).entryList({ prefix + QLatin1Char('*') }, QDir::System)) {
        const QByteArray path = "/tmp/" + QFile::encodeName(name);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        if (static_cast<std::size_t>(path.size()) >= sizeof(address.sun_path))
            continue;
        std::memcpy(address.sun_path, path.constData(), static_cast<std::size_t>(path.size()) + 1);
        const int probe = socket(AF_UNIX, SOCK_STREAM, 0);
        if (::connect(probe, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) != 0
            && errno == ECONNREFUSED)
            stale << name;
        ::close(probe);
    }
    return stale;
}

// A loopback web server started for one test; every request it gets is in log().
class Recorder {
public:
    Recorder()
    {
        m_process.start(QStringLiteral("python3"), { kRecorder, m_log.fileName() });
        if (m_process.waitForReadyRead(30000))
            m_port = QString::fromLatin1(m_process.readLine().trimmed());
    }
    ~Recorder()
    {
        m_process.kill();
        m_process.waitForFinished();
    }
    bool running() const { return !m_port.isEmpty(); }
    QString url(const QString &name) const
    {
        return QStringLiteral("http://127.0.0.1:%1/%2").arg(m_port, name);
    }
    QByteArray log() const { return readAll(m_log.fileName()); }

private:
    QTemporaryDir m_dir;
    QFile m_log { m_dir.filePath(QStringLiteral("requests.log")) };
    QProcess m_process;
    QString m_port;
};

} // namespace

class ConverterSafetyTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void outsideContentStaysOutside_data();
    void outsideContentStaysOutside();
    void linkedPicturesAreFetchedWithoutOurProfile();
    void macrosNeverRun();
    void notDocumentsAreRefused_data();
    void notDocumentsAreRefused();
    void damagedPictureStillConverts();
    void otherWordFormatsConvert_data();
    void otherWordFormatsConvert();
    void plantedFilesAtTheOutput();
    void killedConversionLeavesNothing();
    void stoppedSofficeLeavesNothingInTemp_data();
    void stoppedSofficeLeavesNothingInTemp();
    void timeOutLeavesOutputFolderEmpty();
    void badTimeLimitIsReported();
    void fullDiskIsReported();

private:
    QString hostile(const QString &name, const QString &kind, const QStringList &targets);
    QString secretFile(const char *name) const
    {
        return m_work.filePath(QStringLiteral("secret/") + QLatin1String(name));
    }

    QTemporaryDir m_work;
    QString m_docs; // the hostile documents; the secrets sit beside this folder
};

QString ConverterSafetyTest::hostile(const QString &name, const QString &kind, const QStringList &targets)
{
    const QString path = m_docs + QLatin1Char('/') + name;
    if (!makeDocument(QStringLiteral("make_hostile.py"), QStringList { kind, path } + targets))
        return {};
    return path;
}

void ConverterSafetyTest::initTestCase()
{
    // The converter's own LibreOffice: these tests count the processes a conversion leaves
    // and the folders it sweeps, which a warm worker (test_warm_engine) keeps by design.
    qputenv("TESSALINE_WORKERS", "0");
    QVERIFY(m_work.isValid());
    for (const char *tool : { "python3", "pdftotext", "pdfimages", "soffice" })
        QVERIFY2(!QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty(), tool);
    m_docs = m_work.filePath(QStringLiteral("docs"));
    QVERIFY(QDir().mkpath(m_docs));
    QVERIFY(QDir().mkpath(m_work.filePath(QStringLiteral("secret"))));
    writeFile(secretFile("secret.txt"), kSecretText.toUtf8() + " text\n");
    writeFile(secretFile("secret.svg"),
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"300\" height=\"40\">"
        "<text x=\"5\" y=\"30\">"
            + kSecretText.toUtf8() + "</text></svg>");
    QProcess picture;
    picture.start(QStringLiteral("python3"),
        { QStringLiteral("-c"),
            QStringLiteral("import sys; sys.path.insert(0, sys.argv[1]); from make_docx import png_bytes; "
                           "open(sys.argv[2], 'wb').write(png_bytes(33, 17))"),
            toolsDir(), secretFile("secret.png") });
    QVERIFY(picture.waitForFinished(30000) && picture.exitCode() == 0);
}

void ConverterSafetyTest::outsideContentStaysOutside_data()
{
    QTest::addColumn<QString>("kind");
    // "http:NAME" becomes the recorder's address, "file:NAME" a file:// URL of a secret,
    // "path:NAME" its plain path, "relative:NAME" a path relative to the document.
    QTest::addColumn<QStringList>("targets");

    const QStringList pictures { QStringLiteral("http:picture.png"), QStringLiteral("file:secret.png"),
        QStringLiteral("file:secret.svg"), QStringLiteral("relative:secret.png") };
    QTest::newRow("linked pictures") << QStringLiteral("linked-image") << pictures;
    // Writer builds a window per comment as it loads the document: nothing is fetched for them.
    QTest::newRow("linked pictures beside a comment") << QStringLiteral("commented-linked-image") << pictures;
    QTest::newRow("include fields") << QStringLiteral(
        "fields") << QStringList { QStringLiteral("path:secret.txt"), QStringLiteral("http:field.png") };
    QTest::newRow("linked object") << QStringLiteral("linked-object")
                                   << QStringList { QStringLiteral("file:secret.txt") };
    QTest::newRow("attached template")
        << QStringLiteral("template") << QStringList { QStringLiteral("http:template.dotx") };
    QTest::newRow("alternative-format chunk")
        << QStringLiteral("altchunk") << QStringList { QStringLiteral("file:secret.txt") };
    QTest::newRow("OpenDocument under a .docx name, linked picture and section") << QStringLiteral(
        "odt-linked") << QStringList { QStringLiteral("http:odt.png"), QStringLiteral("file:secret.txt") };
}

void ConverterSafetyTest::outsideContentStaysOutside()
{
    QFETCH(QString, kind);
    QFETCH(QStringList, targets);

    Recorder recorder;
    QVERIFY(recorder.running());
    QStringList resolved;
    for (const QString &target : targets) {
        const QString scheme = target.section(QLatin1Char(':'), 0, 0);
        const QString name = target.section(QLatin1Char(':'), 1);
        if (scheme == QLatin1String("http"))
            resolved << recorder.url(name);
        else if (scheme == QLatin1String("file"))
            resolved << QStringLiteral("file://") + secretFile(name.toLatin1().constData());
        else if (scheme == QLatin1String("path"))
            resolved << secretFile(name.toLatin1().constData());
        else
            resolved << QStringLiteral("../secret/") + name;
    }
    const QString name = QString::fromLatin1(QTest::currentDataTag())
                             .replace(QRegularExpression(QStringLiteral("\\W+")), QStringLiteral("-"));
    const QString source = hostile(name + QStringLiteral(".docx"), kind, resolved);
    QVERIFY(!source.isEmpty());
    const QByteArray before = sha256(source);
    const QString pdf = m_docs + QLatin1Char('/') + name + QStringLiteral(".pdf");

    const Result r = runConverter({ source, pdf });
    QVERIFY2(r.exitCode == 0, r.err.constData());
    QVERIFY(isWholePdf(pdf));
    const QString text = pdfText(pdf);
    QVERIFY2(text.contains(QStringLiteral("Hostile document")), qPrintable(text));
    QCOMPARE(recorder.log(), QByteArray());
    QVERIFY2(!text.contains(kSecretText), qPrintable(text));
    for (const QString &size : pdfImageSizes(pdf))
        QVERIFY2(!kOutsidePictures.contains(size), qPrintable(size));
    QCOMPARE(sha256(source), before);
}

void ConverterSafetyTest::linkedPicturesAreFetchedWithoutOurProfile()
{
    // The same document through soffice with LibreOffice's defaults: the test above would see
    // a fetch or a secret if the converter's settings did not hold.
    Recorder recorder;
    QVERIFY(recorder.running());
    const QString source = hostile(QStringLiteral("control.docx"), QStringLiteral("linked-image"),
        { recorder.url(QStringLiteral("control.png")),
            QStringLiteral("file://") + secretFile("secret.png") });
    QTemporaryDir reference;
    const QString pdf = sofficeConvert(source, QStringLiteral("pdf"), reference.path());
    QVERIFY(isWholePdf(pdf));
    QVERIFY2(recorder.log().contains("GET /control.png"), recorder.log().constData());
    const QStringList sizes = pdfImageSizes(pdf);
    QVERIFY2(sizes.contains(QStringLiteral("33x17")) && sizes.contains(QStringLiteral("40x24")),
        qPrintable(sizes.join(QLatin1Char(' '))));
}

void ConverterSafetyTest::macrosNeverRun()
{
    const QString marker = m_work.filePath(QStringLiteral("macro-ran"));
    const QString source = hostile(QStringLiteral("macro.docx"), QStringLiteral("odt-macro"), { marker });
    QVERIFY(!source.isEmpty());

    // Security off, the document merely opened: the load-time macro writes the marker.
    QTemporaryDir lowSecurity;
    QVERIFY(QDir().mkpath(lowSecurity.filePath(QStringLiteral("user"))));
    writeFile(lowSecurity.filePath(QStringLiteral("user/registrymodifications.xcu")),
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<oor:items xmlns:oor=\"http://openoffice.org/2001/registry\">\n"
        "<item oor:path=\"/org.openoffice.Office.Common/Security/Scripting\"><prop "
        "oor:name=\"MacroSecurityLevel\" oor:op=\"fuse\"><value>0</value></prop></item>\n"
        "</oor:items>\n");
    const QString office
        = QFileInfo(QStandardPaths::findExecutable(QStringLiteral("soffice"))).canonicalPath();
    for (int start = 0; start < 3 && !QFileInfo::exists(marker); ++start) {
        QProcess opened;
        opened.start(office + QStringLiteral("/soffice.bin"),
            { QStringLiteral("-env:UserInstallation=file://") + lowSecurity.path(),
                QStringLiteral("--headless"), QStringLiteral("--norestore"), source });
        QVERIFY(opened.waitForStarted());
        // It restarts once after setting up the profile; otherwise it stays open with the document.
        // Whether the marker came is what the loop asks.
        static_cast<void>(QTest::qWaitFor(
            [&] { return QFileInfo::exists(marker) || opened.state() != QProcess::Running; }, 60000));
        opened.kill();
        opened.waitForFinished();
    }
    // Without it the check below could not tell a blocked macro from one that cannot run.
    QVERIFY2(QFileInfo::exists(marker),
        "no macro ran here even with security off: is LibreOffice's Python script provider "
        "(libreoffice-script-provider-python) installed?");
    QVERIFY(QFile::remove(marker));

    // In the converter, and in the soffice helper running our own macro to update the
    // document's indexes, which no document's macro may ride on.
    QProcessEnvironment helper = QProcessEnvironment::systemEnvironment();
    helper.insert(QStringLiteral("TESSALINE_ENGINE"), QStringLiteral("soffice"));
    helper.insert(QStringLiteral("TESSALINE_UPDATE_FIELDS"), QStringLiteral("always"));
    for (const QProcessEnvironment &env : { QProcessEnvironment::systemEnvironment(), helper }) {
        const QString pdf = m_docs + QStringLiteral("/macro.pdf");
        QFile::remove(pdf);
        const Result r = runConverter({ source, pdf }, env);
        QVERIFY2(r.exitCode == 0, r.err.constData());
        QVERIFY(pdfText(pdf).contains(QStringLiteral("Hostile document")));
        QVERIFY2(!QFileInfo::exists(marker), "the document's macro ran in the converter");
    }
}

void ConverterSafetyTest::notDocumentsAreRefused_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("reason");

    QByteArray noise(64 * 1024, '\0');
    QRandomGenerator generator(2024);
    for (char &c : noise)
        c = static_cast<char>(generator.bounded(256));
    writeFile(m_docs + QStringLiteral("/random.docx"), noise);
    writeFile(m_docs + QStringLiteral("/letter.docx"), "Dear reader,\nthis is only text.\n");
    writeFile(m_docs + QStringLiteral("/empty.docx"), {});
    hostile(
        QStringLiteral("main-crc.docx"), QStringLiteral("bad-crc"), { QStringLiteral("word/document.xml") });
    hostile(QStringLiteral("bomb.docx"), QStringLiteral("bomb"), {});
    QVERIFY(mkfifo(QFile::encodeName(m_docs + QStringLiteral("/pipe.docx")).constData(), 0600) == 0);

    QTest::newRow("random bytes") << QStringLiteral("random.docx") << QStringLiteral("not a Word document");
    QTest::newRow("plain text") << QStringLiteral("letter.docx") << QStringLiteral("not a Word document");
    QTest::newRow("empty") << QStringLiteral("empty.docx") << QStringLiteral("not a Word document");
    QTest::newRow("main part fails its CRC")
        << QStringLiteral("main-crc.docx") << QStringLiteral("damaged document");
    QTest::newRow("zip bomb") << QStringLiteral("bomb.docx") << QStringLiteral("damaged document");
    QTest::newRow("named pipe") << QStringLiteral("pipe.docx") << QStringLiteral("not a regular file");
}

void ConverterSafetyTest::notDocumentsAreRefused()
{
    QFETCH(QString, name);
    QFETCH(QString, reason);

    const QString source = m_docs + QLatin1Char('/') + name;
    const bool pipe = QFileInfo(source).isFile() == false;
    const QByteArray before = pipe ? QByteArray() : sha256(source);
    QTemporaryDir out;
    const Result r = runConverter({ source, out.filePath(QStringLiteral("out.pdf")) });
    QVERIFY2(!r.crashed, r.err.constData());
    QCOMPARE(r.exitCode, 1);
    // Refused before LibreOffice starts.
    QVERIFY2(r.elapsedMs < 10000, qPrintable(QString::number(r.elapsedMs)));
    QVERIFY2(r.lastLine().contains(name) && r.lastLine().endsWith(reason), r.err.constData());
    QTRY_COMPARE_WITH_TIMEOUT(entries(out.path()), QStringList(), 60000);
    if (pipe) {
        struct stat info { };
        QVERIFY(stat(QFile::encodeName(source).constData(), &info) == 0 && S_ISFIFO(info.st_mode));
    } else {
        QCOMPARE(sha256(source), before);
    }
}

void ConverterSafetyTest::damagedPictureStillConverts()
{
    const QString source = hostile(QStringLiteral("picture-crc.docx"), QStringLiteral("bad-crc"),
        { QStringLiteral("word/media/image1.png") });
    const QString pdf = m_docs + QStringLiteral("/picture-crc.pdf");
    const Result r = runConverter({ source, pdf });
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(r.err.count('\n') == 1 && r.err.startsWith("Quenlet: warning: ")
            && r.err.contains("word/media/image1.png"),
        r.err.constData());
    QVERIFY(isWholePdf(pdf));
    QVERIFY(pdfText(pdf).contains(QStringLiteral("Quarterly report")));
}

void ConverterSafetyTest::otherWordFormatsConvert_data()
{
    QTest::addColumn<QString>("format");
    QTest::newRow("binary Word") << QStringLiteral("doc");
    QTest::newRow("RTF") << QStringLiteral("rtf");
    QTest::newRow("OpenDocument text") << QStringLiteral("odt");
}

void ConverterSafetyTest::otherWordFormatsConvert()
{
    QFETCH(QString, format);
    QTemporaryDir dir;
    const QString docx = dir.filePath(QStringLiteral("format.docx"));
    QVERIFY(makeDocument(QStringLiteral("make_docx.py"),
        { QStringLiteral("text"), docx, QStringLiteral("--text"), QStringLiteral("Format marker 77") }));
    const QString made = sofficeConvert(docx, format, dir.filePath(QStringLiteral("made")));
    QVERIFY(!made.isEmpty());
    // Under a .docx name, as people send them.
    const QString source = dir.filePath(QStringLiteral("renamed.docx"));
    QVERIFY(QFile::copy(made, source));
    const QString pdf = dir.filePath(QStringLiteral("renamed.pdf"));
    const Result r = runConverter({ source, pdf });
    QVERIFY2(r.exitCode == 0, r.err.constData());
    QVERIFY(pdfText(pdf).contains(QStringLiteral("Format marker 77")));
}

void ConverterSafetyTest::plantedFilesAtTheOutput()
{
    const QString source = m_docs + QStringLiteral("/plain.docx");
    QVERIFY(makeDocument(QStringLiteral("make_docx.py"), { QStringLiteral("text"), source }));
    QTemporaryDir out;

    // A link at the output path: replaced by the PDF, its target untouched.
    const QString victim = m_work.filePath(QStringLiteral("victim.txt"));
    writeFile(victim, "precious");
    const QString linked = out.filePath(QStringLiteral("linked.pdf"));
    QVERIFY(QFile::link(victim, linked));
    Result r = runConverter({ source, linked });
    QVERIFY2(r.exitCode == 0, r.err.constData());
    QCOMPARE(readAll(victim), QByteArray("precious"));
    QVERIFY(!QFileInfo(linked).isSymLink());
    QVERIFY(isWholePdf(linked));

    // A named pipe at the output path: refused and left alone.
    const QString fifo = out.filePath(QStringLiteral("fifo.pdf"));
    QVERIFY(mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
    r = runConverter({ source, fifo });
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.lastLine().endsWith(QStringLiteral("not a regular file")), r.err.constData());
    struct stat info { };
    QVERIFY(stat(QFile::encodeName(fifo).constData(), &info) == 0 && S_ISFIFO(info.st_mode));
    QTRY_COMPARE_WITH_TIMEOUT(entries(out.path()),
        (QStringList { QStringLiteral("fifo.pdf"), QStringLiteral("linked.pdf") }), 5000);
}

void ConverterSafetyTest::killedConversionLeavesNothing()
{
    QTemporaryDir out;
    const QString source = m_docs + QStringLiteral("/killed-long.docx");
    QVERIFY(makeDocument(QStringLiteral("make_docx.py"),
        { QStringLiteral("long"), source, QStringLiteral("--pages"), QStringLiteral("2000") }));
    const QStringList tempBefore = entries(QDir::tempPath());

    const QByteArray mark = QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
    std::unique_ptr<QProcess> converter(
        startConverter({ source, out.filePath(QStringLiteral("out.pdf")) }, markedEnvironment(mark)));
    QVERIFY(converter->waitForStarted());
    // Its private output folder is there once the conversion is under way.
    QTRY_VERIFY_WITH_TIMEOUT(!entries(out.path()).isEmpty(), 60000);
    QCOMPARE(converter->state(), QProcess::Running);
    ::kill(static_cast<pid_t>(converter->processId()), SIGKILL);
    QVERIFY(converter->waitForFinished());

    QTRY_COMPARE_WITH_TIMEOUT(markedProcesses(mark), QStringList(), 60000);
    QVERIFY(!QFileInfo::exists(out.filePath(QStringLiteral("out.pdf"))));

    // The next run works and sweeps what the killed one left.
    const QString next = m_docs + QStringLiteral("/after-kill.docx");
    QVERIFY(makeDocument(QStringLiteral("make_docx.py"), { QStringLiteral("text"), next }));
    const Result r = runConverter({ next, out.filePath(QStringLiteral("next.pdf")) });
    QVERIFY2(r.exitCode == 0, r.err.constData());
    QTRY_COMPARE_WITH_TIMEOUT(entries(out.path()), QStringList { QStringLiteral("next.pdf") }, 60000);
    QTRY_COMPARE_WITH_TIMEOUT(entries(QDir::tempPath()), tempBefore, 60000);
    QCOMPARE(staleOfficeSockets(), QStringList());
}

void ConverterSafetyTest::stoppedSofficeLeavesNothingInTemp_data()
{
    QTest::addColumn<QString>("limit"); // empty: stopped by SIGTERM once soffice runs
    QTest::addColumn<QString>("updateFields"); // "always": soffice runs our macro, not --convert-to
    QTest::newRow("a stop request") << QString() << QString();
    QTest::newRow("the time limit") << QStringLiteral("3") << QString();
    QTest::newRow("a stop request, indexes updated") << QString() << QStringLiteral("always");
    QTest::newRow("the time limit, indexes updated") << QStringLiteral("3") << QStringLiteral("always");
}

void ConverterSafetyTest::stoppedSofficeLeavesNothingInTemp()
{
    // soffice keeps a folder of its own in the temporary folder (lu*.tmp, with certificate
    // databases); stopped, it never removes it, and it bears no name of ours.
    QFETCH(QString, limit);
    QFETCH(QString, updateFields);
    QTemporaryDir out;
    const QString source = m_docs + QStringLiteral("/soffice-stopped.docx");
    QVERIFY(makeDocument(QStringLiteral("make_docx.py"),
        { QStringLiteral("long"), source, QStringLiteral("--pages"), QStringLiteral("2000") }));
    const QStringList tempBefore = entries(QDir::tempPath());
    const QByteArray mark = QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
    QProcessEnvironment env = markedEnvironment(mark);
    env.insert(QStringLiteral("TESSALINE_ENGINE"), QStringLiteral("soffice"));
    env.insert(QStringLiteral("TESSALINE_UPDATE_FIELDS"),
        updateFields.isEmpty() ? QStringLiteral("asked") : updateFields);
    if (!limit.isEmpty())
        env.insert(QStringLiteral("TESSALINE_CONVERT_TIMEOUT"), limit);

    QElapsedTimer clock;
    clock.start();
    std::unique_ptr<QProcess> converter(
        startConverter({ source, out.filePath(QStringLiteral("out.pdf")) }, env));
    QVERIFY(converter->waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(markedProcesses(mark).contains(QStringLiteral("soffice.bin")), 60000);
    if (limit.isEmpty())
        ::kill(static_cast<pid_t>(converter->processId()), SIGTERM);
    const Result r = finish(converter.get(), clock);
    QCOMPARE(r.exitCode, limit.isEmpty() ? 128 + SIGTERM : 2);

    // soffice's GnuPG helpers detach from it and so outlive the kill of its tree; the converter
    // ends them too, by the folder they carry as their temporary folder. A killed soffice with a
    // long document's pages in memory may take seconds to go on a busy machine, and beside a
    // converter built with the sanitizers its processes were seen to take 30 s: the limit only
    // catches what never goes.
    QTRY_COMPARE_WITH_TIMEOUT(markedProcesses(mark), QStringList(), 120000);
    QTRY_COMPARE_WITH_TIMEOUT(entries(QDir::tempPath()), tempBefore, 120000);
    QTRY_COMPARE_WITH_TIMEOUT(entries(out.path()), QStringList(), 120000);
}

void ConverterSafetyTest::timeOutLeavesOutputFolderEmpty()
{
    // Limits spread over loading and saving a long document, as shares of the time it takes
    // on this machine; wherever each strikes, nothing may be left in the output folder,
    // LibreOffice's own temporary files included. A killed LibreOffice may take seconds to go
    // on a busy machine: the waits below only catch what is never removed.
    const QString source = m_docs + QStringLiteral("/timeout.docx");
    QVERIFY(makeDocument(QStringLiteral("make_docx.py"),
        { QStringLiteral("long"), source, QStringLiteral("--pages"), QStringLiteral("300") }));
    QTemporaryDir whole;
    const Result unlimited = runConverter({ source, whole.filePath(QStringLiteral("out.pdf")) });
    QVERIFY2(unlimited.exitCode == 0, unlimited.err.constData());
    int struck = 0;
    for (const double share : { 0.2, 0.4, 0.6, 0.8 }) {
        const QString limit
            = QString::number(share * static_cast<double>(unlimited.elapsedMs) / 1000, 'g', 2);
        QTemporaryDir out;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TESSALINE_CONVERT_TIMEOUT"), limit);
        const Result r = runConverter({ source, out.filePath(QStringLiteral("out.pdf")) }, env);
        if (r.exitCode == 0)
            continue; // faster this time, finished within the limit
        ++struck;
        QCOMPARE(r.exitCode, 2);
        QVERIFY2(
            r.lastLine().contains(QStringLiteral("took longer than %1 s").arg(limit)), r.err.constData());
        QTRY_COMPARE_WITH_TIMEOUT(entries(out.path()), QStringList(), 60000);
    }
    QVERIFY2(struck > 0, "no limit struck: the conversion no longer takes the time it took unlimited");
}

void ConverterSafetyTest::badTimeLimitIsReported()
{
    const QString source = m_docs + QStringLiteral("/limit.docx");
    QVERIFY(makeDocument(QStringLiteral("make_docx.py"), { QStringLiteral("text"), source }));
    QTemporaryDir out;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TESSALINE_CONVERT_TIMEOUT"), QStringLiteral("two minutes"));
    const Result r = runConverter({ source, out.filePath(QStringLiteral("out.pdf")) }, env);
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.lastLine().contains(QStringLiteral("TESSALINE_CONVERT_TIMEOUT=\"two minutes\"")),
        r.err.constData());
    QCOMPARE(entries(out.path()), QStringList());
}

void ConverterSafetyTest::fullDiskIsReported()
{
    const QString source = m_docs + QStringLiteral("/full.docx");
    QVERIFY(makeDocument(QStringLiteral("make_docx.py"),
        { QStringLiteral("report"), source, QStringLiteral("--pages"), QStringLiteral("20") }));
    QTemporaryDir mountPoint;
    // Room for the private folder, not for the PDF.
    const SmallDisk disk(mountPoint.path(), "16k");
    QVERIFY2(disk.problem().isEmpty(), qPrintable(disk.problem()));
    const Result r = runConverter({ source, mountPoint.filePath(QStringLiteral("out.pdf")) });
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.lastLine().endsWith(QStringLiteral("disk full")), r.err.constData());
    QTRY_COMPARE_WITH_TIMEOUT(entries(mountPoint.path()), QStringList(), 60000);
}

QTEST_GUILESS_MAIN(ConverterSafetyTest)
#include "test_converter_safety.moc"
