// SPDX-License-Identifier: GPL-3.0-or-later
// The warm worker behind the real converter, with the real engine, on documents made by
// tools/make_docx.py. The worker's status file beside its socket tells which process
// served and how many documents it has converted. Every test ends with no worker left.

#include "converter_harness.h"
#include "support/small_disk.h"
#include "support/workers.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>
#include <optional>
#include <vector>

#include <cstring>

#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>

using harness::entries;
using harness::finish;
using harness::isWholePdf;
using harness::Result;
using harness::runConverter;
using harness::runTool;
using harness::startConverter;
using tessaline::test::isWorkerRunning;
using tessaline::test::onlyWorker;
using tessaline::test::SmallDisk;
using tessaline::test::stopWorker;
using tessaline::test::waitUntilGone;
using tessaline::test::WorkerStatus;

namespace {

const QString kFixtures = QStringLiteral(CONVERTER_FIXTURES_DIR);

// The wait for what only a hang keeps from happening (a worker or a folder going away, a
// greeting): far beyond what a loaded machine takes.
constexpr int kHangLimitMs = 60000;

QString socketDir()
{
    return tessaline::test::workerFolder();
}

QProcessEnvironment environment(const QStringList &settings = {})
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TESSALINE_WORKER_IDLE_SECONDS"), QStringLiteral("30"));
    for (const QString &setting : settings)
        env.insert(setting.section(QLatin1Char('='), 0, 0), setting.section(QLatin1Char('='), 1));
    return env;
}

Result convert(const QString &source, const QString &pdf, const QProcessEnvironment &env = environment())
{
    return runConverter({ source, pdf }, env);
}

QStringList statusFiles()
{
    return tessaline::test::workerStatusFiles();
}

// What the converter says, without the names of its own folders, which differ from run to run.
QString withoutRunNames(const QByteArray &said)
{
    static const QRegularExpression folder(
        QStringLiteral("tessaline-[a-z-]*\\d+(\\.\\d+)?(\\.[0-9a-z]+)?-\\w{6}"));
    return QString::fromUtf8(said).replace(folder, QStringLiteral("FOLDER"));
}

// Whether a file is anywhere below the folder: there, the conversion is saving its PDF.
bool holdsFile(const QString &folder)
{
    return QDirIterator(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories)
        .hasNext();
}

// Pages, page size, text, fonts and language of a PDF: what must not depend on the
// documents converted before it.
QString pdfFacts(const QString &pdf)
{
    QString facts;
    const QString info = QString::fromUtf8(runTool(QStringLiteral("pdfinfo"), { pdf }));
    for (const QString &line : info.split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("Pages:")) || line.startsWith(QLatin1String("Page size:")))
            facts += line.simplified() + QLatin1Char('\n');
    }
    facts += QString::fromUtf8(
        runTool(QStringLiteral("pdftotext"), { QStringLiteral("-layout"), pdf, QStringLiteral("-") }));
    // Subset prefixes ("ABCDEF+") differ from run to run; the font names must not.
    static const QRegularExpression subset(QStringLiteral("\\b[A-Z]{6}\\+"));
    const QStringList fontLines
        = QString::fromUtf8(runTool(QStringLiteral("pdffonts"), { pdf })).split(QLatin1Char('\n')).mid(2);
    for (QString line : fontLines)
        facts += line.replace(subset, QString()).section(QLatin1Char(' '), 0, 0) + QLatin1Char('\n');
    QFile file(pdf);
    if (file.open(QIODevice::ReadOnly)) {
        static const QRegularExpression lang(QStringLiteral("/Lang\\s*\\(([^)]*)\\)"));
        facts += QStringLiteral("lang ") + lang.match(QString::fromLatin1(file.readAll())).captured(1);
    }
    return facts;
}

