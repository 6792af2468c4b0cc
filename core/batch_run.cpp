#include "core/batch_run.h"

#include "core/payload.h"
#include "core/run_and_wait.h"

#include "core/error_report.h"
#include "core/step_runner.h"
#include "core/user_prompts.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace tessaline {

namespace {

constexpr int kListedFailures = 20;
constexpr qsizetype kLongestReason = 300;
constexpr int kHiddenWindow = 0;

constexpr Qt::CaseSensitivity kPathCase =
#ifdef Q_OS_WIN
    Qt::CaseInsensitive;
#else
    Qt::CaseSensitive;
#endif

bool sameFile(const QString &a, const QString &b)
{
    const QFileInfo first(a);
    const QFileInfo second(b);
    if (first.exists() && second.exists())
        return first.canonicalFilePath() == second.canonicalFilePath();
    return QDir::cleanPath(first.absoluteFilePath())
               .compare(QDir::cleanPath(second.absoluteFilePath()), kPathCase)
        == 0;
}

QString lastLineOf(const QString &text)
{
    const QStringList lines = text.split(u'\n', Qt::SkipEmptyParts);
    for (auto line = lines.crbegin(); line != lines.crend(); ++line) {
        const QString trimmed = line->trimmed();
        if (!trimmed.isEmpty())
            return trimmed.left(kLongestReason);
    }
    return {};
}

// Why the converter's run left no PDF at the output path; empty when it did its work.
QString failureOf(const ProcessOutcome &outcome, const QString &output)
{
    if (!outcome.started)
        return u"the converter could not be started ("_s
            + AppError::fromNumber(outcome.status - kStartErrorBase).description() + u')';
    const QString said = lastLineOf(outcome.errorOutput);
    if (outcome.crashed)
        return said.isEmpty() ? u"the converter stopped abnormally"_s : said;
    if (outcome.status != 0)
        return said.isEmpty() ? u"the converter ended with status %1"_s.arg(outcome.status) : said;
    if (!PathExists(output))
        return said.isEmpty() ? u"the converter wrote no PDF"_s : said;
    return {};
}

} // namespace

QString OutputPathFor(
    const QString &source, bool option1, bool option2, const QString &folderText, QChar separator)
{
    const QString pdfName = StripExtension(FileNameOf(source, separator)) + u".pdf"_s;
    if (option1)
        return CollapseBackslashes(folderText + separator + pdfName, separator);
    if (option2)
        return CollapseBackslashes(FolderOf(source, separator) + separator + pdfName, separator);
    return {};
}

QString ClosingMessage(int documents, const QList<DocumentFailure> &failures)
{
    QString text = u"Done."_s;
    if (failures.isEmpty())
        return text;
    text += u"\n\n%1 of %2 documents got no PDF:"_s.arg(failures.size()).arg(documents);
    for (qsizetype i = 0; i < failures.size() && i < kListedFailures; ++i)
        text += u'\n' + failures[i].source + u": "_s + failures[i].reason;
    if (failures.size() > kListedFailures)
        text += u"\nand %1 more."_s.arg(failures.size() - kListedFailures);
    return text;
}

BatchRun::BatchRun(AppContext &context, Controls controls, PayloadSource payloads)
    : m_context(context)
    , m_controls(controls)
    , m_payloads(payloads ? std::move(payloads) : PayloadSource(LoadPayload))
{
}

bool BatchRun::isListedDocument(const QString &path) const
{
    const QString name = FileNameOf(path);
    for (int row = 1; row <= m_controls.listView1.count(); ++row) {
        const QString listed = m_controls.listView1.textAt(row);
        if (FileNameOf(listed).compare(name, Qt::CaseInsensitive) == 0 && sameFile(listed, path))
            return true;
    }
    return false;
}

