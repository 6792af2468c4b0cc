// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/progress.h"

#include "core/batch_run.h"
#include "core/system_names.h"

#include <cmath>

using namespace Qt::StringLiterals;

namespace tessaline::cli {

namespace {

// Back to the line's start and clear it, so a shorter line leaves nothing of a longer one.
const QString kRewriteLine = u"\r\x1b[K"_s;

QString clockText(double seconds)
{
    // Rounded up, so 0.2 s shows "0:01" and 125 s shows "2:05"; minutes are not split into hours,
    // so 3700 s shows "61:40".
    const auto whole = static_cast<qint64>(std::ceil(seconds));
    return u"%1:%2"_s.arg(whole / 60).arg(whole % 60, 2, 10, QChar(u'0'));
}

// A line of ours per document, whatever its name holds.
QString resultLine(const DocumentResult &result)
{
    const QString source = PrintableName(result.source);
    switch (result.status) {
    case DocumentStatus::Converted:
        // Seconds are shown with two decimals, so 1.5 becomes "1.50 s".
        return u"converted %1 -> %2 (%3 s, %4 pages)"_s.arg(source, PrintableName(result.pdf))
            .arg(result.seconds, 0, 'f', 2)
            .arg(result.pages);
    case DocumentStatus::Skipped:
        return u"skipped %1 (its PDF is up to date)"_s.arg(source);
    case DocumentStatus::Failed:
        break;
    }
    // Failed leaves the switch and reaches this line, so any status not matched above is also
    // written as a failure.
    return u"failed %1: %2"_s.arg(source, PrintableName(result.reason));
}

} // namespace

Progress::Progress(QTextStream &out, Mode mode, int total, const QString &batchLabel)
    : m_out(out), m_mode(mode), m_total(total), m_batchLabel(batchLabel)
{
    m_clock.start();
    // The counter is written with no newline, so each later write can go back to the line's start
    // and replace it; an empty batch draws nothing.
    if (m_mode == Mode::Terminal && m_total > 0) {
        m_out << counterLine();
        m_out.flush();
    }
}

QString Progress::counterLine() const
{
    const double seconds = m_clock.elapsed() / 1000.0;
    // The rate is finished documents per elapsed second: 10 done in 20 s gives 0.5, and with 40 in
    // total, 30 / 0.5 = 60 s shows "1:00 left"; before the first document the rate is 0 and the
    // estimate is unknown.
    const double rate = seconds > 0 ? m_done / seconds : 0.0;
    const QString left
        = rate > 0 ? clockText((m_total - m_done) / rate) + u" left"_s : u"time left unknown"_s;
    return u"%1/%2 done, %3 failed, %4 documents/s, %5"_s.arg(m_done)
        .arg(m_total)
        .arg(m_failed)
        .arg(rate, 0, 'f', 1)
        .arg(left);
}

void Progress::documentDone(const DocumentResult &result)
{
    ++m_done;
    const bool failed = result.status == DocumentStatus::Failed;
    if (failed)
        ++m_failed;
    switch (m_mode) {
    case Mode::Terminal:
        // A failure replaces the counter on its own line and the counter is drawn again below it,
        // so failures stay on screen while the counter keeps changing.
        if (failed)
            m_out << kRewriteLine << resultLine(result) << '\n';
        m_out << kRewriteLine << counterLine();
        break;
    case Mode::Lines:
        // With 40 documents, the third reads "[3/40] converted ...".
        m_out << u"[%1/%2] "_s.arg(m_done).arg(m_total) << resultLine(result) << '\n';
        break;
    case Mode::Quiet:
        if (failed)
            m_out << resultLine(result) << '\n';
        break;
    }
    // Each document's output is flushed at once, so a terminal or a log shows it without waiting
    // for the stream's buffer to fill.
    m_out.flush();
}

void Progress::finish(const QList<DocumentResult> &results, int notStarted)
{
    // Quiet writes no summary; its failures were already written one by one in documentDone.
    if (m_mode == Mode::Quiet)
        return;
    // Ends the counter line that was left open, so the summary starts on a line of its own; with
    // no documents no counter was drawn, so no newline is needed.
    if (m_mode == Mode::Terminal && m_total > 0)
        m_out << '\n';
    // The documents never started are the last ones: they start in order.
    const qsizetype tried = results.size() - notStarted;
    int converted = 0;
    int skipped = 0;
    QList<const DocumentResult *> failures;
    for (qsizetype i = 0; i < tried; ++i) {
        const DocumentResult &result = results.at(i);
        if (result.status == DocumentStatus::Converted)
            ++converted;
        else if (result.status == DocumentStatus::Skipped)
            ++skipped;
        else
            failures.append(&result);
    }
    m_out << u"Converted %1, failed %2, skipped %3 of %4%5 in %6 s."_s.arg(converted)
                 .arg(failures.size())
                 .arg(skipped)
                 .arg(DocumentCount(results.size()))
                 .arg(m_batchLabel)
                 .arg(m_clock.elapsed() / 1000.0, 0, 'f', 1)
          << '\n';
    if (!failures.isEmpty())
        m_out << "Failed:\n";
    for (const DocumentResult *failure : failures)
        m_out << "  " << PrintableName(failure->source) << ": " << PrintableName(failure->reason) << '\n';
    // Word's page counts are checked over every result, not only the ones that were tried.
    reportWordPages(results);
    if (notStarted > 0)
        m_out << (notStarted == 1 ? u"Interrupted: 1 document was not started."_s
                                  : u"Interrupted: %1 documents were not started."_s.arg(notStarted))
              << '\n';
    m_out.flush();
}

void Progress::reportWordPages(const QList<DocumentResult> &results)
{
    QList<const DocumentResult *> differing;
    int withWordPages = 0;
    for (const DocumentResult &result : results) {
        if (result.status != DocumentStatus::Failed && result.wordPages > 0)
            ++withWordPages;
        if (DiffersFromWord(result))
            differing.append(&result);
    }
    // When no result has a page count from Word, the whole section is left out rather than printed
    // as "0 of 0".
    if (withWordPages == 0)
        return;
    // Five PDFs with Word's count, two of them differing, give "2 of 5 ... differ from it:"
    // followed by two lines; when none differ, the line ends with ".".
    m_out << u"%1 of %2 PDFs with a page count from Word differ from it%3\n"_s.arg(differing.size())
                 .arg(withWordPages)
                 .arg(differing.isEmpty() ? u"."_s : u":"_s);
    for (const DocumentResult *result : differing)
        m_out << u"  %1: %2 pages, Word %3\n"_s.arg(PrintableName(result->pdf))
                     .arg(result->pages)
                     .arg(result->wordPages);
}

} // namespace tessaline::cli