// A client's connection to a worker's socket; -1 when it cannot connect.
int connectTo(const QString &socket)
{
    const QByteArray path = QFile::encodeName(socket);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    if (static_cast<std::size_t>(path.size()) >= sizeof(address.sun_path))
        return -1;
    std::memcpy(address.sun_path, path.constData(), static_cast<std::size_t>(path.size()));
    const int client = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (client >= 0
        && ::connect(client, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) != 0) {
        ::close(client);
        return -1;
    }
    return client;
}

} // namespace

class WarmEngineTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void secondConversionReusesTheWorker();
    void commentedDocumentConvertsInTheWorker();
    void disabledWorkerConvertsInProcess();
    void killedWorkerIsReplaced();
    void workerKilledDuringConversionFailsOnlyThatDocument();
    void timeLimitKillsTheWorker();
    void idleWorkerExits();
    void socketOfAnotherUserIsRefused();
    void unsafeSocketFolderFallsBackToInProcess();
    void workersKeepTheirConvertersSettings();
    void slowNeighbourDoesNotHoldUpASmallDocument();
    void statusIsNeverWrittenThroughALink();
    void fullDiskDoesNotRetireWorkers();
    void emptiedTemporaryFolderGetsAFreshWorker();
    void rogueClientsDoNotStallTheWorker_data();
    void rogueClientsDoNotStallTheWorker();
    void failuresAreReportedAsWithoutWorker_data();
    void failuresAreReportedAsWithoutWorker();
    void noLeaksBetweenDocuments_data();
    void noLeaksBetweenDocuments();

private:
    QString makeDocx(const QString &name, const QStringList &kindAndOptions);
    QString pdfPath(const QString &name) const { return m_work.filePath(name + QStringLiteral(".pdf")); }

    QTemporaryDir m_work;
    QString m_text;
    QString m_long;
};

QString WarmEngineTest::makeDocx(const QString &name, const QStringList &kindAndOptions)
{
    const QString path = m_work.filePath(name);
    harness::makeDocument(
        QStringLiteral("make_docx.py"), QStringList { kindAndOptions.first(), path } + kindAndOptions.mid(1));
    return path;
}

void WarmEngineTest::initTestCase()
{
    QVERIFY(m_work.isValid());
    QVERIFY2(!qEnvironmentVariable("XDG_RUNTIME_DIR").isEmpty(), "the test sandbox sets XDG_RUNTIME_DIR");
    m_text = makeDocx(QStringLiteral("text.docx"),
        { QStringLiteral("text"), QStringLiteral("--text"), QStringLiteral("Warm marker 2718") });
    // Long enough that a conversion is still running when the tests interfere with it.
    m_long = makeDocx(QStringLiteral("long.docx"),
        { QStringLiteral("long"), QStringLiteral("--pages"), QStringLiteral("2000") });
}

void WarmEngineTest::cleanup()
{
    // Asked to stop, a worker tidies its folders as it goes.
    QVERIFY(tessaline::test::stopWorkers());
    QDir(socketDir()).removeRecursively();
}

void WarmEngineTest::secondConversionReusesTheWorker()
{
    const Result first = convert(m_text, pdfPath(QStringLiteral("first")));
    QVERIFY2(first.exitCode == 0 && first.err.isEmpty(), first.err.constData());
    const WorkerStatus afterFirst = onlyWorker();
    QVERIFY(isWorkerRunning(afterFirst.pid));
    QCOMPARE(afterFirst.documents, 1);

    const Result second = convert(m_text, pdfPath(QStringLiteral("second")));
    QVERIFY2(second.exitCode == 0 && second.err.isEmpty(), second.err.constData());
    const WorkerStatus afterSecond = onlyWorker();
    QCOMPARE(afterSecond.pid, afterFirst.pid);
    QCOMPARE(afterSecond.documents, 2);
    QVERIFY(isWholePdf(pdfPath(QStringLiteral("second"))));
    QVERIFY(QString::fromUtf8(
        runTool(QStringLiteral("pdftotext"), { pdfPath(QStringLiteral("second")), QStringLiteral("-") }))
                .contains(QStringLiteral("Warm marker 2718")));
}

