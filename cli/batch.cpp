// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/batch.h"

#include "core/conversion_engine.h"
#include "core/converter_processes.h"
#include "core/path_utils.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace tessaline::cli {

namespace {

// Long enough for a small document to finish, short enough for someone waiting at Ctrl-C.
constexpr int kInterruptGraceMs = 5000;

} // namespace

QList<qsizetype> LargestFirst(const QList<PlannedDocument> &plan)
{
    QList<qsizetype> order(plan.size());
    QList<qint64> sizes(plan.size());
    for (qsizetype index = 0; index < plan.size(); ++index) {
        order[index] = index;
        sizes[index] = QFileInfo(plan[index].source).size();
    }
    std::stable_sort(
        order.begin(), order.end(), [&sizes](qsizetype a, qsizetype b) { return sizes[a] > sizes[b]; });
    return order;
}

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
    , m_order(LargestFirst(m_plan))
{
    m_grace.setSingleShot(true);
    m_grace.setInterval(kInterruptGraceMs);
    QObject::connect(
        &m_grace, &QTimer::timeout, [this] { m_engine.abort(interruptedReason(u"finished"_s)); });
}

void Batch::start()
{
    startMore();
    finishWhenIdle();
}

void Batch::interrupt(const QString &cause, bool atOnce)
{
    m_cause = cause;
    if (m_interrupted || atOnce) {
        m_interrupted = true;
        m_grace.stop();
        m_engine.abort(interruptedReason(u"finished"_s));
    } else {
        m_interrupted = true;
        if (m_running > 0)
            m_grace.start();
    }
    finishWhenIdle();
}

QString Batch::interruptedReason(const QString &before) const
{
    return u"interrupted (%1) before its conversion %2"_s.arg(m_cause, before);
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
        startDocument(m_order[m_next++]);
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
    if (!makeFolderFor(document.pdf)) {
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
    AddWordPages(result);
    m_results[index] = result;
    m_progress.documentDone(result);
}

void Batch::finishWhenIdle()
{
    if (m_finished || m_starting || m_running > 0 || (!m_interrupted && m_next < m_plan.size()))
        return;
    m_finished = true;
    m_grace.stop();
    for (; m_next < m_plan.size(); ++m_next) {
        const qsizetype index = m_order[m_next];
        m_results[index] = DocumentResult { m_plan[index].source, m_plan[index].pdf, DocumentStatus::Failed,
            0.0, 0, interruptedReason(u"started"_s) };
        ++m_notStarted;
    }
    removeEmptyMadeFolders();
    m_onFinished();
}

bool Batch::makeFolderFor(const QString &pdf)
{
    QStringList missing;
    for (QString folder = QFileInfo(pdf).absolutePath(); !QFileInfo::exists(folder);
         folder = QFileInfo(folder).absolutePath())
        missing.append(folder);
    if (!QDir().mkpath(FolderOf(pdf)))
        return false;
    m_madeFolders += missing;
    return true;
}

void Batch::removeEmptyMadeFolders()
{
    // Deepest first, so that a folder emptied of its made subfolders goes too; rmdir
    // leaves a folder that holds anything.
    std::sort(m_madeFolders.begin(), m_madeFolders.end(),
        [](const QString &a, const QString &b) { return a.size() > b.size(); });
    for (const QString &folder : std::as_const(m_madeFolders))
        QDir().rmdir(folder);
    m_madeFolders.clear();
}

} // namespace tessaline::cli
