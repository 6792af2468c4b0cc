// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/merge_reports.h"
#include "support/sandbox.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QTest>

using namespace Qt::StringLiterals;

namespace tessaline::cli {

namespace {

// The outcome of one child process. status stays -1 when the run timed out or did not end
// normally, so it can never be mistaken for exit code 0.
struct Run {
    int status = -1;
    QString out;
    QString err;
};

// The scheduler's variables of the machine running the tests stay out of every run.
QProcessEnvironment environmentWith(const QStringList &variables)
{
    // The test starts from the real environment and strips every scheduler variable, so that
    // --shard auto sees only what a case sets on purpose.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString &name : environment.keys()) {
        if (name.startsWith(u"SLURM_"_s) || name == u"JOB_COMPLETION_INDEX"_s
            || name.startsWith(u"AWS_BATCH_"_s))
            environment.remove(name);
    }
    // Each entry is split at its first '='. "SLURM_ARRAY_TASK_ID=2" becomes the name
    // SLURM_ARRAY_TASK_ID and the value 2. These entries are inserted after the removal above, so
    // a case's own scheduler variables survive it.
    for (const QString &variable : variables)
        environment.insert(variable.section(u'=', 0, 0), variable.section(u'=', 1));
    return environment;
}

Run run(const QString &program, const QStringList &arguments, const QString &folder,
    const QStringList &variables = {})
{
    QProcess process;
    process.setWorkingDirectory(folder);
    process.setProcessEnvironment(environmentWith(variables));
    // Standard input is the null device, so a child that reads input gets end-of-file at once
    // instead of waiting for the test.
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(program, arguments);
    // The wait is capped at 240 seconds. A run that hangs is killed and returns a default Run,
    // whose status of -1 fails every check that expects an exit code.
    if (!process.waitForFinished(240000)) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    // A crash or a kill also yields -1 rather than whatever exitCode() holds.
    return { process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
        QString::fromUtf8(process.readAllStandardOutput()),
        QString::fromUtf8(process.readAllStandardError()) };
}

Run convert(const QStringList &arguments, const QString &folder, const QStringList &variables = {})
{
    return run(QStringLiteral(CONVERT_PROGRAM), arguments, folder, variables);
}

// ReadReport yields either an error message or the rows. An error is logged and gives an empty
// list, which then fails the size and content comparisons that follow.
QList<DocumentResult> rowsOf(const QString &report)
{
    const auto read = ReadReport(report);
    if (const auto *error = std::get_if<QString>(&read))
        qWarning("%s: %s", qPrintable(report), qPrintable(*error));
    return std::get_if<QList<DocumentResult>>(&read) ? std::get<QList<DocumentResult>>(read)
                                                     : QList<DocumentResult> {};
}

QStringList sourcesOf(const QList<DocumentResult> &rows)
{
    QStringList sources;
    for (const DocumentResult &row : rows)
        sources.append(row.source);
    return sources;
}

} // namespace

