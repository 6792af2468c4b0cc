#include "csv.h"
#include "support/sandbox.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <csignal>

using namespace Qt::StringLiterals;

namespace tessaline {

namespace {

struct Finished {
    int status = -1;
    QString out;
    QString err;
};

Finished finish(QProcess &program)
{
    program.closeWriteChannel();
    if (!program.waitForFinished(240000)) {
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

    // Mirrored folders, two sources that still collide, a damaged document among good
    // ones, the CSV report and the progress lines of a run whose output is not a terminal.
    void convertsFoldersIntoAnOutputFolder()
    {
        test::Sandbox sandbox;
        const QString a = sandbox.folder(u"in/a"_s);
        const QString b = sandbox.folder(u"in/b"_s);
        document(sandbox, u"one.docx"_s, u"in/a/one.docx"_s);
        document(sandbox, u"two.docx"_s, u"in/a/deep/er/two.docx"_s);
        document(sandbox, u"one.docx"_s, u"in/b/one.docx"_s);
        const QString damaged = document(sandbox, u"corrupt.docx"_s, u"in/b/damaged.docx"_s);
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
        QVERIFY(!QFileInfo::exists(QDir(out).filePath(u"b/damaged.pdf"_s)));
        QCOMPARE(test::contentOf(first), sourceBytes);
        QCOMPARE(unfinishedFiles(sandbox.path()), QStringList());

        const auto rows = csvRowsBySource(report);
        QCOMPARE(rows.size(), 6);
        QCOMPARE(rows[QDir(a).filePath(u"one.docx"_s)][u"status"_s], u"converted"_s);
        QCOMPARE(rows[QDir(a).filePath(u"one.docx"_s)][u"pdf"_s], QDir(out).filePath(u"a/one.pdf"_s));
        QVERIFY(rows[QDir(a).filePath(u"one.docx"_s)][u"pages"_s].toInt() >= 1);
        QVERIFY(rows[QDir(a).filePath(u"one.docx"_s)][u"seconds"_s].toDouble() > 0);
        QCOMPARE(rows[damaged][u"status"_s], u"failed"_s);
        QVERIFY2(
            rows[damaged][u"reason"_s].contains(u"damaged.docx"_s), qPrintable(rows[damaged][u"reason"_s]));
        for (const QString &collided : { first, second }) {
            QCOMPARE(rows[collided][u"status"_s], u"failed"_s);
            QVERIFY(rows[collided][u"reason"_s].contains(u"also that of 1 other"_s));
        }

        // One line per document, then the summary with each failure's reason.
        QCOMPARE(
            run.out.count(QRegularExpression(u"^\\[\\d/6\\] "_s, QRegularExpression::MultilineOption)), 6);
        QVERIFY(run.out.contains(u"Converted 3, failed 3, skipped 0 of 6 documents"_s));
        QVERIFY(run.out.contains(u"  "_s + damaged + u": "_s));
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

    // Ctrl-C twice during a batch: nothing further starts, the conversion under way is
    // stopped without leaving part of a PDF, and the summary and report still come.
    void interruptStopsTheBatchCleanly()
    {
        test::Sandbox sandbox;
        for (int i = 1; i <= 5; ++i)
            document(sandbox, u"one.docx"_s, u"docs/d%1.docx"_s.arg(i));
        const QString report = sandbox.pathOf(u"report.json"_s);
        QProcess program;
        program.start(QStringLiteral(CONVERT_PROGRAM),
            { sandbox.pathOf(u"docs"_s), u"--jobs"_s, u"1"_s, u"--report"_s, report });
        QVERIFY(program.waitForStarted());
        QByteArray out;
        while (!out.contains("[1/5]") && program.state() == QProcess::Running) {
            program.waitForReadyRead(1000);
            out += program.readAllStandardOutput();
        }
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
        QVERIFY(!QFileInfo::exists(sandbox.pathOf(u"docs/d5.pdf"_s)));
    }
};

} // namespace tessaline

QTEST_GUILESS_MAIN(tessaline::TestCliConvert)
#include "test_cli_convert.moc"
