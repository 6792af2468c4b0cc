// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "cli/output_plan.h"
#include "cli/progress.h"
#include "cli/report.h"

#include <QList>
#include <QTimer>

#include <functional>
#include <optional>

namespace tessaline {
class ConversionEngine;
}

namespace tessaline::cli {

// Hands the planned documents to the engine in order, at most jobs at once, and keeps
// one result per document in plan order.
class Batch {
public:
    Batch(QList<PlannedDocument> plan, ConversionEngine &engine, int jobs, bool skipUpToDate,
        Progress &progress, std::function<void()> onFinished);

    void start();
    // The first call starts no further documents and gives those under way a short
    // grace before they are stopped; a second call, or one atOnce, stops them at once.
    // The cause ("Ctrl-C") names the interruption in the rows it leaves undone.
    void interrupt(const QString &cause, bool atOnce);

    bool interrupted() const { return m_interrupted; }
    // Documents the interrupt kept from starting.
    int notStarted() const { return m_notStarted; }
    // One per planned document, in plan order; complete once finished.
    QList<DocumentResult> results() const;

private:
    void startMore();
    void startDocument(qsizetype index);
    void record(qsizetype index, DocumentResult result);
    void finishWhenIdle();
    QString interruptedReason(const QString &before) const;
    // Makes the folder for a PDF, remembering which folders did not exist before.
    bool makeFolderFor(const QString &pdf);
    // The folders made for PDFs that never came.
    void removeEmptyMadeFolders();

    QList<PlannedDocument> m_plan;
    ConversionEngine &m_engine;
    int m_jobs;
    bool m_skipUpToDate;
    Progress &m_progress;
    std::function<void()> m_onFinished;
    QList<std::optional<DocumentResult>> m_results;
    // Indexes into the plan in the order they are started; the results keep the plan's order.
    QList<qsizetype> m_order;
    qsizetype m_next = 0;
    int m_running = 0;
    bool m_starting = false;
    bool m_interrupted = false;
    QString m_cause;
    QStringList m_madeFolders;
    bool m_finished = false;
    int m_notStarted = 0;
    QTimer m_grace;
};

// True when the PDF exists and was written after the source last changed.
bool IsUpToDate(const QString &source, const QString &pdf);

// The plan's indexes, largest source first (by file size, ties in plan order): the longest
// conversions start while the most work is left to run beside them, so no core is left idle
// while the last long document finishes alone.
QList<qsizetype> LargestFirst(const QList<PlannedDocument> &plan);

} // namespace tessaline::cli
