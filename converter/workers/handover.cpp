// SPDX-License-Identifier: GPL-3.0-or-later
#include "workers/handover.h"

#include "common/file_url.h"
#include "process/choices.h"
#include "process/leftovers.h"

#include "os/os.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <vector>

namespace quenlet::handover {

namespace {

namespace fs = std::filesystem;
using pool::kMaxWorkers;

std::uint64_t fnv1a(std::uint64_t hash, std::uint64_t word)
{
    hash ^= word;
    return hash * 1099511628211ull;
}

constexpr std::uint64_t kFnvBasis = 14695981039346656037ull;

// Twelve digits of the build's hash and eight of the environment's keep a worker's name, and
// so its socket's path, within the length a Unix socket allows: "w", both, "-" and the slot.
constexpr int kBuildIdDigits = 12;
constexpr int kDigestDigits = 8;
static_assert(kMaxWorkers <= 100 && 1 + kBuildIdDigits + kDigestDigits + 1 + 2 <= os::kLongestWorkerName);

std::string hex(std::uint64_t value, int digits)
{
    char text[17];
    std::snprintf(text, sizeof(text), "%016llx", static_cast<unsigned long long>(value));
    return std::string(text + 16 - digits, static_cast<std::size_t>(digits));
}

// The first caller decides whether the hash runs in the background (prepareOwnIdentity) or on demand.
// Never destroyed: its destructor would wait for the hash, and on Windows the engine library's
// exit handlers run after the process's other threads are gone, so a converter that leaves early
// (a refused source) could wait there for good.
std::shared_future<std::string> buildIdTask(std::launch policy)
{
    static const auto *task = new std::shared_future<std::string>(
        std::async(policy, [] { return buildIdOf(os::engineLibraryFile()); }).share());
    return *task;
}

} // namespace

std::string buildIdOf(const std::string &engineLibrary)
{
    std::ifstream in(pathFromUtf8(engineLibrary), std::ios::binary);
    if (!in)
        return std::string();
    // FNV-1a over 64-bit words rather than bytes: every converter hashes the whole
    // library before it may hand its document over.
    std::uint64_t hash = kFnvBasis;
    std::vector<std::uint64_t> chunk(1 << 13);
    const auto chunkBytes = static_cast<std::streamsize>(chunk.size() * sizeof(std::uint64_t));
    while (in.read(reinterpret_cast<char *>(chunk.data()), chunkBytes) || in.gcount() > 0) {
        const auto bytes = static_cast<std::size_t>(in.gcount());
        // A short last chunk: its unread tail is zeroed, and its length goes in too.
        std::fill(reinterpret_cast<char *>(chunk.data()) + bytes,
            reinterpret_cast<char *>(chunk.data() + chunk.size()), 0);
        for (std::size_t i = 0; i < (bytes + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t); ++i)
            hash = fnv1a(hash, chunk[i]);
        hash ^= bytes;
    }
    return hex(hash, kBuildIdDigits);
}

std::string environmentDigest()
{
    static constexpr const char *kShaping[] = { "LANG", "LANGUAGE", "LC_ALL", "LC_CTYPE", "LC_NUMERIC",
        "LC_TIME", "LC_COLLATE", "LC_MONETARY", "LC_MESSAGES", "LC_PAPER", "LC_NAME", "LC_ADDRESS",
        "LC_TELEPHONE", "LC_MEASUREMENT", "LC_IDENTIFICATION", "TZ", "FONTCONFIG_FILE", "FONTCONFIG_PATH",
        "FONTCONFIG_SYSROOT", kEngineVariable, kUpdateFieldsVariable };
    std::uint64_t hash = fnv1a(kFnvBasis, os::currentUmask());
    for (const char *name : kShaping) {
        // Name and value, each closed by a zero, so no two settings hash alike by moving a byte.
        const std::string setting = std::string(name) + '\0' + os::environment(name) + '\0';
        for (const char byte : setting)
            hash = fnv1a(hash, static_cast<unsigned char>(byte));
    }
    return hex(hash, kDigestDigits);
}

std::string identity(const std::string &engineLibrary)
{
    const std::string build = buildIdOf(engineLibrary);
    return build.empty() ? std::string() : build + environmentDigest();
}

void prepareOwnIdentity()
{
    buildIdTask(std::launch::async);
}

std::string ownIdentity()
{
    static const std::string digest = environmentDigest();
    const std::string build = buildIdTask(std::launch::deferred).get();
    return build.empty() ? std::string() : build + digest;
}

std::string runtimeDir(std::string &refusal)
{
    return workersEnabled() ? os::privateRuntimeDir(&refusal) : std::string();
}

std::string makeOutputFolder(const std::string &targetFolder, std::error_code &error)
{
    return os::makePrivateDir(targetFolder, kOutputPrefix, error);
}

pool::Request request(std::string loaded, std::string sourceName, const std::string &target,
    std::string targetName, const std::string &outputFolder)
{
    return { std::move(loaded), std::move(sourceName), target, std::move(targetName),
        utf8FromPath(pathFromUtf8(outputFolder) / pathFromUtf8(target).filename()) };
}

// The request's PDF goes where its client can take it from and nowhere else: into a private
// folder of ours that the client made (named for its process) beside the target.
bool outputFolderFits(const pool::Request &request, long client)
{
    const fs::path temporary = pathFromUtf8(request.temporary);
    const fs::path folder = temporary.parent_path();
    const long owner = ownerOfPrivateDir(utf8FromPath(folder.filename()), kOutputPrefix).pid;
    return owner > 0 && (client <= 0 || owner == client)
        && temporary.filename() == pathFromUtf8(request.target).filename()
        && folder.parent_path() == pathFromUtf8(request.target).parent_path()
        && os::isPrivateDir(utf8FromPath(folder));
}

} // namespace quenlet::handover
