// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/batch_run.h"
#include "core/conversion_engine.h"

#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>

class QProcess;

namespace tessaline {

class Platform;
class RunFolder;

// The engine on this machine: the converter and its engine library are put in place the
// way the window's run puts them, and each document is one converter process started
// with an argument list. The converter keeps its own safety rules: it never writes the
// source, and the PDF appears whole or not at all.
class ConverterProcessEngine final : public ConversionEngine {
public:
    struct Settings {
        // Warm workers the converters may share; 0 converts in each converter's own process.
        int workers = 0;
        // The converter's limit per document; absent keeps the converter's own default.
        std::optional<double> timeoutSeconds;
        // Called on every converter process before it starts, for what the operating
        // system needs (such as keeping the user's Ctrl-C for the caller alone).
        std::function<void(QProcess &)> prepareProcess;
    };
    using PayloadSource = std::function<QByteArray(int id)>;

    // Puts the payloads in a run folder of their own; when that fails every conversion
    // fails with the reason.
    ConverterProcessEngine(Platform &platform, Settings settings, PayloadSource payloads = {});
    // Ends what still runs and removes the run folder again.
    ~ConverterProcessEngine() override;

    void convert(const QString &source, const QString &pdf, Done done) override;
    void abort(const QString &reason) override;

    // The converter put in place, and its engine library beside it; empty when that failed.
    QString converterPath() const { return m_converterPath; }
    QString engineLibraryPath() const;
    // Why the converter is not in the temporary folder, and where it is (RunFolder::note()).
    QString runFolderNote() const;

private:
    struct Conversion;
    void finish(QProcess *process, ConversionOutcome outcome);

    Settings m_settings;
    std::unique_ptr<RunFolder> m_folder;
    QString m_converterPath;
    QString m_deploymentFailure;
    std::map<QProcess *, std::unique_ptr<Conversion>> m_running;
    OutputFolderSweep m_sweep;
};

// The number of pages in a PDF's page tree; 0 when there is no such file or it is not a
// PDF that can be read.
int CountPdfPages(const QString &path);

} // namespace tessaline
