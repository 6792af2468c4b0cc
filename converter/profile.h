#pragma once

#include <string>

namespace quenlet {

// The LibreOffice user profile one conversion runs with. LibreOfficeKit assumes it owns
// its profile, so the shared per-user one is taken only under an exclusive lock held for
// the whole conversion; a converter that finds it taken gets a throw-away profile instead.
class ProfileLease
{
public:
    enum class Kind { Shared, Throwaway, None };

    // Never fails: a profile that cannot be set up degrades to the next kind.
    static ProfileLease acquire(bool fontTable = true);

    ProfileLease() = default;
    ProfileLease(ProfileLease&& other) noexcept;
    ProfileLease& operator=(ProfileLease&& other) noexcept;
    ProfileLease(const ProfileLease&) = delete;
    ProfileLease& operator=(const ProfileLease&) = delete;
    ~ProfileLease();

    Kind kind() const { return m_kind; }
    const std::string& dir() const { return m_dir; }
    std::string url() const; // empty for Kind::None

    // Unlocks the shared profile, removes a throw-away one.
    void release();

    // Hands a throw-away profile's folder to the caller to remove once LibreOffice is gone.
    std::string detachThrowaway();

private:
    Kind m_kind = Kind::None;
    std::string m_dir;
#if defined(_WIN32)
    void* m_lock = nullptr;
#else
    int m_lock = -1;
#endif
};

// Adds what our conversions need to a profile's settings file (no lock files beside documents,
// the font replacement table, on or off), leaving everything else in it as it is.
void writeProfileSettings(const std::string &profileDir, bool fontTable = true);

// Where the shared profile lives: the user's cache folder, then "tessaline/lok-profile".
std::string sharedProfileDir();

} // namespace quenlet
