// SPDX-License-Identifier: GPL-3.0-or-later
#include "converter_harness.h"
#include "core/system_names.h"
#include "csv.h"
#include "links.h"
#include "support/sandbox.h"
#include "support/small_disk.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStorageInfo>
#include <QTest>
#include <QThread>

#include <csignal>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace tessaline {

namespace {

struct Finished {
    int status = -1;
    QString out;
    QString err;
};

// Waits for the program to end, and ends it after limit ms: a hang fails its test.
Finished finish(QProcess &program, int limit = 240000)
{
    program.closeWriteChannel();
    if (!program.waitForFinished(limit)) {
        program.kill();
        program.waitForFinished();
    }
    return { program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1,
        QString::fromUtf8(program.readAllStandardOutput()),
        QString::fromUtf8(program.readAllStandardError()) };
}

Finished convert(const QStringList &arguments, const QByteArray &standardInput = {})
{
    QProcess program;
    program.start(QStringLiteral(CONVERT_PROGRAM), arguments);
    program.write(standardInput);
    return finish(program);
}

// A copy of one of the project's test documents at a relative path of the sandbox.
QString document(const test::Sandbox &sandbox, const QString &made, const QString &relative)
{
    const QString path = sandbox.pathOf(relative);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile::copy(QDir(QStringLiteral(TEST_DOCUMENTS)).filePath(made), path);
    return path;
}

// Rows of a CSV report by source, each with the header's names.
QHash<QString, QHash<QString, QString>> csvRowsBySource(const QString &path)
{
    const QList<QStringList> rows = test::parseCsv(QString::fromUtf8(test::contentOf(path)));
    QHash<QString, QHash<QString, QString>> bySource;
    for (qsizetype r = 1; r < rows.size(); ++r) {
        QHash<QString, QString> row;
        for (qsizetype c = 0; c < rows[0].size(); ++c)
            row.insert(rows[0][c], rows[r].value(c));
        bySource.insert(row[u"source"_s], row);
    }
    return bySource;
}

QJsonArray jsonRows(const QString &path)
{
    return QJsonDocument::fromJson(test::contentOf(path)).array();
}

bool isCompletePdf(const QString &path)
{
    const QByteArray bytes = test::contentOf(path);
    return bytes.startsWith("%PDF-") && bytes.right(1024).contains("%%EOF");
}

// Whatever a conversion might leave half done: hidden temporary outputs and PDFs that
// do not end properly.
QStringList unfinishedFiles(const QString &folder)
{
    QStringList found;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (it.fileName().contains(u".tmp"_s) || (path.endsWith(u".pdf"_s) && !isCompletePdf(path)))
            found.append(path);
    }
    return found;
}

// The run folders in the temporary folder the program shares with this test.
QStringList runFolders()
{
    return QDir::temp().entryList({ u"tessaline-run-*"_s }, QDir::Dirs | QDir::Hidden);
}

// The processes whose command line names something below the folder: our converters.
QStringList processesNaming(const QString &folder)
{
    QStringList found;
    for (const QString &pid : QDir(u"/proc"_s).entryList(QDir::Dirs)) {
        QFile commandLine(u"/proc/%1/cmdline"_s.arg(pid));
        if (commandLine.open(QIODevice::ReadOnly)
            && commandLine.readAll().contains(QFile::encodeName(folder)))
            found.append(pid);
    }
    return found;
}

// Starts the program and returns once it has reported its first document, or after two
// minutes without.
QByteArray startAndWaitForFirstDocument(QProcess &program, const QStringList &arguments)
{
    program.start(QStringLiteral(CONVERT_PROGRAM), arguments);
    QByteArray out;
    if (!program.waitForStarted())
        return out;
    const QDeadlineTimer hang(120000);
    while (!out.contains("[1/") && program.state() == QProcess::Running && !hang.hasExpired()) {
        program.waitForReadyRead(1000);
        out += program.readAllStandardOutput();
    }
    return out;
}

} // namespace

