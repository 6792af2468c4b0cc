// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What os_windows.cpp and ipc_windows.cpp share: text conversion and the user's identity.

#include <string>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace quenlet::os::windows {

std::wstring wide(const std::string &utf8);
std::string narrow(const std::wstring &text);

// The user a process runs as, as a string SID; "" when unknown.
std::string userSidOf(HANDLE process);
std::string currentUserSid();

// Security attributes that admit this user alone, nobody else and no inherited entry; for
// pipes, folders and the files created in them. Not valid when the user is unknown.
class OwnerOnly {
public:
    OwnerOnly();
    ~OwnerOnly();
    OwnerOnly(const OwnerOnly &) = delete;
    OwnerOnly &operator=(const OwnerOnly &) = delete;

    bool valid() const { return m_descriptor != nullptr; }
    SECURITY_ATTRIBUTES *attributes() { return &m_attributes; }

private:
    PSECURITY_DESCRIPTOR m_descriptor = nullptr;
    SECURITY_ATTRIBUTES m_attributes {};
};

} // namespace quenlet::os::windows
