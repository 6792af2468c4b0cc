#include "document.h"

#include "conversion.h"
#include "file_url.h"
#include "leftovers.h"
#include "office.h"
#include "pdf_file.h"
#include "reasons.h"
#include "session.h"
#include "source_check.h"
#include "warm.h"

#include <LibreOfficeKit/LibreOfficeKit.hxx>

#include "os/os.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

namespace quenlet {

namespace fs = std::filesystem;

EngineError::EngineError(const std::string &message, const std::string &detail)
    : std::runtime_error(reasons::failureText(message, detail))
{
}

EngineError::~EngineError() = default;

namespace {

constexpr std::uintmax_t kNearlyFullBytes = 1 << 20;

// LibreOffice reports a full disk as a general input/output error, or not at all and leaves a
// PDF cut short; the free space tells.
bool nearlyFull(const std::string &dir)
{
    std::error_code ec;
    const fs::space_info space = fs::space(pathFromUtf8(dir), ec);
    return !ec && space.available < kNearlyFullBytes;
}

std::string quoted(const std::string &path)
{
    return "\"" + path + "\"";
}

std::string cannotOpen(const std::string &path, const std::string &reason)
{
    return "cannot open " + quoted(path) + ": " + reason;
}

std::string cannotSave(const std::string &path, const std::string &reason)
{
    return "cannot save " + quoted(path) + ": " + reason;
}

// LibreOfficeKit's PDF export does not apply the profile's PDF settings as soffice does: left to
// itself it turns comments into PDF notes and compresses pictures harder. These are the profile
// defaults soffice exports with, every one that shapes a Writer document's PDF, so a document
// comes out the same whichever way it took (bench/parity_bench.py compares them).
std::string pdfFilterOptions()
{
    struct Setting {
        const char *name;
        const char *type;
        const char *value;
    };
    static constexpr Setting kSettings[] = {
        { "ExportNotes", "boolean", "false" },
        { "ExportNotesPages", "boolean", "false" },
        { "ExportOnlyNotesPages", "boolean", "false" },
        { "UseLosslessCompression", "boolean", "false" },
        { "Quality", "long", "90" },
        { "ReduceImageResolution", "boolean", "true" },
        { "MaxImageResolution", "long", "300" },
        { "SelectPdfVersion", "long", "0" },
        { "UseTaggedPDF", "boolean", "false" },
        { "PDFUACompliance", "boolean", "false" },
        { "ExportBookmarks", "boolean", "true" },
        { "OpenBookmarkLevels", "long", "-1" },
        { "ExportBookmarksToPDFDestination", "boolean", "false" },
        { "ExportFormFields", "boolean", "true" },
        { "FormsType", "long", "0" },
        { "AllowDuplicateFieldNames", "boolean", "false" },
        { "ExportPlaceholders", "boolean", "false" },
        { "IsSkipEmptyPages", "boolean", "true" },
        { "IsAddStream", "boolean", "false" },
        { "ExportLinksRelativeFsys", "boolean", "true" },
        { "ConvertOOoTargetToPDFTarget", "boolean", "false" },
    };
    // As JSON filter options, which the 7.4 PDF filter takes for its settings.
    std::string json;
    for (const Setting &setting : kSettings) {
        json += json.empty() ? "{" : ",";
        json += std::string("\"") + setting.name + "\":{\"type\":\"" + setting.type + "\",\"value\":\""
            + setting.value + "\"}";
    }
    return json + "}";
}

// A package with damaged secondary parts is loaded from a private copy without them, under the
// source's own file name; LibreOffice would otherwise refuse the whole package.
std::string copyWithout(const std::string &source, const std::vector<std::string> &parts)
{
    std::error_code ec;
    const std::string dir = session::makePrivateDir({}, kSourceCopyPrefix, ec);
    if (dir.empty())
        return {};
    const std::string copy = utf8FromPath(pathFromUtf8(dir) / pathFromUtf8(source).filename());
    return copyPackageWithout(source, copy, parts) ? copy : std::string();
}

// LibreOfficeKit runs a command in its own main loop, after postUnoCommand returns; the
// command's result comes back through the document's callback once it has run.
class CommandResults {
public:
    static void onEvent(int type, const char *payload, void *results)
    {
        if (type != LOK_CALLBACK_UNO_COMMAND_RESULT || !payload)
            return;
        auto &self = *static_cast<CommandResults *>(results);
        {
            const std::lock_guard lock(self.m_mutex);
            self.m_payloads.emplace_back(payload);
        }
        self.m_arrived.notify_all();
    }

