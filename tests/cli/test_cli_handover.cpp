// SPDX-License-Identifier: GPL-3.0-or-later
// The batch's direct way to the warm workers against the converter's way, document by
// document, on the real converter and engine.

#include "cli/batch.h"
#include "cli/progress.h"
#include "cli/worker_handover.h"
#include "core/converter_processes.h"
#include "core/platform.h"
#include "support/sandbox.h"
#include "support/workers.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>
#include <QTextStream>

#include <csignal>
#include <optional>

using namespace Qt::StringLiterals;

namespace tessaline::cli {

namespace {

// Makes a document with one of the project's generators; false when the tool failed.
bool makeDocument(const QString &tool, const QStringList &arguments)
{
    QProcess python;
    python.start(u"python3"_s, QStringList { QStringLiteral(TOOLS_DIR) + u'/' + tool } + arguments);
    return python.waitForFinished(60000) && python.exitStatus() == QProcess::NormalExit
        && python.exitCode() == 0;
}

QString fontFile()
{
    QProcess match;
    match.start(u"fc-match"_s, { u"-f"_s, u"%{file}"_s, u"Liberation Mono"_s });
    match.waitForFinished();
    return QString::fromUtf8(match.readAllStandardOutput());
}

PlannedDocument planned(const QString &source, const QString &pdf)
{
    return { source, pdf, {}, {} };
}

struct Run {
    QList<DocumentResult> results;
    int converterProcesses = 0;
};

// One batch through the converter processes alone, or through the workers directly with
// the converter processes behind them.
Run runBatch(const QList<PlannedDocument> &plan, bool direct, std::optional<double> timeoutSeconds = {},
    const std::function<void()> &whileRunning = {})
{
    Run run;
    NativePlatform platform;
    ConverterProcessEngine converters(
        platform, { 1, timeoutSeconds, [&run](QProcess &) { ++run.converterProcesses; } });
    std::optional<WorkerHandoverEngine> handover;
    if (direct)
        handover.emplace(converters, platform, timeoutSeconds);
    ConversionEngine &engine = direct ? static_cast<ConversionEngine &>(*handover) : converters;
    QString silent;
    QTextStream out(&silent);
    Progress progress(out, Progress::Mode::Quiet, static_cast<int>(plan.size()), {});
    QEventLoop loop;
    bool finished = false;
    Batch batch(plan, engine, 1, false, progress, [&] {
        finished = true;
        loop.quit();
    });
    batch.start();
    if (whileRunning)
        whileRunning();
    if (!finished)
        loop.exec();
    run.results = batch.results();
    return run;
}

} // namespace

class TestCliHandover : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(m_sandbox.folder(u"docs"_s).size() > 0);
        const auto at = [this](const QString &name) { return m_sandbox.pathOf(u"docs/"_s + name); };
        QVERIFY(makeDocument(u"make_docx.py"_s, { u"text"_s, at(u"plain.docx"_s), u"--text"_s, u"Plain"_s }));
        QVERIFY(makeDocument(u"make_docx.py"_s,
            { u"report"_s, at(u"commented.docx"_s), u"--comment"_s, u"Said"_s, u"Remark"_s }));
        const QString font = fontFile();
        QVERIFY2(QFile::exists(font), "Liberation Mono is not installed");
        QVERIFY(makeDocument(u"make_docx.py"_s,
            { u"text"_s, at(u"own-font.docx"_s), u"--embed-font"_s, font, u"Segoe UI"_s }));
        QVERIFY(makeDocument(u"make_hostile.py"_s,
            { u"bad-crc"_s, at(u"damaged-picture.docx"_s), u"word/media/image1.png"_s }));
        QVERIFY(
            makeDocument(u"make_hostile.py"_s, { u"cut-xml"_s, at(u"cut.docx"_s), u"word/document.xml"_s }));
        QVERIFY(makeDocument(u"make_docx.py"_s, { u"letter"_s, at(u"truncated.docx"_s), u"--truncate"_s }));
        QVERIFY(QFile::copy(QStringLiteral(PROTECTED_DOCUMENT), at(u"protected.docx"_s)));
        QVERIFY(makeDocument(u"make_docx.py"_s, { u"long"_s, at(u"long.docx"_s), u"--pages"_s, u"4000"_s }));
    }

    void givesTheConvertersRowsAndReasons()
    {
        // Each document's row as the converter gives it, with no converter process for
        // what a worker converts or refuses; the rest goes to a converter.
        const QStringList documents { u"plain.docx"_s, u"commented.docx"_s, u"own-font.docx"_s,
            u"damaged-picture.docx"_s, u"cut.docx"_s, u"truncated.docx"_s, u"protected.docx"_s,
            u"missing.docx"_s, u"to-a-folder.docx"_s };
        QVERIFY(QFile::copy(
            m_sandbox.pathOf(u"docs/plain.docx"_s), m_sandbox.pathOf(u"docs/to-a-folder.docx"_s)));
        const auto planInto = [&](const QString &out) {
            QList<PlannedDocument> plan;
            for (const QString &name : documents) {
                plan.append(planned(m_sandbox.pathOf(u"docs/"_s + name),
                    m_sandbox.folder(out) + u'/' + QFileInfo(name).completeBaseName() + u".pdf"_s));
            }
            // A folder where its PDF would go.
            QDir().mkpath(plan.last().pdf);
            return plan;
        };

        const Run converter = runBatch(planInto(u"by-converter"_s), false);
        const Run direct = runBatch(planInto(u"direct"_s), true);

        QCOMPARE(converter.converterProcesses, documents.size());
        // Fonts of its own, damaged parts to leave out, a folder in the PDF's place.
        QCOMPARE(direct.converterProcesses, 3);
        for (qsizetype i = 0; i < documents.size(); ++i) {
            const DocumentResult &expected = converter.results[i];
            const DocumentResult &actual = direct.results[i];
            QVERIFY2(actual.status == expected.status && actual.reason == expected.reason
                    && actual.pages == expected.pages,
                qPrintable(u"%1: \"%2\" (%3 pages) by the converter, \"%4\" (%5 pages) directly"_s.arg(
                    documents[i], expected.reason, QString::number(expected.pages), actual.reason,
                    QString::number(actual.pages))));
        }
        const QList<DocumentStatus> statuses { DocumentStatus::Converted, DocumentStatus::Converted,
            DocumentStatus::Converted, DocumentStatus::Converted, DocumentStatus::Failed,
            DocumentStatus::Failed, DocumentStatus::Failed, DocumentStatus::Failed, DocumentStatus::Failed };
        for (qsizetype i = 0; i < documents.size(); ++i)
            QCOMPARE(direct.results[i].status, statuses[i]);
        // Nothing of ours is left beside the PDFs.
        QCOMPARE(QDir(m_sandbox.pathOf(u"direct"_s))
                     .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            (QStringList { u"commented.pdf"_s, u"damaged-picture.pdf"_s, u"own-font.pdf"_s, u"plain.pdf"_s,
                u"to-a-folder.pdf"_s }));
    }

    void aDocumentOverItsTimeLimitFailsAlone()
    {
        const QString out = m_sandbox.folder(u"limit"_s);
        const QList<PlannedDocument> plan { planned(m_sandbox.pathOf(u"docs/plain.docx"_s),
                                                out + u"/plain.pdf"_s),
            planned(m_sandbox.pathOf(u"docs/long.docx"_s), out + u"/long.pdf"_s) };
        // The long document (the larger, first) goes to a warm worker, frozen once it works
        // on it: over any limit however fast the machine. The limit is one that a loaded
        // machine's fresh worker meets for the short document with ease.
        constexpr double limit = 20.0;
        const auto runFrozen = [&](bool direct) {
            const bool warmed = runBatch({ plan[0] }, true).results[0].status == DocumentStatus::Converted
                && QFile::remove(plan[0].pdf);
            const QList<long> warm = runningWorkers();
            const Run run = runBatch(plan, direct, limit, [&] { freezeWhenAtWork(warm, out); });
            return warmed && !warm.isEmpty() ? run : Run {};
        };
        const Run direct = runFrozen(true);
        QCOMPARE(direct.results.size(), plan.size());
        QCOMPARE(direct.converterProcesses, 0);
        QCOMPARE(direct.results[0].status, DocumentStatus::Converted);
        QCOMPARE(direct.results[1].reason, u"conversion took longer than 20 s and was stopped"_s);
        QCOMPARE(QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList { u"plain.pdf"_s });
        QVERIFY(QFile::remove(plan[0].pdf));
        const Run converter = runFrozen(false);
        QCOMPARE(converter.results.size(), plan.size());
        QCOMPARE(converter.results[0].status, DocumentStatus::Converted);
        QCOMPARE(converter.results[1].reason, direct.results[1].reason);
    }

    void aWorkerThatDiesFailsOnlyItsDocument()
    {
        const QString out = m_sandbox.folder(u"killed"_s);
        const QList<PlannedDocument> plan { planned(
                                                m_sandbox.pathOf(u"docs/long.docx"_s), out + u"/long.pdf"_s),
            planned(m_sandbox.pathOf(u"docs/plain.docx"_s), out + u"/plain.pdf"_s) };
        // A worker at hand already, so the long document is surely in its hands once our
        // folder for its PDF is there and the worker is busy.
        QCOMPARE(runBatch({ plan[1] }, true).results[0].status, DocumentStatus::Converted);
        QVERIFY(QFile::remove(plan[1].pdf));
        const long worker = test::onlyWorker().pid;
        QVERIFY(test::isWorkerRunning(worker));
        const Run direct = runBatch(plan, true, {}, [&] {
            QTRY_VERIFY_WITH_TIMEOUT(
                !QDir(out).entryList({ u".tessaline-out-*"_s }, QDir::Dirs | QDir::Hidden).isEmpty()
                    && busySince(worker) > 0.3,
                30000);
            ::kill(static_cast<pid_t>(worker), SIGKILL);
        });
        QCOMPARE(direct.results[0].reason, u"LibreOffice crashed"_s);
        QCOMPARE(direct.results[1].status, DocumentStatus::Converted);
        QCOMPARE(QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList { u"plain.pdf"_s });
    }