class TestCliConvert : public QObject {
    Q_OBJECT

private slots:
    void usageErrorsEndWithAHint_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("nothing") << QStringList {};
        QTest::newRow("unknown option") << QStringList { u"--colour"_s, u"x"_s };
        QTest::newRow("bad jobs") << QStringList { u"--jobs"_s, u"-1"_s, u"x"_s };
        QTest::newRow("report kind") << QStringList { u"--report"_s, u"r.xml"_s, u"x"_s };
        // Found out before the batch, not after it.
        QTest::newRow("report's folder missing")
            << QStringList { u"--report"_s, u"/nonexistent-tessaline-folder/r.csv"_s, u"x"_s };
        QTest::newRow("empty path") << QStringList { u"-j"_s, u"1"_s, QString() };
    }

    void usageErrorsEndWithAHint()
    {
        QFETCH(QStringList, arguments);
        const Finished run = convert(arguments);
        QCOMPARE(run.status, 2);
        QCOMPARE(run.err.count(u'\n'), 1);
        QVERIFY2(run.err.contains(u"tessaline-convert --help"_s), qPrintable(run.err));
        QCOMPARE(run.out, QString());
    }

    // A report never lands on a document of the batch or on a PDF it makes, by its name,
    // through a link or as a hard link of it; that is refused before any document is
    // converted, also where the document is another shard's.
    void reportNeverReplacesADocument_data()
    {
        QTest::addColumn<QString>("report");
        QTest::addColumn<QStringList>("more");
        QTest::addColumn<QString>("replaced");
        QTest::newRow("a link to a document") << u"link:in/a.docx"_s << QStringList() << u"the document"_s;
        QTest::newRow("a link to a link to a document")
            << u"link:to-a.csv"_s << QStringList() << u"the document"_s;
        QTest::newRow("a hard link of a document")
            << u"hard:in/a.docx"_s << QStringList() << u"the document"_s;
        QTest::newRow("a link to a PDF to come") << u"link:out/in/b.pdf"_s << QStringList() << u"the PDF"_s;
        // One of the two is another shard's document.
        for (const QString &shard : { u"0/2"_s, u"1/2"_s })
            QTest::newRow(qPrintable(u"a link to a document, shard "_s + shard))
                << u"link:in/b.docx"_s << QStringList { u"--shard="_s + shard } << u"the document"_s;
    }

    void reportNeverReplacesADocument()
    {
        QFETCH(QString, report);
        QFETCH(QStringList, more);
        QFETCH(QString, replaced);
        test::Sandbox sandbox;
        const QString a = document(sandbox, u"one.docx"_s, u"in/a.docx"_s);
        const QString b = document(sandbox, u"two.docx"_s, u"in/b.docx"_s);
        QVERIFY(QFile::link(a, sandbox.pathOf(u"to-a.csv"_s)));
        // Where the PDFs would go, so that the report could be written there.
        const QString pdfs = sandbox.folder(u"out/in"_s);
        const QString path = sandbox.pathOf(u"r.csv"_s);
        QVERIFY(test::linkAsNamed(sandbox, report, path));
        const QByteArray before = test::contentOf(a) + test::contentOf(b);

        const Finished run
            = convert(QStringList { u"-q"_s, u"-o"_s, sandbox.pathOf(u"out"_s), u"--report"_s, path } + more
                + QStringList { sandbox.pathOf(u"in"_s) });

        QCOMPARE(run.status, 2);
        QVERIFY2(run.err.contains(u"would replace "_s + replaced), qPrintable(run.err));
        QCOMPARE(test::contentOf(a) + test::contentOf(b), before);
        QCOMPARE(QDir(pdfs).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    }

    // A name that leads to a named pipe (or to a device: /dev/null, as root) is no report's place:
    // the report's rename would leave a plain file where the pipe was. Neither a report nor a
    // merged report is written there, and the pipe stays a pipe.
    void reportNeverReplacesAPipe()
    {
        test::Sandbox sandbox;
        const QString pipe = sandbox.pathOf(u"pipe"_s);
        QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
        const QString path = sandbox.pathOf(u"r.csv"_s);
        QVERIFY(QFile::link(pipe, path));
        const QString a = document(sandbox, u"one.docx"_s, u"in/a.docx"_s);
        const QString input = sandbox.writeFile(u"run-0.csv"_s, "source,pdf,status,seconds,pages,reason\n");
        const auto stillAPipe = [&pipe] {
            struct stat info = {};
            return ::lstat(QFile::encodeName(pipe).constData(), &info) == 0 && S_ISFIFO(info.st_mode);
        };

        const Finished run = convert({ u"-q"_s, u"-o"_s, sandbox.pathOf(u"out"_s), u"--report"_s, path, a });
        QCOMPARE(run.status, 2);
        QVERIFY2(run.err.contains(u"not a regular file"_s), qPrintable(run.err));
        QVERIFY(!QFileInfo::exists(sandbox.pathOf(u"out/a.pdf"_s)));
        QVERIFY(stillAPipe());

        const Finished merge = convert({ u"-q"_s, u"--merge-reports"_s, path, input });
        QCOMPARE(merge.status, 1);
        QVERIFY2(merge.err.contains(u"not a regular file"_s), qPrintable(merge.err));
        QVERIFY(stillAPipe());
    }

    // On a full disk a report, or a merged report, is not written, and one written before
    // stays whole; the program says why and exits 1 where it would have exited 0.
    void aFullDiskLeavesTheReportAsItWas_data()
    {
        QTest::addColumn<QString>("report");
        QTest::addColumn<bool>("merge");
        QTest::newRow("CSV report") << u"r.csv"_s << false;
        QTest::newRow("JSON report") << u"r.json"_s << false;
        QTest::newRow("merged CSV report") << u"all.csv"_s << true;
        QTest::newRow("merged JSON report") << u"all.json"_s << true;
    }

    void aFullDiskLeavesTheReportAsItWas()
    {
        QFETCH(QString, report);
        QFETCH(bool, merge);
        test::Sandbox sandbox;
        const QString full = sandbox.folder(u"full"_s);
        const test::SmallDisk disk(full, "64k");
        QVERIFY2(disk.problem().isEmpty(), qPrintable(disk.problem()));
        const QString path = QDir(full).filePath(report);
        const QByteArray earlier = "an earlier report, to be kept\n";
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly) && old.write(earlier) == earlier.size());
        old.close();
        QFile filler(QDir(full).filePath(u"filler"_s));
        QVERIFY(filler.open(QIODevice::WriteOnly));
        while (filler.write(QByteArray(4096, 'x')) > 0 && filler.flush()) { }
        filler.close();
        QCOMPARE(QStorageInfo(full).bytesAvailable(), 0);

        // A document left out as up to date: the run would succeed but for its report.
        const QString source = document(sandbox, u"one.docx"_s, u"in/a.docx"_s);
        QFile pdf(sandbox.writeFile(u"in/a.pdf"_s, "%PDF-1.4\n%%EOF\n"));
        QVERIFY(pdf.open(QIODevice::ReadWrite)
            && pdf.setFileTime(
                QFileInfo(source).lastModified().addSecs(60), QFileDevice::FileModificationTime));
        pdf.close();
        const QString shardReport = sandbox.pathOf(u"shard.csv"_s);
        const QStringList arguments = merge
            ? QStringList { u"-q"_s, u"--merge-reports"_s, path, shardReport }
            : QStringList { u"-q"_s, u"--skip-up-to-date"_s, u"--report"_s, path, source };
        if (merge)
            QCOMPARE(
                convert({ u"-q"_s, u"--skip-up-to-date"_s, u"--report"_s, shardReport, source }).status, 0);

        const Finished run = convert(arguments);

        QCOMPARE(run.status, 1);
        QVERIFY2(run.err.contains(u"No space left on device"_s), qPrintable(run.err));
        QCOMPARE(test::contentOf(path), earlier);
        QStringList left { report, u"filler"_s };
        left.sort();
        QCOMPARE(
            QDir(full).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name), left);
    }

    // A temporary folder mounted noexec, as on hardened machines: the converter runs from the
    // user's cache folder instead, the program says so once, and the run folder goes at the end.
    void aTemporaryFolderMountedNoexecIsStoodInFor()
    {
        test::Sandbox sandbox;
        const QString temp = sandbox.folder(u"noexec"_s);
        const test::SmallDisk disk(temp, "64m", test::SmallDisk::Programs::Refused);
        QVERIFY2(disk.problem().isEmpty(), qPrintable(disk.problem()));
        const QString source = document(sandbox, u"one.docx"_s, u"in/one.docx"_s);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(u"TEMP"_s);
        environment.insert(u"TMPDIR"_s, temp);
        QProcess program;
        program.setProcessEnvironment(environment);
        program.start(QStringLiteral(CONVERT_PROGRAM), { u"-q"_s, source });

        const Finished run = finish(program);

        const QString cache
            = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + u"/tessaline"_s;
        QCOMPARE(run.status, 0);
        QCOMPARE(run.err,
            u"tessaline-convert: the temporary folder \"%1\" does not let programs run (it is mounted "
            "noexec); the converter runs from a private folder in \"%2\" instead\n"_s.arg(temp, cache));
        QVERIFY(isCompletePdf(sandbox.pathOf(u"in/one.pdf"_s)));
        QCOMPARE(QDir(cache).entryList({ u"run-*"_s }, QDir::AllEntries | QDir::Hidden), QStringList());
        QCOMPARE(
            QDir(temp).entryList({ u"tessaline-run-*"_s }, QDir::AllEntries | QDir::Hidden), QStringList());
    }

    // Mirrored folders, two sources that still collide, a damaged document among good
    // ones, one whose name is not text, the CSV report and the progress lines of a run
    // whose output is not a terminal.
    void convertsFoldersIntoAnOutputFolder()
    {
        test::Sandbox sandbox;
        const QString a = sandbox.folder(u"in/a"_s);
        const QString b = sandbox.folder(u"in/b"_s);
        document(sandbox, u"one.docx"_s, u"in/a/one.docx"_s);
        document(sandbox, u"two.docx"_s, u"in/a/deep/er/two.docx"_s);
        document(sandbox, u"one.docx"_s, u"in/b/one.docx"_s);
        const QString damaged = document(sandbox, u"corrupt.docx"_s, u"in/b/deep/damaged.docx"_s);
        QVERIFY(std::ofstream(QFile::encodeName(b).toStdString() + "/bad\xff.docx"));
        const QString first = document(sandbox, u"three.docx"_s, u"p/three.docx"_s);
        const QString second = document(sandbox, u"three.docx"_s, u"q/three.docx"_s);
        const QString out = sandbox.pathOf(u"out"_s);
        const QString report = sandbox.pathOf(u"report.csv"_s);
        const QByteArray sourceBytes = test::contentOf(first);

        const Finished run = convert(
            { a, b, first, second, u"--output-dir"_s, out, u"--jobs"_s, u"2"_s, u"--report"_s, report });

        QCOMPARE(run.status, 1);
        for (const QString &pdf : { u"a/one.pdf"_s, u"a/deep/er/two.pdf"_s, u"b/one.pdf"_s })
            QVERIFY2(isCompletePdf(QDir(out).filePath(pdf)), qPrintable(pdf + u'\n' + run.out));
        QVERIFY(!QFileInfo::exists(QDir(out).filePath(u"three.pdf"_s)));
        // No folder stays for a PDF that never came.
        QVERIFY(!QFileInfo::exists(QDir(out).filePath(u"b/deep"_s)));
        QCOMPARE(test::contentOf(first), sourceBytes);
        QCOMPARE(unfinishedFiles(sandbox.path()), QStringList());

        const auto rows = csvRowsBySource(report);
        QCOMPARE(rows.size(), 7);
        QCOMPARE(rows[QDir(a).filePath(u"one.docx"_s)][u"status"_s], u"converted"_s);
        QCOMPARE(rows[QDir(a).filePath(u"one.docx"_s)][u"pdf"_s], QDir(out).filePath(u"a/one.pdf"_s));
        QVERIFY(rows[QDir(a).filePath(u"one.docx"_s)][u"pages"_s].toInt() >= 1);
        QVERIFY(rows[QDir(a).filePath(u"one.docx"_s)][u"seconds"_s].toDouble() > 0);
        QCOMPARE(rows[damaged][u"status"_s], u"failed"_s);
        // The reason alone: the row names the document already.
        const QString reason = rows[damaged][u"reason"_s];
        QVERIFY2(!reason.isEmpty() && !reason.contains(u"damaged.docx"_s) && !reason.contains(u"Quenlet"_s),
            qPrintable(reason));
        const QString unreadable = QDir(b).filePath(u"bad\\xff.docx"_s);
        QCOMPARE(rows[unreadable][u"status"_s], u"failed"_s);
        QVERIFY(rows[unreadable][u"reason"_s].contains(u"not UTF-8"_s));
        for (const QString &collided : { first, second }) {
            QCOMPARE(rows[collided][u"status"_s], u"failed"_s);
            QVERIFY(rows[collided][u"reason"_s].contains(u"also that of 1 other"_s));
        }

        // One line per document, then the summary with each failure's reason.
        QCOMPARE(
            run.out.count(QRegularExpression(u"^\\[\\d/7\\] "_s, QRegularExpression::MultilineOption)), 7);
        QVERIFY(run.out.contains(u"Converted 3, failed 4, skipped 0 of 7 documents"_s));
        QVERIFY(run.out.contains(u"  "_s + damaged + u": "_s + reason + u'\n'));
        QVERIFY(run.out.contains(u"  "_s + unreadable + u": "_s));
        QVERIFY(!run.out.contains(u'\r'));
    }

    // Paths from standard input, PDFs beside their sources, the JSON report, and a second
    // and third run that leave out what is up to date until a source changes.
    void convertsPathsFromStandardInputOnlyWhenOutOfDate()
    {
        test::Sandbox sandbox;
        const QString one = document(sandbox, u"one.docx"_s, u"docs/with space/one.docx"_s);
        const QString two = document(sandbox, u"two.docx"_s, u"docs/two.docx"_s);
        const QString onePdf = sandbox.pathOf(u"docs/with space/one.pdf"_s);
        const QString twoPdf = sandbox.pathOf(u"docs/two.pdf"_s);
        const QString report = sandbox.pathOf(u"report.json"_s);
        const QByteArray paths = (one + u"\n\n"_s + two + u"\r\n"_s).toUtf8();
        const QStringList arguments { u"--skip-up-to-date"_s, u"--report"_s, report, u"-q"_s, u"-"_s };

        const auto statuses = [&] {
            QStringList seen;
            for (const QJsonValue &row : jsonRows(report))
                seen.append(
                    QFileInfo(row[u"source"_s].toString()).fileName() + u'=' + row[u"status"_s].toString());
            return seen;
        };

        Finished run = convert(arguments, paths);
        QCOMPARE(run.status, 0);
        QCOMPARE(run.out, QString());
        QCOMPARE(statuses(), (QStringList { u"one.docx=converted"_s, u"two.docx=converted"_s }));
        QVERIFY(isCompletePdf(onePdf));
        QCOMPARE(jsonRows(report)[0][u"pdf"_s].toString(), onePdf);
        QVERIFY(jsonRows(report)[0][u"pages"_s].toInt() >= 1);

        run = convert(arguments, paths);
        QCOMPARE(run.status, 0);
        QCOMPARE(statuses(), (QStringList { u"one.docx=skipped"_s, u"two.docx=skipped"_s }));

        const QDateTime later = QFileInfo(twoPdf).lastModified().addSecs(5);
        QFile touched(two);
        QVERIFY(touched.open(QIODevice::ReadWrite));
        QVERIFY(touched.setFileTime(later, QFileDevice::FileModificationTime));
        touched.close();
        run = convert(arguments, paths);
        QCOMPARE(run.status, 0);
        QCOMPARE(statuses(), (QStringList { u"one.docx=skipped"_s, u"two.docx=converted"_s }));
        QVERIFY(QFileInfo(twoPdf).lastModified() > QFileInfo(onePdf).lastModified());
    }

    // Word's own page count beside ours, where it is Word's and still describes the document,
    // why not where it is not, and the PDFs that differ from it at the end; and a table of
    // contents filled in where the document asks for it, through the workers, unless told never.
    void reportsWordsPageCountAndUpdatesAskedTables()
    {
        test::Sandbox sandbox;
        const QString docs = sandbox.folder(u"docs"_s);
        const auto make = [&](const QString &name, const QStringList &options) {
            QProcess tool;
            tool.start(u"python3"_s,
                QStringList { QStringLiteral(TOOLS_DIR "/make_word_fields.py"), options.first(),
                    QDir(docs).filePath(name) }
                    + options.mid(1));
            return tool.waitForFinished(60000) && tool.exitCode() == 0;
        };
        // Three headings on pages of their own after the first: four pages.
        QVERIFY(make(u"toc.docx"_s, { u"dirty"_s, u"--stamp"_s, u"word"_s }));
        QVERIFY(make(u"longer.docx"_s, { u"none"_s, u"--stamp"_s, u"word"_s, u"--pages"_s, u"9"_s }));
        QVERIFY(make(u"rewritten.docx"_s, { u"none"_s }));
        QVERIFY(make(u"libre.docx"_s,
            { u"none"_s, u"--stamp"_s, u"word"_s, u"--application"_s, u"LibreOffice/7.4.7.2"_s }));
        QVERIFY(make(u"dense.docx"_s,
            { u"none"_s, u"--stamp"_s, u"word"_s, u"--pages"_s, u"1"_s, u"--words"_s, u"42922"_s }));
        const QString out = sandbox.pathOf(u"out"_s);
        const QString report = sandbox.pathOf(u"report.json"_s);

        const Finished run = convert({ docs, u"--output-dir"_s, out, u"--report"_s, report });
        QCOMPARE(run.status, 0);
        QVERIFY2(run.out.contains(u"1 of 2 PDFs with a page count from Word differ from it:\n"_s
                                  "  %1: 4 pages, Word 9\n"_s.arg(QDir(out).filePath(u"docs/longer.pdf"_s))),
            qPrintable(run.out));
        QHash<QString, QString> seen;
        for (const QJsonValue &row : jsonRows(report)) {
            const QJsonValue word = row[u"word_pages"_s];
            seen.insert(QFileInfo(row[u"source"_s].toString()).fileName(),
                u"%1 %2 %3"_s.arg(row[u"pages"_s].toInt())
                    .arg(word.isNull() ? u"-"_s : QString::number(word.toInt()),
                        row[u"word_pages_note"_s].toString()));
        }
        const QHash<QString, QString> expected {
            { u"toc.docx"_s, u"4 4 "_s },
            { u"longer.docx"_s, u"4 9 "_s },
            { u"rewritten.docx"_s, u"4 - rewritten after Word saved it"_s },
            { u"libre.docx"_s, u"4 - not written by Word"_s },
            { u"dense.docx"_s, u"4 - contradicts the document's own statistics"_s },
        };
        QCOMPARE(seen, expected);
        const auto tableOf = [](const QString &pdf) {
            QProcess text;
            text.start(u"pdftotext"_s, { u"-layout"_s, u"-l"_s, u"1"_s, pdf, u"-"_s });
            text.waitForFinished(60000);
            return QString::fromUtf8(text.readAllStandardOutput())
                .replace(QRegularExpression(u"\\.{2,}"_s), u" "_s)
                .simplified();
        };
        QCOMPARE(tableOf(QDir(out).filePath(u"docs/toc.pdf"_s)), u"Contents Alpha 2 Beta 3 Gamma 4"_s);

        const QString csv = sandbox.pathOf(u"never.csv"_s);
        const QString never = sandbox.pathOf(u"never"_s);
        QCOMPARE(convert({ QDir(docs).filePath(u"toc.docx"_s), u"--update-fields"_s, u"never"_s,
                             u"--output-dir"_s, never, u"--report"_s, csv })
                     .status,
            0);
        QCOMPARE(tableOf(QDir(never).filePath(u"toc.pdf"_s)), u"Contents"_s);
        QCOMPARE(csvRowsBySource(csv)[QDir(docs).filePath(u"toc.docx"_s)][u"word_pages"_s], u"4"_s);
    }

    // More jobs than cores: the batch runs on one warm worker per core, never on one worker
    // that every document queues for until its time runs out.
    void moreJobsThanCoresConvertWithinTheTimeLimit()
    {
        test::Sandbox sandbox;
        for (int i = 0; i < 6; ++i)
            document(sandbox, u"one.docx"_s, u"docs/d%1.docx"_s.arg(i));
        const Finished run
            = convert({ sandbox.pathOf(u"docs"_s), u"--jobs"_s, u"100"_s, u"--timeout"_s, u"60"_s, u"-q"_s });
        QVERIFY2(run.status == 0, qPrintable(run.err));
        for (int i = 0; i < 6; ++i)
            QVERIFY(isCompletePdf(sandbox.pathOf(u"docs/d%1.pdf"_s.arg(i))));
        const QStringList workers = QDir(qEnvironmentVariable("XDG_RUNTIME_DIR") + u"/tessaline"_s)
                                        .entryList({ u"w*.status"_s }, QDir::Files);
        QVERIFY2(!workers.isEmpty() && workers.size() <= QThread::idealThreadCount(),
            qPrintable(workers.join(u' ')));
    }

    // Ctrl-C twice during a batch: nothing further starts, the conversion under way is
    // stopped without leaving part of a PDF, and the summary and report still come.
    void interruptStopsTheBatchCleanly()
    {
        test::Sandbox sandbox;
        for (int i = 1; i <= 5; ++i)
            document(sandbox, u"one.docx"_s, u"docs/d%1.docx"_s.arg(i));
        const QString report = sandbox.pathOf(u"report.json"_s);
        QProcess program;
        const QByteArray out = startAndWaitForFirstDocument(
            program, { sandbox.pathOf(u"docs"_s), u"--jobs"_s, u"1"_s, u"--report"_s, report });
        QVERIFY(out.contains("[1/5]"));
        // The second document is under way now. The pid is taken once: a process that has
        // ended reports 0, and kill(0, ...) would signal this test's whole process group.
        const auto pid = static_cast<pid_t>(program.processId());
        QVERIFY(pid > 0);
        ::kill(pid, SIGINT);
        // Once it has taken the first Ctrl-C, a second one stops what is under way.
        QByteArray err;
        program.setReadChannel(QProcess::StandardError);
        while (!err.contains("no further documents start") && program.state() == QProcess::Running) {
            program.waitForReadyRead(1000);
            err += program.readAllStandardError();
        }
        if (program.state() == QProcess::Running)
            ::kill(pid, SIGINT);
        Finished run = finish(program);
        run.out.prepend(QString::fromUtf8(out));
        run.err.prepend(QString::fromUtf8(err));

        QCOMPARE(run.status, 130);
        // With a warm engine a document takes a fraction of a second, so one more may have
        // started before the signal arrived; the last one never does.
        const QRegularExpressionMatch notStarted
            = QRegularExpression(u"Interrupted: (1 document was|[23] documents were) not started\\."_s)
                  .match(run.out);
        QVERIFY2(notStarted.hasMatch(), qPrintable(run.out));
        QVERIFY(run.out.contains(u"Converted "_s));
        QCOMPARE(unfinishedFiles(sandbox.path()), QStringList());
        const QJsonArray rows = jsonRows(report);
        QCOMPARE(rows.size(), 5);
        QCOMPARE(rows[0][u"status"_s].toString(), u"converted"_s);
        QCOMPARE(rows[4][u"status"_s].toString(), u"failed"_s);
        QVERIFY(rows[4][u"reason"_s].toString().contains(u"before its conversion started"_s));
        QVERIFY(!QFileInfo::exists(rows[4][u"pdf"_s].toString()));
    }

    void terminationStopsTheBatchAtOnce_data()
    {
        QTest::addColumn<int>("signal");
        QTest::addColumn<QString>("name");
        QTest::newRow("SIGTERM") << int(SIGTERM) << u"SIGTERM"_s;
        QTest::newRow("SIGHUP") << int(SIGHUP) << u"SIGHUP"_s;
    }

    // A request to end during a batch: the conversion under way is stopped at once, and
    // no converter, no run folder and no unfinished PDF stays; the report has every row.
    void terminationStopsTheBatchAtOnce()
    {
        QFETCH(int, signal);
        QFETCH(QString, name);
        test::Sandbox sandbox;
        for (int i = 1; i <= 5; ++i)
            document(sandbox, u"one.docx"_s, u"docs/d%1.docx"_s.arg(i));
        const QString docs = sandbox.pathOf(u"docs"_s);
        const QString report = sandbox.pathOf(u"report.csv"_s);
        const QStringList runFoldersBefore = runFolders();
        QProcess program;
        const QByteArray out
            = startAndWaitForFirstDocument(program, { docs, u"--jobs"_s, u"1"_s, u"--report"_s, report });
        QVERIFY2(out.contains("[1/5]"), out.constData());
        // Taken once: a process that has ended reports 0, and kill(0, ...) would signal this
        // test's whole process group.
        const auto pid = static_cast<pid_t>(program.processId());
        QVERIFY(pid > 0);
        ::kill(pid, signal);
        const Finished run = finish(program);

        QCOMPARE(run.status, 128 + signal);
        QVERIFY2(run.err.contains(name + u"; stopping the conversions under way"_s), qPrintable(run.err));
        QCOMPARE(processesNaming(docs), QStringList());
        QCOMPARE(runFolders(), runFoldersBefore);
        QCOMPARE(unfinishedFiles(sandbox.path()), QStringList());
        QCOMPARE(QDir(docs).entryList({ u".tessaline-out-*"_s }, QDir::Dirs | QDir::Hidden), QStringList());
        const auto rows = csvRowsBySource(report);
        QCOMPARE(rows.size(), 5);
        // The scan lists a folder in the system's order, so which document came first is open.
        const QRegularExpression interrupted(
            u"interrupted \\(%1\\) before its conversion (started|finished)"_s.arg(name));
        QStringList outcomes;
        for (const auto &row : rows) {
            const QString pdf = row[u"pdf"_s];
            if (row[u"status"_s] == u"converted"_s) {
                QVERIFY(isCompletePdf(pdf));
                outcomes.append(u"converted"_s);
                continue;
            }
            const QRegularExpressionMatch match = interrupted.match(row[u"reason"_s]);
            QVERIFY2(match.hasMatch(), qPrintable(row[u"reason"_s]));
            QVERIFY(!QFileInfo::exists(pdf));
            outcomes.append(match.captured(1));
        }
        QVERIFY2(outcomes.contains(u"converted"_s) && outcomes.contains(u"started"_s),
            qPrintable(outcomes.join(u',')));
    }

    void hostileWordPropertiesEndInTime_data()
    {
        QTest::addColumn<int>("signal"); // 0: none
        QTest::newRow("left to run") << 0;
        QTest::newRow("Ctrl-C") << int(SIGINT);
        QTest::newRow("SIGTERM") << int(SIGTERM);
    }

    // Word's properties made huge, as a large part and as a zip bomb (which is refused), cost
    // a run no more than any document (they once held it for hours), and a run busy with them
    // still ends as a Ctrl-C or SIGTERM asks: with a report row for every document.
    void hostileWordPropertiesEndInTime()
    {
        QFETCH(int, signal);
        test::Sandbox sandbox;
        const QString docs = sandbox.folder(u"docs"_s);
        const auto make = [&docs](const QString &name, const QString &bytes) {
            return harness::makeDocument(u"make_word_fields.py"_s,
                { u"none"_s, QDir(docs).filePath(name), u"--stamp"_s, u"word"_s, u"--padding"_s, bytes });
        };
        QVERIFY(make(u"bomb.docx"_s, u"268435456"_s));
        for (int i = 1; i <= 4; ++i)
            QVERIFY(make(u"huge-%1.docx"_s.arg(i), u"1048576"_s));
        const QString report = sandbox.pathOf(u"report.csv"_s);
        const QStringList arguments { docs, u"--jobs"_s, u"1"_s, u"--report"_s, report };
        QProcess program;
        QByteArray out;
        if (signal == 0) {
            program.start(QStringLiteral(CONVERT_PROGRAM), arguments);
        } else {
            out = startAndWaitForFirstDocument(program, arguments);
            QVERIFY2(out.contains("[1/5]"), out.constData());
            // Taken once: a process that has ended reports 0, and kill(0, ...) would signal
            // this test's whole process group.
            const auto pid = static_cast<pid_t>(program.processId());
            QVERIFY(pid > 0);
            ::kill(pid, signal);
        }
        // Five small documents take seconds.
        Finished run = finish(program, 120000);
        run.out.prepend(QString::fromUtf8(out));

        QCOMPARE(run.status, signal == 0 ? 1 : 128 + signal);
        const auto rows = csvRowsBySource(report);
        QCOMPARE(rows.size(), 5);
        const auto &bomb = rows[QDir(docs).filePath(u"bomb.docx"_s)];
        QCOMPARE(bomb[u"status"_s], u"failed"_s);
        QCOMPARE(bomb[u"reason"_s], u"damaged document"_s);
        for (const auto &row : rows)
            QCOMPARE(row[u"word_pages"_s], QString());
        if (signal == 0) {
            QVERIFY2(run.out.contains(u"Converted 4, failed 1"_s), qPrintable(run.out));
        } else {
            QVERIFY2(run.err.contains(signal == SIGINT ? u"interrupted;"_s : u"SIGTERM; stopping"_s),
                qPrintable(run.err));
            QVERIFY2(run.out.contains(u"Converted "_s), qPrintable(run.out));
        }
        QCOMPARE(unfinishedFiles(sandbox.path()), QStringList());
    }

    void namesThatAreNotTextKeepARowEach_data()
    {
        QTest::addColumn<QString>("way");
        QTest::newRow("argument") << u"argument"_s;
        QTest::newRow("relative argument") << u"relative"_s;
        QTest::newRow("standard input") << u"input"_s;
        QTest::newRow("folder scan") << u"scan"_s;
    }

    // A name with a byte that is not text, beside a file named as the first is shown (its
    // byte spelt \xff): one row each, however the names arrive. The first is refused with
    // why, the second converts.
    void namesThatAreNotTextKeepARowEach()
    {
        QFETCH(QString, way);
        test::Sandbox sandbox;
        const QString docs = sandbox.folder(u"docs"_s);
        const QString spelt = document(sandbox, u"one.docx"_s, u"docs/a\\xffb.docx"_s);
        const QByteArray bytes = QFile::encodeName(docs)
            + "/a\xff"
              "b.docx";
        QVERIFY(std::ofstream(bytes.toStdString()) << "not yet a document");
        const QString report = sandbox.pathOf(u"report.csv"_s);
        // The name goes to the program as bytes, through the shell: QProcess would pass text.
        const QString bytesName = u"\"$(printf 'a\\377b.docx')\""_s;
        QString given;
        if (way == u"input"_s)
            given = u"- <<END\n$2/$(printf 'a\\377b.docx')\n$3\nEND"_s;
        else if (way == u"scan"_s)
            given = u"\"$2\""_s;
        else if (way == u"relative"_s)
            given = bytesName + u" a\\\\xffb.docx"_s;
        else
            given = u"\"$2/\""_s + bytesName + u" \"$3\""_s;
        QProcess program;
        program.setWorkingDirectory(docs);
        program.start(u"sh"_s,
            { u"-c"_s, u"exec \"$0\" --report \"$1\" "_s + given, QStringLiteral(CONVERT_PROGRAM), report,
                docs, spelt });
        const Finished run = finish(program);

        QCOMPARE(run.status, 1);
        const QList<QStringList> rows = test::parseCsv(QString::fromUtf8(test::contentOf(report)));
        QStringList seen;
        for (qsizetype r = 1; r < rows.size(); ++r)
            seen.append(rows[r].value(0) + u' ' + rows[r].value(2));
        seen.sort();
        QCOMPARE(seen, (QStringList { spelt + u" converted"_s, spelt + u" failed"_s }));
        QVERIFY2(run.out.contains(u"Converted 1, failed 1, skipped 0 of 2 documents"_s), qPrintable(run.out));
        QVERIFY2(run.out.contains(u"  "_s + spelt + u": "_s + UndecodedNameReason()), qPrintable(run.out));
        std::string left;
        std::getline(std::ifstream(bytes.toStdString()), left);
        QCOMPARE(left, "not yet a document");
    }

    // A reader that goes away early (a pipe into head) must not end the batch.
    void aClosedOutputDoesNotEndTheBatch()
    {
        test::Sandbox sandbox;
        document(sandbox, u"one.docx"_s, u"docs/one.docx"_s);
        document(sandbox, u"two.docx"_s, u"docs/two.docx"_s);
        const QString report = sandbox.pathOf(u"report.json"_s);
        QProcess program;
        program.start(QStringLiteral(CONVERT_PROGRAM),
            { sandbox.pathOf(u"docs"_s), u"--jobs"_s, u"1"_s, u"--report"_s, report });
        QVERIFY(program.waitForStarted());
        program.closeReadChannel(QProcess::StandardOutput);

        const Finished run = finish(program);

        QCOMPARE(run.status, 0);
        const QJsonArray rows = jsonRows(report);
        QCOMPARE(rows.size(), 2);
        for (const QJsonValue &row : rows)
            QCOMPARE(row[u"status"_s].toString(), u"converted"_s);
    }
};

} // namespace tessaline

QTEST_GUILESS_MAIN(tessaline::TestCliConvert)
#include "test_cli_convert.moc"