void WarmEngineTest::commentedDocumentConvertsInTheWorker()
{
    // Writer builds a window per comment as LibreOfficeKit loads the document; the worker
    // converts it like any other and stays. Its comments stay out of the PDF, as with soffice.
    const QString commented = makeDocx(QStringLiteral("commented.docx"),
        { QStringLiteral("text"), QStringLiteral("--comment"), QStringLiteral("Commented 1618"),
            QStringLiteral("Remark 3141") });
    QCOMPARE(convert(m_text, pdfPath(QStringLiteral("before-comments"))).exitCode, 0);
    const WorkerStatus before = onlyWorker();

    const Result r = convert(commented, pdfPath(QStringLiteral("commented")));
    QVERIFY2(r.exitCode == 0 && r.err.isEmpty(), r.err.constData());
    const QString text = QString::fromUtf8(
        runTool(QStringLiteral("pdftotext"), { pdfPath(QStringLiteral("commented")), QStringLiteral("-") }));
    QVERIFY2(text.contains(QStringLiteral("Commented 1618")) && !text.contains(QStringLiteral("Remark 3141")),
        qPrintable(text));
    QFile pdf(pdfPath(QStringLiteral("commented")));
    QVERIFY(pdf.open(QIODevice::ReadOnly));
    // LibreOffice writes every object's dictionary uncompressed.
    QVERIFY(!pdf.readAll().contains("/Annot"));
    QCOMPARE(onlyWorker().pid, before.pid);
    QCOMPARE(onlyWorker().documents, before.documents + 1);

    QCOMPARE(convert(m_text, pdfPath(QStringLiteral("after-comments"))).exitCode, 0);
    QCOMPARE(onlyWorker().pid, before.pid);
    QCOMPARE(onlyWorker().documents, before.documents + 2);
}

void WarmEngineTest::disabledWorkerConvertsInProcess()
{
    const Result r = convert(
        m_text, pdfPath(QStringLiteral("disabled")), environment({ QStringLiteral("TESSALINE_WORKERS=0") }));
    QVERIFY2(r.exitCode == 0 && r.err.isEmpty(), r.err.constData());
    QVERIFY(isWholePdf(pdfPath(QStringLiteral("disabled"))));
    QVERIFY(statusFiles().isEmpty());
}

void WarmEngineTest::killedWorkerIsReplaced()
{
    QCOMPARE(convert(m_text, pdfPath(QStringLiteral("before-kill"))).exitCode, 0);
    const WorkerStatus killed = onlyWorker();
    const QStringList itsTemporaryFolder = QDir::temp().entryList(
        { QStringLiteral("tessaline-lok-tmp-%1.*").arg(killed.pid) }, QDir::Dirs | QDir::Hidden);
    QCOMPARE(itsTemporaryFolder.size(), 1);
    QVERIFY(stopWorker(killed.pid, SIGKILL));
    // What the killed worker leaves: a socket nobody listens on, and its temporary folder.
    QCOMPARE(QDir(socketDir()).entryList({ QStringLiteral("*.sock") }, QDir::System).size(), 1);
    QVERIFY(QFileInfo::exists(QDir::temp().filePath(itsTemporaryFolder.first())));

    const Result r = convert(m_text, pdfPath(QStringLiteral("after-kill")));
    QVERIFY2(r.exitCode == 0 && r.err.isEmpty(), r.err.constData());
    QVERIFY(isWholePdf(pdfPath(QStringLiteral("after-kill"))));
    const WorkerStatus fresh = onlyWorker();
    QVERIFY(fresh.pid != killed.pid);
    QCOMPARE(fresh.documents, 1);
    // The next run swept it.
    QVERIFY(!QFileInfo::exists(QDir::temp().filePath(itsTemporaryFolder.first())));
}

