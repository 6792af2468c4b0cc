// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/app_context.h"
#include "core/document_list.h"
#include "core/output_option.h"
#include "core/path_utils.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>

#include <functional>

namespace tessaline {

// Where a source's PDF goes, as the two save options say.
enum class OutputPlace {
    // Option1: into the folder the folder text names.
    ChosenFolder,
    // Option2: beside the source.
    BesideSource,
};

// The PDF's path for a source: the folder text (ChosenFolder) or the source's own folder
// (BesideSource), one separator, the name without its extension, ".pdf".
QString OutputPathFor(const QString &source, OutputPlace place, const QString &folderText = QString(),
    QChar separator = nativeSeparator());

// True when the file starts as a PDF does and ends with its end-of-file marker, so a PDF
// cut short is never taken for a whole one.
bool IsCompletePdf(const QString &path);

struct ProcessOutcome;

// What the output path held when a document's conversion started.
struct OutputBefore {
    explicit OutputBefore(const QString &output);
    // A PDF written by this document's conversion, not one left from before.
    bool isNew(const QString &output) const;

    QDateTime started;
    bool existed = false;
    QDateTime modified;
};

// Why the converter's run left no new, whole PDF at the output path; empty when it did
// its work.
QString ConverterFailure(const ProcessOutcome &outcome, const QString &output, const OutputBefore &before);

// The reason alone in a line the converter wrote ("Quenlet: cannot open "<path>": not a
// Word document" gives "not a Word document"): the reader sees the document's name already.
QString ReasonFromConverterLine(const QString &line);

class Platform;

// Before a run's first document in an output folder, removes there the hidden output
// folders of converters that were killed before they could tidy up: only our folders by
// their exact name, the user's own, whose owner process has ended.
class OutputFolderSweep {
public:
    explicit OutputFolderSweep(Platform &platform);
    void beforeWritingTo(const QString &pdf);

private:
    Platform &m_platform;
    QSet<QString> m_swept;
};

// "1 document", "2 documents".
QString DocumentCount(qsizetype documents);

// A document that got no PDF, and why.
struct DocumentFailure {
    QString source;
    QString reason;
};

// "Done.", and when documents failed, how many of how many and each one's name and reason;
// then the note, when there is one.
QString ClosingMessage(int documents, const QList<DocumentFailure> &failures, const QString &note = {});

// The converter's warning that it went without the warm workers, and why (their folder and
// what is wrong with it); "" when its standard error holds none.
QString WithoutWorkersWarning(const QString &errorOutput);

// "Start Saving As PDF": converts every listed document, one converter process at a
// time, into the folder the output option names. Each click runs one Procedure.
class BatchRun {
public:
    struct Controls {
        DocumentList &listView1;
        ProgressDisplay &progressBar1;
        OutputControls &output;
    };
    // The bytes of a payload by its id; the program's own payloads unless a test says.
    using PayloadSource = std::function<QByteArray(int id)>;

    BatchRun(AppContext &context, Controls controls, PayloadSource payloads = {});

    void PushButton2_Click();
    bool ConversionRunning() const { return m_conversionRunning; }

private:
    class Procedure;

    AppContext &m_context;
    Controls m_controls;
    PayloadSource m_payloads;
    bool m_conversionRunning = false;
};

} // namespace tessaline
