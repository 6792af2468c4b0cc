#include "profile.h"

#include "file_url.h"

#include "os/os.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <utility>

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
    return os::makePrivateDir(utf8FromPath(base), "tessaline-lok-profile-");
}

// A copy of the shared profile, already set up, spares a throw-away profile LibreOffice's
// first-start work.
void seedFrom(const fs::path &shared, const fs::path &throwaway)
{
    std::error_code ec;
    if (shared.empty() || !fs::exists(shared / "user" / "registrymodifications.xcu", ec))
        return;
    fs::copy(shared, throwaway, fs::copy_options::recursive | fs::copy_options::skip_symlinks, ec);
    fs::remove(throwaway / "user" / ".lock", ec);
}

// LibreOffice writes a lock file beside every document it opens and removes it only when the
// document is closed, which a converter that leaves with _Exit never does; the converter must
// not write beside its source anyway. Switched off in the profile's own settings file.
void disableDocumentLocking(const fs::path &profile)
{
    static constexpr const char *kItem
        = "<item oor:path=\"/org.openoffice.Office.Common/Misc\">"
          "<prop oor:name=\"UseLocking\" oor:op=\"fuse\"><value>false</value></prop>"
          "</item>";
    std::error_code ec;
    const fs::path settings = profile / "user" / "registrymodifications.xcu";
    std::string text;
    if (std::ifstream in(settings, std::ios::binary); in)
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (text.find("oor:name=\"UseLocking\"") != std::string::npos)
        return;
    const auto end = text.rfind("</oor:items>");
    if (end == std::string::npos) {
        text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<oor:items xmlns:oor=\"http://openoffice.org/2001/registry\" "
               "xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" "
               "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n"
            + std::string(kItem) + "\n</oor:items>\n";
    } else {
        text.insert(end, std::string(kItem) + "\n");
    }
    fs::create_directories(settings.parent_path(), ec);
    std::ofstream out(settings, std::ios::binary | std::ios::trunc);
    out << text;
}

} // namespace

std::string sharedProfileDir()
{
    const std::string cache = os::userCacheDir();
    if (cache.empty())
        return {};
    return utf8FromPath(pathFromUtf8(cache) / "tessaline" / "lok-profile");
}

ProfileLease ProfileLease::acquire()
{
    ProfileLease lease;
    const std::string shared = sharedProfileDir();
    if (!shared.empty() && canWriteInto(pathFromUtf8(shared))) {
        if (os::FileLock lock = os::FileLock::tryExclusive(shared + ".lock"); lock.held()) {
            lease.m_lock = std::move(lock);
            lease.m_kind = Kind::Shared;
            lease.m_dir = shared;
            disableDocumentLocking(pathFromUtf8(shared));
            return lease;
        }
    }
    if (std::string dir = makeThrowawayDir(); !dir.empty()) {
        seedFrom(pathFromUtf8(shared), pathFromUtf8(dir));
        disableDocumentLocking(pathFromUtf8(dir));
        lease.m_kind = Kind::Throwaway;
        lease.m_dir = std::move(dir);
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
