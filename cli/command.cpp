// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/command.h"

#include "cli/batch.h"
#include "cli/console.h"
#include "cli/merge_reports.h"
#include "cli/options.h"
#include "cli/progress.h"
#include "cli/report.h"
#include "cli/sources.h"
#include "cli/worker_handover.h"

#include "core/converter_processes.h"
#include "core/platform.h"
#include "core/system_names.h"
#include "core/user_prompts.h"

#include "process/choices.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>
#include <QThread>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace tessaline::cli {

namespace {

// Nobody sits at a dialog here: what the shared code would show goes to standard error.
class ConsolePrompts final : public UserPrompts {
public:
    explicit ConsolePrompts(QTextStream &err) : m_err(err) { }

    MessageAnswer message(const QString &text, const QString &, MessageIcon, MessageButtons buttons) override
    {
        m_err << "tessaline-convert: " << QString(text).replace(u'\r', u'\n').simplified() << '\n';
        m_err.flush();
        return buttons == MessageButtons::YesNo ? MessageAnswer::No : MessageAnswer::Ok;
    }
    QStringList openFiles(const QString &, const QString &) override { return {}; }
    QString chooseFolder(const QString &, const QString &) override { return {}; }
    void openExternally(const QString &) override { }

private:
    QTextStream &m_err;
};

QStringList standardInputLines()
{
    QFile in;
    if (!in.open(stdin, QIODevice::ReadOnly))
        return {};
    QStringList lines;
    while (!in.atEnd()) {
        QByteArray line = in.readLine();
        if (line.endsWith('\n'))
            line.chop(1);
        if (line.endsWith('\r'))
            line.chop(1);
        lines.append(DecodeSystemName(line));
    }
    return lines;
}

int exitStatusFor(const Batch &batch, int interruptedStatus)
{
    if (batch.interrupted())
        return interruptedStatus;
    for (const DocumentResult &result : batch.results()) {
        if (result.status == DocumentStatus::Failed)
            return kExitFailed;
    }
    return kExitConverted;
}

} // namespace

