// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/payload.h"
#include "core/settings.h"
#include "core/worker_prestart.h"
#include "support/small_disk.h"
#include "support/window_fixture.h"
#include "support/workers.h"
#include "window/file_list.h"
#include "window/text_progress_bar.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace tessaline {

namespace {

// The text that poppler reads out of a PDF.
QString pdfText(const QString &path)
{
    QProcess pdftotext;
    pdftotext.start(u"pdftotext"_s, { path, u"-"_s });
    pdftotext.waitForFinished();
    return QString::fromUtf8(pdftotext.readAllStandardOutput());
}

// A window whose run deploys the real converter into a TEMP inside the sandbox.
struct RealRun {
    // TEMP is pointed into the sandbox so each test can check afterwards that the converter
    // deployed there was removed; every RealRun sets it again, because the change lasts for the
    // whole test process.
    RealRun() : temp(window.sandbox.folder(u"temp"_s)) { qputenv("TEMP", temp.toLocal8Bit()); }

    // A copy of a document made for the tests, listed in the window.
    QString list(const QString &name, const QString &folder = u"docs"_s)
    {
        // The copy comes from TEST_DOCUMENTS into a sandbox folder, and the window lists it with
        // native separators, so the path the run sees is the one this returns.
        const QString path = QDir(window.sandbox.folder(folder)).filePath(name);
        QFile::copy(QDir(QStringLiteral(TEST_DOCUMENTS)).filePath(name), path);
        window.window->listView1().append(QDir::toNativeSeparators(path));
        return QDir::toNativeSeparators(path);
    }

    QStringList messageTexts() const { return window.prompts.messageTexts(); }

    test::WindowFixture window;
    QString temp;
};

} // namespace

class TestBatchRunIntegration : public QObject {
    Q_OBJECT

private slots:
    void convertsThreeDocuments_data()
    {
        QTest::addColumn<bool>("intoChosenFolder");
        QTest::newRow("into a chosen folder") << true;
        QTest::newRow("beside their sources") << false;
    }

    // The two data rows decide only which radio button is clicked and therefore where each PDF is
    // looked for: in the chosen folder, or beside its source.
    void convertsThreeDocuments()
    {
        QFETCH(bool, intoChosenFolder);
        RealRun run;
        MainWindow &w = *run.window.window;
        const QString out = run.window.sandbox.folder(u"chosen out"_s);
        w.text1().setText(out);
        (intoChosenFolder ? w.option1() : w.option2()).click();
        // The second document sits in a folder whose name holds a dollar sign, a space and double
        // quotes, so its path must reach the converter unchanged for its PDF to appear.
        const QStringList sources { run.list(u"one.docx"_s), run.list(u"two.docx"_s, u"docs/$sub \"q\""_s),
            run.list(u"three.docx"_s) };
        QList<int> values;
        // Every value the bar takes is recorded, including the creeping steps within a share that
        // are filtered out below.
        connect(
            &w.progressBar1(), &QProgressBar::valueChanged, this, [&](int value) { values.append(value); });

        // The checks that follow read the results straight after the click, so they rely on the
        // click returning only once the run has ended and its message has been shown.
        w.pushButton(2).click();

        QCOMPARE(run.messageTexts(), QStringList { u"Done."_s });
        // Each document's share in turn, then empty. A conversion that lasts beyond five
        // seconds (a loaded machine, the sanitizers) also creeps within its share.
        const QList<int> expected { 33, 67, 100, 0 };
        // Only the share boundaries are kept; for instance, the values 5, 12, 33, 40, 67, 100, 0
        // give 33, 67, 100, 0, which must match exactly and in order.
        QList<int> shares;
        for (int value : values) {
            if (expected.contains(value))
                shares.append(value);
        }
        QCOMPARE(shares, expected);
        // The last value is left out because the bar falls from 100 back to 0 when it empties, and
        // only that drop may break the rising order.
        QVERIFY(std::is_sorted(values.begin(), values.end() - 1));
        QCOMPARE(w.progressBar1().text(), u"Progress Bar"_s);
        const QStringList markers { u"Tessaline marker one"_s, u"Tessaline marker two"_s,
            u"Tessaline marker three"_s };
        for (int i = 0; i < sources.size(); ++i) {
            const QFileInfo source(sources[i]);
            // With completeBaseName, "one.docx" gives "one", so the PDF is looked for as
            // "<folder>/one.pdf". When it is missing, pdfText returns nothing and the failure
            // names the path.
            const QString pdf = (intoChosenFolder ? out : source.absolutePath()) + u'/'
                + source.completeBaseName() + u".pdf"_s;
            QVERIFY2(pdfText(pdf).contains(markers[i]), qPrintable(pdf));
        }
        QVERIFY(QDir(run.temp).isEmpty());
    }

