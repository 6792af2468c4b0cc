// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/batch_run.h"
#include "core/payload.h"
#include "core/platform.h"
#include "core/system_names.h"
#include "fake_converter.h"

#include "core/settings.h"
#include "support/window_fixture.h"
#include "window/file_list.h"
#include "window/text_progress_bar.h"

#include "support/platform_double.h"
#include "support/sandbox.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <fstream>
#include <functional>

using namespace Qt::StringLiterals;

namespace tessaline {

namespace {

// Returned for every payload other than the converter; the needs-engine instruction finds the
// engine only if the run writes these bytes beside the converter.
const QByteArray kEngineBytes = QByteArrayLiteral("engine library stand-in");

// The run as the window builds it, on the window's own controls, but carrying the fake
// converter, with TEMP pointing into the sandbox.
struct RunFixture {
    // Members are built in the order they are declared, so window exists before controls()
    // dereferences it to build run. TEMP is set only after run is built, yet runs still use it, so
    // the run looks it up when a run starts.
    explicit RunFixture(Platform *platform = nullptr)
        : window(0.5, test::WindowFixture::Load::Now, platform)
        , temp(window.sandbox.folder(u"temp"_s))
        , log(QDir(window.sandbox.path()).filePath(u"starts.log"_s))
        , run(window.window->context(), controls(), [](int id) {
            // The payload source: the converter id gets the fake converter's own bytes, so every
            // launch really runs the test program.
            return id == PayloadId::Converter ? test::contentOf(test::fakeConverterPath()) : kEngineBytes;
        })
    {
        qputenv("TEMP", temp.toLocal8Bit());
        // The fake converter appends each start to this log, which starts() reads back.
        qputenv("FAKE_CONVERTER_LOG", log.toLocal8Bit());
    }

    // Bundles the window's list, progress bar and output controls, so the run works on the same
    // controls the user sees.
    BatchRun::Controls controls()
    {
        MainWindow &w = *window.window;
        return { w.listView1(), w.progressBar1(), w.outputControls() };
    }

    // A listed document whose lines tell the fake converter what to do.
    QString list(const QString &relative, const QByteArray &instructions = QByteArray())
    {
        // The document's content becomes the fake converter's instructions, one per line; an empty
        // document makes it write its small PDF.
        const QString path = window.sandbox.writeFile(relative, instructions);
        window.window->listView1().append(path);
        return path;
    }

    QStringList messageTexts() const { return window.prompts.messageTexts(); }

    // Each start reads back as program path, source document and output path, in that order.
    QList<QStringList> starts() const { return test::fakeConverterStarts(log); }
    QStringList tempContents() const
    {
        // Hidden and system entries are listed too, so a leftover dot-named run folder still
        // counts as left behind.
        return QDir(temp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    }
    // The run's own folder, as the first start named it.
    QString runFolder() const { return QFileInfo(starts().value(0).value(0)).absolutePath(); }

    // Does the action once, from the window's event handling, while the first converter
    // runs: the first document holds the fake converter with untilTheActionIsDone().
    void duringFirstConversion(std::function<void()> action)
    {
        // The timer is owned by the window, so it is deleted with it. Its 5 ms polls can only fire
        // while PushButton2_Click is still running, so the click must keep handling events while a
        // converter works.
        auto *watch = new QTimer(window.window.get());
        QObject::connect(watch, &QTimer::timeout, watch, [this, watch, action = std::move(action)] {
            // Exactly one start means the first converter is running; it cannot finish, and the
            // second cannot start, until the marker file exists.
            if (starts().size() != 1)
                return;
            // Stopping before acting keeps the action to a single call even when it takes longer
            // than 5 ms.
            watch->stop();
            action();
            // Writing the marker releases the first converter's wait-for.
            window.sandbox.writeFile(actionDone);
        });
        watch->start(5);
    }
    QByteArray untilTheActionIsDone() const
    {
        // The first document's instruction makes the fake converter wait, up to a minute, for the
        // marker file.
        return "wait-for " + QFile::encodeName(window.sandbox.pathOf(actionDone)) + '\n';
    }

    test::WindowFixture window;
    QString temp;
    QString log;
    BatchRun run;
    // Marker file name inside the sandbox, shared by duringFirstConversion and
    // untilTheActionIsDone.
    const QString actionDone = u"action done"_s;
};

QString converterIn(const QString &folder)
{
    // Where a run places the converter when it uses this folder.
    return PayloadPath(folder, kConverterFileName);
}

void setModified(const QString &path, const QDateTime &time)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    // Used to backdate an existing PDF so a newly written one can be told from it by its time.
    QVERIFY(file.setFileTime(time, QFileDevice::FileModificationTime));
}

} // namespace

// Tests the batch run through the window's own controls, with the fake converter standing in for
// the real one.
class TestBatchRun : public QObject {
    Q_OBJECT

private slots:
    void reasonFromConverterLine_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("reason");
        // Lines that start with "Quenlet: " lose that prefix and the quoted document path, keeping
        // only the reason.
        QTest::newRow("cannot open") << u"Quenlet: cannot open \"/d/bad.docx\": not a Word document"_s
                                     << u"not a Word document"_s;
        // The path itself holds `": `; the reason still comes out as "damaged document", so the
        // split is made at the last `": `, not the first.
        QTest::newRow("a path holding quotes and a colon")
            << u"Quenlet: cannot open \"/d/a\": \"b.docx\": damaged document"_s << u"damaged document"_s;
        // A save failure keeps its own prefix, "cannot save the PDF:", so the reason still says
        // what went wrong.
        QTest::newRow("cannot save")
            << u"Quenlet: cannot save \"/o/a.pdf\": the folder \"/o\" does not exist"_s
            << u"cannot save the PDF: the folder \"/o\" does not exist"_s;
        QTest::newRow("time limit")
            << u"Quenlet: conversion of \"/d/a.docx\" took longer than 60 s and was stopped"_s
            << u"conversion took longer than 60 s and was stopped"_s;
        // A crash line keeps its signal number but drops the document path.
        QTest::newRow("crash") << u"Quenlet: LibreOffice crashed while converting \"/d/a.docx\" (signal 11)"_s
                               << u"LibreOffice crashed (signal 11)"_s;
        // A line that quotes no document keeps everything after the prefix, quotes included.
        QTest::newRow("quoting no document")
            << u"Quenlet: the LibreOffice in \"/opt/lo\" could not be started"_s
            << u"the LibreOffice in \"/opt/lo\" could not be started"_s;
        // A line without the converter's prefix passes through unchanged.
        QTest::newRow("not the converter's") << u"disk full"_s << u"disk full"_s;
    }

