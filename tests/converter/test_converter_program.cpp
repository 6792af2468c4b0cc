// SPDX-License-Identifier: GPL-3.0-or-later
// The real converter with the real engine on small documents made by tools/make_docx.py.

#include "converter_harness.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <vector>

using namespace harness;

namespace {

// Folder of checked-in fixtures, fixed at build time by the CONVERTER_FIXTURES_DIR macro; only the
// password-protected document is taken from it.
const QString kFixtures = QStringLiteral(CONVERTER_FIXTURES_DIR);

} // namespace

// Runs the converter program as a child process against real LibreOffice and checks exit code,
// output streams, the PDF and leftover files. Qt Test calls initTestCase before any other slot,
// and each *_data slot supplies rows to the slot of the same name. Most tests rely on the work
// folder and the marker document that initTestCase prepares.
class ConverterProgramTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void usageLine_data();
    void usageLine();
    void extraArgumentsAreIgnored();
    void conversionMatchesSoffice();
    void contentSurvives_data();
    void contentSurvives();
    void packagesOfOtherProducers_data();
    void packagesOfOtherProducers();
    void awkwardPathNames();
    void existingPdfIsReplaced();
    void profileIsCompletedOnce();
    void failureLeavesNothingBehind_data();
    void failureLeavesNothingBehind();
    void watchdogStopsLongConversion();
    void concurrentConversionsAllSucceed();

private:
    // Precondition: kindAndOptions must not be empty, since its first element is taken
    // unconditionally.
    QString makeDocx(const QString &name, const QStringList &kindAndOptions);

    // One folder shared by every test, removed with the test object; generated documents and most
    // PDFs live here, so names must not clash between tests.
    QTemporaryDir m_work;
    // Several tests convert it or copy it and look for that phrase in the PDF;
    // packagesOfOtherProducers_data restyles it.
    QString m_text; // a one-page text document with a known phrase
};

QString ConverterProgramTest::makeDocx(const QString &name, const QStringList &kindAndOptions)
{
    const QString path = m_work.filePath(name);
    // make_docx.py takes the kind first, then the output path, then the options: {"text",
    // "--text", "X"} becomes make_docx.py text <path> --text X.
    makeDocument(
        QStringLiteral("make_docx.py"), QStringList { kindAndOptions.first(), path } + kindAndOptions.mid(1));
    return path;
}

// Setting the variable with qputenv changes this process's own environment, so the
// QProcessEnvironment::systemEnvironment() copies built later in the tests carry
// TESSALINE_WORKERS=0 as well.
void ConverterProgramTest::initTestCase()
{
    // The converter's own LibreOffice, as without a warm worker; test_warm_engine covers
    // the worker, and no worker may outlive these tests.
    qputenv("TESSALINE_WORKERS", "0");
    QVERIFY(m_work.isValid());
    // Checks the prerequisites first, so a missing tool fails here, named in the message, instead
    // of as a confusing failure in a later test.
    QVERIFY2(QFileInfo(converterPath()).isExecutable(), qPrintable(converterPath()));
    for (const char *tool : { "python3", "pdfinfo", "pdftotext", "pdfimages", "pdffonts", "soffice" })
        QVERIFY2(!QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty(), tool);
    // The phrase must stay in step with the literal that the other tests search for in the PDF
    // text.
    m_text = makeDocx(QStringLiteral("text.docx"),
        { QStringLiteral("text"), QStringLiteral("--text"), QStringLiteral("Tessaline marker 4711") });
    QVERIFY(QFileInfo(m_text).size() > 0);
}

void ConverterProgramTest::usageLine_data()
{
    QTest::addColumn<QStringList>("args");
    // Both rows have fewer than the two required arguments.
    QTest::newRow("no arguments") << QStringList();
    QTest::newRow("one argument") << QStringList { QStringLiteral("only.docx") };
}

