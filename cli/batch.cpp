#include "cli/batch.h"

#include "core/conversion_engine.h"
#include "core/converter_processes.h"
#include "core/path_utils.h"

#include <QDir>
#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace tessaline::cli {

namespace {

// Long enough for a small document to finish, short enough for someone waiting at Ctrl-C.
constexpr int kInterruptGraceMs = 5000;
const QString kInterrupted = u"interrupted (Ctrl-C) before its conversion finished"_s;
const QString kNotStarted = u"interrupted (Ctrl-C) before its conversion started"_s;

} // namespace

bool IsUpToDate(const QString &source, const QString &pdf)
{
    const QFileInfo output(pdf);
    return output.isFile() && output.lastModified() > QFileInfo(source).lastModified();
}

Batch::Batch(QList<PlannedDocument> plan, ConversionEngine &engine, int jobs, bool skipUpToDate,
    Progress &progress, std::function<void()> onFinished)
    : m_plan(std::move(plan))
    , m_engine(engine)
    , m_jobs(jobs)
    , m_skipUpToDate(skipUpToDate)
    , m_progress(progress)
    , m_onFinished(std::move(onFinished))
    , m_results(m_plan.size())
{
    m_grace.setSingleShot(true);
    m_grace.setInterval(kInterruptGraceMs);
    QObject::connect(&m_grace, &QTimer::timeout, [this] { m_engine.abort(kInterrupted); });
}

void Batch::start()
{
    startMore();
    finishWhenIdle();
}

void Batch::interrupt()
{
    if (m_interrupted) {
        m_grace.stop();
        m_engine.abort(kInterrupted);
        return;
    }
    m_interrupted = true;
    if (m_running > 0)
        m_grace.start();
    finishWhenIdle();
}

QList<DocumentResult> Batch::results() const
{
    QList<DocumentResult> results;
    for (const std::optional<DocumentResult> &result : m_results)
        results.append(result.value_or(DocumentResult {}));
    return results;
}

void Batch::startMore()
{
    // A result that arrives while documents are being started must not start more itself.
    if (m_starting)
        return;
    m_starting = true;
    while (!m_interrupted && m_running < m_jobs && m_next < m_plan.size())
        startDocument(m_next++);
    m_starting = false;
}

void Batch::startDocument(qsizetype index)
{
    const PlannedDocument &document = m_plan.at(index);
    if (!document.refusal.isEmpty()) {
        record(index, { document.source, document.pdf, DocumentStatus::Failed, 0.0, 0, document.refusal });
        return;
    }
    if (m_skipUpToDate && IsUpToDate(document.source, document.pdf)) {
        record(index,
            { document.source, document.pdf, DocumentStatus::Skipped, 0.0, CountPdfPages(document.pdf),
                QString() });
        return;
    }
    if (!QDir().mkpath(FolderOf(document.pdf))) {
        record(index,
            { document.source, document.pdf, DocumentStatus::Failed, 0.0, 0,
                u"the folder for its PDF could not be made"_s });
        return;
    }
    ++m_running;
    m_engine.convert(document.source, document.pdf, [this, index](const ConversionOutcome &outcome) {
        --m_running;
        const PlannedDocument &converted = m_plan.at(index);
        record(index,
            { converted.source, converted.pdf,
                outcome.converted ? DocumentStatus::Converted : DocumentStatus::Failed, outcome.seconds,
                outcome.pages, outcome.reason });
        startMore();
        finishWhenIdle();
    });
}

void Batch::record(qsizetype index, DocumentResult result)
{
    m_results[index] = result;
    m_progress.documentDone(result);
}

void Batch::finishWhenIdle()
{
    if (m_finished || m_starting || m_running > 0 || (!m_interrupted && m_next < m_plan.size()))
        return;
    m_finished = true;
    m_grace.stop();
    for (qsizetype index = m_next; index < m_plan.size(); ++index) {
        m_results[index] = DocumentResult { m_plan[index].source, m_plan[index].pdf, DocumentStatus::Failed,
            0.0, 0, kNotStarted };
        ++m_notStarted;
    }
    m_onFinished();
}

} // namespace tessaline::cli