int RunConvertCommand(const QStringList &arguments)
{
    console::SurviveClosedOutput();
    QTextStream out(stdout);
    QTextStream err(stderr);
    const int cores = std::max(1, QThread::idealThreadCount());
    const auto parsed = ParseArguments(arguments, cores);
    if (const auto *error = std::get_if<UsageError>(&parsed)) {
        err << "tessaline-convert: " << error->message << ". " << UsageHint() << '\n';
        return kExitUsage;
    }
    const Options &options = std::get<Options>(parsed);
    if (options.action == Options::Action::Help) {
        out << HelpText();
        return kExitConverted;
    }
    if (options.action == Options::Action::Version) {
        out << "tessaline-convert " << QCoreApplication::applicationVersion() << '\n';
        return kExitConverted;
    }
    if (options.action == Options::Action::MergeReports)
        return RunMergeReports(
            options.mergedReport, options.paths, options.expectedShards, options.quiet, out, err);
    if (!options.outputDir.isEmpty() && QFileInfo::exists(options.outputDir)
        && !QFileInfo(options.outputDir).isDir()) {
        err << "tessaline-convert: --output-dir " << options.outputDir << " is not a folder. " << UsageHint()
            << '\n';
        return kExitUsage;
    }
    for (const QString &given : { options.outputDir, options.reportPath }) {
        if (HoldsUndecodedBytes(given)) {
            err << "tessaline-convert: " << WithUndecodedBytesShown(given)
                << " is not UTF-8 text; name another. " << UsageHint() << '\n';
            return kExitUsage;
        }
    }
    // Found out before any document is converted, not after the whole batch.
    if (QString reason; !options.reportPath.isEmpty() && !CanWriteReport(options.reportPath, &reason)) {
        err << "tessaline-convert: the report " << options.reportPath << " cannot be written: " << reason
            << ". " << UsageHint() << '\n';
        return kExitUsage;
    }

    ConsolePrompts prompts(err);
    NativePlatform platform;
    QList<PlannedDocument> plan = PlanDocuments(
        GatherSources(options.paths, standardInputLines, platform, prompts), options.outputDir);
    // The whole batch's: another task's documents are no more a report's place than this one's.
    if (const QString replaced
        = options.reportPath.isEmpty() ? QString() : ReportPlace(options.reportPath).firstReplaced(plan);
        !replaced.isEmpty()) {
        err << "tessaline-convert: the report " << options.reportPath << " would replace " << replaced
            << "; name another. " << UsageHint() << '\n';
        return kExitUsage;
    }
    if (options.shard)
        plan = SelectShard(plan, *options.shard);

    // Watched before the run folder is made, so that no request to end leaves it behind.
    // The requests wait for the event loop, which first runs once the batch is there.
    Batch *running = nullptr;
    int interruptedStatus = kExitInterrupted;
    QObject interruptWatch;
    console::WatchInterrupts(&interruptWatch, [&](const console::Interruption &interruption) {
        err << (interruption.atOnce || running->interrupted()
                ? u"\ntessaline-convert: %1; stopping the conversions under way.\n"_s.arg(interruption.name)
                : u"\ntessaline-convert: interrupted; no further documents start, those under "
                  "way may finish (Ctrl-C again stops them now).\n"_s);
        err.flush();
        interruptedStatus = interruption.exitStatus;
        running->interrupt(interruption.name, interruption.atOnce);
    });
    // The converters and workers read the choice from their environment, and workers started
    // with another choice are not shared: the default leaves it unset, as the window does.
    if (options.fieldUpdates == FieldUpdates::Asked)
        qunsetenv(quenlet::kUpdateFieldsVariable);
    else
        qputenv(quenlet::kUpdateFieldsVariable, FieldUpdatesName(options.fieldUpdates).toUtf8());
    // Each document under way takes a core's warm worker; more at once would only queue.
    const int jobs = std::min(options.jobs, cores);
    // TESSALINE_WORKERS=0 holds for the converters too.
    ConverterProcessEngine converters(platform,
        { quenlet::workersEnabled() ? jobs : 0, options.timeoutSeconds,
            console::KeepFromTerminalInterrupts });
    const auto tell = [&err](const QString &notice) {
        err << "tessaline-convert: " << notice << '\n';
        err.flush();
    };
    if (const QString note = converters.runFolderNote(); !note.isEmpty())
        tell(note);
    WorkerHandoverEngine engine(converters, platform, options.timeoutSeconds, tell);
    const Progress::Mode mode = options.quiet ? Progress::Mode::Quiet
        : console::StandardOutputIsTerminal() ? Progress::Mode::Terminal
                                              : Progress::Mode::Lines;
    Progress progress(out, mode, static_cast<int>(plan.size()), ShardLabel(options.shard));
    QEventLoop loop;
    bool finished = false;
    Batch batch(plan, engine, jobs, options.skipUpToDate, progress, [&] {
        finished = true;
        loop.quit();
    });
    running = &batch;
    // A request that came while the converter was put in place is taken before any
    // document starts.
    QCoreApplication::processEvents();
    batch.start();
    // A batch of refused or up-to-date documents is over before the loop would start.
    if (!finished)
        loop.exec();

    QList<DocumentResult> results = batch.results();
    progress.finish(results, batch.notStarted());
    for (DocumentResult &result : results)
        result.shard = options.shard;
    int status = exitStatusFor(batch, interruptedStatus);
    if (!options.reportPath.isEmpty()) {
        QString reason;
        if (!WriteReport(options.reportPath, options.reportFormat, results, &reason)) {
            err << "tessaline-convert: the report " << options.reportPath
                << " could not be written: " << reason << '\n';
            status = std::max(status, kExitFailed);
        }
    }
    return status;
}

} // namespace tessaline::cli