void WarmEngineTest::workerKilledDuringConversionFailsOnlyThatDocument()
{
    QCOMPARE(convert(m_text, pdfPath(QStringLiteral("warm-up"))).exitCode, 0);
    const QString folder = m_work.filePath(QStringLiteral("killed-during"));
    QVERIFY(QDir().mkpath(folder));

    QElapsedTimer clock;
    clock.start();
    std::unique_ptr<QProcess> converter(
        startConverter({ m_long, folder + QStringLiteral("/long.pdf") }, environment()));
    QVERIFY(converter->waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(
        holdsFile(folder) || converter->state() != QProcess::Running, harness::kRunLimitMs);
    QVERIFY2(
        converter->state() == QProcess::Running, "the long document converted before the worker was killed");
    // The one saving the PDF: the warm one, or one started in its place should it have been slow
    // to greet on a loaded machine.
    const WorkerStatus worker = onlyWorker();
    QVERIFY(stopWorker(worker.pid, SIGKILL));
    const Result r = finish(converter.get(), clock);
    QVERIFY(!r.crashed);
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err == "Quenlet: LibreOffice crashed while converting \"" + m_long.toUtf8() + "\"\n",
        r.err.constData());
    QCOMPARE(entries(folder), QStringList());

    QCOMPARE(convert(m_text, pdfPath(QStringLiteral("after-crash"))).exitCode, 0);
    QVERIFY(onlyWorker().pid != worker.pid);
}

void WarmEngineTest::timeLimitKillsTheWorker()
{
    QCOMPARE(convert(m_text, pdfPath(QStringLiteral("before-limit"))).exitCode, 0);
    const WorkerStatus worker = onlyWorker();
    const QString folder = m_work.filePath(QStringLiteral("limit"));
    QVERIFY(QDir().mkpath(folder));

    const Result r = convert(m_long, folder + QStringLiteral("/long.pdf"),
        environment({ QStringLiteral("TESSALINE_CONVERT_TIMEOUT=0.5") }));
    QCOMPARE(r.exitCode, 2);
    QVERIFY2(r.err.contains("took longer than 0.5 s") && r.err.count('\n') == 1, r.err.constData());
    QVERIFY(waitUntilGone(worker.pid, kHangLimitMs));
    QTRY_COMPARE_WITH_TIMEOUT(entries(folder), QStringList(), kHangLimitMs);

    QCOMPARE(convert(m_text, pdfPath(QStringLiteral("after-limit"))).exitCode, 0);
    QVERIFY(onlyWorker().pid != worker.pid);
}

void WarmEngineTest::idleWorkerExits()
{
    const Result r = convert(m_text, pdfPath(QStringLiteral("idle")),
        environment({ QStringLiteral("TESSALINE_WORKER_IDLE_SECONDS=1") }));
    QCOMPARE(r.exitCode, 0);
    const WorkerStatus worker = onlyWorker();
    QVERIFY(isWorkerRunning(worker.pid));
    // Well before the 30 s that workers started with the usual settings stay idle.
    QVERIFY2(waitUntilGone(worker.pid, 20000), "the idle worker is still running");
}

void WarmEngineTest::socketOfAnotherUserIsRefused()
{
    QCOMPARE(convert(m_text, pdfPath(QStringLiteral("own"))).exitCode, 0);
    const WorkerStatus theirs = onlyWorker();
    const QStringList sockets = QDir(socketDir()).entryList({ QStringLiteral("*.sock") }, QDir::System);
    QCOMPARE(sockets.size(), 1);
    const QByteArray socket = QFile::encodeName(socketDir() + QLatin1Char('/') + sockets.first());
    QVERIFY2(::lchown(socket.constData(), 65534, 65534) == 0,
        "cannot give the socket to another user (nobody): that needs root, as the tests have in CI");

    const Result r = convert(m_text, pdfPath(QStringLiteral("refused")));
    QVERIFY2(r.exitCode == 0 && r.err.isEmpty(), r.err.constData());
    // Served by a worker of its own; the other one saw no second document.
    const WorkerStatus ours = onlyWorker();
    QVERIFY(ours.pid != theirs.pid);
    QCOMPARE(ours.documents, 1);
    QVERIFY(stopWorker(theirs.pid, SIGTERM));
}

