// SPDX-License-Identifier: GPL-3.0-or-later
#include "office/profile.h"

#include "common/file_url.h"
#include "fonts/font_substitutions.h"
#include "office/pdf_settings.h"
#include "process/choices.h"
#include "process/leftovers.h"

#include "os/os.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace quenlet {

namespace fs = std::filesystem;

namespace {

bool canWriteInto(const fs::path &dir)
{
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (!fs::is_directory(dir, ec))
        return false;
    const fs::path probe = dir / ".tessaline-write-probe";
    if (!std::ofstream(probe, std::ios::binary))
        return false;
    fs::remove(probe, ec);
    return true;
}

std::string makeThrowawayDir()
{
    std::error_code ec;
    const fs::path base = fs::temp_directory_path(ec);
    if (ec)
        return {};
    return os::makePrivateDir(utf8FromPath(base), kThrowawayProfilePrefix, ec);
}

// A copy of the shared profile, already set up, spares a new profile LibreOffice's
// first-start work. A profile that has been set up is left as it is.
void seedFrom(const fs::path &shared, const fs::path &profile)
{
    std::error_code ec;
    const fs::path settings = fs::path("user") / "registrymodifications.xcu";
    if (shared.empty() || !fs::exists(shared / settings, ec) || fs::exists(profile / settings, ec))
        return;
    fs::copy(shared, profile, fs::copy_options::recursive | fs::copy_options::skip_symlinks, ec);
    fs::remove(profile / "user" / ".lock", ec);
}

// A property at a path, or in a member of the set at the path, which the item then (re)places
// whole: a member that LibreOffice's own configuration lacks takes no property by path alone.
struct Setting {
    std::string path;
    const char *name;
    std::string value;
    std::string member = {};
};

// What every profile the engine uses is held to, whatever it held before. Each path and value
// is checked against LibreOffice's configuration schema (share/registry/main.xcd).
const Setting kSettings[] = {
    // LibreOffice writes a lock file beside every document it opens and removes it only when
    // the document is closed, which a converter that leaves with _Exit never does; the
    // converter must not write beside its source anyway.
    { "/org.openoffice.Office.Common/Misc", "UseLocking", "false" },
    // Nothing from outside the document: pictures, objects and frames linked to other files or
    // to the network are not fetched while loading...
    { "/org.openoffice.Office.Common/Security/Scripting", "BlockUntrustedRefererLinks", "true" },
    // ...and links (sections, objects, DDE) are never brought up to date (0: never, 1: on
    // request, 2: always).
    { "/org.openoffice.Office.Writer/Content/Update", "Link", "0" },
    // No macros: the highest security level (only signed macros from trusted places, and
    // there are none), and execution switched off altogether.
    { "/org.openoffice.Office.Common/Security/Scripting", "MacroSecurityLevel", "3" },
    { "/org.openoffice.Office.Common/Security/Scripting", "DisableMacrosExecution", "true" },
    // soffice's first start in a profile copies its presets over the profile's own (its list of
    // macro libraries among them, which would drop the soffice helper's) in the same run as the
    // work it was started for. The presets (autotext, a gallery, a sample database) never reach
    // a PDF.
    { "/org.openoffice.Setup/Office", "ooSetupInstCompleted", "true" },
};

// LibreOfficeKit opens every document in a frame with a sidebar and fills the sidebar's deck
// once the document has loaded, in the background: its panels cost more than loading a small
// document, and a warm worker pays for them when it closes each one. Marked experimental
// (experimental features stay off), no deck is ever shown, so none is built. A PDF never
// shows the sidebar.
constexpr const char *kSidebarDecks[] = { "PropertyDeck", "InspectorDeck", "WriterPageDeck", "ShapesDeck",
    "GalleryDeck", "SdMasterPagesDeck", "SdCustomAnimationDeck", "SdSlideTransitionDeck", "NavigatorDeck",
    "StyleListDeck", "ScFunctionsDeck", "SwManageChangesDeck", "SwDesignDeck", "ElementsDeck" };

std::vector<Setting> sidebarDecksHidden()
{
    std::vector<Setting> settings;
    for (const char *deck : kSidebarDecks)
        settings.push_back({ std::string("/org.openoffice.Office.UI.Sidebar/Content/DeckList/"
                                         "org.openoffice.Office.UI.Sidebar:Deck['")
                + deck + "']",
            "IsExperimental", "true" });
    return settings;
}

// LibreOfficeKit opens every document in a view with Writer's window furniture: the sidebar's
// window, the status bar and the toolbars Writer shows by default, each with a controller per
// command, built on load and torn down on close. None of it reaches a PDF; switched off, a warm
// worker's small document converts about 5% faster (bench/kit_per_document.cpp).
constexpr const char *kWriterBars[] = { "statusbar/statusbar", "toolbar/standardbar", "toolbar/textobjectbar",
    "toolbar/mailmerge", "toolbar/tableobjectbar", "toolbar/numobjectbar", "toolbar/drawingobjectbar",
    "toolbar/bezierobjectbar", "toolbar/extrusionobjectbar", "toolbar/formtextobjectbar",
    "toolbar/formsfilterbar", "toolbar/formsnavigationbar", "toolbar/frameobjectbar", "toolbar/fullscreenbar",
    "toolbar/graphicobjectbar", "toolbar/oleobjectbar", "toolbar/previewobjectbar",
    "toolbar/drawtextobjectbar", "toolbar/viewerbar", "toolbar/mediaobjectbar", "toolbar/fontworkobjectbar" };

std::vector<Setting> writerFurnitureHidden()
{
    // The sidebar's child window in Writer (its slot, SID_SIDEBAR, is 10336).
    std::vector<Setting> settings { { "/org.openoffice.Office.Views/Windows/"
                                      "org.openoffice.Office.Views:WindowType['swriter/10336']",
        "Visible", "false" } };
    for (const char *bar : kWriterBars)
        settings.push_back({ "/org.openoffice.Office.UI.WriterWindowState/UIElements/States", "Visible",
            "false", std::string("private:resource/") + bar });
    return settings;
}

// LibreOffice repeats its first-start work (render tests among it) until the profile records
// the version it last started, which it stores only in the orderly shut-down we never do:
// recorded here, a profile is completed once and every later start skips that work.
Setting lastVersion(const std::string &officeVersion)
{
    return { "/org.openoffice.Setup/Product", "ooSetupLastVersion", officeVersion };
}

std::string itemStart(const Setting &setting)
{
    const std::string item = "<item oor:path=\"" + setting.path + "\">";
    return setting.member.empty() ? item + "<prop oor:name=\"" + setting.name + "\""
                                  : item + "<node oor:name=\"" + setting.member + "\"";
}

std::string itemText(const Setting &setting)
{
    const std::string prop = "oor:op=\"fuse\"><value>" + setting.value + "</value></prop>";
    return itemStart(setting)
        + (setting.member.empty() ? " " + prop
                                  : std::string(" oor:op=\"replace\"><prop oor:name=\"") + setting.name
                    + "\" " + prop + "</node>")
        + "</item>\n";
}

// The whole font replacement table is ours: written afresh each time, switched as asked.
constexpr std::string_view kFontTablePath
    = "<item oor:path=\"/org.openoffice.Office.Common/Font/Substitution";

// Written aside and renamed, so a converter killed halfway never leaves a broken profile.
bool replaceFile(const fs::path &file, const std::string &text)
{
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    const fs::path written = file.parent_path() / ("." + file.filename().string() + ".new");
    {
        std::ofstream out(written, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out.flush())
            return false;
    }
    fs::rename(written, file, ec);
    return !ec;
}

constexpr std::string_view kMacroLibrary = "TessalineExport";
constexpr std::string_view kMacroModule = "IndexUpdate";
constexpr std::string_view kLibraryXmlStart = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                              "<!DOCTYPE library:library PUBLIC \"-//OpenOffice.org//DTD "
                                              "OfficeDocument 1.0//EN\" \"library.dtd\">\n"
                                              "<library:library xmlns:library=\"http://openoffice.org/2000/"
                                              "library\" library:name=\"";

// The first line of the macro's refusal file, as the load asked for a password or not; the
// load's error follows on the lines after it.
constexpr std::string_view kPasswordAsked = "password";
constexpr std::string_view kNotLoaded = "not loaded";
// A refusal is a word and an error message; what follows them is not read.
constexpr std::size_t kMaxRefusalBytes = 4096;

// What the hidden load does, in Basic: the same load arguments and the same handler, which turns
// every question down and notes a password asked for; each index refreshed when asked (which
// lays the document out and fills in its page numbers); the PDF stored with our settings.
// soffice is ended on every way out, so the helper never waits for a document nobody closes: an
// error is handled once and the handler resumes at the end, because an error raised within a
// handler ends the macro and leaves soffice running. A load that fails says why in the refusal
// file. The text has neither '<' nor '&', so it stands in the module's XML as it is.
std::string exportMacroSource()
{
    std::string pdfData = "    Dim pdfData(" + std::to_string(std::size(kPdfSettings) - 1)
        + ") As New com.sun.star.beans.PropertyValue\n";
    int i = 0;
    for (const PdfSetting &setting : kPdfSettings) {
        const std::string value = std::string_view(setting.type) == "boolean"
            ? (std::string_view(setting.value) == "true" ? "True" : "False")
            : "CLng(" + std::string(setting.value) + ")";
        const std::string item = "pdfData(" + std::to_string(i++) + ")";
        pdfData += "    " + item + ".Name = \"" + setting.name + "\" : " + item + ".Value = " + value + "\n";
    }
    const auto basicEnviron
        = [](const char *variable) { return "Environ(\"" + std::string(variable) + "\")"; };
    return "Private passwordAsked As Boolean\n"
           "\n"
           "Sub ExportPdf\n"
           "    Dim doc As Object\n"
           "    On Error GoTo Failed\n"
           "    Dim loadArgs(4) As New com.sun.star.beans.PropertyValue\n"
           "    loadArgs(0).Name = \"Hidden\" : loadArgs(0).Value = True\n"
           "    loadArgs(1).Name = \"ReadOnly\" : loadArgs(1).Value = True\n"
           "    loadArgs(2).Name = \"Silent\" : loadArgs(2).Value = True\n"
           "    loadArgs(3).Name = \"MacroExecutionMode\"\n"
           "    loadArgs(3).Value = com.sun.star.document.MacroExecMode.NEVER_EXECUTE\n"
           "    loadArgs(4).Name = \"InteractionHandler\"\n"
           "    loadArgs(4).Value = CreateUnoListener(\"Refusing_\", "
           "\"com.sun.star.task.XInteractionHandler\")\n"
           "    doc = StarDesktop.loadComponentFromURL("
        + basicEnviron(kExportSourceVariable)
        + ", \"_blank\", 0, loadArgs())\n"
          "    If IsNull(doc) Then\n"
          "        NotLoaded(\"loadComponentFromURL returned an empty reference\")\n"
          "        GoTo Finish\n"
          "    End If\n"
          "    If "
        + basicEnviron(kExportUpdateVariable) + " = \"1\" Then UpdateIndexes(doc)\n" + pdfData
        + "    Dim storeArgs(2) As New com.sun.star.beans.PropertyValue\n"
          "    storeArgs(0).Name = \"FilterName\" : storeArgs(0).Value = \"writer_pdf_Export\"\n"
          "    storeArgs(1).Name = \"Overwrite\" : storeArgs(1).Value = True\n"
          "    storeArgs(2).Name = \"FilterData\" : storeArgs(2).Value = pdfData()\n"
          "    doc.storeToURL("
        + basicEnviron(kExportPdfVariable)
        + ", storeArgs())\n"
          "    GoTo Finish\n"
          "Failed:\n"
          "    If IsNull(doc) Then NotLoaded(Error$)\n"
          "    Resume Finish\n"
          "Finish:\n"
          "    On Error Resume Next\n"
          "    If Not IsNull(doc) Then doc.close(True)\n"
          "    StarDesktop.terminate()\n"
          "End Sub\n"
          "\n"
          "Sub NotLoaded(detail As String)\n"
          "    Dim file As Integer\n"
          "    file = FreeFile\n"
          "    Open "
        + basicEnviron(kExportRefusalVariable)
        + " For Output As #file\n"
          "    If passwordAsked Then Print #file, \""
        + std::string(kPasswordAsked) + "\" Else Print #file, \"" + std::string(kNotLoaded)
        + "\"\n"
          "    Print #file, detail\n"
          "    Close #file\n"
          "End Sub\n"
          "\n"
          "' Nobody is there to answer a question: each is turned down (aborted, else disapproved), and\n"
          "' a password asked for is noted as the reason.\n"
          "Sub Refusing_handle(request As Object)\n"
          "    Dim continuation As Object\n"
          "    For Each continuation In request.getContinuations()\n"
          "        If HasUnoInterfaces(continuation, \"com.sun.star.task.XInteractionPassword\") Then "
          "passwordAsked = True\n"
          "    Next continuation\n"
          "    Dim refusal As Variant\n"
          "    For Each refusal In Array(\"com.sun.star.task.XInteractionAbort\", "
          "\"com.sun.star.task.XInteractionDisapprove\")\n"
          "        For Each continuation In request.getContinuations()\n"
          "            If HasUnoInterfaces(continuation, refusal) Then\n"
          "                continuation.select()\n"
          "                Exit Sub\n"
          "            End If\n"
          "        Next continuation\n"
          "    Next refusal\n"
          "End Sub\n"
          "\n"
          "' An index LibreOffice cannot update keeps what the document says; the PDF still comes.\n"
          "Sub UpdateIndexes(doc As Object)\n"
          "    On Error GoTo Kept\n"
          "    Dim indexes As Object\n"
          "    indexes = doc.getDocumentIndexes()\n"
          "    Dim i As Long\n"
          "    For i = 0 To indexes.getCount() - 1\n"
          "        indexes.getByIndex(i).refresh()\n"
          "    Next i\n"
          "Kept:\n"
          "End Sub\n";
}

// The profile's list of libraries (of modules or of dialogs), ours among them, with the
// Standard library where LibreOffice has made it.
std::string libraryList(const fs::path &basic)
{
    std::error_code ec;
    std::string list = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                       "<!DOCTYPE library:libraries PUBLIC \"-//OpenOffice.org//DTD OfficeDocument 1.0//EN\" "
                       "\"libraries.dtd\">\n"
                       "<library:libraries xmlns:library=\"http://openoffice.org/2000/library\" "
                       "xmlns:xlink=\"http://www.w3.org/1999/xlink\">\n";
    if (fs::is_directory(basic / "Standard", ec))
        list += " <library:library library:name=\"Standard\" library:link=\"false\"/>\n";
    return list + " <library:library library:name=\"" + std::string(kMacroLibrary)
        + "\" library:link=\"false\"/>\n</library:libraries>\n";
}

} // namespace