    void reasonFromConverterLine()
    {
        QFETCH(QString, line);
        QFETCH(QString, reason);
        QCOMPARE(ReasonFromConverterLine(line), reason);
    }

    // Only our hidden output folders by their exact name, the user's own and private, whose
    // converter is gone; each folder once per run.
    void sweepsOutputFoldersOfDeadConverters()
    {
        test::Sandbox sandbox;
        QProcess ended;
        // `true` exits at once, which yields the pid of a process that has already ended.
        ended.start(u"true"_s);
        QVERIFY(ended.waitForStarted());
        const qint64 dead = ended.processId();
        QVERIFY(ended.waitForFinished());
        const qint64 live = QCoreApplication::applicationPid();
        const QString out = sandbox.folder(u"out"_s);
        // Makes a folder that only its owner can read, write or enter, holding a PDF, under out.
        const auto privateFolder = [&](const QString &name) {
            const QString path = sandbox.folder(u"out/"_s + name);
            QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            sandbox.writeFile(u"out/"_s + name + u"/a.pdf"_s);
            return path;
        };
        NativePlatform platform;
        const QString host = platform.hostIdentity();
        QVERIFY(!host.isEmpty());
        // Current folder name form: dot, prefix, pid, start time, host, then a dash and a
        // six-character tail.
        const auto named = [&host](qint64 pid, quint64 start, const QString &tail) {
            return u".tessaline-out-%1.%2.%3-%4"_s.arg(pid).arg(start).arg(host, tail);
        };
        // The dead process's folder is removed together with everything inside it.
        const QString ofDead = privateFolder(named(dead, 1, u"aB3xYz"_s));
        // Named with the start of its owner: a process that runs under the number but started
        // at another time is not its owner.
        const quint64 started = platform.processStartTime(live);
        QVERIFY(started > 0);
        // Same pid as this test, but a start time one lower, so the owner recorded in the name is
        // gone and the folder is removed.
        const QString ofEarlierHolder = privateFolder(named(live, started - 1, u"aB3xYz"_s));
        // What it holds goes with it, but a link in it is removed, never followed.
        sandbox.writeFile(u"out/"_s + named(dead, 1, u"aB3xYz/deeper/b.pdf"_s));
        const QString outside = sandbox.writeFile(u"elsewhere/keep.txt"_s);
        // A link inside a doomed folder pointing to elsewhere; the sweep must delete the link
        // itself, and outside must survive.
        sandbox.makeLink(sandbox.pathOf(u"elsewhere"_s), u"out/"_s + named(dead, 1, u"aB3xYz/escape"_s));
        // Kept: the folder of the live owner; another host's folder; the older forms without host
        // or start; a tail with extra text; a name without the leading dot; a pid with a leading
        // zero; a folder open to others; and a link named like a run folder.
        const QStringList kept {
            privateFolder(named(live, started, u"aB3xYz"_s)),
            // Another machine's task on a shared output folder, and earlier builds, which named
            // no host: their numbers mean nothing here.
            privateFolder(u".tessaline-out-%1.1.0ther-aB3xYz"_s.arg(dead)),
            privateFolder(u".tessaline-out-%1.1-aB3xYz"_s.arg(dead)),
            privateFolder(u".tessaline-out-%1-aB3xYz"_s.arg(dead)),
            privateFolder(named(dead, 1, u"aB3xYz.old"_s)),
            privateFolder(u"tessaline-out-%1.1.%2-aB3xYz"_s.arg(dead).arg(host)),
            privateFolder(u".tessaline-out-0%1.1.%2-aB3xYz"_s.arg(dead).arg(host)),
            sandbox.folder(u"out/"_s + named(dead, 1, u"open12"_s)),
            sandbox.makeLink(sandbox.pathOf(u"elsewhere"_s), u"out/"_s + named(dead, 1, u"link12"_s)),
        };
        // The sweep asks the platform for host identity, process liveness and start times.
        OutputFolderSweep sweep(platform);

        // The first write into out sweeps it. later is made afterwards, and the second write into
        // the same folder must not sweep again, so later stays.
        sweep.beforeWritingTo(QDir(out).filePath(u"x.pdf"_s));
        const QString later = privateFolder(named(dead, 1, u"later1"_s));
        sweep.beforeWritingTo(QDir(out).filePath(u"y.pdf"_s));

        QVERIFY(!QFileInfo::exists(ofDead));
        QVERIFY(!QFileInfo::exists(ofEarlierHolder));
        for (const QString &path : kept)
            QVERIFY2(QFileInfo::exists(path), qPrintable(path));
        QVERIFY(QFileInfo::exists(outside));
        QVERIFY(QFileInfo::exists(later));
    }