    void aCorruptDocumentIsNamedWhileTheOthersConvert()
    {
        RealRun run;
        MainWindow &w = *run.window.window;
        w.option2().click();
        const QString one = run.list(u"one.docx"_s);
        const QString corrupt = run.list(u"corrupt.docx"_s);
        const QString three = run.list(u"three.docx"_s);

        w.pushButton(2).click();

        const QStringList messages = run.messageTexts();
        // A failing document adds to the single closing message rather than raising a second one.
        QCOMPARE(messages.size(), 1);
        // The name once, then the converter's reason alone: neither its name nor the path again.
        const QString head = u"Done.\n\n1 of 3 documents got no PDF:\ncorrupt.docx: "_s;
        QVERIFY2(messages[0].startsWith(head), qPrintable(messages[0]));
        // Whatever follows the fixed head is the converter's reason. It must be a single line that
        // repeats neither the document's name nor the other name checked here.
        const QString reason = messages[0].mid(head.size());
        QVERIFY2(!reason.isEmpty() && !reason.contains(u'\n') && !reason.contains(u"Quenlet"_s)
                && !reason.contains(u"corrupt.docx"_s),
            qPrintable(reason));
        QVERIFY(QFileInfo::exists(QFileInfo(one).absolutePath() + u"/one.pdf"_s));
        QVERIFY(QFileInfo::exists(QFileInfo(three).absolutePath() + u"/three.pdf"_s));
        // The corrupt document leaves no PDF, while its neighbours before and after it still get
        // theirs.
        QVERIFY(!QFileInfo::exists(QFileInfo(corrupt).absolutePath() + u"/corrupt.pdf"_s));
        QVERIFY(QDir(run.temp).isEmpty());
    }

    void anUnusableWorkerFolderIsSaidOnce()
    {
        // Others may enter the workers' folder: each document goes without a worker, and the
        // closing message says so once, with the folder and why.
        RealRun run;
        MainWindow &w = *run.window.window;
        const QByteArray folder = QFile::encodeName(test::workerFolder());
        QVERIFY(QDir().mkpath(test::workerFolder()));
        // Mode 0777 lets other users enter the workers' folder, which is the state the run must
        // refuse to keep warm workers in.
        QCOMPARE(::chmod(folder.constData(), 0777), 0);
        w.option2().click();
        const QString one = run.list(u"one.docx"_s);
        const QString two = run.list(u"two.docx"_s);

        w.pushButton(2).click();

        ::chmod(folder.constData(), 0700);
        // The folder's mode was put back to 0700 before this comparison, so a failed check, which
        // returns from the test at once, does not leave it open.
        QCOMPARE(run.messageTexts(),
            QStringList {
                u"Done.\n\nthe folder \"%1\" cannot hold the warm workers: others may enter it (mode "
                "777); each document starts a LibreOffice of its own, which takes several times as "
                "long"_s.arg(test::workerFolder()) });
        QVERIFY(QFileInfo::exists(QFileInfo(one).absolutePath() + u"/one.pdf"_s));
        QVERIFY(QFileInfo::exists(QFileInfo(two).absolutePath() + u"/two.pdf"_s));
        // With the folder refused, no worker leaves a status file behind.
        QCOMPARE(test::workerStatusFiles(), QStringList());
    }

