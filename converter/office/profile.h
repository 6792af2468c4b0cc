// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "os/os.h"

#include <optional>
#include <string>

namespace quenlet {

// The LibreOffice user profile one conversion runs with. LibreOfficeKit assumes it owns
// its profile, so the shared per-user one is taken only under an exclusive lock held for
// the whole conversion; a converter that finds it taken gets a throw-away profile instead.
class ProfileLease {
public:
    enum class Kind { Shared, Throwaway, None };

    // The profile in dir, or a throw-away one when another process holds it; both start
    // as copies of the shared profile and are held to our settings, completed for the
    // given LibreOffice version, with our font replacement table on or off. Never fails: a profile that
    // cannot be set up degrades to the next kind.
    static ProfileLease acquire(
        const std::string &officeVersion, const std::string &dir, bool fontTable = true);

    ProfileLease() = default;
    ProfileLease(ProfileLease &&other) noexcept;
    ProfileLease &operator=(ProfileLease &&other) noexcept;
    ProfileLease(const ProfileLease &) = delete;
    ProfileLease &operator=(const ProfileLease &) = delete;
    ~ProfileLease();

    Kind kind() const { return m_kind; }
    const std::string &dir() const { return m_dir; }
    std::string url() const; // empty for Kind::None

    // Unlocks the shared profile, removes a throw-away one.
    void release();

    // Hands a throw-away profile's folder to the caller to remove once LibreOffice is gone.
    std::string detachThrowaway();

private:
    Kind m_kind = Kind::None;
    std::string m_dir;
    os::FileLock m_lock;
};

// Holds the profile in profileDir to our settings: nothing from outside the document is read
// or fetched, links are never updated, macros never run, no lock files beside documents; and,
// with the LibreOffice version known, its first start counts as done. The font replacement
// table is written on or off: a document that carries fonts of its own is converted without it.
void applyProfileSettings(
    const std::string &profileDir, const std::string &officeVersion, bool fontTable = true);

// Where the shared profile lives: the user's cache folder, then "tessaline/lok-profile".
std::string sharedProfileDir();

// The soffice fallback's own profile beside the shared one.
std::string fallbackProfileDir();

// soffice's --convert-to neither updates a document's indexes nor says why a document does not
// load: this puts a Basic library of ours among the profile's own macros, whose macro loads the
// document as the hidden load does (macros never run, every question turned down), updates its
// indexes when asked, exports it with our PDF settings and ends soffice, also when the load
// fails. It is given kExportSourceVariable, kExportPdfVariable, kExportRefusalVariable and
// kExportUpdateVariable (process/choices.h). Returns the URL that runs it from soffice's command
// line, or empty when it cannot be written.
std::string installExportMacro(const std::string &profileDir);

// Why soffice could not load a document, as the macro wrote it to its refusal file: a password
// asked for, or the load's own error.
struct LoadRefusal {
    bool passwordProtected = false;
    std::string error;
};

// The macro's refusal file at path; nothing when there is none (the document loaded, or soffice
// ended before it said).
std::optional<LoadRefusal> readLoadRefusal(const std::string &path);

} // namespace quenlet
