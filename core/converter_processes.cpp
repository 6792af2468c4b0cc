// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/converter_processes.h"

#include "core/batch_run.h"
#include "core/error_report.h"
#include "core/path_utils.h"
#include "core/payload.h"
#include "core/platform.h"
#include "core/run_and_wait.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTimer>

#include <qpdf/QPDF.hh>

#include <set>
#include <vector>

using namespace Qt::StringLiterals;

namespace tessaline {

namespace {

// A converter asked to stop removes its unfinished PDF and leaves; one that is still there
// after this long is ended outright.
constexpr int kStopGraceMs = 3000;

// qpdf repairs a damaged cross-reference table by reading the whole file line by line, a
// few seconds for this much on a busy machine and minutes for hundreds of megabytes: a
// larger damaged file gets no page count rather than a long wait.
constexpr qint64 kRepairedUpTo = qint64 { 4 } << 20;

} // namespace

struct ConverterProcessEngine::Conversion {
    explicit Conversion(const QString &output) : pdf(output), before(output) { }

    QString pdf;
    OutputBefore before;
    Done done;
    QElapsedTimer clock;
    QString abortReason;
};

ConverterProcessEngine::ConverterProcessEngine(Platform &platform, Settings settings, PayloadSource payloads)
    : m_settings(std::move(settings)), m_sweep(platform)
{
    const PayloadSource load = payloads ? std::move(payloads) : PayloadSource(LoadPayload);
    try {
        m_folder = std::make_unique<RunFolder>(platform);
        m_converterPath = DeployConverter(m_folder->path(), load);
    } catch (const AppError &error) {
        m_deploymentFailure = u"the converter could not be put in place ("_s + error.description() + u')';
    }
}

ConverterProcessEngine::~ConverterProcessEngine()
{
    for (auto &[process, conversion] : m_running) {
        process->disconnect();
        process->kill();
        process->waitForFinished();
        delete process;
    }
    m_running.clear();
}

QString ConverterProcessEngine::engineLibraryPath() const
{
    return m_converterPath.isEmpty() ? QString() : EngineLibraryPath(m_folder->path());
}

QString ConverterProcessEngine::runFolderNote() const
{
    return m_folder ? m_folder->note() : QString();
}

void ConverterProcessEngine::convert(const QString &source, const QString &pdf, Done done)
{
    if (!m_deploymentFailure.isEmpty()) {
        const QString reason = m_deploymentFailure;
        QTimer::singleShot(0, [done = std::move(done), reason] { done({ false, reason, 0.0, 0 }); });
        return;
    }
    m_sweep.beforeWritingTo(pdf);
    auto *process = new QProcess;
    auto conversion = std::make_unique<Conversion>(pdf);
    conversion->done = std::move(done);

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"TESSALINE_WORKERS"_s, QString::number(m_settings.workers));
    if (m_settings.timeoutSeconds)
        environment.insert(u"TESSALINE_CONVERT_TIMEOUT"_s, QString::number(*m_settings.timeoutSeconds));
    process->setProcessEnvironment(environment);
    process->setProgram(m_converterPath);
    process->setArguments({ source, pdf });
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    if (m_settings.prepareProcess)
        m_settings.prepareProcess(*process);

    QObject::connect(process, &QProcess::finished, process, [this, process] {
        Conversion &ended = *m_running.at(process);
        ProcessOutcome outcome;
        outcome.started = true;
        outcome.crashed = process->exitStatus() == QProcess::CrashExit;
        outcome.status = process->exitCode();
        outcome.errorOutput = QString::fromLocal8Bit(process->readAllStandardError());
        QString reason = ConverterFailure(outcome, ended.pdf, ended.before);
        if (!reason.isEmpty() && !ended.abortReason.isEmpty())
            reason = ended.abortReason;
        const int pages = reason.isEmpty() ? CountPdfPages(ended.pdf) : 0;
        finish(process, { reason.isEmpty(), reason, ended.clock.elapsed() / 1000.0, pages });
    });
    QObject::connect(
        process, &QProcess::errorOccurred, process, [this, process](QProcess::ProcessError error) {
            if (error == QProcess::FailedToStart)
                finish(process,
                    { false, u"the converter could not be started ("_s + process->errorString() + u')', 0.0,
                        0 });
        });
    conversion->clock.start();
    m_running.emplace(process, std::move(conversion));
    process->start();
}

void ConverterProcessEngine::finish(QProcess *process, ConversionOutcome outcome)
{
    const auto found = m_running.find(process);
    if (found == m_running.end())
        return;
    const Done done = std::move(found->second->done);
    m_running.erase(found);
    process->deleteLater();
    done(outcome);
}

void ConverterProcessEngine::abort(const QString &reason)
{
    for (auto &[process, conversion] : m_running) {
        if (!conversion->abortReason.isEmpty())
            continue;
        conversion->abortReason = reason;
        process->terminate();
        QTimer::singleShot(kStopGraceMs, process, [process] { process->kill(); });
    }
}

int CountPdfPages(const QString &path)
{
    // Any PDF may come from a stranger (a skipped document's is whatever was there): qpdf
    // reads cross-reference streams, object streams and incremental updates as a viewer does,
    // and throws where it cannot.
    try {
        QPDF pdf;
        pdf.setSuppressWarnings(true);
        pdf.setAttemptRecovery(QFileInfo(path).size() <= kRepairedUpTo);
        // qpdf takes file names in UTF-8 everywhere, Windows too.
        pdf.processFile(path.toUtf8().constData());
        // The page tree is walked here rather than by getAllPages(), whose recursion a
        // deeply nested tree could take past the end of the stack.
        std::vector<QPDFObjectHandle> pending { pdf.getRoot().getKey("/Pages") };
        std::set<QPDFObjGen> seen;
        int pages = 0;
        while (!pending.empty()) {
            QPDFObjectHandle node = pending.back();
            pending.pop_back();
            if (!node.isDictionary())
                return 0;
            QPDFObjectHandle kids = node.getKey("/Kids");
            if (!kids.isArray()) {
                ++pages;
                continue;
            }
            // A node met twice makes a loop, or a tree that counts some pages many times over.
            if (node.isIndirect() && !seen.insert(node.getObjGen()).second)
                return 0;
            const std::vector<QPDFObjectHandle> items = kids.getArrayAsVector();
            pending.insert(pending.end(), items.rbegin(), items.rend());
        }
        return pages;
    } catch (...) {
        return 0;
    }
}

} // namespace tessaline
