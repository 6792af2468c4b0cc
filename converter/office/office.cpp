// SPDX-License-Identifier: GPL-3.0-or-later
#include "office/office.h"

#include "common/engine_error.h"
#include "office/office_locator.h"
#include "office/pdf_file.h"
#include "office/pdf_settings.h"
#include "office/profile.h"
#include "process/choices.h"
#include "process/session.h"

#include <LibreOfficeKit/LibreOfficeKit.hxx>

#include "common/file_url.h"
#include "process/leftovers.h"

#include "os/os.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <system_error>
#include <vector>

namespace quenlet {

namespace {

using HookFunction = LibreOfficeKit *(const char *installPath, const char *userProfileUrl);

// LibreOffice keeps folders of its own in the temporary folder and removes them only in the
// tear-down we skip; pointed at a private folder, they go when our session ends.
std::string usePrivateTemporaryFolder()
{
    std::error_code ec;
    const std::string dir = session::makePrivateDir({}, kOfficeTempPrefix, ec);
    if (!dir.empty())
        os::setTemporaryFolder(dir);
    return dir;
}

// LibreOffice works in its profile for as long as the process runs, so the lease is never given
// back; a throw-away profile goes with the session's own folders on the way out.
void keepForTheProcess(ProfileLease &&lease)
{
    static std::optional<ProfileLease> kept;
    kept.emplace(std::move(lease));
    if (std::string dir = kept->detachThrowaway(); !dir.empty())
        session::removeOnExit(dir);
}

// As JSON filter options, which the 7.4 PDF filter takes for its settings.
std::string pdfFilterOptions()
{
    std::string json;
    for (const PdfSetting &setting : kPdfSettings) {
        json += json.empty() ? "{" : ",";
        json += std::string("\"") + setting.name + "\":{\"type\":\"" + setting.type + "\",\"value\":\""
            + setting.value + "\"}";
    }
    return json + "}";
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
void updateKitIndexes(lok::Document &document)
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

class KitDocument final : public LoadedDocument {
public:
    KitDocument(lok::Document *document, Office &office) : m_document(document), m_office(office) { }

    bool savePdf(const std::string &url, std::string &error) override
    {
        if (m_document->saveAs(url.c_str(), "pdf", pdfFilterOptions().c_str()))
            return true;
        error = m_office.lastError();
        return false;
    }

    void updateIndexes() override { updateKitIndexes(*m_document); }

private:
    std::unique_ptr<lok::Document> m_document;
    Office &m_office;
};

} // namespace

Office &Office::instance(bool fontTable)
{
    // Never destroyed: LibreOffice's tear-down can hang or crash, and the process leaves
    // with _Exit instead.
    static Office *office = new Office(fontTable);
    return *office;
}

Office::Office(bool fontTable) : m_fontTable(fontTable)
{
    const OfficeSearch found = findOffice();
    if (found.programDir.empty())
        throw EngineError(found.problem);

    // No display is needed for conversion.
    os::setEnvironment("SAL_USE_VCLPLUGIN", "svp", false);
    session::silenceOfficeOutput();

    ProfileLease profile
        = ProfileLease::acquire(officeVersion(found.programDir), sharedProfileDir(), fontTable);
    const std::string profileUrl = profile.url();
    m_profileDir = profile.dir();
    keepForTheProcess(std::move(profile));
    m_temporaryDir = usePrivateTemporaryFolder();

    std::string error;
    void *library = os::openLibrary(found.library, found.programDir, error);
    if (!library)
        throw EngineError("cannot load LibreOffice from \"" + found.library + "\": " + error);
    auto *hook = reinterpret_cast<HookFunction *>(os::librarySymbol(library, "libreofficekit_hook_2"));
    if (!hook)
        throw EngineError(
            "the LibreOffice in \"" + found.programDir + "\" is too old (no LibreOfficeKit entry point)");

    LibreOfficeKit *kit = hook(found.programDir.c_str(), profileUrl.empty() ? nullptr : profileUrl.c_str());
    session::officeStarted();
    if (!kit)
        throw EngineError("the LibreOffice in \"" + found.programDir + "\" could not be started");
    m_kit = new lok::Office(kit);
    // Asked through our callback, a password prompt tells us why the load fails; without it
    // LibreOffice only reports an aborted type detection.
    m_kit->registerCallback(onEvent, this);
    m_kit->setOptionalFeatures(LOK_FEATURE_DOCUMENT_PASSWORD);

    char *versionInfo = m_kit->getVersionInfo();
    std::string why;
    m_hidden = hidden::start(library, versionInfo ? versionInfo : "", m_temporaryDir, why);
    std::free(versionInfo);
    m_loadWay = !m_hidden          ? "documentLoad (" + why + ")"
        : m_hidden->choosesFonts() ? std::string("hidden")
                                   : std::string("hidden (fonts from the table only: LibreOffice lacks its "
                                                 "font replacement calls)");
}

void Office::onEvent(int type, const char *payload, void *office)
{
    auto *self = static_cast<Office *>(office);
    if (type == LOK_CALLBACK_DOCUMENT_PASSWORD && payload) {
        self->m_passwordAsked = true;
        // No password: the load gives up at once.
        self->m_kit->setDocumentPassword(payload, nullptr);
    }
}

LoadOutcome Office::load(const std::string &url, const std::vector<FontSubstitution> &fontChoices)
{
    if (m_hidden && m_fontTable && fontChoices != m_fontChoices) {
        m_hidden->chooseFonts(fontChoices);
        m_fontChoices = fontChoices;
    }
    if (m_hidden)
        return m_hidden->load(url);
    LoadOutcome result;
    m_passwordAsked = false;
    // Batch mode cancels every dialog: a repair question or any other prompt fails the
    // load at once instead of waiting for an answer nobody can give. LibreOfficeKit sets the
    // macro security level on every load (to 1 unless told), over the profile's: it is told
    // the profile's own.
    lok::Document *document = m_kit->documentLoad(url.c_str(), "Batch=true,MacroSecurityLevel=3");
    result.passwordProtected = m_passwordAsked;
    if (document)
        result.document = std::make_unique<KitDocument>(document, *this);
    else
        result.error = lastError();
    return result;
}

Office::HelperOutcome Office::convertInHelper(
    const std::string &sourcePath, bool fontTable, bool updateIndexes)
{
    namespace fs = std::filesystem;
    const OfficeSearch found = findOffice();
    if (found.programDir.empty())
        throw EngineError(found.problem);
    // From here the helper is ours to stop, on a time-out or a stop request, as LibreOffice's
    // own helpers are.
    session::officeStarted();
    std::error_code ec;
    const std::string dir = session::makePrivateDir({}, kHelperPrefix, ec);
    if (dir.empty())
        return {};
    const fs::path outDir = pathFromUtf8(dir) / "out";
    // soffice's own temporary folder (lu*.tmp, with certificate databases) goes in ours, so it
    // goes with ours on every way out, or with the sweep after a kill.
    const fs::path tempDir = pathFromUtf8(helperTemporaryFolder(dir));
    if (!fs::create_directory(outDir, ec) || !fs::create_directory(tempDir, ec))
        return {};

    const std::string program = utf8FromPath(pathFromUtf8(found.programDir) / os::officeLayout().program);
    const ProfileLease profileLease
        = ProfileLease::acquire(officeVersion(found.programDir), fallbackProfileDir(), fontTable);
    if (profileLease.kind() == ProfileLease::Kind::None)
        return {};
    const std::vector<std::string> start { program, "-env:UserInstallation=" + profileLease.url(),
        "--headless", "--norestore" };
    const std::vector<std::string> settings = os::temporaryFolderSettings(utf8FromPath(tempDir));
    const auto run = [&](std::vector<std::string> args, const std::vector<std::string> &more) {
        args.insert(args.begin(), start.begin(), start.end());
        std::vector<std::string> environment = settings;
        environment.insert(environment.end(), more.begin(), more.end());
        // The program asks to be started again once it has set up a new profile, as its start
        // script would do.
        constexpr int kRestartRequested = 81;
        for (int attempt = 0; attempt < 3; ++attempt) {
            const os::ProcessId helper = os::spawn(args, environment);
            if (helper == 0 || os::waitFor(helper) != kRestartRequested)
                break;
        }
        for (const auto &entry : fs::directory_iterator(outDir, ec)) {
            if (entry.path().extension() == ".pdf")
                return utf8FromPath(entry.path());
        }
        return std::string();
    };
    // A document our macro could not bring through (LibreOffice ended in the update, say) is
    // still converted as it is, as the other ways do; one soffice cannot load is not tried again.
    if (const std::string macro = installExportMacro(profileLease.dir()); !macro.empty()) {
        const fs::path exported = outDir / "exported.pdf";
        const std::string refusalFile = utf8FromPath(pathFromUtf8(dir) / "refusal");
        const std::string pdf = run({ macro },
            { std::string(kExportSourceVariable) + "=" + fileUrlFromAbsolutePath(sourcePath),
                std::string(kExportPdfVariable) + "=" + fileUrlFromAbsolutePath(utf8FromPath(exported)),
                std::string(kExportRefusalVariable) + "=" + fileUrlFromAbsolutePath(refusalFile),
                std::string(kExportUpdateVariable) + "=" + (updateIndexes ? "1" : "0") });
        if (!pdf.empty() && looksLikeCompletePdf(pdf))
            return { pdf, std::nullopt };
        if (std::optional<LoadRefusal> refusal = readLoadRefusal(refusalFile))
            return { {}, std::move(refusal) };
        fs::remove(exported, ec);
    }
    return { run({ "--convert-to", "pdf", "--outdir", utf8FromPath(outDir), sourcePath }, {}), std::nullopt };
}

bool Office::footingHolds() const
{
    namespace fs = std::filesystem;
    std::error_code ec;
    if (!m_profileDir.empty() && !fs::is_directory(pathFromUtf8(m_profileDir), ec))
        return false;
    if (m_temporaryDir.empty())
        return true;
    if (!os::isPrivateDir(m_temporaryDir))
        return false;
    return std::all_of(
        m_temporaryContents.begin(), m_temporaryContents.end(), [&ec](const std::string &path) {
            return fs::is_directory(fs::symlink_status(pathFromUtf8(path), ec));
        });
}

void Office::noteFooting()
{
    namespace fs = std::filesystem;
    m_temporaryContents.clear();
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator(pathFromUtf8(m_temporaryDir), ec)) {
        if (entry.is_directory(ec))
            m_temporaryContents.push_back(utf8FromPath(entry.path()));
    }
}

std::string Office::lastError()
{
    char *error = m_kit->getError();
    std::string text = error ? error : "";
    if (error)
        m_kit->freeError(error);
    return text;
}

} // namespace quenlet