void applyProfileSettings(const std::string &profileDir, const std::string &officeVersion, bool fontTable)
{
    std::vector<Setting> settingsToApply(std::begin(kSettings), std::end(kSettings));
    for (const std::vector<Setting> &more : { sidebarDecksHidden(), writerFurnitureHidden() })
        settingsToApply.insert(settingsToApply.end(), more.begin(), more.end());
    if (!officeVersion.empty())
        settingsToApply.push_back(lastVersion(officeVersion));
    const fs::path settings = pathFromUtf8(profileDir) / "user" / "registrymodifications.xcu";
    std::string text;
    if (std::ifstream in(settings, std::ios::binary); in)
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());

    // LibreOffice writes one item per line; ours replace any earlier value of the same setting.
    std::string kept;
    std::size_t lineStart = 0;
    while (lineStart < text.size()) {
        const std::size_t lineEnd = std::min(text.find('\n', lineStart), text.size());
        const std::string_view line(text.data() + lineStart, lineEnd - lineStart);
        const bool ours = line.find(kFontTablePath) != line.npos
            || std::any_of(settingsToApply.begin(), settingsToApply.end(),
                [line](const Setting &s) { return line.find(itemStart(s)) != line.npos; });
        if (!ours && line.find("</oor:items>") == line.npos)
            kept.append(line).append("\n");
        lineStart = lineEnd + 1;
    }
    if (kept.find("<oor:items") == std::string::npos) {
        kept = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<oor:items xmlns:oor=\"http://openoffice.org/2001/registry\" "
               "xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" "
               "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n";
    }
    for (const Setting &setting : settingsToApply) {
        kept += itemText(setting);
    }
    kept += fontSubstitutionSettings(fontTable);
    kept += "</oor:items>\n";
    if (kept != text)
        replaceFile(settings, kept);
}

