// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/worker_handover.h"

#include "core/converter_processes.h"
#include "core/platform.h"
#include "core/run_and_wait.h"

#include "common/file_url.h"
#include "common/reasons.h"
#include "process/choices.h"
#include "process/leftovers.h"
#include "workers/handover.h"

#include <QElapsedTimer>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <thread>

using namespace Qt::StringLiterals;

namespace tessaline::cli {

namespace fs = std::filesystem;
using quenlet::pool::Clock;

namespace {

// The converter's own words for the same end, so its reader turns them into the same reason.
QString converterLines(const std::string &text)
{
    return fromEngineText(quenlet::reasons::converterLines(text));
}

// A target the converter treats in a way of its own (a folder, a pipe, the source itself, no
// folder to write in) goes to the converter, which says why.
bool plainTarget(const fs::path &source, const fs::path &target)
{
    std::error_code ec;
    if (!fs::is_directory(target.parent_path(), ec))
        return false;
    const fs::file_status existing = fs::symlink_status(target, ec);
    if (fs::exists(existing) && !fs::is_regular_file(existing) && !fs::is_symlink(existing))
        return false;
    return !fs::equivalent(target, source, ec);
}

} // namespace

struct WorkerHandoverEngine::Handover {
    QString source;
    QString pdf;
    Done done;
    OutputBefore before;
    QElapsedTimer clock;
    std::thread thread;

    std::mutex mutex;
    quenlet::os::ProcessRef worker; // the worker that holds the document, while one does
    bool aborted = false;
    QString abortReason;

    // Set by the thread: the converter's way if elsewhere, else what the converter would say.
    bool elsewhere = false;
    ProcessOutcome outcome;
    int pages = 0;

    Handover(QString s, QString p, Done d)
        : source(std::move(s)), pdf(std::move(p)), done(std::move(d)), before(pdf)
    {
        outcome.started = true;
    }

    bool isAborted()
    {
        const std::lock_guard lock(mutex);
        return aborted;
    }
};

namespace {

// The batch's own limit on a document: it starts once the document is handed over, and a
// worker that holds the document when the batch gives up is stopped (it removes its
// half-written PDF as it leaves).
class HandoverWatch final : public quenlet::pool::Watch {
public:
    HandoverWatch(
        std::mutex &mutex, quenlet::os::ProcessRef &worker, const bool &aborted, double limitSeconds)
        : m_mutex(mutex), m_worker(worker), m_aborted(aborted), m_limitSeconds(limitSeconds)
    {
    }

    void waiting() override { }
    Clock::time_point handedOver() override
    {
        return Clock::now()
            + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(m_limitSeconds));
    }
    void holding(quenlet::os::ProcessRef worker) override
    {
        const std::lock_guard lock(m_mutex);
        m_worker = std::move(worker);
        if (m_aborted)
            m_worker.stop();
    }
    void released() override
    {
        const std::lock_guard lock(m_mutex);
        m_worker = {};
    }

private:
    std::mutex &m_mutex;
    quenlet::os::ProcessRef &m_worker;
    const bool &m_aborted;
    double m_limitSeconds;
};

} // namespace

WorkerHandoverEngine::WorkerHandoverEngine(ConverterProcessEngine &fallback, Platform &platform,
    std::optional<double> timeoutSeconds, std::function<void(const QString &)> notice)
    : m_fallback(fallback)
    , m_sweep(platform)
    , m_limitSeconds(timeoutSeconds
              ? timeoutSeconds
              : quenlet::session::timeoutSeconds(std::getenv(quenlet::session::kTimeoutVariable)))
    , m_notice(std::move(notice))
{
    // What killed converters and workers left in the temporary folder, before this run adds
    // its own.
    quenlet::sweepTemporaryLeftovers();
    // No workers wanted, or soffice for every document: the converters do as the user says.
    if (!quenlet::workersEnabled() || quenlet::sofficeOnly())
        return;
    const std::string library = enginePath(fallback.engineLibraryPath());
    const std::string identity = library.empty() ? std::string() : quenlet::handover::identity(library);
    // Without a limit the converter accepts, a private runtime folder or a build to name the
    // workers by, every document takes the converter's way.
    if (!m_limitSeconds || identity.empty())
        return;
    std::string refusal;
    m_dir = quenlet::handover::runtimeDir(refusal);
    if (m_dir.empty())
        tellUnusable(refusal);
    m_program = enginePath(fallback.converterPath());
    m_identity = identity;
}

WorkerHandoverEngine::~WorkerHandoverEngine()
{
    for (const std::unique_ptr<Handover> &handover : m_running) {
        stopWorker(*handover, u"the batch ended"_s);
        handover->thread.join();
    }
}