class TestCliShardConvert : public QObject {
    Q_OBJECT

private slots:
    // Four shards of 40 documents run at once by GNU parallel into one output folder, with
    // one command line and a report each; merged, they add up to the batch. Then one shard
    // runs again and converts only what it is missing.
    void shardsSideBySideAddUpToTheBatch()
    {
        test::Sandbox sandbox;
        const QString one = QDir(QStringLiteral(TEST_DOCUMENTS)).filePath(u"one.docx"_s);
        QStringList documents;
        for (int i = 0; i < 40; ++i) {
            // i % 4 spreads the documents over four folders. For example, d5 goes to box1 and d8
            // to box0.
            const QString path = sandbox.pathOf(u"in/box%1/deep/d%2.docx"_s.arg(i % 4).arg(i));
            QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
            QVERIFY(QFile::copy(one, path));
            documents.append(path);
        }
        const QString out = sandbox.pathOf(u"out"_s);
        // The {} placeholder is filled by parallel with each shard index. The reports are read
        // back as r-0.csv to r-3.csv, so the program itself puts the shard number in place of
        // {shard}.
        const QStringList shardCommand { QStringLiteral(CONVERT_PROGRAM), u"--shard"_s, u"{}/4"_s,
            u"--jobs"_s, u"1"_s, u"--output-dir"_s, out, u"--report"_s, sandbox.pathOf(u"r-{shard}.csv"_s),
            sandbox.pathOf(u"in"_s) };

        // --quote keeps each argument a single word. ::: 0 1 2 3 makes four jobs, and --jobs 4
        // runs all four at once against the same output folder.
        const Run shards = run(u"parallel"_s,
            QStringList { u"--quote"_s, u"--jobs"_s, u"4"_s } + shardCommand
                + QStringList { u":::"_s, u"0"_s, u"1"_s, u"2"_s, u"3"_s },
            sandbox.path());
        QVERIFY2(shards.status == 0, qPrintable(shards.out + shards.err));
        // Each shard's summary line must count exactly the rows of its own report. If r-1.csv
        // holds 10 rows, the output must contain "of 10 documents (shard 1/4) in".
        for (int k = 0; k < 4; ++k)
            QVERIFY2(shards.out.contains(u"of %1 documents (shard %2/4) in"_s
                                             .arg(rowsOf(sandbox.pathOf(u"r-%1.csv"_s.arg(k))).size())
                                             .arg(k)),
                qPrintable(shards.out));

        const QString merged = sandbox.pathOf(u"all.csv"_s);
        const Run merge = convert(
            { u"--merge-reports"_s, merged, u"--expect"_s, u"4"_s, sandbox.pathOf(u"r-{shard}.csv"_s) },
            sandbox.path());
        QCOMPARE(merge.err, QString());
        QCOMPARE(merge.status, 0);
        QVERIFY2(
            merge.out.contains(u"Merged 4 reports: converted 40, failed 0, skipped 0 of 40 documents."_s),
            qPrintable(merge.out));
        const QList<DocumentResult> rows = rowsOf(merged);
        QCOMPARE(rows.size(), 40);
        QStringList sources = sourcesOf(rows);
        sources.sort();
        documents.sort();
        QCOMPARE(sources, documents);
        for (const DocumentResult &row : rows)
            QVERIFY2(test::isWholePdf(row.pdf) && row.pdf.startsWith(out), qPrintable(row.pdf));
        // Hidden files are listed too, so a dot-named leftover, such as a partly written file,
        // fails the check. Exactly 40 visible PDFs must remain.
        QDirIterator left(out, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        int pdfs = 0;
        while (left.hasNext()) {
            left.next();
            QVERIFY2(left.fileName().endsWith(u".pdf"_s) && !left.fileName().startsWith(u'.'),
                qPrintable(left.filePath()));
            ++pdfs;
        }
        QCOMPARE(pdfs, 40);

        // Shard 2's task again, after two of its PDFs were lost.
        const QList<DocumentResult> shard2 = rowsOf(sandbox.pathOf(u"r-2.csv"_s));
        // At least three rows are needed because rows 0 and 2 are removed.
        QVERIFY(shard2.size() >= 3);
        QVERIFY(QFile::remove(shard2[0].pdf));
        QVERIFY(QFile::remove(shard2[2].pdf));
        // mid(1) drops the program path, which convert supplies itself. The {}/4 placeholder then
        // becomes the literal shard 2/4.
        QStringList again = shardCommand.mid(1);
        again.replace(again.indexOf(u"{}/4"_s), u"2/4"_s);
        const Run rerun = convert(again + QStringList { u"--skip-up-to-date"_s }, sandbox.path());
        QVERIFY2(rerun.status == 0, qPrintable(rerun.out + rerun.err));
        const QList<DocumentResult> rerunRows = rowsOf(sandbox.pathOf(u"r-2.csv"_s));
        // The rerun must list the same sources in the same order. Only indexes 0 and 2, whose PDFs
        // were deleted, are converted again; every other row is skipped but still points at a
        // whole PDF.
        QCOMPARE(sourcesOf(rerunRows), sourcesOf(shard2));
        for (qsizetype i = 0; i < rerunRows.size(); ++i) {
            const bool lost = i == 0 || i == 2;
            QCOMPARE(rerunRows[i].status, lost ? DocumentStatus::Converted : DocumentStatus::Skipped);
            QVERIFY(test::isWholePdf(rerunRows[i].pdf));
        }
    }

    // --shard auto under each scheduler picks the same documents as the K/N it stands for.
    // Paths that are not there are quick to report and are sharded like any other.
    void autoShardFollowsTheScheduler_data()
    {
        QTest::addColumn<QStringList>("variables");
        QTest::addColumn<QString>("automatic");
        QTest::addColumn<QString>("given");
        // Task ID 2 of an array whose minimum is 1 is the second of three tasks, so it must match
        // the zero-based shard 1/3.
        QTest::newRow("slurm --array=1-3") << QStringList { u"SLURM_ARRAY_TASK_ID=2"_s,
            u"SLURM_ARRAY_TASK_MIN=1"_s, u"SLURM_ARRAY_TASK_MAX=3"_s, u"SLURM_ARRAY_TASK_COUNT=3"_s }
                                           << u"auto"_s << u"1/3"_s;
        // These schedulers give only an index, so the count comes from the auto/3 form.
        QTest::newRow("kubernetes indexed job")
            << QStringList { u"JOB_COMPLETION_INDEX=0"_s } << u"auto/3"_s << u"0/3"_s;
        QTest::newRow("aws batch array")
            << QStringList { u"AWS_BATCH_JOB_ARRAY_INDEX=2"_s } << u"auto/3"_s << u"2/3"_s;
    }

    void autoShardFollowsTheScheduler()
    {
        QFETCH(QStringList, variables);
        QFETCH(QString, automatic);
        QFETCH(QString, given);
        test::Sandbox sandbox;
        QStringList missing;
        // The 24 paths do not exist, so each fails fast and still appears in the report.
        for (int i = 0; i < 24; ++i)
            missing.append(u"gone/n%1.docx"_s.arg(i));
        const auto shardRows = [&](const QString &shard, const QStringList &environment) {
            const QString report = sandbox.pathOf(u"r.json"_s);
            const Run shardRun
                = convert(QStringList { u"--shard"_s, shard, u"--report"_s, report, u"--quiet"_s } + missing,
                    sandbox.path(), environment);
            // Exit status 1 is expected because every document fails. Any other status returns
            // stderr as a one-element list, so the comparison prints why. Both calls write the
            // same r.json, one after the other.
            return shardRun.status == 1 ? sourcesOf(rowsOf(report)) : QStringList { shardRun.err };
        };
        const QStringList picked = shardRows(automatic, variables);
        // A list that is non-empty but shorter than 24 shows the run really took a subset.
        QVERIFY(!picked.isEmpty() && picked.size() < missing.size());
        QCOMPARE(picked, shardRows(given, {}));
    }

    void badShardIsAUsageError_data()
    {
        QTest::addColumn<QString>("shard");
        QTest::addColumn<QStringList>("variables");
        // The rejected cases are an index equal to the count, a negative index, text that is not a
        // number, and a count of zero.
        for (const QString &bad : { u"3/3"_s, u"-1/2"_s, u"a/b"_s, u"1/0"_s })
            QTest::newRow(qPrintable(bad)) << bad << QStringList();
        QTest::newRow("auto without a scheduler") << u"auto"_s << QStringList();
        // An index is present, but auto without "/N" gives no shard count.
        QTest::newRow("auto without the count") << u"auto"_s << QStringList { u"JOB_COMPLETION_INDEX=1"_s };
    }

    void badShardIsAUsageError()
    {
        QFETCH(QString, shard);
        QFETCH(QStringList, variables);
        test::Sandbox sandbox;
        const Run bad = convert({ u"--shard"_s, shard, u"x.docx"_s }, sandbox.path(), variables);
        // A usage error exits with status 2, writes exactly one line to stderr that names --shard
        // and points to the help, and writes nothing to stdout.
        QCOMPARE(bad.status, 2);
        QCOMPARE(bad.err.count(u'\n'), 1);
        QVERIFY2(bad.err.contains(u"--shard"_s) && bad.err.contains(u"tessaline-convert --help"_s),
            qPrintable(bad.err));
        QCOMPARE(bad.out, QString());
    }
};

} // namespace tessaline::cli

QTEST_GUILESS_MAIN(tessaline::cli::TestCliShardConvert)
#include "test_cli_shard_convert.moc"