    // How often the command has answered so far.
    int answers(const std::string &command)
    {
        const std::lock_guard lock(m_mutex);
        return countOf(command);
    }

    // False when the command has not answered more than before within the time given.
    bool waitForMore(const std::string &command, int before, std::chrono::seconds limit)
    {
        std::unique_lock lock(m_mutex);
        return m_arrived.wait_for(lock, limit, [&] { return countOf(command) > before; });
    }

private:
    int countOf(const std::string &command) const
    {
        // The payload is JSON that names the command: {"commandName":".uno:...","success":...}.
        const std::string named = "\"" + command + "\"";
        return static_cast<int>(std::ranges::count_if(m_payloads,
            [&](const std::string &payload) { return payload.find(named) != std::string::npos; }));
    }

    std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::vector<std::string> m_payloads;
};

// Brings the indexes of a loaded document up to date (tables of contents, of figures and of
// authorities, alphabetical indexes, bibliographies), as Word does when a document asks for it
// on opening, and returns once LibreOffice has done so, the entries' page numbers laid out.
// The other fields LibreOffice works out as it lays the document out, so its UpdateFields is
// left out: it reformats the whole document and changes nothing a PDF shows.
//
// An update with nothing to update is never run and never answers. The commands run in turn,
// so the answer of one that always runs (moving the cursor to the start, which the export does
// not see) says the update either ran or was not run. Right after loading an update can also go
// unrun while its view is not ready for it (seen with three conversions on two busy cores), so
// one that did not answer is asked again, kAttempts times in all; and LibreOffice's main loop
// can sleep through the event a command is posted as until something else wakes it, so the
// later command is posted again every kNudge until it answers. When no answer comes in time
// the document is exported as it is.
void updateIndexes(lok::Document &document)
{
    constexpr int kAttempts = 3;
    constexpr std::chrono::seconds kCommandLimit(60);
    constexpr std::chrono::seconds kNudge(1);
    const std::string update = ".uno:UpdateAllIndexes";
    const std::string later = ".uno:GoToStartOfDoc";
    CommandResults results;
    document.registerCallback(&CommandResults::onEvent, &results);
    const auto end = std::chrono::steady_clock::now() + kCommandLimit;
    bool answered = true;
    for (int attempt = 0; attempt < kAttempts && answered && results.answers(update) == 0; ++attempt) {
        document.postUnoCommand(update.c_str(), nullptr, true);
        const int before = results.answers(later);
        answered = false;
        while (!answered && std::chrono::steady_clock::now() < end) {
            document.postUnoCommand(later.c_str(), nullptr, true);
            answered = results.waitForMore(later, before, kNudge);
        }
    }
    if (!answered)
        session::warn("LibreOffice did not update the document's indexes in time; it is exported as it is");
    document.registerCallback(nullptr, nullptr);
}

} // namespace

bool updatesIndexes(bool documentAsks, const std::string &setting)
{
    if (setting == "always")
        return true;
    return setting != "never" && documentAsks;
}

bool suitsWorker(const std::string &loaded, const std::string &sourceName, bool &asksForIndexUpdate)
{
    const SourceCheck check = checkSource(loaded);
    if (check.refused)
        throw EngineError(cannotOpen(sourceName, check.reason), check.detail);
    asksForIndexUpdate = check.asksForIndexUpdate;
    return check.damagedParts.empty() && !check.embedsFonts;
}

Conversion::Conversion(std::string loaded, std::string sourceName, bool asksForIndexUpdate, bool fontTable)
    : m_loaded(std::move(loaded))
    , m_sourceName(std::move(sourceName))
    , m_updateIndexes(updatesIndexes(asksForIndexUpdate, os::environment(kUpdateFieldsVariable)))
    , m_fontTable(fontTable)
{
}

// A worker closes each document to keep its memory; in the converter the process ends
// before this runs.
Conversion::~Conversion() = default;

void Conversion::open()
{
    if (Office::sofficeOnly()) {
        m_helperPdf = Office::convertInHelper(m_loaded, m_fontTable);
        if (m_helperPdf.empty())
            throw EngineError(cannotOpen(m_sourceName, reasons::forLoadError({})),
                "LibreOffice's soffice could not convert it");
        return;
    }
    Office &office = Office::instance(m_fontTable);
    Office::Loaded loaded = office.load(fileUrlFromAbsolutePath(m_loaded));
    if (!loaded.document) {
        m_refused = true;
        if (!loaded.passwordProtected) {
            m_helperPdf = Office::convertInHelper(m_loaded, m_fontTable);
            if (!m_helperPdf.empty())
                return;
        }
        throw EngineError(
            cannotOpen(m_sourceName,
                loaded.passwordProtected ? reasons::kPasswordProtected : reasons::forLoadError(loaded.error)),
            loaded.error);
    }
    m_document = std::move(loaded.document);
    if (m_updateIndexes)
        updateIndexes(*m_document);
}

bool Conversion::opened() const
{
    return m_document || !m_helperPdf.empty();
}

void Conversion::save(const std::string &temporary, const std::string &target, const std::string &outputName)
{
    session::setPendingOutput(temporary);
    const auto fail = [&temporary](const std::string &reason, const std::string &detail) {
        std::error_code ignored;
        fs::remove(pathFromUtf8(temporary), ignored);
        session::clearPendingOutput();
        return EngineError(reason, detail);
    };

    const std::string folder = utf8FromPath(pathFromUtf8(temporary).parent_path());
    std::error_code ec;
    if (!m_helperPdf.empty()) {
        fs::copy_file(pathFromUtf8(m_helperPdf), pathFromUtf8(temporary), ec);
        if (ec)
            throw fail(cannotSave(outputName, reasons::forSystemError(ec)), ec.message());
    } else if (!m_document->saveAs(
                   fileUrlFromAbsolutePath(temporary).c_str(), "pdf", pdfFilterOptions().c_str())) {
        const std::string error = Office::instance().lastError();
        throw fail(
            cannotSave(outputName, nearlyFull(folder) ? reasons::kDiskFull : reasons::forSaveError(error)),
            error);
    }
    if (!looksLikeCompletePdf(temporary))
        throw fail(cannotSave(outputName,
                       nearlyFull(folder) ? reasons::kDiskFull : "LibreOffice wrote no complete PDF"),
            {});
    fs::rename(pathFromUtf8(temporary), pathFromUtf8(target), ec);
    if (ec)
        throw fail(cannotSave(outputName, reasons::forSystemError(ec)), ec.message());
    session::clearPendingOutput();
}

struct Document::Impl {
    Impl(std::string sourceName, std::string sourcePath, std::string loaded, const SourceCheck &check)
        : given(std::move(sourceName))
        , source(std::move(sourcePath))
        , conversion(std::move(loaded), given, check.asksForIndexUpdate, !check.embedsFonts)
    {
    }

