// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/batch.h"
#include "cli/options.h"
#include "cli/output_plan.h"
#include "cli/progress.h"
#include "cli/report.h"
#include "cli/sources.h"
#include "core/platform.h"
#include "core/system_names.h"
#include "csv.h"
#include "support/sandbox.h"
#include "support/scripted_prompts.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <filesystem>
#include <fstream>

using namespace Qt::StringLiterals;

namespace tessaline::cli {

// Each private slot is one Qt Test case, run in declaration order; a slot with a _data twin runs
// once per row that the twin adds, and QFETCH reads that row's columns.
class TestCliLogic : public QObject {
    Q_OBJECT

private slots:
    // The largest documents start first; the results still come in the plan's order.
    void startsTheLargestDocumentsFirst()
    {
        test::Sandbox sandbox;
        // Fills a file with as many 'x' bytes as asked, so its size on disk is the only thing that
        // can order it; only the source is set, since the order needs nothing else.
        const auto sized = [&sandbox](const QString &name, int bytes) {
            PlannedDocument document;
            document.source = sandbox.writeFile(name, QByteArray(bytes, 'x'));
            return document;
        };
        // Never written, so it has no size on disk and shows where a document that cannot be
        // measured goes.
        PlannedDocument missing;
        missing.source = sandbox.pathOf(u"gone.docx"_s);
        const QList<PlannedDocument> plan { sized(u"small.docx"_s, 10), sized(u"large.docx"_s, 3000), missing,
            sized(u"middle.docx"_s, 200), sized(u"also-small.docx"_s, 10) };
        // Indices into the plan, not documents: large (3000 bytes, index 1), then middle (200,
        // index 3), then the two 10-byte files in plan order (0 before 4), and the missing file
        // last (2).
        QCOMPARE(LargestFirst(plan), (QList<qsizetype> { 1, 3, 0, 4, 2 }));
    }

    // Each row gives the arguments and either the expected fields flattened as parsed, or a piece
    // of the usage error's message; one of the two is always empty.
    void parsesOptions_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("parsed");
        QTest::addColumn<QString>("error");
        // parsed: paths|outputDir|jobs|timeout|skip|report|format|quiet|fieldUpdates
        QTest::newRow("defaults") << QStringList { u"a"_s, u"-"_s } << u"a,-||4|-|0||csv|0|asked"_s
                                  << QString();
        // The report format comes from the extension regardless of case: r.JSON gives json. The
        // last argument, d, is the only path.
        QTest::newRow("every option") << QStringList { u"-o"_s, u"out"_s, u"--jobs=2"_s, u"--timeout"_s,
            u"1.5"_s, u"--skip-up-to-date"_s, u"--report"_s, u"r.JSON"_s, u"-q"_s, u"--update-fields"_s,
            u"never"_s, u"d"_s } << u"d|out|2|1.5|1|r.JSON|json|1|never"_s
                                      << QString();
        // After --, an argument that looks like an option is taken as a path.
        QTest::newRow("path after --")
            << QStringList { u"--"_s, u"--jobs"_s } << u"--jobs||4|-|0||csv|0|asked"_s << QString();
        QTest::newRow("no path") << QStringList { u"-j"_s, u"2"_s } << QString() << u"no file or folder"_s;
        QTest::newRow("unknown option") << QStringList { u"--fast"_s, u"a"_s } << QString() << u"fast"_s;
        // Zero jobs is refused, and the message names the option rather than the value.
        QTest::newRow("jobs zero") << QStringList { u"-j"_s, u"0"_s, u"a"_s } << QString() << u"--jobs"_s;
        QTest::newRow("jobs text") << QStringList { u"--jobs"_s, u"many"_s, u"a"_s } << QString()
                                   << u"many"_s;
        // A negative timeout and an infinite one are refused alike; 1.5 in the row above shows
        // that fractions are accepted.
        QTest::newRow("timeout negative")
            << QStringList { u"--timeout=-3"_s, u"a"_s } << QString() << u"--timeout"_s;
        QTest::newRow("timeout not finite")
            << QStringList { u"--timeout=inf"_s, u"a"_s } << QString() << u"--timeout"_s;
        QTest::newRow("report of no known kind")
            << QStringList { u"--report"_s, u"r.txt"_s, u"a"_s } << QString() << u".csv or .json"_s;
        // An option at the very end has no value to take; the error names the option.
        QTest::newRow("missing value")
            << QStringList { u"a"_s, u"--output-dir"_s } << QString() << u"output-dir"_s;
        QTest::newRow("empty output folder")
            << QStringList { u"--output-dir="_s, u"a"_s } << QString() << u"--output-dir"_s;
        QTest::newRow("option twice")
            << QStringList { u"-j"_s, u"1"_s, u"-j"_s, u"2"_s, u"a"_s } << QString() << u"more than once"_s;
        // Standard input can be read only once, so - may appear only once.
        QTest::newRow("stdin twice") << QStringList { u"-"_s, u"-"_s } << QString() << u"standard input"_s;
        QTest::newRow("empty path") << QStringList { u"a"_s, QString() } << QString() << u"empty path"_s;
        QTest::newRow("unknown field updates") << QStringList { u"--update-fields=sometimes"_s, u"a"_s }
                                               << QString() << u"asked, always or never"_s;
    }