void ConverterProgramTest::usageLine()
{
    QFETCH(QStringList, args);
    // Listing the working folder before and after shows that printing the usage creates no file.
    const QStringList before = entries(QDir::currentPath());
    const Result r = runConverter(args);
    QVERIFY(!r.crashed);
    QCOMPARE(r.exitCode, 0);
    // The usage text goes to standard output and the exit code is 0, not an error.
    QCOMPARE(r.out, QByteArray("Usage: Quenlet.exe <doc_file> <pdf_file>\n"));
    QCOMPARE(r.err, QByteArray());
    QCOMPARE(entries(QDir::currentPath()), before);
}

void ConverterProgramTest::extraArgumentsAreIgnored()
{
    const QString pdf = m_work.filePath(QStringLiteral("extra.pdf"));
    const QString third = m_work.filePath(QStringLiteral("third.pdf"));
    // A third argument is accepted silently: the conversion goes to the second path and nothing is
    // created at the third.
    const Result r = runConverter({ m_text, pdf, third });
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(r.err.isEmpty(), r.err.constData());
    QVERIFY(isWholePdf(pdf));
    QVERIFY(!QFileInfo::exists(third));
}

void ConverterProgramTest::conversionMatchesSoffice()
{
    const QString source = makeDocx(QStringLiteral("pages.docx"),
        { QStringLiteral("headerfooter"), QStringLiteral("--pages"), QStringLiteral("4"),
            QStringLiteral("--text"), QStringLiteral("Closing words 0815") });
    // The hash is compared after the run to prove that the converter leaves its source unchanged.
    const QByteArray sourceHash = sha256(source);
    const QString pdf = m_work.filePath(QStringLiteral("pages.pdf"));

    const Result r = runConverter({ source, pdf });
    QVERIFY(!r.crashed);
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.out, QByteArray());
    QCOMPARE(r.err, QByteArray());
    QVERIFY(isWholePdf(pdf));
    QVERIFY(pdfText(pdf).contains(QStringLiteral("Closing words 0815")));
    QCOMPARE(sha256(source), sourceHash);

    QTemporaryDir reference;
    // The same document converted by plain soffice serves as the reference for the page count.
    const QString expected = sofficeConvert(source, QStringLiteral("pdf"), reference.path());
    QVERIFY(!expected.isEmpty());
    QCOMPARE(pageCount(pdf), pageCount(expected));
    // The fixed count of 4 also rules out both conversions agreeing on the same wrong number of
    // pages.
    QCOMPARE(pageCount(pdf), 4);
}

void ConverterProgramTest::contentSurvives_data()
{
    QTest::addColumn<QStringList>("kindAndOptions");
    QTest::addColumn<QStringList>("texts");
    // Exact number of images that pdfImageSizes must report; 0 for rows without pictures.
    QTest::addColumn<int>("images");
    // Font name that pdffonts must list; an empty string skips the font check.
    QTest::addColumn<QString>("font");

    QTest::newRow("table") << QStringList { QStringLiteral("table"), QStringLiteral("--rows"),
        QStringLiteral("2") }
                           << QStringList { QStringLiteral("R1C1"), QStringLiteral("R2C3") } << 0
                           << QString();
    QTest::newRow("image") << QStringList { QStringLiteral("image") }
                           << QStringList { QStringLiteral("A picture follows.") } << 1 << QString();
    QTest::newRow("header and footer with page numbers")
        << QStringList { QStringLiteral("headerfooter"), QStringLiteral("--pages"), QStringLiteral("2"),
               QStringLiteral("--header"), QStringLiteral("Head note"), QStringLiteral("--footer"),
               QStringLiteral("Foot note") }
        << QStringList { QStringLiteral("Head note"), QStringLiteral("Foot note 1"),
               QStringLiteral("Foot note 2") }
        << 0 << QString();
    // Calibri is not free; the metric-compatible Carlito must stand in, not a fallback font.
    QTest::newRow("Calibri rendered with Carlito")
        << QStringList { QStringLiteral("text"), QStringLiteral("--font"), QStringLiteral("Calibri") }
        << QStringList { QStringLiteral("Hello from Tessaline.") } << 0 << QStringLiteral("Carlito");
    QTest::newRow("Cambria rendered with Caladea")
        << QStringList { QStringLiteral("text"), QStringLiteral("--font"), QStringLiteral("Cambria") }
        << QStringList { QStringLiteral("Hello from Tessaline.") } << 0 << QStringLiteral("Caladea");
    QTest::newRow("Arial rendered with Liberation Sans")
        << QStringList { QStringLiteral("text"), QStringLiteral("--font"), QStringLiteral("Arial") }
        << QStringList { QStringLiteral("Hello from Tessaline.") } << 0 << QStringLiteral("LiberationSans");
}

