// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/batch_run.h"

#include "core/error_report.h"
#include "core/payload.h"
#include "core/platform.h"
#include "core/run_and_wait.h"
#include "core/step_runner.h"
#include "core/system_names.h"
#include "core/user_prompts.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <memory>

using namespace Qt::StringLiterals;

namespace tessaline {

namespace {

constexpr int kListedFailures = 20;
constexpr qsizetype kLongestReason = 300;
constexpr int kHiddenWindow = 0;
// How far a file's time stamp may lag the clock: file systems keep coarse times.
constexpr qint64 kTimeStampSlackMs = 2000;
// Where a PDF's end-of-file marker may stand: a writer may put line ends after it.
constexpr qint64 kPdfTailBytes = 64;

bool sameFile(const QString &a, const QString &b)
{
    const QFileInfo first(a);
    const QFileInfo second(b);
    if (first.exists() && second.exists())
        return first.canonicalFilePath() == second.canonicalFilePath();
    return QDir::cleanPath(first.absoluteFilePath())
               .compare(QDir::cleanPath(second.absoluteFilePath()), pathCaseSensitivity())
        == 0;
}

QString lastLineOf(const QString &text)
{
    const QStringList lines = text.split(u'\n', Qt::SkipEmptyParts);
    for (auto line = lines.crbegin(); line != lines.crend(); ++line) {
        const QString trimmed = line->trimmed();
        if (!trimmed.isEmpty())
            return trimmed;
    }
    return {};
}

} // namespace

OutputBefore::OutputBefore(const QString &output) : started(QDateTime::currentDateTimeUtc())
{
    const QFileInfo info(output);
    existed = info.exists();
    if (existed)
        modified = info.lastModified();
}

bool OutputBefore::isNew(const QString &output) const
{
    const QFileInfo info(output);
    const QDateTime modifiedNow = info.lastModified();
    return info.exists() && modifiedNow >= started.addMSecs(-kTimeStampSlackMs)
        && (!existed || modifiedNow != modified);
}

QString ConverterFailure(const ProcessOutcome &outcome, const QString &output, const OutputBefore &before)
{
    if (!outcome.started)
        return u"the converter could not be started ("_s
            + AppError::fromNumber(outcome.status - kStartErrorBase).description() + u')';
    const QString said = ReasonFromConverterLine(lastLineOf(outcome.errorOutput)).left(kLongestReason);
    if (outcome.crashed)
        return said.isEmpty() ? u"the converter stopped abnormally"_s : said;
    if (outcome.status != 0)
        return said.isEmpty() ? u"the converter ended with status %1"_s.arg(outcome.status) : said;
    if (!before.isNew(output))
        return said.isEmpty() ? u"the converter wrote no PDF"_s : said;
    if (!IsCompletePdf(output))
        return u"the converter wrote an incomplete PDF"_s;
    return {};
}

QString ReasonFromConverterLine(const QString &line)
{
    // The converter quotes the paths it was given; the greedy match takes a path whole even
    // when it holds quotes, and the reasons themselves hold no '": '.
    static const QRegularExpression name(u"^Quenlet: "_s);
    static const QRegularExpression cannot(u"^cannot (open|save|convert) \".*\": (.*)$"_s);
    static const QRegularExpression conversionOf(u" (?:of|while converting) \".*\""_s);
    QString reason = QString(line).remove(name);
    if (const QRegularExpressionMatch match = cannot.match(reason); match.hasMatch())
        return (match.captured(1) == u"save"_s ? u"cannot save the PDF: "_s : QString()) + match.captured(2);
    return reason.remove(conversionOf);
}

QString OutputPathFor(const QString &source, OutputPlace place, const QString &folderText, QChar separator)
{
    const QString pdfName = StripExtension(FileNameOf(source, separator)) + u".pdf"_s;
    const QString folder = place == OutputPlace::ChosenFolder ? folderText : FolderOf(source, separator);
    return CollapseBackslashes(folder + separator + pdfName, separator);
}

bool IsCompletePdf(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || !file.read(5).startsWith("%PDF-"))
        return false;
    const qint64 size = file.size();
    if (!file.seek(qMax<qint64>(0, size - kPdfTailBytes)))
        return false;
    return file.readAll().trimmed().endsWith("%%EOF");
}