    // On an error row only the message is checked. Otherwise every field is joined with | in the
    // order of the data comment, so one comparison covers all of them and a failure shows the
    // whole line.
    void parsesOptions()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, parsed);
        QFETCH(QString, error);
        // The 4 shows up as the jobs value when no --jobs is given, as the defaults row shows.
        const auto result = ParseArguments(arguments, 4);
        if (!error.isEmpty()) {
            QVERIFY(std::holds_alternative<UsageError>(result));
            QVERIFY2(std::get<UsageError>(result).message.contains(error),
                qPrintable(std::get<UsageError>(result).message));
            return;
        }
        QVERIFY(std::holds_alternative<Options>(result));
        const Options &o = std::get<Options>(result);
        // An unset timeout prints as -, and several paths are joined with commas.
        const QString seen = QStringList { o.paths.join(u','), o.outputDir, QString::number(o.jobs),
            o.timeoutSeconds ? QString::number(*o.timeoutSeconds) : u"-"_s, QString::number(o.skipUpToDate),
            o.reportPath, o.reportFormat == ReportFormat::Json ? u"json"_s : u"csv"_s,
            QString::number(o.quiet), FieldUpdatesName(o.fieldUpdates) }
                                 .join(u'|');
        QCOMPARE(seen, parsed);
    }

    // Help and version set the action even when paths are given, and --version counts after a path
    // as well as before one.
    void helpAndVersionWinOverPaths()
    {
        QCOMPARE(std::get<Options>(ParseArguments({ u"--help"_s }, 1)).action, Options::Action::Help);
        QCOMPARE(std::get<Options>(ParseArguments({ u"x"_s, u"--version"_s }, 1)).action,
            Options::Action::Version);
    }

    // Root is the folder argument a source was found under, or empty for a file named directly; an
    // empty output folder puts each PDF beside its source.
    void namesPdfs_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("root");
        QTest::addColumn<QString>("outputDir");
        QTest::addColumn<QString>("pdf");
        // Only the last extension is replaced: report.final.docx becomes report.final.pdf.
        QTest::newRow("beside") << u"/d/in/report.final.docx"_s << QString() << QString()
                                << u"/d/in/report.final.pdf"_s;
        QTest::newRow("file into folder") << u"/d/in/x.docx"_s << QString() << u"/out"_s << u"/out/x.pdf"_s;
        // A folder argument's own name (in) is kept under the output folder, and a trailing slash
        // on /out/ adds no empty path part.
        QTest::newRow("folder argument's own files")
            << u"/d/in/x.docx"_s << u"/d/in"_s << u"/out/"_s << u"/out/in/x.pdf"_s;
        QTest::newRow("subfolder mirrored")
            << u"/d/in/a/b/x.docx"_s << u"/d/in"_s << u"/out"_s << u"/out/in/a/b/x.pdf"_s;
        // A source with no extension gets .pdf added.
        QTest::newRow("no extension") << u"/d/README"_s << QString() << QString() << u"/d/README.pdf"_s;
    }

    void namesPdfs()
    {
        QFETCH(QString, source);
        QFETCH(QString, root);
        QFETCH(QString, outputDir);
        QFETCH(QString, pdf);
        // The source is built by position as path, root and two empty strings; the third slot
        // carries a source's problem, as in the plan below.
        QCOMPARE(PdfPathFor({ source, root, QString(), QString() }, outputDir), pdf);
    }

    // a/x.docx and b/x.docx both map to out/x.pdf, so both must be refused; a/y.docx also comes in
    // through a link and must be planned only once.
    void refusesCollisionsAndSourcesAsOutputs()
    {
        test::Sandbox sandbox;
        const QString a = sandbox.writeFile(u"a/x.docx"_s);
        const QString b = sandbox.writeFile(u"b/x.docx"_s);
        const QString c = sandbox.writeFile(u"a/y.docx"_s);
        const QString pdfSource = sandbox.writeFile(u"a/z.pdf"_s);
        const QString out = sandbox.pathOf(u"out"_s);
        const QString missing = sandbox.pathOf(u"b/y.docx"_s);
        // alias is a link to folder a, so alias/y.docx is the same file as c.
        const QString linked = sandbox.makeLink(sandbox.folder(u"a"_s), u"alias"_s);
        const QList<PlannedDocument> plan = PlanDocuments(
            {
                { a, QString(), QString(), QString() },
                { b, QString(), QString(), QString() },
                { c, QString(), QString(), QString() },
                { QDir(linked).filePath(u"y.docx"_s), QString(), QString(), QString() },
                { missing, QString(), u"there is no such file or folder"_s, QString() },
            },
            out);
        // The same document reached through a link is planned once.
        QCOMPARE(plan.size(), 4);
        // With the link's duplicate dropped, the missing file moves from index 4 to 3.
        QVERIFY(plan[0].refusal.contains(u"also that of 1 other"_s));
        QVERIFY(plan[1].refusal.contains(u"also that of 1 other"_s));
        QCOMPARE(plan[2].refusal, QString());
        QCOMPARE(plan[2].pdf, QDir(out).filePath(u"y.pdf"_s));
        // A source that is not there keeps its own problem and takes no PDF path from another.
        QCOMPARE(plan[3].refusal, u"there is no such file or folder"_s);
        // Beside itself, a PDF given as a source would be its own output.
        QVERIFY(
            PlanDocuments({ { pdfSource, QString(), QString(), QString() } }, QString())[0].refusal.contains(
                u"is a source document"_s));
    }

    // Results are given by position: source, pdf, status, seconds, pages, reason, word pages, then
    // an optional note and shard. The second name holds a comma, quotes and a newline, so the CSV
    // must quote it for parseCsv to give it back unchanged.
    void reportsParseBack()
    {
        const QList<DocumentResult> results {
            { u"/d/plain.docx"_s, u"/d/plain.pdf"_s, DocumentStatus::Converted, 1.234, 3, QString(), 4 },
            { u"/d/odd, \"name\"\nline.docx"_s, u"/d/odd.pdf"_s, DocumentStatus::Failed, 0.5, 0,
                u"not a document, \"damaged\""_s, 0, u"no count"_s },
            { u"/d/old.docx"_s, u"/d/old.pdf"_s, DocumentStatus::Skipped, 0.0, 2, QString(), 0,
                u"rewritten after Word saved it"_s, Shard { 2, 3 } },
        };
        const QList<QStringList> rows = test::parseCsv(QString::fromUtf8(CsvReport(results)));
        // A header row plus one row per result.
        QCOMPARE(rows.size(), 4);
        QCOMPARE(rows[0],
            (QStringList { u"source"_s, u"pdf"_s, u"status"_s, u"seconds"_s, u"pages"_s, u"word_pages"_s,
                u"reason"_s, u"shard"_s }));
        // Seconds are written with two decimals (1.234 gives 1.23, 0.5 gives 0.50).
        QCOMPARE(rows[1],
            (QStringList { u"/d/plain.docx"_s, u"/d/plain.pdf"_s, u"converted"_s, u"1.23"_s, u"3"_s, u"4"_s,
                QString(), QString() }));
        // Zero word pages is written as an empty cell, not as 0.
        QCOMPARE(rows[2],
            (QStringList { results[1].source, u"/d/odd.pdf"_s, u"failed"_s, u"0.50"_s, u"0"_s, QString(),
                results[1].reason, QString() }));
        QCOMPARE(rows[3][2], u"skipped"_s);
        QCOMPARE(rows[3][7], u"2/3"_s);

        const QJsonArray json = QJsonDocument::fromJson(JsonReport(results)).array();
        QCOMPARE(json.size(), 3);
        for (qsizetype i = 0; i < results.size(); ++i) {
            const QJsonObject row = json[i].toObject();
            // QJsonObject::keys returns the keys sorted, so this list is in alphabetical order,
            // not in the report's own order.
            QCOMPARE(row.keys(),
                (QStringList { u"pages"_s, u"pdf"_s, u"reason"_s, u"seconds"_s, u"shard"_s, u"source"_s,
                    u"status"_s, u"word_pages"_s, u"word_pages_note"_s }));
            QCOMPARE(row[u"source"_s].toString(), results[i].source);
            QCOMPARE(row[u"reason"_s].toString(), results[i].reason);
            QCOMPARE(row[u"status"_s].toString(), StatusName(results[i].status));
            QCOMPARE(row[u"pages"_s].toInt(), results[i].pages);
            QCOMPARE(row[u"word_pages_note"_s].toString(), results[i].wordPagesNote);
        }
        QCOMPARE(json[0].toObject()[u"seconds"_s].toDouble(), 1.23);
        QCOMPARE(json[0].toObject()[u"word_pages"_s].toInt(), 4);
        // In JSON, zero word pages becomes null rather than 0.
        QVERIFY(json[2].toObject()[u"word_pages"_s].isNull());
        QCOMPARE(json[2].toObject()[u"shard"_s].toString(), u"2/3"_s);
    }

    // An empty result list still writes the header, ending in CRLF, and replaces the earlier
    // content whole.
    void reportIsWrittenWholeOrNotAtAll()
    {
        test::Sandbox sandbox;
        const QString path = sandbox.writeFile(u"r.csv"_s, "earlier");
        QString error;
        QVERIFY(WriteReport(path, ReportFormat::Csv, {}, &error));
        QCOMPARE(
            test::contentOf(path), QByteArray("source,pdf,status,seconds,pages,word_pages,reason,shard\r\n"));
        // A report in a folder that does not exist fails and fills in the error.
        QVERIFY(!WriteReport(sandbox.pathOf(u"missing/r.json"_s), ReportFormat::Json, {}, &error));
        QVERIFY(!error.isEmpty());

        // Asked before the batch: a place that takes the report is left as it was.
        QVERIFY(CanWriteReport(path, &error));
        // The check leaves no file of its own behind, hidden files included, and does not touch
        // the existing report.
        QCOMPARE(QDir(sandbox.path()).entryList(QDir::Files | QDir::Hidden), QStringList { u"r.csv"_s });
        QCOMPARE(
            test::contentOf(path), QByteArray("source,pdf,status,seconds,pages,word_pages,reason,shard\r\n"));
        // Both a missing parent folder and a folder that already has the report's name are
        // refused.
        for (const QString &unwritable : { sandbox.pathOf(u"missing/r.csv"_s), sandbox.folder(u"f.csv"_s) }) {
            error.clear();
            QVERIFY2(!CanWriteReport(unwritable, &error), qPrintable(unwritable));
            QVERIFY(!error.isEmpty());
        }
    }