void WarmEngineTest::unsafeSocketFolderFallsBackToInProcess()
{
    QVERIFY(QDir().mkpath(socketDir()));
    QVERIFY(QFile::setPermissions(socketDir(),
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::WriteOther
            | QFileDevice::ExeOther | QFileDevice::ReadOther));
    const Result r = convert(m_text, pdfPath(QStringLiteral("unsafe-folder")));
    QVERIFY2(r.exitCode == 0, r.err.constData());
    QVERIFY(isWholePdf(pdfPath(QStringLiteral("unsafe-folder"))));
    QCOMPARE(entries(socketDir()), QStringList());
    // Said, with the folder and why: every document now takes several times as long.
    QCOMPARE(QString::fromUtf8(r.err),
        QStringLiteral(
            "Quenlet: warning: the folder \"%1\" cannot hold the warm workers: others may enter it "
            "(mode 707); each document starts a LibreOffice of its own, which takes several times "
            "as long\n")
            .arg(socketDir()));
}

void WarmEngineTest::workersKeepTheirConvertersSettings()
{
    // What shapes a PDF comes from the converter that asks, never from the one that happened
    // to start the worker: a converter with other settings gets a worker of its own.
    QCOMPARE(convert(m_text, pdfPath(QStringLiteral("usual"))).exitCode, 0);
    QCOMPARE(statusFiles().size(), 1);

    QProcess privateMask;
    privateMask.setProcessEnvironment(environment());
    privateMask.start(QStringLiteral("sh"),
        { QStringLiteral("-c"), QStringLiteral("umask 077 && exec \"$0\" \"$1\" \"$2\""),
            harness::converterPath(), m_text, pdfPath(QStringLiteral("private")) });
    QVERIFY(privateMask.waitForFinished(harness::kRunLimitMs));
    QCOMPARE(privateMask.exitCode(), 0);
    QCOMPARE(QFileInfo(pdfPath(QStringLiteral("private"))).permissions()
            & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup
                | QFileDevice::WriteOther),
        QFileDevice::Permissions());
    QCOMPARE(statusFiles().size(), 2);

    QCOMPARE(convert(m_text, pdfPath(QStringLiteral("elsewhere")),
                 environment({ QStringLiteral("TZ=Pacific/Kiritimati") }))
                 .exitCode,
        0);
    QCOMPARE(statusFiles().size(), 3);
    // The usual settings again: the first worker, one more document.
    QCOMPARE(convert(m_text, pdfPath(QStringLiteral("usual-again"))).exitCode, 0);
    QCOMPARE(statusFiles().size(), 3);
}

