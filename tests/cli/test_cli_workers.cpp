// SPDX-License-Identifier: GPL-3.0-or-later
// tessaline-convert and the warm workers, with the real program, converter and engine: the
// user's settings for them under the direct way, a workers' folder that is not ours alone,
// and what killed runs and workers leave behind.

#include "support/sandbox.h"
#include "support/workers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

#include <csignal>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace tessaline {

namespace {

struct Finished {
    int status = -1;
    QString err;
};

QProcessEnvironment environmentWith(const QString &setting = {})
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!setting.isEmpty())
        env.insert(setting.section(u'=', 0, 0), setting.section(u'=', 1));
    return env;
}

void start(QProcess &program, const QStringList &arguments, const QProcessEnvironment &env)
{
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(CONVERT_PROGRAM), QStringList { u"-q"_s } + arguments);
}

Finished convert(const QStringList &arguments, const QProcessEnvironment &env = environmentWith())
{
    QProcess program;
    start(program, arguments, env);
    if (!program.waitForFinished(240000)) {
        program.kill();
        program.waitForFinished();
    }
    return { program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1,
        QString::fromUtf8(program.readAllStandardError()) };
}

bool makeDocument(const QStringList &arguments)
{
    QProcess python;
    python.start(u"python3"_s, QStringList { QStringLiteral(TOOLS_DIR) + u"/make_docx.py"_s } + arguments);
    return python.waitForFinished(60000) && python.exitStatus() == QProcess::NormalExit
        && python.exitCode() == 0;
}

bool isCompletePdf(const QString &path)
{
    const QByteArray bytes = test::contentOf(path);
    return bytes.startsWith("%PDF-") && bytes.right(1024).contains("%%EOF");
}

// Each worker's status file with the documents it has served.
QMap<QString, int> workersAndDocuments()
{
    QMap<QString, int> found;
    for (const QString &file : test::workerStatusFiles())
        found.insert(file, test::readWorkerStatus(test::workerFolder() + u'/' + file).documents);
    return found;
}

// The private folders of one process in the temporary folder, by their prefix.
QStringList foldersOf(const QString &prefix, qint64 pid)
{
    return QDir::temp().entryList({ u"%1%2.*"_s.arg(prefix).arg(pid) }, QDir::Dirs | QDir::Hidden);
}

} // namespace