void ConverterProgramTest::contentSurvives()
{
    QFETCH(QStringList, kindAndOptions);
    QFETCH(QStringList, texts);
    QFETCH(int, images);
    QFETCH(QString, font);

    // The row tag becomes a unique file name: "Calibri rendered with Carlito" gives
    // Calibri_rendered_with_Carlito.docx and .pdf.
    const QString name
        = QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_'));
    const QString source = makeDocx(name + QStringLiteral(".docx"), kindAndOptions);
    const QString pdf = m_work.filePath(name + QStringLiteral(".pdf"));
    const Result r = runConverter({ source, pdf });
    QCOMPARE(r.exitCode, 0);
    QVERIFY(isWholePdf(pdf));

    const QString text = pdfText(pdf);
    // Every listed text must appear; the message shows the whole extracted text to ease diagnosis.
    for (const QString &expected : texts)
        QVERIFY2(text.contains(expected), qPrintable(expected + QStringLiteral(" missing from: ") + text));
    QCOMPARE(pdfImageSizes(pdf).size(), images);
    if (!font.isEmpty()) {
        // The pdffonts listing only has to contain the substitute's name somewhere.
        const QString fonts = QString::fromUtf8(runTool(QStringLiteral("pdffonts"), { pdf }));
        QVERIFY2(fonts.contains(font), qPrintable(fonts));
    }
}

void ConverterProgramTest::packagesOfOtherProducers_data()
{
    QTest::addColumn<QString>("style"); // of tools/restyle_package.py
    // Text that the last error line must end with; empty means the conversion must succeed.
    QTest::addColumn<QString>("reason"); // empty: converted

    // What soffice --convert-to pdf does with each, tried by hand.
    const QString converted;
    const QString damaged = QStringLiteral("damaged document");
    const std::vector<std::pair<const char *, QString>> rows {
        { "single-quotes", converted },
        { "attribute-lines", converted },
        { "spaced-equals", converted },
        { "attribute-order", converted },
        { "byte-order-mark", converted },
        { "default-main-type", converted },
        { "absolute-target", converted },
        // Well-formed packages that LibreOffice 7.4 cannot load (soffice neither): the source
        // check lets them through, and the engine's failure is the outcome.
        { "namespace-prefix", damaged },
        { "percent-target", damaged },
        { "sheet-main-type", QStringLiteral("not a Word document") },
        { "missing-main-part", damaged },
        { "malformed-types", damaged },
    };
    QStringList styles;
    // Each style becomes a row and is also collected, so one run of restyle_package.py builds all
    // variants from m_text into the work folder before any row is executed.
    for (const auto &[style, reason] : rows) {
        QTest::newRow(style) << QString::fromLatin1(style) << reason;
        styles << QLatin1String(style);
    }
    QVERIFY(
        makeDocument(QStringLiteral("restyle_package.py"), QStringList { m_text, m_work.path() } + styles));
}

void ConverterProgramTest::packagesOfOtherProducers()
{
    QFETCH(QString, style);
    QFETCH(QString, reason);

    // The restyled copies are expected as text-<style>.docx next to the output PDF.
    const QString source = m_work.filePath(QStringLiteral("text-") + style + QStringLiteral(".docx"));
    const QString pdf = m_work.filePath(QStringLiteral("text-") + style + QStringLiteral(".pdf"));
    const Result r = runConverter({ source, pdf });
    QVERIFY2(!r.crashed, r.err.constData());
    if (reason.isEmpty()) {
        QCOMPARE(r.exitCode, 0);
        QVERIFY(isWholePdf(pdf));
        QVERIFY2(pdfText(pdf).contains(QStringLiteral("Tessaline marker 4711")), qPrintable(pdfText(pdf)));
    } else {
        QVERIFY(r.exitCode != 0);
        QVERIFY2(r.lastLine().endsWith(reason), r.err.constData());
        QVERIFY(!QFileInfo::exists(pdf));
    }
}