    void outputNaming_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<bool>("option1");
        QTest::addColumn<QString>("folderText");
        QTest::addColumn<QChar>("separator");
        QTest::addColumn<QString>("output");

        // The separator is passed in, so Windows-style paths can be checked on any system.
        const QChar bs = u'\\';
        const QChar sl = u'/';
        // Only the file name's last dot starts the extension: "report.final.docx" becomes
        // "report.final.pdf".
        QTest::newRow("folder text without separator")
            << u"C:\\docs\\report.final.docx"_s << true << u"D:\\out"_s << bs
            << u"D:\\out\\report.final.pdf"_s;
        // A trailing separator in the folder text is not doubled.
        QTest::newRow("folder text with separator") << u"C:\\docs\\report.final.docx"_s << true
                                                    << u"D:\\out\\"_s << bs << u"D:\\out\\report.final.pdf"_s;
        QTest::newRow("beside the source") << u"C:\\docs\\report.final.docx"_s << false << u"D:\\out"_s << bs
                                           << u"C:\\docs\\report.final.pdf"_s;
        QTest::newRow("no dot") << u"C:\\a\\README"_s << false << QString() << bs << u"C:\\a\\README.pdf"_s;
        // A name whose only dot leads it has no extension, so ".pdf" is appended rather than
        // replacing ".docx".
        QTest::newRow("only a leading dot")
            << u"C:\\a\\.docx"_s << false << QString() << bs << u"C:\\a\\.docx.pdf"_s;
        // A dot in a folder name is not an extension: "report" becomes "report.pdf".
        QTest::newRow("dot in a folder name")
            << u"C:\\a\\b.c\\report"_s << true << u"D:\\out"_s << bs << u"D:\\out\\report.pdf"_s;
        // The double backslash of a network share survives when the PDF goes beside the source.
        QTest::newRow("network share keeps its prefix")
            << u"\\\\server\\share\\x.docx"_s << false << QString() << bs << u"\\\\server\\share\\x.pdf"_s;
        QTest::newRow("slash, folder text")
            << u"/home/u/docs/a.docx"_s << true << u"/home/u/out/"_s << sl << u"/home/u/out/a.pdf"_s;
        QTest::newRow("slash, beside the source")
            << u"/home/u/docs/a.docx"_s << false << QString() << sl << u"/home/u/docs/a.pdf"_s;
        // A root folder "/" gives "/a.pdf", not "//a.pdf".
        QTest::newRow("slash, root folder text")
            << u"/home/u/a.docx"_s << true << u"/"_s << sl << u"/a.pdf"_s;
    }

    void outputNaming()
    {
        QFETCH(QString, source);
        QFETCH(bool, option1);
        QFETCH(QString, folderText);
        QFETCH(QChar, separator);
        QFETCH(QString, output);
        // option1 chooses the folder typed in text1; otherwise the PDF goes beside its source.
        const OutputPlace place = option1 ? OutputPlace::ChosenFolder : OutputPlace::BesideSource;
        QCOMPARE(OutputPathFor(source, place, folderText, separator), output);
    }

    void closingMessage_data()
    {
        QTest::addColumn<int>("documents");
        QTest::addColumn<int>("failed");
        QTest::addColumn<QString>("message");

        // The message names failures by file name only, dropping their folders.
        QTest::newRow("all converted") << 3 << 0 << u"Done."_s;
        QTest::newRow("one failed") << 3 << 1 << u"Done.\n\n1 of 3 documents got no PDF:\n1.docx: reason 1"_s;
        // With one document in all, "document" stays singular.
        QTest::newRow("the only one failed")
            << 1 << 1 << u"Done.\n\n1 of 1 document got no PDF:\n1.docx: reason 1"_s;
        // Thirty documents with 22 failures: the first 20 are listed, then "and 2 more." stands
        // for the rest.
        QString many = u"Done.\n\n22 of 30 documents got no PDF:"_s;
        for (int i = 1; i <= 20; ++i)
            many += u"\n%1.docx: reason %1"_s.arg(i);
        many += u"\nand 2 more."_s;
        QTest::newRow("more than twenty failed") << 30 << 22 << many;
    }

    void closingMessage()
    {
        QFETCH(int, documents);
        QFETCH(int, failed);
        QFETCH(QString, message);
        QList<DocumentFailure> failures;
        for (int i = 1; i <= failed; ++i)
            failures.append({ u"/d/%1.docx"_s.arg(i), u"reason %1"_s.arg(i) });
        QCOMPARE(ClosingMessage(documents, failures), message);
    }

    void refusals_data()
    {
        QTest::addColumn<int>("documents");
        QTest::addColumn<QString>("folderText");
        QTest::addColumn<QString>("message");
        // An empty list is refused first: "." stands for the sandbox TEMP, an existing folder, so
        // only the empty list can cause this message.
        QTest::newRow("empty list") << 0 << u"."_s << u"No files added."_s;
        QTest::newRow("missing folder")
            << 1 << u"no such folder"_s << u"Folder does not exist. Please select another folder."_s;
        QTest::newRow("empty folder text")
            << 1 << QString() << u"Folder does not exist. Please select another folder."_s;
    }

    // A refused click shows one untitled message with an OK button, starts no converter, leaves
    // TEMP empty and restores the pointer and the bar's text.
    void refusals()
    {
        QFETCH(int, documents);
        QFETCH(QString, folderText);
        QFETCH(QString, message);

        RunFixture f;
        MainWindow &w = *f.window.window;
        for (int i = 0; i < documents; ++i)
            f.list(u"docs/%1.docx"_s.arg(i));
        // An empty row clears text1; "." points it at TEMP; anything else is a path inside the
        // sandbox that does not exist.
        if (folderText.isEmpty())
            w.text1().clear();
        else
            w.text1().setText(
                folderText == u"."_s ? f.temp : QDir(f.window.sandbox.path()).filePath(folderText));

        f.run.PushButton2_Click();

        QCOMPARE(f.messageTexts(), QStringList { message });
        QCOMPARE(f.window.prompts.messages().constFirst().title, QString());
        QCOMPARE(f.window.prompts.messages().constFirst().buttons, MessageButtons::Ok);
        QVERIFY(!f.run.ConversionRunning());
        QVERIFY(f.tempContents().isEmpty());
        QVERIFY(f.starts().isEmpty());
        QCOMPARE(w.context().pointer.code(), PointerCode::Default);
        QCOMPARE(w.progressBar1().text(), u"Progress Bar"_s);
    }

    // When PDFs go beside the sources, the folder text is never checked, so a missing folder does
    // not stop the run.
    void missingFolderTextIsIgnoredBesideTheSources()
    {
        RunFixture f;
        MainWindow &w = *f.window.window;
        const QString source = f.list(u"docs/a.docx"_s);
        w.text1().setText(u"no such folder"_s);
        w.option2().setChecked(true);

        f.run.PushButton2_Click();

        QCOMPARE(f.messageTexts(), QStringList { u"Done."_s });
        QVERIFY(QFileInfo::exists(QFileInfo(source).absolutePath() + u"/a.pdf"_s));
    }

    // Four documents, one run: the bar steps by a quarter and each converter finds the engine
    // beside itself.
    void convertsEachDocumentWithTheBarMoving()
    {
        RunFixture f;
        MainWindow &w = *f.window.window;
        const QString out = f.window.sandbox.folder(u"out"_s);
        w.text1().setText(out);
        QStringList sources;
        for (const QString &name : { u"one.docx"_s, u"two.final.docx"_s, u"three"_s, u"four.docx"_s })
            sources.append(f.list(u"docs/"_s + name, "needs-engine " + engineFileName().toLocal8Bit()));
        // An earlier PDF at an output path makes way for the new one. It dates from an hour ago,
        // as an earlier run's would: written within one tick of the file system's clock, the new
        // one could not be told from it.
        f.window.sandbox.writeFile(u"out/one.pdf"_s, "old");
        QFile earlier(out + u"/one.pdf"_s);
        QVERIFY(earlier.open(QIODevice::ReadWrite)
            && earlier.setFileTime(
                QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
        earlier.close();

        QList<int> values;
        QList<bool> busy;
        connect(&w.progressBar1(), &QProgressBar::valueChanged, this, [&](int value) {
            values.append(value);
            busy.append(w.context().pointer.isBusy());
        });
        f.run.PushButton2_Click();

        // 100/4 gives steps of 25; the final 0 is the reset after the last document.
        QCOMPARE(values, (QList<int> { 25, 50, 75, 100, 0 }));
        // The pointer stays busy through every document and is back to default by the time the bar
        // resets.
        QCOMPARE(busy, (QList<bool> { true, true, true, true, false }));
        QCOMPARE(f.messageTexts(), QStringList { u"Done."_s });
        QCOMPARE(w.progressBar1().text(), u"Progress Bar"_s);
        QCOMPARE(w.context().pointer.code(), PointerCode::Default);
        QVERIFY(!f.run.ConversionRunning());

        const QStringList outputs { out + u"/one.pdf"_s, out + u"/two.final.pdf"_s, out + u"/three.pdf"_s,
            out + u"/four.pdf"_s };
        // Every document ran the converter from one fresh folder of the run inside TEMP.
        const QString runFolder = f.runFolder();
        // The run folder is a direct child of TEMP, and tempContents being empty afterwards shows
        // it was removed.
        QCOMPARE(QFileInfo(runFolder).absolutePath(), QFileInfo(f.temp).absoluteFilePath());
        QList<QStringList> expected;
        for (int i = 0; i < 4; ++i) {
            // Every start uses the same converter copy in the run folder, the listed source and
            // its output path.
            expected.append({ converterIn(runFolder), sources[i], outputs[i] });
            QVERIFY2(test::contentOf(outputs[i]).startsWith("%PDF"), qPrintable(outputs[i]));
        }
        QCOMPARE(f.starts(), expected);
        QVERIFY(f.tempContents().isEmpty());
    }

    void aFailingDocumentIsNamedWhileTheOthersConvert()
    {
        RunFixture f;
        MainWindow &w = *f.window.window;
        // PDFs go beside their sources, so a listed PDF would be its own output.
        w.option2().setChecked(true);
        const QString good = f.list(u"docs/good.docx"_s);
        // The fake converter's standard error line becomes the reason shown for this document.
        const QString corrupt
            = f.list(u"docs/corrupt.docx"_s, "say Source document cannot be loaded\nexit 1\n");
        const QString crashing = f.list(u"docs/crash.docx"_s, "crash\n");
        const QString silent = f.list(u"docs/silent.docx"_s, "exit 0\n");
        // A listed PDF's output path is itself, so it is refused before any converter starts;
        // hence five starts for six documents.
        const QString listedPdf = f.list(u"docs/listed.pdf"_s, "%PDF-1.4 a source of its own");
        const QString last = f.list(u"docs/last.docx"_s);
        // The corrupt document's old PDF stays: no new one replaced it.
        const QString stale = f.window.sandbox.writeFile(u"docs/corrupt.pdf"_s, "%PDF-1.4 stale\n%%EOF\n");

        f.run.PushButton2_Click();

        // Failures appear in list order, each with its own reason, while good.docx and last.docx
        // still convert.
        QCOMPARE(f.messageTexts(),
            QStringList { u"Done.\n\n4 of 6 documents got no PDF:\n"_s + FileNameOf(corrupt)
                + u": Source document cannot be loaded\n"_s + FileNameOf(crashing)
                + u": the converter stopped abnormally\n"_s + FileNameOf(silent)
                + u": the converter wrote no PDF\n"_s + FileNameOf(listedPdf)
                + u": its PDF would replace a listed document"_s });
        const QString docs = QFileInfo(good).absolutePath();
        QVERIFY(QFileInfo::exists(docs + u"/good.pdf"_s));
        QVERIFY(QFileInfo::exists(docs + u"/last.pdf"_s));
        QCOMPARE(test::contentOf(stale), QByteArray("%PDF-1.4 stale\n%%EOF\n"));
        QCOMPARE(test::contentOf(listedPdf), QByteArray("%PDF-1.4 a source of its own"));
        // The instructions in the source are left as they were: the converter only reads the
        // source.
        QCOMPARE(test::contentOf(corrupt), QByteArray("say Source document cannot be loaded\nexit 1\n"));
        QCOMPARE(f.starts().size(), 5);
    }

    // The report's PDF would replace the listed out/report.pdf, and that listed PDF would replace
    // itself, so both are refused and nothing starts.
    void aListedPdfInTheOutputFolderIsNotOverwritten()
    {
        RunFixture f;
        MainWindow &w = *f.window.window;
        const QString out = f.window.sandbox.folder(u"out"_s);
        w.text1().setText(out);
        const QString report = f.list(u"docs/report.docx"_s);
        const QString listedPdf = f.list(u"out/report.pdf"_s, "%PDF-1.4 keep me");

        f.run.PushButton2_Click();

        QCOMPARE(test::contentOf(listedPdf), QByteArray("%PDF-1.4 keep me"));
        QCOMPARE(f.messageTexts(),
            QStringList { u"Done.\n\n2 of 2 documents got no PDF:\n"_s + FileNameOf(report)
                + u": its PDF would replace a listed document\n"_s + FileNameOf(listedPdf)
                + u": its PDF would replace a listed document"_s });
        QVERIFY(f.starts().isEmpty());
    }

    // A converter already sitting in TEMP under the run's file name must never be run.
    void aConverterPlantedInTempIsNeverRun_data()
    {
        QTest::addColumn<QByteArray>("planted");
        QTest::addColumn<bool>("foreign");
        QTest::newRow("a script") << QByteArray("#!/bin/sh\necho planted > \"$0.ran\"\n") << false;
        // The right bytes, but anybody's to change: owned by another user, writable by all.
        QTest::newRow("the right bytes, another user's")
            << test::contentOf(test::fakeConverterPath()) << true;
    }

    void aConverterPlantedInTempIsNeverRun()
    {
        QFETCH(QByteArray, planted);
        QFETCH(bool, foreign);
        RunFixture f;
        f.window.window->option2().setChecked(true);
        // Planted directly in TEMP, under the name the run gives its converter.
        const QString converter = converterIn(f.temp);
        {
            QFile file(converter);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(planted);
        }
        // Readable, writable and executable by everyone, so anybody could have changed it.
        QFile::setPermissions(converter,
            QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::WriteOther
                | QFile::ExeOther);
        if (foreign)
            QVERIFY2(test::changeOwner(converter, 65534),
                "cannot give the file to another user (nobody): that needs root, as the tests have in CI");
        f.list(u"docs/a.docx"_s);

        f.run.PushButton2_Click();

        QCOMPARE(f.messageTexts(), QStringList { u"Done."_s });
        QCOMPARE(f.starts().size(), 1);
        // The one start used a converter in the run's own folder, not the planted one, and the
        // planted file is untouched.
        QVERIFY(f.starts()[0][0] != converter);
        QVERIFY(!QFileInfo::exists(converter + u".ran"_s));
        QCOMPARE(test::contentOf(converter), planted);
        // Only what was there before the run is left.
        QCOMPARE(f.tempContents(), QStringList { kConverterFileName });
    }

    // TEMP is removed after the fixture is built, so this run must fall back to QDir::tempPath().
    void withoutTempThePayloadsGoToTheSystemTemporaryFolder()
    {
        RunFixture f;
        qunsetenv("TEMP");
        f.window.window->option2().setChecked(true);
        f.list(u"docs/a.docx"_s);

        f.run.PushButton2_Click();

        QCOMPARE(f.messageTexts(), QStringList { u"Done."_s });
        QCOMPARE(QFileInfo(f.runFolder()).absolutePath(), QFileInfo(QDir::tempPath()).absoluteFilePath());
        // The run folder is gone once the run ends.
        QVERIFY(!QFileInfo::exists(f.runFolder()));
    }

    void aFolderNotTheUsersOwnKeepsEveryConverterFromRunning()
    {
        // The platform double refuses to make private folders, so no converter can be put in
        // place.
        test::PlatformDouble platform;
        platform.refusePrivateFolders();
        RunFixture f(&platform);
        f.window.window->option2().setChecked(true);
        const QString source = f.list(u"docs/a.docx"_s);

        f.run.PushButton2_Click();

        QVERIFY(f.starts().isEmpty());
        const auto &messages = f.window.prompts.messages();
        // Two application error messages come before the closing one, which names the document and
        // the reason.
        QCOMPARE(messages.size(), 3);
        QCOMPARE(messages[0].title, u"Application Error"_s);
        QVERIFY(messages[0].text.contains(u"PushButton2_Click at line 114"_s));
        QVERIFY(messages[1].text.contains(u"PushButton2_Click at line 118"_s));
        QCOMPARE(messages[2].text,
            u"Done.\n\n1 of 1 document got no PDF:\n"_s + FileNameOf(source)
                + u": the converter could not be put in place"_s);
        // The failed setup leaves nothing behind in TEMP.
        QVERIFY(f.tempContents().isEmpty());
    }

    // Success is the converter's status 0 and a whole PDF written for this document; a
    // PDF from before stays when no new one replaces it.
    void successNeedsANewWholePdf_data()
    {
        QTest::addColumn<QByteArray>("instructions");
        QTest::addColumn<bool>("oldPdf");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QByteArray>("pdfAfter");
        // The old PDF is backdated three days so a newly written file can be told from it.
        const QByteArray old = "%PDF-1.4 old\n%%EOF\n";
        QTest::newRow("status 0, nothing written, old PDF there")
            << QByteArray("exit 0\n") << true << u"the converter wrote no PDF"_s << old;
        QTest::newRow("status 1, old PDF there")
            << QByteArray("say disk full\nexit 1\n") << true << u"disk full"_s << old;
        // "write" replaces the file with just these bytes; a PDF that is cut short stays on disk
        // but still counts as a failure.
        QTest::newRow("a PDF cut short")
            << QByteArray("write %PDF-1.4 cut") << true << u"the converter wrote an incomplete PDF"_s
            << QByteArray("%PDF-1.4 cut");
        // Bytes that do not start like a PDF count as incomplete even though they end with the end
        // marker.
        QTest::newRow("not a PDF") << QByteArray("write hello %%EOF") << false
                                   << u"the converter wrote an incomplete PDF"_s << QByteArray("hello %%EOF");
        // No instructions: the fake converter writes its small whole PDF over the old one.
        QTest::newRow("a new whole PDF replaces the old one")
            << QByteArray() << true << QString() << QByteArray("%PDF-1.4\n% fake\n%%EOF\n");
    }

    void successNeedsANewWholePdf()
    {
        QFETCH(QByteArray, instructions);
        QFETCH(bool, oldPdf);
        QFETCH(QString, reason);
        QFETCH(QByteArray, pdfAfter);
        RunFixture f;
        f.window.window->option2().setChecked(true);
        const QString source = f.list(u"docs/a.docx"_s, instructions);
        const QString pdf = QFileInfo(source).absolutePath() + u"/a.pdf"_s;
        if (oldPdf) {
            f.window.sandbox.writeFile(u"docs/a.pdf"_s, "%PDF-1.4 old\n%%EOF\n");
            setModified(pdf, QDateTime::currentDateTime().addDays(-3));
        }

        f.run.PushButton2_Click();

        const QString expected
            = reason.isEmpty() ? u"Done."_s : u"Done.\n\n1 of 1 document got no PDF:\na.docx: "_s + reason;
        QCOMPARE(f.messageTexts(), QStringList { expected });
        QCOMPARE(test::contentOf(pdf), pdfAfter);
    }

    // The list is edited while the first converter runs; the removed row is skipped and named by
    // its row number.
    void aRowRemovedDuringTheRunIsSkippedAndNamed()
    {
        RunFixture f;
        MainWindow &w = *f.window.window;
        w.option2().setChecked(true);
        const QString first = f.list(u"docs/a.docx"_s, f.untilTheActionIsDone());
        f.list(u"docs/b.docx"_s);
        // removeAt(2) takes out b.docx, the second row, which the message then names as "row 2".
        f.duringFirstConversion([&] { w.listView1().removeAt(2); });

        f.run.PushButton2_Click();

        QCOMPARE(f.messageTexts(),
            QStringList {
                u"Done.\n\n1 of 2 documents got no PDF:\nrow 2: it was removed from the list during the run"_s });
        QCOMPARE(f.starts().size(), 1);
        const QString docs = QFileInfo(first).absolutePath();
        QVERIFY(QFileInfo::exists(docs + u"/a.pdf"_s));
        // Never read as an empty path: nothing named ".pdf" anywhere.
        QVERIFY(!QFileInfo::exists(docs + u"/.pdf"_s));
        QVERIFY(!QFileInfo::exists(QDir(f.window.sandbox.path()).filePath(u".pdf"_s)));
    }

#ifndef Q_OS_WIN
    // A name that is not text (bytes outside UTF-8, which a folder scan now keeps) is named
    // readably and never handed to the converter, which could not be given it.
    void aNameThatIsNotTextIsRefused()
    {
        RunFixture f;
        f.window.window->option2().setChecked(true);
        // Builds the path as raw bytes, since the 0xff byte cannot be written through a QString.
        const QByteArray raw = EncodeSystemName(f.window.sandbox.folder(u"docs"_s)) + "/bad\xff.docx";
        QVERIFY(std::ofstream(raw.toStdString()));
        // The list holds the decoded form; the run must refuse it rather than pass the converter a
        // name it cannot use.
        f.window.window->listView1().append(DecodeSystemName(raw));
        f.list(u"docs/good.docx"_s);

        f.run.PushButton2_Click();

        QCOMPARE(f.messageTexts(),
            QStringList {
                u"Done.\n\n1 of 2 documents got no PDF:\nbad\\xff.docx: "_s + UndecodedNameReason() });
        QCOMPARE(f.starts().size(), 1);
    }
#endif

    void neitherOptionConvertsNothing()
    {
        RunFixture f;
        // Both output options are saved off and the window is restarted, so the new window loads
        // them unchecked.
        f.window.sandbox.settings().SaveSetting(SettingKey::Option1, u"False"_s);
        f.window.sandbox.settings().SaveSetting(SettingKey::Option2, u"False"_s);
        const auto window = f.window.restart();
        // f.run still works on the window from before the restart, so a run on the new window's
        // controls is built here.
        BatchRun run(window->context(),
            { window->listView1(), window->progressBar1(), window->outputControls() }, [](int id) {
                return id == PayloadId::Converter ? test::contentOf(test::fakeConverterPath()) : kEngineBytes;
            });
        const QString source = f.window.sandbox.writeFile(u"docs/a.docx"_s);
        window->listView1().append(source);
        window->text1().setText(f.temp);

        run.PushButton2_Click();

        // With neither option chosen, no output path can be formed and no converter starts.
        QCOMPARE(f.messageTexts(),
            QStringList {
                u"Done.\n\n1 of 1 document got no PDF:\na.docx: no output path could be formed"_s });
        QVERIFY(f.starts().isEmpty());
    }

    // A second click during the run is ignored.
    void aSecondClickDuringTheRunIsIgnored()
    {
        RunFixture f;
        f.window.window->option2().setChecked(true);
        f.list(u"docs/a.docx"_s, f.untilTheActionIsDone());
        f.list(u"docs/b.docx"_s);

        bool clickedWhileRunning = false;
        // The click happens while the first converter is running; ConversionRunning must already
        // be true.
        f.duringFirstConversion([&] {
            clickedWhileRunning = f.run.ConversionRunning();
            f.run.PushButton2_Click();
        });
        f.run.PushButton2_Click();

        QVERIFY(clickedWhileRunning);
        // Two starts, one for each document, and a single closing message, so the second click
        // neither started nor ended a run.
        QCOMPARE(f.starts().size(), 2);
        QCOMPARE(f.messageTexts(), QStringList { u"Done."_s });
        QVERIFY(!f.run.ConversionRunning());
    }

    // The option switched mid-run moves b.docx's PDF beside its source, while c.docx goes beside
    // its source too.
    void changesDuringTheRunApplyFromTheNextDocument()
    {
        RunFixture f;
        MainWindow &w = *f.window.window;
        const QString out = f.window.sandbox.folder(u"out"_s);
        w.text1().setText(out);
        f.list(u"docs/a.docx"_s, f.untilTheActionIsDone());
        const QString b = f.list(u"docs/b.docx"_s);
        f.list(u"docs/c.docx"_s);
        QList<int> values;
        connect(
            &w.progressBar1(), &QProgressBar::valueChanged, this, [&](int value) { values.append(value); });
        // option2 switches where later PDFs go, and a document added during the run is not
        // converted.
        f.duringFirstConversion([&] {
            w.option2().setChecked(true);
            f.list(u"docs/added during the run.docx"_s);
        });

        f.run.PushButton2_Click();

        // The loop bound was fixed at the start; the share of each document was not.
        QCOMPARE(values, (QList<int> { 33, 50, 75, 0 }));
        QCOMPARE(f.starts().size(), 3);
        QVERIFY(QFileInfo::exists(out + u"/a.pdf"_s));
        QVERIFY(QFileInfo::exists(QFileInfo(b).absolutePath() + u"/b.pdf"_s));
        QVERIFY(!QFileInfo::exists(out + u"/b.pdf"_s));
    }
};

} // namespace tessaline

// QTEST_MAIN provides a full application object, which the window's widgets need.
QTEST_MAIN(tessaline::TestBatchRun)
#include "test_batch_run.moc"