std::string sharedProfileDir()
{
    const std::string cache = os::userCacheDir();
    if (cache.empty())
        return {};
    return utf8FromPath(pathFromUtf8(cache) / "tessaline" / "lok-profile");
}

std::string installExportMacro(const std::string &profileDir)
{
    const fs::path basic = pathFromUtf8(profileDir) / "user" / "basic";
    const fs::path library = basic / kMacroLibrary;
    const std::string libraryStart = std::string(kLibraryXmlStart) + std::string(kMacroLibrary)
        + "\" library:readonly=\"false\" library:passwordprotected=\"false\"";
    const std::string module
        = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
          "<!DOCTYPE script:module PUBLIC \"-//OpenOffice.org//DTD OfficeDocument 1.0//EN\" "
          "\"module.dtd\">\n"
          "<script:module xmlns:script=\"http://openoffice.org/2000/script\" script:name=\""
        + std::string(kMacroModule) + "\" script:language=\"StarBasic\">\n" + exportMacroSource()
        + "</script:module>\n";
    const std::string list = libraryList(basic);
    const bool written = replaceFile(library / (std::string(kMacroModule) + ".xba"), module)
        && replaceFile(library / "script.xlb",
            libraryStart + ">\n <library:element library:name=\"" + std::string(kMacroModule)
                + "\"/>\n</library:library>\n")
        && replaceFile(library / "dialog.xlb", libraryStart + "/>\n")
        && replaceFile(basic / "script.xlc", list) && replaceFile(basic / "dialog.xlc", list);
    return written ? "macro:///" + std::string(kMacroLibrary) + "." + std::string(kMacroModule) + ".ExportPdf"
                   : std::string();
}