void ConverterProgramTest::awkwardPathNames()
{
    // Spaces, '#', '%', '?', an already-escaped "%3F" and non-ASCII letters, all of which have
    // meaning in file URLs or need encoding there, appear in both the folder and the file name.
    const QString folder = m_work.filePath(QStringLiteral("Jahres #1 100% ?berichte ü"));
    QVERIFY(QDir().mkpath(folder));
    const QString source = folder + QStringLiteral("/Bericht ä#%3F ?ß 日本.docx");
    QVERIFY(QFile::copy(m_text, source));
    const QString pdf = folder + QStringLiteral("/Bericht ä#%3F ?ß 日本.pdf");
    const Result r = runConverter({ source, pdf });
    QVERIFY2(r.exitCode == 0, r.err.constData());
    QVERIFY(isWholePdf(pdf));
    QVERIFY(pdfText(pdf).contains(QStringLiteral("Tessaline marker 4711")));
    // Exactly the source and the PDF: no temporary file is left in the folder.
    QCOMPARE(entries(folder).size(), 2);
}

void ConverterProgramTest::existingPdfIsReplaced()
{
    const QString pdf = m_work.filePath(QStringLiteral("replace.pdf"));
    // Writing text that is not a PDF first means that the checks below only pass if the converter
    // overwrote the file.
    QFile old(pdf);
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("old content, not the conversion");
    old.close();
    const Result r = runConverter({ m_text, pdf });
    QCOMPARE(r.exitCode, 0);
    QVERIFY(isWholePdf(pdf));
    QVERIFY(pdfText(pdf).contains(QStringLiteral("Tessaline marker 4711")));
}

void ConverterProgramTest::profileIsCompletedOnce()
{
    // LibreOffice repeats its first-start work (render tests, which write this log, among it)
    // on every start until the profile records the version it last started. Ours records it
    // before LibreOffice first starts it: not even the first start does that work. A cache of
    // its own makes the first run here the profile's first start.
    const QString logName = QStringLiteral("user/GraphicsRenderTests.log");
    // A fresh XDG_CACHE_HOME gives the converter an empty cache, so its profile under
    // tessaline/lok-profile is created by the first run here.
    QTemporaryDir cache;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CACHE_HOME"), cache.path());
    const QString profile = cache.filePath(QStringLiteral("tessaline/lok-profile/"));
    // Two runs: the first checks the profile's first start, the second checks that a later start
    // does not do the first-start work either.
    for (const QString &pdf : { QStringLiteral("once-1.pdf"), QStringLiteral("once-2.pdf") }) {
        QCOMPARE(runConverter({ m_text, m_work.filePath(pdf) }, env).exitCode, 0);
        QVERIFY(QFileInfo::exists(profile + QStringLiteral("user/registrymodifications.xcu")));
        QVERIFY2(
            !QFileInfo::exists(profile + logName), "LibreOffice did its first-start work in our profile");
    }
    // The log is what that work leaves: a profile with LibreOffice's defaults gets it.
    QTemporaryDir plain;
    // Control case: soffice with its own default profile does write the log, which shows that the
    // log check above can detect that work.
    QVERIFY(!sofficeConvert(
        m_text, QStringLiteral("pdf"), plain.path(), plain.filePath(QStringLiteral("profile")))
                 .isEmpty());
    QVERIFY(QFileInfo::exists(plain.filePath(QStringLiteral("profile/")) + logName));
}