    std::string given;
    std::string source;
    Conversion conversion; // of the source, or of a repaired copy of it
    bool saved = false;
};

Document::Document(const std::string &sourcePath)
{
    session::arm(sourcePath);
    warm::prepare();
    const std::string source = absolutePath(sourcePath);
    std::string loaded = source;
    sweepTemporaryLeftovers();

    const SourceCheck check = checkSource(source);
    if (check.refused)
        throw EngineError(cannotOpen(sourcePath, check.reason), check.detail);
    if (!check.damagedParts.empty()) {
        loaded = copyWithout(source, check.damagedParts);
        if (loaded.empty())
            throw EngineError(cannotOpen(sourcePath, reasons::kDamaged), check.detail);
        session::warn(quoted(sourcePath) + ": damaged parts left out (" + check.detail + ")");
    }
    m_impl = std::make_unique<Impl>(sourcePath, source, std::move(loaded), check);
    // With a warm worker at hand the document is loaded there, once Save says where to. A
    // document with fonts of its own needs a LibreOffice without our font table, which the
    // workers are not, and one for soffice needs no worker: both are converted from here.
    if (!warm::enabled() || check.embedsFonts || Office::sofficeOnly())
        m_impl->conversion.open();
}

Document::~Document()
{
    // Once its PDF is in place the process ends here: the exit handlers that run after main
    // would tear LibreOffice down (static destructors registered during the conversion run
    // before ours), and one of them can wait forever on a mutex that a LibreOffice start-up
    // thread still holds.
    if (m_impl && m_impl->saved)
        session::leave(0, {});
}

void Document::Save(const std::string &outputPath)
{
    const std::string target = absolutePath(outputPath);
    const fs::path targetPath = pathFromUtf8(target);
    const std::string folder = utf8FromPath(targetPath.parent_path());
    std::error_code ec;
    if (!fs::is_directory(targetPath.parent_path(), ec))
        throw EngineError(cannotSave(outputPath, "the folder " + quoted(folder) + " does not exist"));
    // Only a regular file (or a link, which the rename replaces, never its target) is replaced.
    const fs::file_status existing = fs::symlink_status(targetPath, ec);
    if (fs::is_directory(existing))
        throw EngineError(cannotSave(outputPath, reasons::kFolder));
    if (fs::exists(existing) && !fs::is_regular_file(existing) && !fs::is_symlink(existing))
        throw EngineError(
            cannotSave(outputPath, reasons::kNotRegularFile), "a named pipe, device or socket is there");
    if (fs::equivalent(targetPath, pathFromUtf8(m_impl->source), ec))
        throw EngineError(cannotSave(outputPath, "it is the source document itself"));

    // Written in a folder of our own, where nobody can plant a link and where LibreOffice's own
    // temporary files land too, then renamed into place. A warm worker writes there for us.
    sweepLeftovers(folder, { kOutputPrefix });
    const std::string privateDir = session::makePrivateDir(folder, kOutputPrefix, ec);
    if (privateDir.empty())
        throw EngineError(cannotSave(outputPath, reasons::forSystemError(ec)), ec.message());
    const std::string temporary = utf8FromPath(pathFromUtf8(privateDir) / targetPath.filename());
    session::setPendingOutput(temporary);
    Conversion &conversion = m_impl->conversion;
    try {
        if (!conversion.opened()) {
            const warm::Answer answer = warm::convert(
                { conversion.loaded(), conversion.sourceName(), target, outputPath, temporary });
            if (answer.outcome == warm::Outcome::Failed)
                throw EngineError(answer.reason, answer.detail);
            if (answer.outcome == warm::Outcome::Unavailable)
                conversion.open();
        }
        if (conversion.opened())
            conversion.save(temporary, target, outputPath);
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        std::error_code ignored;
        fs::remove_all(pathFromUtf8(privateDir), ignored);
        session::clearPendingOutput();
        // Thrown anew, not with "throw;": on Windows (mingw-w64) an error thrown on that nobody
        // catches ends the process before it is reported.
        std::rethrow_exception(error);
    }
    session::clearPendingOutput();
    fs::remove_all(pathFromUtf8(privateDir), ec);
    session::markSaved();
    m_impl->saved = true;
}

} // namespace quenlet