void WorkerHandoverEngine::tellUnusable(const std::string &refusal)
{
    if (m_told || !m_notice)
        return;
    m_told = true;
    m_notice(fromEngineText(quenlet::reasons::withoutWorkers(refusal)));
}

bool WorkerHandoverEngine::folderUsable()
{
    if (m_dir.empty())
        return false;
    // Someone may have opened it, or put a link in its place, since the run began.
    std::string refusal;
    if (quenlet::handover::runtimeDir(refusal) == m_dir)
        return true;
    tellUnusable(refusal);
    return false;
}

void WorkerHandoverEngine::convert(const QString &source, const QString &pdf, Done done)
{
    if (!folderUsable()) {
        m_fallback.convert(source, pdf, std::move(done));
        return;
    }
    m_sweep.beforeWritingTo(pdf);
    m_running.push_back(std::make_unique<Handover>(source, pdf, std::move(done)));
    Handover *handover = m_running.back().get();
    handover->clock.start();
    handover->thread = std::thread([this, handover] {
        run(*handover);
        QMetaObject::invokeMethod(
            &m_context, [this, handover] { landed(handover); }, Qt::QueuedConnection);
    });
}

void WorkerHandoverEngine::run(Handover &handover)
{
    const fs::path source = fs::absolute(quenlet::pathFromUtf8(enginePath(handover.source)));
    const fs::path target = fs::absolute(quenlet::pathFromUtf8(enginePath(handover.pdf)));
    std::error_code ec;
    const std::string privateDir = plainTarget(source, target)
        ? quenlet::handover::makeOutputFolder(quenlet::utf8FromPath(target.parent_path()), ec)
        : std::string();
    if (privateDir.empty()) {
        handover.elsewhere = true;
        return;
    }
    const quenlet::pool::Request request = quenlet::handover::request(quenlet::utf8FromPath(source),
        enginePath(handover.source), quenlet::utf8FromPath(target), enginePath(handover.pdf), privateDir);
    const quenlet::pool::Pool pool(m_dir, m_program, m_identity);
    HandoverWatch watch(handover.mutex, handover.worker, handover.aborted, *m_limitSeconds);
    // Every worker busy a while: the document takes the converter's way, which waits or
    // converts in a LibreOffice of its own.
    const quenlet::pool::Answer answer = pool.convert(request, watch, [] { return true; });
    if (answer.outcome == quenlet::pool::Outcome::TimedOut) {
        const std::lock_guard lock(handover.mutex);
        handover.worker.stop();
    }
    fs::remove_all(quenlet::pathFromUtf8(privateDir), ec);

    ProcessOutcome &outcome = handover.outcome;
    switch (answer.outcome) {
    case quenlet::pool::Outcome::Unavailable:
        handover.elsewhere = true;
        break;
    case quenlet::pool::Outcome::Converted:
        handover.pages = CountPdfPages(handover.pdf);
        break;
    case quenlet::pool::Outcome::Failed:
        outcome.status = 1;
        outcome.errorOutput = converterLines(quenlet::reasons::failureText(answer.reason, answer.detail));
        break;
    case quenlet::pool::Outcome::TimedOut:
        outcome.status = 2;
        outcome.errorOutput
            = converterLines(quenlet::reasons::tookLonger(request.sourceName, *m_limitSeconds));
        break;
    }
}

void WorkerHandoverEngine::landed(Handover *handover)
{
    handover->thread.join();
    const auto found = std::find_if(m_running.begin(), m_running.end(),
        [handover](const std::unique_ptr<Handover> &running) { return running.get() == handover; });
    std::unique_ptr<Handover> ended = std::move(*found);
    m_running.erase(found);
    // A batch that gave up meanwhile starts no converter.
    if (ended->elsewhere && !ended->isAborted()) {
        m_fallback.convert(ended->source, ended->pdf, std::move(ended->done));
        return;
    }
    QString reason = ConverterFailure(ended->outcome, ended->pdf, ended->before);
    if (!reason.isEmpty() && ended->isAborted())
        reason = ended->abortReason;
    ended->done(
        { reason.isEmpty(), reason, ended->clock.elapsed() / 1000.0, reason.isEmpty() ? ended->pages : 0 });
}

void WorkerHandoverEngine::stopWorker(Handover &handover, const QString &reason)
{
    const std::lock_guard lock(handover.mutex);
    if (handover.aborted)
        return;
    handover.aborted = true;
    handover.abortReason = reason;
    handover.worker.stop();
}

void WorkerHandoverEngine::abort(const QString &reason)
{
    for (const std::unique_ptr<Handover> &handover : m_running)
        stopWorker(*handover, reason);
    m_fallback.abort(reason);
}

} // namespace tessaline::cli