void ConverterProgramTest::failureLeavesNothingBehind_data()
{
    QTest::addColumn<QString>("source"); // relative to the work folder, or absolute
    QTest::addColumn<QString>("output"); // relative to the work folder
    QTest::addColumn<bool>("noOffice");
    QTest::addColumn<QString>("named"); // what the error line must name
    QTest::addColumn<QString>("reason");

    // Sources for the rows below: a cut-off package, and a folder whose name ends in .docx. The
    // failures folder is where every row's output goes.
    makeDocx(QStringLiteral("truncated.docx"), { QStringLiteral("report"), QStringLiteral("--truncate") });
    QVERIFY(QDir(m_work.path()).mkpath(QStringLiteral("folder.docx")));
    QVERIFY(QDir(m_work.path()).mkpath(QStringLiteral("failures")));

    QTest::newRow("missing source") << QStringLiteral("nowhere.docx") << QStringLiteral("failures/out.pdf")
                                    << false << QStringLiteral("nowhere.docx") << QStringLiteral("not found");
    QTest::newRow("truncated package")
        << QStringLiteral("truncated.docx") << QStringLiteral("failures/out.pdf") << false
        << QStringLiteral("truncated.docx") << QStringLiteral("damaged");
    QTest::newRow("folder as source") << QStringLiteral("folder.docx") << QStringLiteral("failures/out.pdf")
                                      << false << QStringLiteral("folder.docx") << QStringLiteral("folder");
    QTest::newRow("password-protected")
        << kFixtures + QStringLiteral("/protected.docx") << QStringLiteral("failures/out.pdf") << false
        << QStringLiteral("protected.docx") << QStringLiteral("password");
    // The only row whose output folder does not exist, so no earlier PDF can be planted for it.
    QTest::newRow("output folder missing")
        << QStringLiteral("text.docx") << QStringLiteral("failures/gone/out.pdf") << false
        << QStringLiteral("gone/out.pdf") << QStringLiteral("does not exist");
    // Points the LibreOffice location at an empty temporary folder, so no office program can be
    // found there.
    QTest::newRow("no LibreOffice") << QStringLiteral("text.docx") << QStringLiteral("failures/out.pdf")
                                    << true << QStringLiteral("TESSALINE_LIBREOFFICE_PROGRAM")
                                    << QStringLiteral("not found");
}

void ConverterProgramTest::failureLeavesNothingBehind()
{
    QFETCH(QString, source);
    QFETCH(QString, output);
    QFETCH(bool, noOffice);
    QFETCH(QString, named);
    QFETCH(QString, reason);

    const QString failures = m_work.filePath(QStringLiteral("failures"));
    const QString target = m_work.filePath(output);
    const QByteArray oldPdf = "%PDF-1.4\nan earlier good conversion\n%%EOF\n";
    // Plants an earlier good PDF wherever its folder exists, to prove below that a failed run
    // neither deletes nor changes it.
    if (QFileInfo(target).absoluteDir().exists()) {
        QFile old(target);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write(oldPdf);
    }
    const QStringList before = entries(failures);

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    QTemporaryDir noOfficeHere;
    if (noOffice)
        env.insert(QStringLiteral("TESSALINE_LIBREOFFICE_PROGRAM"), noOfficeHere.path());
    // Relative sources are resolved in the work folder; the fixture row passes an absolute path.
    const QString sourcePath = QDir::isAbsolutePath(source) ? source : m_work.filePath(source);
    const Result r = runConverter({ sourcePath, target }, env);

    QVERIFY2(!r.crashed, r.err.constData());
    QVERIFY(r.exitCode != 0);
    // Sixty seconds bounds every failure case, so none of them may wait for a long timeout.
    QVERIFY2(r.elapsedMs < 60000, "a failure must not wait");
    QCOMPARE(r.out, QByteArray());
    // The reason is the last line, which is what the window shows; a detail line may come first.
    const QStringList lines = QString::fromUtf8(r.err).split(QLatin1Char('\n'));
    // Output ends with a newline, so split yields an empty last element: "Quenlet: detail:
    // x\nQuenlet: y\n" gives three elements, and more than three would mean more than two lines.
    QVERIFY2(r.err.endsWith('\n') && lines.size() <= 3, r.err.constData());
    if (lines.size() == 3)
        QVERIFY2(lines[0].startsWith(QStringLiteral("Quenlet: detail: ")), r.err.constData());
    // The reason is the second-to-last element, the one before the empty tail.
    const QString line = lines[lines.size() - 2];
    QVERIFY2(line.startsWith(QStringLiteral("Quenlet: ")), r.err.constData());
    QVERIFY2(line.contains(named), r.err.constData());
    QVERIFY2(line.contains(reason, Qt::CaseInsensitive), r.err.constData());
    // The failures folder has the same entries as before: no temporary or partial files remain.
    QCOMPARE(entries(failures), before);
    if (QFileInfo::exists(target))
        QCOMPARE(readAll(target), oldPdf);
}