QString DocumentCount(qsizetype documents)
{
    return documents == 1 ? u"1 document"_s : u"%1 documents"_s.arg(documents);
}

OutputFolderSweep::OutputFolderSweep(Platform &platform) : m_platform(platform) { }

void OutputFolderSweep::beforeWritingTo(const QString &pdf)
{
    // Named by the converter (converter/process/leftovers.h).
    const QString folder = FolderOf(pdf);
    if (folder.isEmpty() || m_swept.contains(folder))
        return;
    m_swept.insert(folder);
    SweepFoldersOfEndedProcesses(m_platform, folder, u".tessaline-out-"_s);
}

QString ClosingMessage(int documents, const QList<DocumentFailure> &failures, const QString &note)
{
    QString text = u"Done."_s;
    if (!failures.isEmpty()) {
        text += u"\n\n%1 of %2 got no PDF:"_s.arg(failures.size()).arg(DocumentCount(documents));
        for (qsizetype i = 0; i < failures.size() && i < kListedFailures; ++i)
            text += u'\n' + PrintableName(FileNameOf(failures[i].source)) + u": "_s + failures[i].reason;
        if (failures.size() > kListedFailures)
            text += u"\nand %1 more."_s.arg(failures.size() - kListedFailures);
    }
    if (!note.isEmpty())
        text += u"\n\n"_s + note;
    return text;
}