private:
    static QList<long> runningWorkers()
    {
        QList<long> pids;
        for (const QString &file : test::workerStatusFiles()) {
            const long pid = test::readWorkerStatus(test::workerFolder() + u'/' + file).pid;
            if (test::isWorkerRunning(pid))
                pids.append(pid);
        }
        return pids;
    }

    // Stops (SIGSTOP) the one of the warm workers that works on a document for out once
    // it does: that document stays unfinished for as long as anybody waits.
    void freezeWhenAtWork(const QList<long> &warm, const QString &out)
    {
        for (const long pid : warm) {
            m_busyFrom.remove(pid);
            busySince(pid);
        }
        const auto atWork = [&] {
            if (QDir(out).entryList({ u".tessaline-out-*"_s }, QDir::Dirs | QDir::Hidden).isEmpty())
                return 0L;
            const auto busy
                = std::find_if(warm.cbegin(), warm.cend(), [this](long pid) { return busySince(pid) > 0.3; });
            return busy == warm.cend() ? 0L : *busy;
        };
        long worker = 0;
        QTRY_VERIFY_WITH_TIMEOUT((worker = atWork()) > 0, 60000);
        QVERIFY(::kill(static_cast<pid_t>(worker), SIGSTOP) == 0);
    }

    // Seconds of processor time the process has used since it was first asked about.
    double busySince(long pid)
    {
        QFile stat(u"/proc/%1/stat"_s.arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            return 0.0;
        const QByteArray text = stat.readAll();
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        // utime and stime, the 14th and 15th fields of the line.
        const double ticks = fields.value(11).toDouble() + fields.value(12).toDouble();
        const double seconds = ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
        if (!m_busyFrom.contains(pid))
            m_busyFrom.insert(pid, seconds);
        return seconds - m_busyFrom.value(pid);
    }

    test::Sandbox m_sandbox;
    QHash<long, double> m_busyFrom;
};

} // namespace tessaline::cli

QTEST_GUILESS_MAIN(tessaline::cli::TestCliHandover)
#include "test_cli_handover.moc"