void BatchRun::PushButton2_Click()
{
    GuardedProcedure procedure(m_context.prompts, u"in Halvorine2021/08/31.Form1.PushButton2_Click "_s);
    DocumentList &list = m_controls.listView1;
    ProgressDisplay &bar = m_controls.progressBar1;

    QByteArray payload;
    // Set once the run's folder is accepted and each payload sits there byte for byte;
    // nothing else found at those paths is ever started.
    QString deployFolder;
    bool converterReady = false;
    bool engineReady = false;
    QString converterPath;
    int n = 0;
    int k = 0;
    QString source;
    QString output;
    QString refusal;
    QList<DocumentFailure> failures;

    const auto deploy = [&](const QString &fileName, bool &ready) {
        if (payload.isEmpty())
            return;
        deployFolder = PrepareTemporaryFolder();
        DeployPayload(payload, PayloadPath(deployFolder, fileName));
        ready = true;
    };
    const auto removeDeployed = [&](const QString &fileName) {
        if (!deployFolder.isEmpty())
            DeleteFileQuietly(PayloadPath(TemporaryFolder(), fileName));
    };
    const auto message = [&](const QString &text) {
        m_context.prompts.message(text, QString(), MessageIcon::None, MessageButtons::Ok);
    };
    const auto finish = [&] {
        m_conversionRunning = false;
        return StepOutcome::end();
    };

    procedure.run({
        { 100, [&] { return m_conversionRunning ? StepOutcome::end() : StepOutcome::next(); } },
        { 102, [&] { m_conversionRunning = true; } },
        { 104, [] { QCoreApplication::processEvents(); } },
        { 106, [&] { return list.count() == 0 ? StepOutcome::goTo(166) : StepOutcome::next(); } },
        { 108,
            [&] {
                const bool folderMissing
                    = !FolderExists(m_controls.output.folderText()) && !m_controls.output.option2();
                return folderMissing ? StepOutcome::goTo(164) : StepOutcome::next();
            } },
        { 110, [&] { m_context.pointer.set(PointerCode::Busy); } },
        { 112, [&] { payload = m_payloads(PayloadId::Converter); } },
        { 114, [&] { deploy(kConverterFileName, converterReady); } },
        { 116,
            [&] {
                payload.clear();
                payload = m_payloads(PayloadId::Engine);
            } },
        { 118, [&] { deploy(engineFileName(), engineReady); } },
        { 120, [&] { converterPath = PayloadPath(TemporaryFolder(), kConverterFileName); } },
        { 122,
            [&] {
                n = list.count();
                k = 1;
                return k > n ? StepOutcome::goTo(152) : StepOutcome::next();
            } },
        { 124,
            [&] {
                QCoreApplication::processEvents();
                source.clear();
                output.clear();
                refusal = u"no output path could be formed"_s;
            } },
        { 126, [&] { m_context.pointer.set(PointerCode::Busy); } },
        { 128, [&] { bar.setValue(static_cast<double>(k) / list.count() * 100.0); } },
        { 130, [&] { source = list.textAt(k); } },
        { 132, [&] { bar.setText(u"Processing: "_s + FileNameOf(source)); } },
        { 134, [] { QCoreApplication::processEvents(); } },
        { 136, [&] { return m_controls.output.option1() ? StepOutcome::next() : StepOutcome::goTo(140); } },
        { 138,
            [&] {
                output = OutputPathFor(source, true, false, m_controls.output.folderText());
                return StepOutcome::goTo(144);
            } },
        { 140, [&] { return m_controls.output.option2() ? StepOutcome::next() : StepOutcome::goTo(144); } },
        { 142, [&] { output = OutputPathFor(source, false, true, QString()); } },
        { 144,
            [&] {
                if (output.isEmpty())
                    return;
                // The converter writes over whatever is at the output path, so a listed
                // document there stays out of the run.
                if (isListedDocument(output)) {
                    refusal = u"its PDF would replace a listed document"_s;
                    return;
                }
                refusal.clear();
                DeleteFileQuietly(output);
            } },
        { 146,
            [&] {
                if (refusal.isEmpty() && !(converterReady && engineReady))
                    refusal = u"the converter could not be put in place"_s;
            } },
        { 148,
            [&] {
                if (refusal.isEmpty()) {
                    const ProcessOutcome outcome = RunAndWait({ converterPath, { source, output } },
                        kHiddenWindow, &bar, bar.text(), bar.value(), list.count());
                    refusal = failureOf(outcome, output);
                }
                if (!refusal.isEmpty())
                    failures.append({ source, refusal });
            } },
        { 150,
            [&] {
                ++k;
                return k <= n ? StepOutcome::goTo(124) : StepOutcome::next();
            } },
        { 152, [&] { removeDeployed(engineFileName()); } },
        { 154, [&] { removeDeployed(kConverterFileName); } },
        { 156, [&] { m_context.pointer.set(PointerCode::Default); } },
        { 158, [&] { bar.setValue(0.0); } },
        { 160, [&] { bar.setText(u"Progress Bar"_s); } },
        { 162,
            [&] {
                message(ClosingMessage(n, failures));
                return StepOutcome::goTo(168);
            } },
        { 168, finish },
        { 164, [&] { message(u"Folder does not exist. Please select another folder."_s); } },
        { 168, finish },
        { 166, [&] { message(u"No files added."_s); } },
        { 168, finish },
    });
}

} // namespace tessaline
