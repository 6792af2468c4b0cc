// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "cli/report.h"

#include <QElapsedTimer>
#include <QList>
#include <QTextStream>

namespace tessaline::cli {

// What the user sees while a batch runs and after it. On a terminal one line is
// rewritten in place; elsewhere each document gets a line of its own, so that a log
// reads well. Quiet shows failures only.
class Progress {
public:
    enum class Mode { Terminal, Lines, Quiet };

    // batchLabel follows the number of documents in the summary line.
    Progress(QTextStream &out, Mode mode, int total, const QString &batchLabel = {});

    void documentDone(const DocumentResult &result);
    // The closing summary: the counts, each failure with its reason, the time taken, the PDFs
    // whose page count differs from Word's.
    void finish(const QList<DocumentResult> &results, int notStarted);

private:
    QString counterLine() const;
    // How many PDFs differ from the page count Word recorded, and which.
    void reportWordPages(const QList<DocumentResult> &results);

    QTextStream &m_out;
    Mode m_mode;
    int m_total;
    QString m_batchLabel;
    int m_done = 0;
    int m_failed = 0;
    QElapsedTimer m_clock;
};

} // namespace tessaline::cli