QString WithoutWorkersWarning(const QString &errorOutput)
{
    static const QRegularExpression warning(
        u"^Quenlet: warning: (.*cannot hold the warm workers.*)$"_s, QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = warning.match(errorOutput);
    return match.hasMatch() ? match.captured(1).trimmed().left(kLongestReason) : QString();
}

// One click of "Start Saving As PDF": the numbered steps of the run as member functions,
// and everything the steps share as members.
class BatchRun::Procedure {
public:
    explicit Procedure(BatchRun &run)
        : m_run(run)
        , m_context(run.m_context)
        , m_list(run.m_controls.listView1)
        , m_bar(run.m_controls.progressBar1)
        , m_output(run.m_controls.output)
        , m_guard(run.m_context.prompts, u"in Halvorine2021/08/31.Form1.PushButton2_Click "_s)
    {
    }

    void run()
    {
        m_guard.run({
            memberStep(100, this, &Procedure::ignoreWhileRunning),
            memberStep(102, this, &Procedure::markRunning),
            memberStep(104, this, &Procedure::yieldToEvents),
            memberStep(106, this, &Procedure::checkListHasDocuments),
            memberStep(108, this, &Procedure::checkOutputFolderExists),
            memberStep(110, this, &Procedure::showBusy),
            memberStep(112, this, &Procedure::loadConverter),
            memberStep(114, this, &Procedure::deployConverter),
            memberStep(116, this, &Procedure::loadEngine),
            memberStep(118, this, &Procedure::deployEngine),
            memberStep(120, this, &Procedure::nameConverterPath),
            memberStep(122, this, &Procedure::startDocumentLoop),
            memberStep(124, this, &Procedure::startDocument),
            memberStep(126, this, &Procedure::showBusy),
            memberStep(128, this, &Procedure::moveBar),
            memberStep(130, this, &Procedure::readSource),
            memberStep(132, this, &Procedure::showSourceName),
            memberStep(134, this, &Procedure::yieldToEvents),
            memberStep(136, this, &Procedure::checkChosenFolderOption),
            memberStep(138, this, &Procedure::nameOutputInChosenFolder),
            memberStep(140, this, &Procedure::checkBesideSourceOption),
            memberStep(142, this, &Procedure::nameOutputBesideSource),
            memberStep(144, this, &Procedure::checkOutputPath),
            memberStep(146, this, &Procedure::checkConverterInPlace),
            memberStep(148, this, &Procedure::convert),
            memberStep(150, this, &Procedure::nextDocument),
            memberStep(152, this, &Procedure::removeEngine),
            memberStep(154, this, &Procedure::removeConverter),
            memberStep(156, this, &Procedure::showIdle),
            memberStep(158, this, &Procedure::emptyBar),
            memberStep(160, this, &Procedure::resetBarText),
            memberStep(162, this, &Procedure::showClosingMessage),
            memberStep(168, this, &Procedure::finish),
            memberStep(164, this, &Procedure::reportMissingFolder),
            memberStep(168, this, &Procedure::finish),
            memberStep(166, this, &Procedure::reportEmptyList),
            memberStep(168, this, &Procedure::finish),
        });
    }

private:
    StepOutcome ignoreWhileRunning()
    {
        return m_run.m_conversionRunning ? StepOutcome::end() : StepOutcome::next();
    }
    void markRunning() { m_run.m_conversionRunning = true; }
    void yieldToEvents() { QCoreApplication::processEvents(); }
    StepOutcome checkListHasDocuments()
    {
        return m_list.count() == 0 ? StepOutcome::goTo(166) : StepOutcome::next();
    }

    StepOutcome checkOutputFolderExists()
    {
        const bool folderMissing = !FolderExists(m_output.folderText()) && !m_output.option2();
        return folderMissing ? StepOutcome::goTo(164) : StepOutcome::next();
    }

    void showBusy() { m_context.pointer.set(PointerCode::Busy); }
    void loadConverter() { m_payload = m_run.m_payloads(PayloadId::Converter); }
    void deployConverter() { deploy(kConverterFileName, m_converterReady); }

    void loadEngine()
    {
        m_payload.clear();
        m_payload = m_run.m_payloads(PayloadId::Engine);
    }

    void deployEngine() { deploy(engineFileName(), m_engineReady); }

    // Both payloads go into the run's own folder, made with the first of them; a file
    // counts as ready only once it holds the payload byte for byte.
    void deploy(const QString &fileName, bool &ready)
    {
        if (m_payload.isEmpty())
            return;
        if (!m_folder) {
            m_folder = std::make_unique<RunFolder>(m_context.platform);
            m_folderNote = m_folder->note();
        }
        DeployPayload(m_payload, PayloadPath(m_folder->path(), fileName));
        ready = true;
    }

    void nameConverterPath()
    {
        if (m_folder)
            m_converterPath = PayloadPath(m_folder->path(), kConverterFileName);
    }

    StepOutcome startDocumentLoop()
    {
        m_n = m_list.count();
        m_k = 1;
        return m_k > m_n ? StepOutcome::goTo(152) : StepOutcome::next();
    }

    void startDocument()
    {
        QCoreApplication::processEvents();
        m_source.clear();
        m_outputPath.clear();
        m_refusal = u"no output path could be formed"_s;
    }

    void moveBar() { m_bar.setValue(static_cast<double>(m_k) / m_list.count() * 100.0); }

    // A row removed while an earlier document converted is skipped and named by its
    // number: read as an empty path it would name "<folder>/.pdf".
    StepOutcome readSource()
    {
        m_source = m_list.textAt(m_k);
        if (!m_source.isEmpty())
            return StepOutcome::next();
        m_source = u"row %1"_s.arg(m_k);
        m_refusal = u"it was removed from the list during the run"_s;
        return StepOutcome::goTo(148);
    }

    void showSourceName() { m_bar.setText(u"Processing: "_s + FileNameOf(m_source)); }
    StepOutcome checkChosenFolderOption()
    {
        return m_output.option1() ? StepOutcome::next() : StepOutcome::goTo(140);
    }

    StepOutcome nameOutputInChosenFolder()
    {
        m_outputPath = OutputPathFor(m_source, OutputPlace::ChosenFolder, m_output.folderText());
        return StepOutcome::goTo(144);
    }

    StepOutcome checkBesideSourceOption()
    {
        return m_output.option2() ? StepOutcome::next() : StepOutcome::goTo(144);
    }
    void nameOutputBesideSource() { m_outputPath = OutputPathFor(m_source, OutputPlace::BesideSource); }

    // The old PDF stays where it is: the converter replaces it only with a whole new one,
    // so a document that fails keeps its previous PDF.
    void checkOutputPath()
    {
        if (m_outputPath.isEmpty())
            return;
        if (HoldsUndecodedBytes(m_source)) {
            m_refusal = UndecodedNameReason();
            return;
        }
        // The converter writes over whatever is at the output path, so a listed document
        // there stays out of the run.
        if (isListedDocument(m_outputPath)) {
            m_refusal = u"its PDF would replace a listed document"_s;
            return;
        }
        m_refusal.clear();
    }

    void checkConverterInPlace()
    {
        if (m_refusal.isEmpty() && !(m_converterReady && m_engineReady))
            m_refusal = u"the converter could not be put in place"_s;
    }

    void convert()
    {
        if (m_refusal.isEmpty()) {
            m_sweep.beforeWritingTo(m_outputPath);
            const OutputBefore before(m_outputPath);
            const ProcessOutcome outcome = RunAndWait({ m_converterPath, { m_source, m_outputPath } },
                kHiddenWindow, &m_bar, m_bar.text(), m_bar.value(), m_list.count());
            m_refusal = ConverterFailure(outcome, m_outputPath, before);
            // Said once, for the run: every document went without the workers alike.
            if (m_workersNote.isEmpty())
                m_workersNote = WithoutWorkersWarning(outcome.errorOutput);
        }
        if (!m_refusal.isEmpty())
            m_failures.append({ m_source, m_refusal });
    }

    StepOutcome nextDocument()
    {
        ++m_k;
        return m_k <= m_n ? StepOutcome::goTo(124) : StepOutcome::next();
    }

    void removeEngine() { removeDeployed(engineFileName()); }

    void removeConverter()
    {
        removeDeployed(kConverterFileName);
        m_folder.reset();
    }

    void removeDeployed(const QString &fileName)
    {
        if (m_folder)
            DeleteFileQuietly(PayloadPath(m_folder->path(), fileName));
    }

    void showIdle() { m_context.pointer.set(PointerCode::Default); }
    void emptyBar() { m_bar.setValue(0.0); }
    void resetBarText() { m_bar.setText(u"Progress Bar"_s); }

    StepOutcome showClosingMessage()
    {
        QStringList notes { m_folderNote, m_workersNote };
        notes.removeAll(QString());
        message(ClosingMessage(m_n, m_failures, notes.join(u"\n\n"_s)));
        return StepOutcome::goTo(168);
    }

    void reportMissingFolder() { message(u"Folder does not exist. Please select another folder."_s); }
    void reportEmptyList() { message(u"No files added."_s); }

    StepOutcome finish()
    {
        m_run.m_conversionRunning = false;
        return StepOutcome::end();
    }

    void message(const QString &text)
    {
        m_context.prompts.message(text, QString(), MessageIcon::None, MessageButtons::Ok);
    }

    bool isListedDocument(const QString &path) const
    {
        const QString name = FileNameOf(path);
        for (int row = 1; row <= m_list.count(); ++row) {
            const QString listed = m_list.textAt(row);
            if (FileNameOf(listed).compare(name, Qt::CaseInsensitive) == 0 && sameFile(listed, path))
                return true;
        }
        return false;
    }

    BatchRun &m_run;
    AppContext &m_context;
    DocumentList &m_list;
    ProgressDisplay &m_bar;
    OutputControls &m_output;
    GuardedProcedure m_guard;

    QByteArray m_payload;
    // Made with the first payload, and gone with everything in it at the end of the run.
    std::unique_ptr<RunFolder> m_folder;
    // Said once, for the run, should the folder not be in the temporary folder.
    QString m_folderNote;
    bool m_converterReady = false;
    bool m_engineReady = false;
    QString m_converterPath;
    int m_n = 0;
    int m_k = 0;
    QString m_source;
    QString m_outputPath;
    QString m_refusal;
    QList<DocumentFailure> m_failures;
    QString m_workersNote;
    OutputFolderSweep m_sweep { m_context.platform };
};

BatchRun::BatchRun(AppContext &context, Controls controls, PayloadSource payloads)
    : m_context(context)
    , m_controls(controls)
    , m_payloads(payloads ? std::move(payloads) : PayloadSource(LoadPayload))
{
}

void BatchRun::PushButton2_Click()
{
    Procedure(*this).run();
}

} // namespace tessaline