#ifndef Q_OS_WIN
    // Names as bytes (outside Windows): every byte that is not UTF-8 kept, and given back
    // unchanged.
    void keepsNamesThatAreNotText_data()
    {
        // Reported shows undecoded bytes as \xNN. Printed also escapes control characters, so it
        // can differ from reported only where the name holds them.
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("reported");
        QTest::addColumn<QString>("printed");
        QTest::newRow("text") << QByteArray("a \xe2\x82\xac.docx") << u"a €.docx"_s << u"a €.docx"_s;
        // A lone Latin-1 é byte is not valid UTF-8, so it is kept as \xe9.
        QTest::newRow("Latin-1 byte")
            << QByteArray("caf\xe9.docx") << u"caf\\xe9.docx"_s << u"caf\\xe9.docx"_s;
        // An overlong two-byte encoding of / is not accepted as text.
        QTest::newRow("overlong slash") << QByteArray("\xc0\xaf") << u"\\xc0\\xaf"_s << u"\\xc0\\xaf"_s;
        QTest::newRow("surrogate in UTF-8")
            << QByteArray("\xed\xa0\x80") << u"\\xed\\xa0\\x80"_s << u"\\xed\\xa0\\x80"_s;
        QTest::newRow("cut short") << QByteArray("x\xe2\x82") << u"x\\xe2\\x82"_s << u"x\\xe2\\x82"_s;
        // ESC and newline are valid UTF-8, so they are not undecoded bytes and stay raw in the
        // reported form; only the printed form escapes them.
        QTest::newRow("terminal escape")
            << QByteArray("a\x1b[2J\n.docx") << u"a\x1b[2J\n.docx"_s << u"a\\x1b[2J\\x0a.docx"_s;
    }

    // Whatever the bytes, encoding the decoded name must give back exactly the same bytes.
    void keepsNamesThatAreNotText()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, reported);
        QFETCH(QString, printed);
        const QString name = DecodeSystemName(bytes);
        QCOMPARE(EncodeSystemName(name), bytes);
        QCOMPARE(HoldsUndecodedBytes(name), reported.contains(u"\\x"_s));
        QCOMPARE(WithUndecodedBytesShown(name), reported);
        QCOMPARE(PrintableName(name), printed);
    }

    // A document whose name is not text is found, by the scan and as an argument, and kept
    // as a failed row that names it readably.
    void keepsDocumentsWhoseNamesAreNotText()
    {
        // The bad names are made with std streams and the filesystem library from raw bytes, since
        // a QString name cannot spell them.
        test::Sandbox sandbox;
        const QString docs = sandbox.folder(u"docs"_s);
        const QByteArray root = EncodeSystemName(docs);
        sandbox.writeFile(u"docs/good.docx"_s);
        QVERIFY(std::ofstream((root + "/bad\xff.docx").toStdString()));
        QVERIFY(std::filesystem::create_directory((root + "/sub\xfe").toStdString()));
        QVERIFY(std::ofstream((root + "/sub\xfe/inner.docx").toStdString()));
        NativePlatform platform;
        test::ScriptedPrompts prompts;

        // The bad file is reached both through the folder scan and as its own argument, so it
        // appears twice below. The callback gives no further names.
        const QList<Source> sources = GatherSources(
            { docs, DecodeSystemName(root + "/bad\xff.docx") }, [] { return QStringList(); }, platform,
            prompts);

        QStringList seen;
        for (const Source &source : sources)
            seen.append(
                WithUndecodedBytesShown(QDir(docs).relativeFilePath(source.path)) + u'|' + source.problem);
        // The scan's own order is the system's.
        seen.sort();
        // inner.docx is itself text, but its folder sub\xfe is not, so it takes the same reason;
        // good.docx has no problem.
        const QString reason = UndecodedNameReason();
        QCOMPARE(seen,
            (QStringList { u"bad\\xff.docx|"_s + reason, u"bad\\xff.docx|"_s + reason, u"good.docx|"_s,
                u"sub\\xfe/inner.docx|"_s + reason }));
        // No prompt is raised for these names.
        QVERIFY(prompts.messages().isEmpty());
    }
#endif

    // A name cannot act on the terminal or break a line of the progress.
    void progressLinesShowControlCharactersEscaped()
    {
        // Lines mode for a batch of one document: the first line of output is that document's
        // line, and ESC and the newline in the name come out as \x1b and \x0a.
        QString text;
        QTextStream out(&text);
        Progress progress(out, Progress::Mode::Lines, 1);
        const DocumentResult failed { u"/d/a\x1b[2J\nb.docx"_s, u"/d/a.pdf"_s, DocumentStatus::Failed, 0.0, 0,
            u"not a Word document"_s };
        progress.documentDone(failed);
        progress.finish({ failed }, 0);
        QCOMPARE(text.section(u'\n', 0, 0), u"[1/1] failed /d/a\\x1b[2J\\x0ab.docx: not a Word document"_s);
        QVERIFY(text.contains(u"of 1 document in"_s));
        // Nothing written, summary included, holds a raw ESC.
        QVERIFY(!text.contains(u'\x1b'));
    }
};

} // namespace tessaline::cli

// Runs the cases with a core application and no GUI.
QTEST_GUILESS_MAIN(tessaline::cli::TestCliLogic)
#include "test_cli_logic.moc"
