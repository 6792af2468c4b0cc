// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/batch_run.h"
#include "core/conversion_engine.h"

#include <QObject>
#include <QString>

#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>

namespace tessaline {
class ConverterProcessEngine;
}

namespace tessaline::cli {

// A batch's documents handed to the warm workers directly, over the workers' own protocol:
// no converter process per document. The workers are the ones the converter processes use
// (the same build, put in place by the fallback engine, and the same environment), and a
// document comes out as it would from a converter: the same checks, reasons and time limit,
// and the PDF renamed into place whole by the worker.
//
// Whatever the direct way does not cover goes to the fallback's converter process, as
// before: every worker busy for a while, a document a worker declines (fonts of its own,
// damaged parts), an output that is not a plain file, a time limit the converter would
// refuse, the user's choice of no workers or of soffice, a runtime folder that is not ours
// alone (looked at again before every document).
class WorkerHandoverEngine final : public ConversionEngine {
public:
    // timeoutSeconds: the limit per document; absent keeps the converter's own (its
    // variable, or its default). notice: told once, should the workers' folder be unusable,
    // which folder and why, since every document then takes much longer.
    WorkerHandoverEngine(ConverterProcessEngine &fallback, Platform &platform,
        std::optional<double> timeoutSeconds, std::function<void(const QString &)> notice = {});
    // Stops the workers still holding documents and waits for their threads.
    ~WorkerHandoverEngine() override;

    void convert(const QString &source, const QString &pdf, Done done) override;
    void abort(const QString &reason) override;

private:
    struct Handover;
    void run(Handover &handover);
    // Whether the workers' folder is still ours alone; says why not, once.
    bool folderUsable();
    void tellUnusable(const std::string &refusal);
    void landed(Handover *handover);
    // Gives up the handover: the worker holding its document is stopped.
    static void stopWorker(Handover &handover, const QString &reason);

    ConverterProcessEngine &m_fallback;
    OutputFolderSweep m_sweep;
    std::optional<double> m_limitSeconds;
    std::string m_dir;
    std::string m_program;
    std::string m_identity;
    std::function<void(const QString &)> m_notice;
    bool m_told = false;
    QObject m_context;
    std::list<std::unique_ptr<Handover>> m_running;
};

} // namespace tessaline::cli