void WarmEngineTest::slowNeighbourDoesNotHoldUpASmallDocument()
{
    // One run's long document keeps the first worker busy; another run's small document, with
    // a time limit far below the long one's time, is not held up behind it, whichever way it
    // is served: a worker of its own, or a LibreOffice of its converter's own when memory or a
    // loaded machine keeps a second worker from starting in time.
    const QString folder = m_work.filePath(QStringLiteral("neighbour"));
    QVERIFY(QDir().mkpath(folder));
    QElapsedTimer longClock;
    longClock.start();
    std::unique_ptr<QProcess> slow(
        startConverter({ m_long, folder + QStringLiteral("/long.pdf") }, environment()));
    QVERIFY(slow->waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(statusFiles().size() == 1, 60000);
    QVERIFY2(slow->state() == QProcess::Running, "the long document converted before the small one started");

    const Result small = convert(m_text, pdfPath(QStringLiteral("beside-the-slow-one")),
        environment({ QStringLiteral("TESSALINE_CONVERT_TIMEOUT=15") }));
    QVERIFY2(small.exitCode == 0 && small.err.isEmpty(), small.err.constData());
    QVERIFY(isWholePdf(pdfPath(QStringLiteral("beside-the-slow-one"))));
    QVERIFY2(slow->state() == QProcess::Running, "the long document was not converting meanwhile");

    slow->terminate();
    const Result r = finish(slow.get(), longClock);
    QCOMPARE(r.exitCode, 128 + SIGTERM);
    QTRY_COMPARE_WITH_TIMEOUT(entries(folder), QStringList(), kHangLimitMs);
}

void WarmEngineTest::statusIsNeverWrittenThroughALink()
{
    // A link planted where the worker writes its status first must not lead the write to
    // another file.
    QCOMPARE(convert(m_text, pdfPath(QStringLiteral("before-link"))).exitCode, 0);
    const WorkerStatus worker = onlyWorker();
    const QString victim = m_work.filePath(QStringLiteral("victim.txt"));
    {
        QFile file(victim);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("keep me\n") == 8);
    }
    const QString planted = QDir(socketDir()).filePath(statusFiles().first() + QStringLiteral(".tmp"));
    QVERIFY(QFile::link(victim, planted));

    const Result r = convert(m_text, pdfPath(QStringLiteral("after-link")));
    QVERIFY2(r.exitCode == 0 && r.err.isEmpty(), r.err.constData());
    QFile file(victim);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("keep me\n"));
    QCOMPARE(onlyWorker().pid, worker.pid);
    QCOMPARE(onlyWorker().documents, 2);
}

void WarmEngineTest::fullDiskDoesNotRetireWorkers()
{
    // Saves that fail for want of space say nothing about the worker: one after another on a
    // full disk, as many as would retire three workers in turn, they are served by no more
    // workers than there are slots.
    const QString report = makeDocx(QStringLiteral("twenty-pages.docx"),
        { QStringLiteral("report"), QStringLiteral("--pages"), QStringLiteral("20") });
    QTemporaryDir mountPoint;
    QVERIFY(mountPoint.isValid());
    // Room for the private folder, not for the PDF.
    const SmallDisk disk(mountPoint.path(), "16k");
    QVERIFY2(disk.problem().isEmpty(), qPrintable(disk.problem()));
    QSet<long> workers;
    for (int i = 0; i < 3 * tessaline::test::workerSlots() + 1; ++i) {
        const Result r = convert(report, mountPoint.filePath(QStringLiteral("full-%1.pdf").arg(i)));
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.contains("disk full"), r.err.constData());
        for (const QString &status : statusFiles())
            workers.insert(tessaline::test::readWorkerStatus(QDir(socketDir()).filePath(status)).pid);
    }
    QVERIFY2(
        workers.size() <= tessaline::test::workerSlots(), qPrintable(tessaline::test::describeWorkers()));
    QTRY_COMPARE_WITH_TIMEOUT(entries(mountPoint.path()), QStringList(), kHangLimitMs);
}

void WarmEngineTest::emptiedTemporaryFolderGetsAFreshWorker()
{
    QCOMPARE(convert(m_text, pdfPath(QStringLiteral("before-cleaner"))).exitCode, 0);
    const WorkerStatus before = onlyWorker();
    // What a temp cleaner does under a worker that has been idle a while.
    const QStringList emptied
        = QDir(QDir::tempPath())
              .entryList({ QStringLiteral("tessaline-lok-tmp-*") }, QDir::Dirs | QDir::Hidden);
    QVERIFY(!emptied.isEmpty());
    for (const QString &dir : emptied)
        QVERIFY(QDir(QDir::temp().filePath(dir)).removeRecursively());

    for (const QString &name : { QStringLiteral("after-cleaner"), QStringLiteral("after-cleaner-again") }) {
        const Result r = convert(m_text, pdfPath(name));
        QVERIFY2(r.exitCode == 0 && r.err.isEmpty(), r.err.constData());
        QVERIFY(isWholePdf(pdfPath(name)));
    }
    const WorkerStatus after = onlyWorker();
    QVERIFY(after.pid != before.pid);
    QVERIFY(!isWorkerRunning(before.pid));
    QCOMPARE(after.documents, 2);
}

