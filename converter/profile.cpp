#include "profile.h"

#include "file_url.h"
#include "font_substitutions.h"
#include "leftovers.h"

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

} // namespace

void applyProfileSettings(const std::string &profileDir, const std::string &officeVersion, bool fontTable)
{
    std::vector<Setting> settingsToApply(std::begin(kSettings), std::end(kSettings));
    for (const std::vector<Setting> &more : { sidebarDecksHidden(), writerFurnitureHidden() })
        settingsToApply.insert(settingsToApply.end(), more.begin(), more.end());
    if (!officeVersion.empty())
        settingsToApply.push_back(lastVersion(officeVersion));
    std::error_code ec;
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
    if (kept == text)
        return;
    // Written aside and renamed, so a converter killed halfway never leaves a broken profile.
    fs::create_directories(settings.parent_path(), ec);
    const fs::path written = settings.parent_path() / ".registrymodifications.xcu.new";
    {
        std::ofstream out(written, std::ios::binary | std::ios::trunc);
        out << kept;
        if (!out.flush())
            return;
    }
    fs::rename(written, settings, ec);
}

std::string sharedProfileDir()
{
    const std::string cache = os::userCacheDir();
    if (cache.empty())
        return {};
    return utf8FromPath(pathFromUtf8(cache) / "tessaline" / "lok-profile");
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