class TestCliWorkers : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(!m_sandbox.folder(u"docs"_s).isEmpty());
        QVERIFY(makeDocument({ u"text"_s, m_sandbox.pathOf(u"docs/plain.docx"_s) }));
        QVERIFY(
            QFile::copy(m_sandbox.pathOf(u"docs/plain.docx"_s), m_sandbox.pathOf(u"docs/plain-2.docx"_s)));
        QVERIFY(makeDocument({ u"long"_s, m_sandbox.pathOf(u"docs/long.docx"_s), u"--pages"_s, u"2000"_s }));
    }

    void cleanup()
    {
        ::chmod(QFile::encodeName(test::workerFolder()).constData(), 0700);
        QVERIFY(test::stopWorkers());
    }

    void settingsHoldUnderTheDirectWay_data()
    {
        QTest::addColumn<QString>("setting");
        QTest::newRow("no workers") << u"TESSALINE_WORKERS=0"_s;
        QTest::newRow("soffice for every document") << u"TESSALINE_ENGINE=soffice"_s;
    }

    void settingsHoldUnderTheDirectWay()
    {
        // A worker is at hand, started by a run with the usual settings; a run that says
        // otherwise neither uses it nor starts one.
        QFETCH(QString, setting);
        const QString out = m_sandbox.folder(u"out/"_s + QString::fromLatin1(QTest::currentDataTag()));
        const Finished warm = convert({ u"-o"_s, out + u"/warm"_s, m_sandbox.pathOf(u"docs/plain.docx"_s) });
        QVERIFY2(warm.status == 0, qPrintable(warm.err));
        const QMap<QString, int> before = workersAndDocuments();
        QCOMPARE(before.size(), 1);

        const Finished r = convert({ u"-o"_s, out, m_sandbox.pathOf(u"docs/plain.docx"_s),
                                       m_sandbox.pathOf(u"docs/plain-2.docx"_s) },
            environmentWith(setting));
        QVERIFY2(r.status == 0, qPrintable(r.err));
        QVERIFY(isCompletePdf(out + u"/plain.pdf"_s));
        QVERIFY(isCompletePdf(out + u"/plain-2.pdf"_s));
        QCOMPARE(workersAndDocuments(), before);
    }

    void unusableWorkerFolderIsSaidOnce()
    {
        // Others may enter the workers' folder: every document goes without a worker, and the
        // run says so once, with the folder and why.
        QVERIFY(QDir().mkpath(test::workerFolder()));
        QCOMPARE(::chmod(QFile::encodeName(test::workerFolder()).constData(), 0777), 0);
        const QString out = m_sandbox.folder(u"out/open-folder"_s);
        const Finished r = convert({ u"-o"_s, out, m_sandbox.pathOf(u"docs/plain.docx"_s),
            m_sandbox.pathOf(u"docs/plain-2.docx"_s) });
        QVERIFY2(r.status == 0, qPrintable(r.err));
        QVERIFY(isCompletePdf(out + u"/plain.pdf"_s));
        QVERIFY(isCompletePdf(out + u"/plain-2.pdf"_s));
        QCOMPARE(r.err,
            u"tessaline-convert: the folder \"%1\" cannot hold the warm workers: others may enter it (mode "
            u"777); "
            "each document starts a LibreOffice of its own, which takes several times as long\n"_s.arg(
                test::workerFolder()));
        QCOMPARE(test::workerStatusFiles(), QStringList());
    }

    void killedRunAndWorkerLeaveNothingAfterTheNextRun()
    {
        // A run killed while its worker converts, and that worker killed too: neither can tidy
        // up, and the next run of the program sweeps what they left.
        QProcess killed;
        start(killed, { u"-o"_s, m_sandbox.folder(u"out/killed"_s), m_sandbox.pathOf(u"docs/long.docx"_s) },
            environmentWith());
        QVERIFY(killed.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(test::workerStatusFiles().size() == 1, 120000);
        const long worker = test::onlyWorker().pid;
        const QStringList runFolder = foldersOf(u"tessaline-run-"_s, killed.processId());
        QTRY_VERIFY_WITH_TIMEOUT(foldersOf(u"tessaline-lok-tmp-"_s, worker).size() == 1, 60000);
        const QStringList workerFolder = foldersOf(u"tessaline-lok-tmp-"_s, worker);
        QCOMPARE(runFolder.size(), 1);
        // Held first, so that neither learns of the other's end and tidies up.
        QCOMPARE(::kill(static_cast<pid_t>(killed.processId()), SIGSTOP), 0);
        QVERIFY(test::stopWorker(worker, SIGKILL));
        QCOMPARE(::kill(static_cast<pid_t>(killed.processId()), SIGKILL), 0);
        QVERIFY(killed.waitForFinished());
        QVERIFY(QFileInfo::exists(QDir::temp().filePath(runFolder.first())));
        QVERIFY(QFileInfo::exists(QDir::temp().filePath(workerFolder.first())));

        const QString out = m_sandbox.folder(u"out/next"_s);
        const Finished next = convert({ u"-o"_s, out, m_sandbox.pathOf(u"docs/plain.docx"_s) });
        QVERIFY2(next.status == 0, qPrintable(next.err));
        QVERIFY(isCompletePdf(out + u"/plain.pdf"_s));
        QVERIFY(!QFileInfo::exists(QDir::temp().filePath(runFolder.first())));
        QVERIFY(!QFileInfo::exists(QDir::temp().filePath(workerFolder.first())));
    }

private:
    test::Sandbox m_sandbox;
};

} // namespace tessaline

QTEST_GUILESS_MAIN(tessaline::TestCliWorkers)
#include "test_cli_workers.moc"