void WarmEngineTest::rogueClientsDoNotStallTheWorker_data()
{
    QTest::addColumn<QByteArray>("sent");
    QTest::newRow("silent") << QByteArray();
    QTest::newRow("a twenty-digit length") << QByteArray("6\n99999999999999999999\n");
    QTest::newRow("garbage") << QByteArray("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    QTest::newRow("a request for a PDF outside a private folder")
        << QByteArray("6\n7\nconvert5\n/x.docx1\nx5\n/y.pdf1\ny9\n/tmp/y.pdf");
}

void WarmEngineTest::rogueClientsDoNotStallTheWorker()
{
    QFETCH(QByteArray, sent);
    QCOMPARE(convert(m_text, pdfPath(QStringLiteral("before-rogue"))).exitCode, 0);
    const QStringList sockets = QDir(socketDir()).entryList({ QStringLiteral("*.sock") }, QDir::System);
    QCOMPARE(sockets.size(), 1);
    const QString socket = QDir(socketDir()).filePath(sockets.first());

    // Connected first, so the worker takes it before anybody else.
    const int rogue = connectTo(socket);
    QVERIFY(rogue >= 0);
    QVERIFY(
        ::send(rogue, sent.constData(), static_cast<std::size_t>(sent.size()), MSG_NOSIGNAL) == sent.size());
    // The worker is done with it in time and greets its next client, whatever a loaded machine
    // made of the times on the way.
    const int next = connectTo(socket);
    QVERIFY(next >= 0);
    pollfd greeting { next, POLLIN, 0 };
    char byte = 0;
    QVERIFY2(::poll(&greeting, 1, kHangLimitMs) == 1 && ::recv(next, &byte, 1, 0) == 1,
        "the worker did not greet the client after the rogue one");
    ::close(next);

    const Result r = convert(m_text, pdfPath(QStringLiteral("after-rogue")));
    QVERIFY2(r.exitCode == 0 && r.err.isEmpty(), r.err.constData());
    QVERIFY(isWholePdf(pdfPath(QStringLiteral("after-rogue"))));
    QVERIFY(!QFileInfo::exists(QStringLiteral("/tmp/y.pdf")));
    ::close(rogue);
}

void WarmEngineTest::failuresAreReportedAsWithoutWorker_data()
{
    // Documents the converter's own checks pass, which fail once LibreOffice has them: with a
    // worker at hand, in the worker.
    QTest::addColumn<QString>("source");
    QTest::addColumn<bool>("smallDisk"); // the PDF goes to a disk too small for it
    // LibreOfficeKit refuses it, which retires the worker once it has answered.
    QTest::addColumn<bool>("retires");

    const QString cut = m_work.filePath(QStringLiteral("cut.docx"));
    QVERIFY(harness::makeDocument(QStringLiteral("make_hostile.py"),
        { QStringLiteral("cut-xml"), cut, QStringLiteral("word/document.xml") }));
    QTest::newRow("main part LibreOffice cannot read") << cut << false << true;
    QTest::newRow("password-protected") << kFixtures + QStringLiteral("/protected.docx") << false << true;
    QTest::newRow("disk full while saving") << makeDocx(QStringLiteral("twenty.docx"),
        { QStringLiteral("report"), QStringLiteral("--pages"), QStringLiteral("20") })
                                            << true << false;
}

void WarmEngineTest::failuresAreReportedAsWithoutWorker()
{
    QFETCH(QString, source);
    QFETCH(bool, smallDisk);
    QFETCH(bool, retires);
    const QString folder = m_work.filePath(QStringLiteral("failures"));
    QVERIFY(QDir().mkpath(folder));
    std::optional<SmallDisk> disk;
    if (smallDisk) {
        disk.emplace(folder, "16k");
        QVERIFY2(disk->problem().isEmpty(), qPrintable(disk->problem()));
    }
    const QString output = folder + QStringLiteral("/out.pdf");

    const Result cold = convert(source, output, environment({ QStringLiteral("TESSALINE_WORKERS=0") }));
    // A worker that has converted a document already: the failing one is provably its next.
    QCOMPARE(convert(m_text, pdfPath(QStringLiteral("before-failure"))).exitCode, 0);
    const WorkerStatus before = onlyWorker();
    const Result warm = convert(source, output);
    if (retires) {
        QVERIFY(waitUntilGone(before.pid, kHangLimitMs));
    } else {
        QCOMPARE(onlyWorker().pid, before.pid);
        QCOMPARE(onlyWorker().documents, before.documents + 1);
    }
    QVERIFY(cold.exitCode != 0);
    QCOMPARE(warm.exitCode, cold.exitCode);
    QCOMPARE(withoutRunNames(warm.err), withoutRunNames(cold.err));
    QCOMPARE(entries(folder), QStringList());
    // A document LibreOfficeKit refused leaves that worker's LibreOffice unfit for more:
    // the next document gets a fresh worker and converts.
    QCOMPARE(convert(m_text, pdfPath(QStringLiteral("after-failure"))).exitCode, 0);
}

void WarmEngineTest::noLeaksBetweenDocuments_data()
{
    QTest::addColumn<QStringList>("first");
    QTest::addColumn<QStringList>("second");

    const QStringList a4Calibri { QStringLiteral("text"), QStringLiteral("--font"), QStringLiteral("Calibri"),
        QStringLiteral("--lang"), QStringLiteral("en-GB") };
    const QStringList letterCambria { QStringLiteral("text"), QStringLiteral("--font"),
        QStringLiteral("Cambria"), QStringLiteral("--font-size"), QStringLiteral("18"),
        QStringLiteral("--page-size"), QStringLiteral("letter"), QStringLiteral("--lang"),
        QStringLiteral("de-DE") };
    const QStringList report { QStringLiteral("report"), QStringLiteral("--pages"), QStringLiteral("3"),
        QStringLiteral("--font"), QStringLiteral("Arial") };
    QTest::newRow("page size, font, size and language") << a4Calibri << letterCambria;
    QTest::newRow("the same, the other way round") << letterCambria << a4Calibri;
    QTest::newRow("header, table and picture before plain text") << report << a4Calibri;
}

void WarmEngineTest::noLeaksBetweenDocuments()
{
    QFETCH(QStringList, first);
    QFETCH(QStringList, second);
    const QString firstDocx = makeDocx(QStringLiteral("leak-first.docx"), first);
    const QString secondDocx = makeDocx(QStringLiteral("leak-second.docx"), second);

    QCOMPARE(convert(secondDocx, pdfPath(QStringLiteral("alone")),
                 environment({ QStringLiteral("TESSALINE_WORKERS=0") }))
                 .exitCode,
        0);
    QCOMPARE(convert(firstDocx, pdfPath(QStringLiteral("leak-first"))).exitCode, 0);
    QCOMPARE(convert(secondDocx, pdfPath(QStringLiteral("after"))).exitCode, 0);
    QCOMPARE(onlyWorker().documents, 2);
    const QString alone = pdfFacts(pdfPath(QStringLiteral("alone")));
    QVERIFY(alone.contains(QLatin1String("Page size:")));
    QCOMPARE(pdfFacts(pdfPath(QStringLiteral("after"))), alone);
}

QTEST_GUILESS_MAIN(WarmEngineTest)
#include "test_warm_engine.moc"
