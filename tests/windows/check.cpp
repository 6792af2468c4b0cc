// SPDX-License-Identifier: GPL-3.0-or-later
#include "check.h"

#include "common/file_url.h"
#include "os/os.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace wintest {

namespace fs = std::filesystem;

namespace {

// Thrown by check and caught by runCases, which prints its text. It does not derive from
// std::exception, so it has its own catch clause.
struct Failure {
    std::string what;
};

// Set by runCases before it makes any sandbox folder; every later sandbox call creates its folder
// under this root.
fs::path g_root;

} // namespace

void check(bool ok, const std::string &what, std::source_location where)
{
    if (!ok)
        throw Failure { what + " (" + fs::path(where.file_name()).filename().string() + ":"
            + std::to_string(where.line()) + ")" };
}

std::string sandbox(const std::string &name)
{
    const fs::path dir = g_root / quenlet::pathFromUtf8(name);
    // Errors from remove_all are dropped, since the folder may not exist yet; create_directories
    // throws if it fails.
    std::error_code ec;
    fs::remove_all(dir, ec);
    fs::create_directories(dir);
    return quenlet::utf8FromPath(dir);
}

int runCases(const std::vector<Case> &cases)
{
    std::error_code ec;
    g_root = fs::current_path() / "sandbox";
    fs::remove_all(g_root, ec);
    fs::create_directories(g_root);
    // Needs g_root set first, because sandbox builds on it.
    quenlet::os::setEnvironment("LOCALAPPDATA", sandbox("appdata"), true);
    quenlet::os::setTemporaryFolder(sandbox("temp"));
    int passed = 0;
    int failed = 0;
    for (const Case &c : cases) {
        try {
            c.run();
            ++passed;
            std::printf("PASS %s\n", c.name);
        } catch (const Failure &failure) {
            ++failed;
            std::printf("FAIL %s: %s\n", c.name, failure.what.c_str());
        } catch (const std::exception &e) {
            ++failed;
            std::printf("FAIL %s: %s\n", c.name, e.what());
        }
        // Flushed after each case so its line is printed before the next case runs.
        std::fflush(stdout);
    }
    std::printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}

bool waitUntil(const std::function<bool()> &condition, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The condition is checked at least once. It is checked again every 20 ms, so a timeout of 0
    // means a single check.
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::string selfPath()
{
    // GetModuleFileNameW returns the number of characters it copied, without the terminator, so
    // resize trims the padding. A return of 0 leaves an empty string.
    std::wstring path(32768, L'\0');
    path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
    return quenlet::utf8FromPath(fs::path(path));
}

std::string readFile(const std::string &path)
{
    // A file that cannot be opened reads as an empty string.
    std::ifstream in(quenlet::pathFromUtf8(path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const std::string &path, const std::string &bytes)
{
    // The temporary stream truncates the file, writes, and closes at the end of the statement.
    std::ofstream(quenlet::pathFromUtf8(path), std::ios::binary | std::ios::trunc) << bytes;
}

} // namespace wintest