    void aTemporaryFolderMountedNoexecIsStoodInFor()
    {
        // As on a hardened machine: no TEMP, and TMPDIR on a file system that runs no programs.
        QTemporaryDir mountPoint;
        QVERIFY(mountPoint.isValid());
        // The disk is a 64 MB file system on which programs are refused; an empty problem means it
        // was set up and can be used.
        const test::SmallDisk disk(mountPoint.path(), "64m", test::SmallDisk::Programs::Refused);
        QVERIFY2(disk.problem().isEmpty(), qPrintable(disk.problem()));
        RealRun run;
        MainWindow &w = *run.window.window;
        w.option2().click();
        const QString one = run.list(u"one.docx"_s);
        const QString two = run.list(u"two.docx"_s);
        // The old TMPDIR is kept so it can be put back right after the run, before any check can
        // return early.
        const QByteArray tmpdir = qgetenv("TMPDIR");
        qunsetenv("TEMP");
        qputenv("TMPDIR", QFile::encodeName(mountPoint.path()));

        w.pushButton(2).click();

        qputenv("TMPDIR", tmpdir);
        // The message is expected to name the program cache folder as the place the converter ran
        // from instead of the noexec folder.
        const QString cache = ProgramCacheFolder();
        QCOMPARE(run.messageTexts(),
            QStringList { u"Done.\n\nthe temporary folder \"%1\" does not let programs run (it is mounted "
                          "noexec); the converter runs from a private folder in \"%2\" instead"_s.arg(
                              mountPoint.path(), cache) });
        QVERIFY(QFileInfo::exists(QFileInfo(one).absolutePath() + u"/one.pdf"_s));
        QVERIFY(QFileInfo::exists(QFileInfo(two).absolutePath() + u"/two.pdf"_s));
        // The run folder went at the end, and nothing was put where no program may run.
        QCOMPARE(QDir(cache).entryList({ u"run-*"_s }, QDir::AllEntries | QDir::Hidden), QStringList());
        QCOMPARE(QDir(mountPoint.path()).entryList({ u"tessaline-run-*"_s }, QDir::AllEntries | QDir::Hidden),
            QStringList());
    }

    void aPrestartedWorkerServesTheFirstDocument()
    {
        RealRun run;
        MainWindow &w = *run.window.window;
        WorkerPrestart prestart(w.context().platform);
        prestart.start();
        // The prestart may take up to 60 seconds; after that, exactly one worker must exist, and
        // onlyWorker reads its status.
        QTRY_VERIFY_WITH_TIMEOUT(!prestart.running(), 60000);
        const test::WorkerStatus started = test::onlyWorker();
        QVERIFY2(test::isWorkerRunning(started.pid), qPrintable(test::describeWorkers()));
        QCOMPARE(started.documents, 0);

        w.option2().click();
        run.list(u"one.docx"_s);
        w.pushButton(2).click();

        QCOMPARE(run.messageTexts(), QStringList { u"Done."_s });
        const test::WorkerStatus after = test::onlyWorker();
        // An unchanged pid together with a document count that went from 0 to 1 shows the run used
        // the prestarted worker instead of starting one of its own.
        QCOMPARE(after.pid, started.pid);
        QCOMPARE(after.documents, 1);
        QVERIFY(QDir(run.temp).isEmpty());
    }

    void anUnusedPrestartedWorkerIdlesOut()
    {
        RealRun run;
        const QByteArray idle = qgetenv("TESSALINE_WORKER_IDLE_SECONDS");
        // The three-second idle limit is set only around start() and restored right after it, so
        // the worker has to take the value when it is started.
        qputenv("TESSALINE_WORKER_IDLE_SECONDS", "3");
        WorkerPrestart prestart(run.window.window->context().platform);
        prestart.start();
        qputenv("TESSALINE_WORKER_IDLE_SECONDS", idle);
        QTRY_VERIFY_WITH_TIMEOUT(!prestart.running(), 60000);
        const long pid = test::onlyWorker().pid;
        QVERIFY2(test::isWorkerRunning(pid), qPrintable(test::describeWorkers()));
        // Once its three idle seconds have passed, the worker must be gone within 15 seconds.
        QVERIFY(test::waitUntilGone(pid, 15000));
        QVERIFY(QDir(run.temp).isEmpty());
    }

    void closingTheWindowDuringARunEndsTheProgram()
    {
        RealRun run;
        MainWindow &w = *run.window.window;
        // The window is shown because the watch closes it only while it is visible, which also
        // keeps close from being called a second time.
        w.show();
        w.option2().click();
        run.list(u"one.docx"_s);
        // Closed while the converter runs, as soon as the bar tells of the document.
        QTimer watch;
        connect(&watch, &QTimer::timeout, &w, [&] {
            if (w.progressBar1().text().startsWith(u"Processing: "_s) && w.isVisible())
                w.close();
        });
        // Every 5 ms the timer checks whether the bar shows "Processing: ", so the window is
        // closed while the converter is working on the document.
        watch.start(5);

        w.pushButton(2).click();

        // Closing mid-run must end the program, which the fixture records in endedProgram instead
        // of actually exiting.
        QVERIFY(run.window.endedProgram);
    }
};

} // namespace tessaline

QTEST_MAIN(tessaline::TestBatchRunIntegration)
#include "test_batch_run_integration.moc"
