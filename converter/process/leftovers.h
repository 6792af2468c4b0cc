// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace quenlet {

// Every private folder a conversion makes is named "<prefix><pid>.<start>.<host>-<random>"
// (os::makePrivateDir), so a later conversion on the same host can tell one whose owner was
// killed.
inline constexpr const char *kOfficeTempPrefix = "tessaline-lok-tmp-";
inline constexpr const char *kThrowawayProfilePrefix = "tessaline-lok-profile-";
inline constexpr const char *kHelperPrefix = "tessaline-lok-helper-";
inline constexpr const char *kSourceCopyPrefix = "tessaline-lok-copy-";
// In the output folder, hidden.
inline constexpr const char *kOutputPrefix = ".tessaline-out-";

// The process named in such a name, and its host. A name from an earlier build has no host,
// or no start either.
struct PrivateDirOwner {
    long pid = 0; // 0 when the name is not one of ours
    std::uint64_t started = 0;
    std::string host;
};
PrivateDirOwner ownerOfPrivateDir(const std::string &name, const std::string &prefix);

// Whether that process has ended: gone, or its number now another process's. Only this host
// can tell: an output folder may be shared by tasks on many machines, whose numbers mean other
// processes here, so a folder of another host, or of none, never counts as ended.
bool ownerEnded(const PrivateDirOwner &owner);

// The soffice helper's own temporary folder, inside the private folder made for it.
std::string helperTemporaryFolder(const std::string &privateDir);

// Ends what still runs with one of the private folders, or a helper's in one, as its
// temporary folder.
void endHelpersOf(const std::vector<std::string> &privateDirs);

// Removes from dir the private folders of ours whose owner process has ended, after ending
// what still runs with its temporary folder in one of them.
void sweepLeftovers(const std::string &dir, std::initializer_list<const char *> prefixes);

// The temporary folder's leftovers and the office's abandoned sockets.
void sweepTemporaryLeftovers();

} // namespace quenlet
