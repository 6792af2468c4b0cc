#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

namespace quenlet {

// Every private folder a conversion makes is named "<prefix><pid>.<start>-<random>"
// (os::makePrivateDir), so a later conversion can tell one whose owner was killed.
inline constexpr const char *kOfficeTempPrefix = "tessaline-lok-tmp-";
inline constexpr const char *kThrowawayProfilePrefix = "tessaline-lok-profile-";
inline constexpr const char *kHelperPrefix = "tessaline-lok-helper-";
inline constexpr const char *kSourceCopyPrefix = "tessaline-lok-copy-";
// In the output folder, hidden.
inline constexpr const char *kOutputPrefix = ".tessaline-out-";

// The process named in such a name. A name without a start (from an earlier build) names
// the process by its number alone.
struct PrivateDirOwner {
    long pid = 0; // 0 when the name is not one of ours
    std::uint64_t started = 0;
};
PrivateDirOwner ownerOfPrivateDir(const std::string &name, const std::string &prefix);

// Whether that process has ended: gone, or its number now another process's.
bool ownerEnded(const PrivateDirOwner &owner);

// Removes from dir the private folders of ours whose owner process has ended, after ending
// what still runs with its temporary folder in one of them.
void sweepLeftovers(const std::string &dir, std::initializer_list<const char *> prefixes);

// The temporary folder's leftovers and the office's abandoned sockets.
void sweepTemporaryLeftovers();

} // namespace quenlet
