#pragma once

#include "core/app_context.h"
#include "core/document_list.h"
#include "core/output_option.h"
#include "core/path_utils.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>

namespace tessaline {

// The PDF's path for a source: the folder text (Option1) or the source's own folder
// (Option2), one separator, the name without its extension, ".pdf". Empty when neither
// option is on.
QString OutputPathFor(const QString &source, bool option1, bool option2, const QString &folderText,
    QChar separator = nativeSeparator());

// A document that got no PDF, and why.
struct DocumentFailure {
    QString source;
    QString reason;
};

// "Done.", and when documents failed, how many of how many and each one's reason.
QString ClosingMessage(int documents, const QList<DocumentFailure> &failures);

// "Start Saving As PDF": converts every listed document, one converter process at a
// time, into the folder the output option names.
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
    bool isListedDocument(const QString &path) const;

    AppContext &m_context;
    Controls m_controls;
    PayloadSource m_payloads;
    bool m_conversionRunning = false;
};

} // namespace tessaline