std::optional<LoadRefusal> readLoadRefusal(const std::string &path)
{
    std::ifstream in(pathFromUtf8(path), std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string text(kMaxRefusalBytes, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    // Basic ends its lines with CR LF on Windows.
    const std::size_t lineEnd = std::min(text.find('\n'), text.size());
    const std::string_view first = std::string_view(text).substr(0, text.find_first_of("\r\n"));
    LoadRefusal refusal;
    refusal.passwordProtected = first == kPasswordAsked;
    refusal.error = text.substr(std::min(lineEnd + 1, text.size()));
    return refusal;
}

std::string fallbackProfileDir()
{
    const std::string shared = sharedProfileDir();
    return shared.empty() ? shared : shared + "-fallback";
}

ProfileLease ProfileLease::acquire(const std::string &officeVersion, const std::string &dir, bool fontTable)
{
    ProfileLease lease;
    const std::string shared = sharedProfileDir();
    if (!dir.empty() && canWriteInto(pathFromUtf8(dir))) {
        if (os::FileLock lock = os::FileLock::tryExclusive(dir + ".lock"); lock.held()) {
            lease.m_lock = std::move(lock);
            lease.m_kind = Kind::Shared;
            lease.m_dir = dir;
            if (dir != shared)
                seedFrom(pathFromUtf8(shared), pathFromUtf8(dir));
            applyProfileSettings(dir, officeVersion, fontTable);
            return lease;
        }
    }
    if (std::string throwaway = makeThrowawayDir(); !throwaway.empty()) {
        seedFrom(pathFromUtf8(shared), pathFromUtf8(throwaway));
        applyProfileSettings(throwaway, officeVersion, fontTable);
        lease.m_kind = Kind::Throwaway;
        lease.m_dir = std::move(throwaway);
    }
    return lease;
}

ProfileLease::ProfileLease(ProfileLease &&other) noexcept
    : m_kind(std::exchange(other.m_kind, Kind::None))
    , m_dir(std::move(other.m_dir))
    , m_lock(std::move(other.m_lock))
{
}

ProfileLease &ProfileLease::operator=(ProfileLease &&other) noexcept
{
    if (this != &other) {
        release();
        m_kind = std::exchange(other.m_kind, Kind::None);
        m_dir = std::move(other.m_dir);
        m_lock = std::move(other.m_lock);
    }
    return *this;
}

ProfileLease::~ProfileLease()
{
    release();
}

std::string ProfileLease::url() const
{
    return m_kind == Kind::None ? std::string() : fileUrlFromAbsolutePath(m_dir);
}

std::string ProfileLease::detachThrowaway()
{
    if (m_kind != Kind::Throwaway)
        return {};
    m_kind = Kind::None;
    return std::exchange(m_dir, std::string());
}

void ProfileLease::release()
{
    if (m_kind == Kind::Throwaway) {
        std::error_code ec;
        fs::remove_all(pathFromUtf8(m_dir), ec);
    }
    m_lock.release();
    m_kind = Kind::None;
    m_dir.clear();
}

} // namespace quenlet
