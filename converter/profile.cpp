#include "profile.h"

#include "file_url.h"
#include "font_substitutions.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <utility>

#if defined(_WIN32)
#  define WIN32_LEAN_AND_MEAN
#  include <windows.h>
#else
#  include <fcntl.h>
#  include <sys/file.h>
#  include <unistd.h>
#endif

namespace quenlet {

namespace fs = std::filesystem;

namespace {

std::string envOrEmpty(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

bool canWriteInto(const fs::path& dir)
{
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (!fs::is_directory(dir, ec))
        return false;
    const fs::path probe = dir / ".tessaline-write-probe";
    {
        std::FILE* f = nullptr;
#if defined(_WIN32)
        f = _wfopen(probe.c_str(), L"wb");
#else
        f = std::fopen(probe.c_str(), "wb");
#endif
        if (!f)
            return false;
        std::fclose(f);
    }
    fs::remove(probe, ec);
    return true;
}

std::string makeThrowawayDir()
{
    std::error_code ec;
    const fs::path base = fs::temp_directory_path(ec);
    if (ec)
        return {};
#if defined(_WIN32)
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path dir = base / ("tessaline-lok-" + std::to_string(GetCurrentProcessId()) + "-"
                                     + std::to_string(GetTickCount64() + static_cast<unsigned>(attempt)));
        if (fs::create_directory(dir, ec))
            return utf8FromPath(dir);
    }
    return {};
#else
    std::string pattern = utf8FromPath(base / "tessaline-lok-XXXXXX");
    if (!mkdtemp(pattern.data()))
        return {};
    return pattern;
#endif
}

// A copy of the shared profile, already set up, spares a throw-away profile LibreOffice's
// first-start work.
void seedFrom(const fs::path& shared, const fs::path& throwaway)
{
    std::error_code ec;
    if (shared.empty() || !fs::exists(shared / "user" / "registrymodifications.xcu", ec))
        return;
    fs::copy(shared, throwaway, fs::copy_options::recursive | fs::copy_options::skip_symlinks, ec);
    fs::remove(throwaway / "user" / ".lock", ec);
}

} // namespace

void writeProfileSettings(const std::string &profileDir, bool fontTable)
{
    // LibreOffice writes a lock file beside every document it opens and removes it only when
    // the document is closed, which a converter that leaves with _Exit never does; the
    // converter must not write beside its source anyway.
    static constexpr const char *kNoLocking
        = "<item oor:path=\"/org.openoffice.Office.Common/Misc\">"
          "<prop oor:name=\"UseLocking\" oor:op=\"fuse\"><value>false</value></prop>"
          "</item>";
    const std::string items = std::string(kNoLocking) + "\n" + fontSubstitutionSettings(fontTable);
    std::error_code ec;
    const fs::path settings = pathFromUtf8(profileDir) / "user" / "registrymodifications.xcu";
    std::string text;
    if (std::ifstream in(settings, std::ios::binary); in)
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    const std::string otherSwitch = fontReplacementSwitch(!fontTable) + "\n";
    if (const auto at = text.find(otherSwitch); at != std::string::npos)
        text.erase(at, otherSwitch.size());
    // Item by item, so a profile set up by an older build still gets the items added since.
    std::string missing;
    for (std::size_t start = 0; start < items.size();) {
        const std::size_t end = std::min(items.find('\n', start), items.size());
        const std::string item = items.substr(start, end - start);
        if (!item.empty() && text.find(item) == std::string::npos)
            missing += item + "\n";
        start = end + 1;
    }
    if (missing.empty())
        return;
    const auto close = text.rfind("</oor:items>");
    if (close == std::string::npos) {
        text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<oor:items xmlns:oor=\"http://openoffice.org/2001/registry\" "
               "xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" "
               "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n"
            + missing + "</oor:items>\n";
    } else {
        text.insert(close, missing);
    }
    fs::create_directories(settings.parent_path(), ec);
    std::ofstream out(settings, std::ios::binary | std::ios::trunc);
    out << text;
}

std::string sharedProfileDir()
{
    fs::path cache;
#if defined(_WIN32)
    cache = pathFromUtf8(envOrEmpty("LOCALAPPDATA"));
#else
    const std::string xdg = envOrEmpty("XDG_CACHE_HOME");
    if (!xdg.empty() && xdg.front() == '/')
        cache = xdg;
    else if (const std::string home = envOrEmpty("HOME"); !home.empty())
        cache = fs::path(home) / ".cache";
#endif
    if (cache.empty())
        return {};
    return utf8FromPath(cache / "tessaline" / "lok-profile");
}

ProfileLease ProfileLease::acquire(bool fontTable)
{
    ProfileLease lease;
    const std::string shared = sharedProfileDir();
    if (!shared.empty() && canWriteInto(pathFromUtf8(shared))) {
        const fs::path lockPath = pathFromUtf8(shared + ".lock");
#if defined(_WIN32)
        HANDLE h = CreateFileW(lockPath.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            OVERLAPPED whole{};
            if (LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &whole)) {
                lease.m_lock = h;
                lease.m_kind = Kind::Shared;
                lease.m_dir = shared;
                writeProfileSettings(shared, fontTable);
                return lease;
            }
            CloseHandle(h);
        }
#else
        const int fd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0) {
            if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
                lease.m_lock = fd;
                lease.m_kind = Kind::Shared;
                lease.m_dir = shared;
                writeProfileSettings(shared, fontTable);
                return lease;
            }
            close(fd);
        }
#endif
    }
    if (std::string dir = makeThrowawayDir(); !dir.empty()) {
        seedFrom(pathFromUtf8(shared), pathFromUtf8(dir));
        writeProfileSettings(dir, fontTable);
        lease.m_kind = Kind::Throwaway;
        lease.m_dir = std::move(dir);
    }
    return lease;
}

ProfileLease::ProfileLease(ProfileLease&& other) noexcept
    : m_kind(std::exchange(other.m_kind, Kind::None))
    , m_dir(std::move(other.m_dir))
    , m_lock(std::exchange(other.m_lock, decltype(m_lock){}))
{
#if !defined(_WIN32)
    other.m_lock = -1;
#endif
}

ProfileLease& ProfileLease::operator=(ProfileLease&& other) noexcept
{
    if (this != &other) {
        release();
        m_kind = std::exchange(other.m_kind, Kind::None);
        m_dir = std::move(other.m_dir);
        m_lock = other.m_lock;
#if defined(_WIN32)
        other.m_lock = nullptr;
#else
        other.m_lock = -1;
#endif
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
#if defined(_WIN32)
    if (m_lock)
        CloseHandle(static_cast<HANDLE>(m_lock));
    m_lock = nullptr;
#else
    if (m_lock >= 0)
        close(m_lock);
    m_lock = -1;
#endif
    m_kind = Kind::None;
    m_dir.clear();
}

} // namespace quenlet
