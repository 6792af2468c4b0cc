#pragma once

#include <initializer_list>
#include <string>

namespace quenlet {

// Every private folder a conversion makes is named "<prefix><pid>-<random>"
// (os::makePrivateDir), so a later conversion can tell one whose owner was killed.
inline constexpr const char *kOfficeTempPrefix = "tessaline-lok-tmp-";
inline constexpr const char *kThrowawayProfilePrefix = "tessaline-lok-profile-";
inline constexpr const char *kHelperPrefix = "tessaline-lok-helper-";
inline constexpr const char *kSourceCopyPrefix = "tessaline-lok-copy-";
// In the output folder, hidden.
inline constexpr const char *kOutputPrefix = ".tessaline-out-";

// The owner's process id in such a name, or 0 when the name is not one of ours.
long ownerOfPrivateDir(const std::string &name, const std::string &prefix);

// Removes from dir the private folders of ours whose owner process has ended.
void sweepLeftovers(const std::string &dir, std::initializer_list<const char *> prefixes);

// The temporary folder's leftovers and the office's abandoned sockets.
void sweepTemporaryLeftovers();

} // namespace quenlet