void ConverterProgramTest::watchdogStopsLongConversion()
{
    // Long enough that no warm worker on a quiet machine finishes it within the limit.
    const QString source = makeDocx(QStringLiteral("watchdog.docx"),
        { QStringLiteral("long"), QStringLiteral("--pages"), QStringLiteral("600") });
    const QString folder = m_work.filePath(QStringLiteral("watchdog"));
    QVERIFY(QDir().mkpath(folder));
    const QString pdf = folder + QStringLiteral("/watchdog.pdf");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // A limit of 0.3 seconds is far below what the 600-page document needs, so the watchdog must
    // stop the conversion.
    env.insert(QStringLiteral("TESSALINE_CONVERT_TIMEOUT"), QStringLiteral("0.3"));

    const Result r = runConverter({ source, pdf }, env);
    QVERIFY2(!r.crashed, r.err.constData());
    QVERIFY(r.exitCode != 0);
    // The run must end soon after the limit strikes; ten seconds leaves room for stopping
    // LibreOffice.
    QVERIFY2(r.elapsedMs < 10000, qPrintable(QString::number(r.elapsedMs)));
    // Standard error holds exactly one line, and that line states the limit as given.
    QVERIFY2(r.err.contains("took longer than 0.3 s") && r.err.count('\n') == 1, r.err.constData());
    // When the limit strikes in the middle of a save, LibreOffice may still be writing the
    // temporary PDF as the converter ends; the cleaner that outlives it removes that.
    QTRY_COMPARE_WITH_TIMEOUT(entries(folder), QStringList(), 5000);
}

void ConverterProgramTest::concurrentConversionsAllSucceed()
{
    // More converters than the one shared profile: the others get throw-away ones, and
    // neither those nor LibreOffice's own temporary folders may stay behind.
    const QString source = makeDocx(QStringLiteral("together.docx"),
        { QStringLiteral("report"), QStringLiteral("--pages"), QStringLiteral("3") });
    // The system temporary folder is listed before starting, so the converters' temporary folders
    // and profiles can be shown to vanish afterwards.
    const QStringList tempBefore = entries(QDir::tempPath());

    QElapsedTimer clock;
    clock.start();
    std::vector<std::unique_ptr<QProcess>> running;
    QStringList pdfs;
    // All three converters are started before any is waited for, so they really run at the same
    // time.
    for (int i = 0; i < 3; ++i) {
        pdfs << m_work.filePath(QStringLiteral("together-%1.pdf").arg(i));
        running.emplace_back(
            startConverter({ source, pdfs.last() }, QProcessEnvironment::systemEnvironment()));
    }
    for (int i = 0; i < 3; ++i) {
        // Collected in start order with the one clock, so elapsed times are measured from the
        // common start.
        const Result r = finish(running[static_cast<std::size_t>(i)].get(), clock);
        QVERIFY2(r.exitCode == 0 && !r.crashed, r.err.constData());
        QVERIFY(isWholePdf(pdfs[i]));
    }
    // Removed by a cleaner the converter leaves behind, a moment after it ends.
    QTRY_COMPARE_WITH_TIMEOUT(entries(QDir::tempPath()), tempBefore, 5000);
}

// Creates a QCoreApplication without a GUI and runs the test slots.
QTEST_GUILESS_MAIN(ConverterProgramTest)
#include "test_converter_program.moc"
