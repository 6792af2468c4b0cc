// SPDX-License-Identifier: GPL-3.0-or-later
#include "os/os.h"

#include "os/windows_common.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include <aclapi.h>
#include <fcntl.h>
#include <io.h>
#include <sddl.h>
#include <shellapi.h>

namespace quenlet::os {

namespace windows {

std::wstring wide(const std::string &utf8)
{
    if (utf8.empty())
        return {};
    const int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring text(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), text.data(), size);
    return text;
}

std::string narrow(const std::wstring &text)
{
    if (text.empty())
        return {};
    const int size = WideCharToMultiByte(
        CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(
        CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(), size, nullptr, nullptr);
    return utf8;
}

std::string userSidOf(HANDLE process)
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &token))
        return {};
    std::vector<unsigned char> buffer(256);
    DWORD size = 0;
    std::string sid;
    if (GetTokenInformation(token, TokenUser, buffer.data(), static_cast<DWORD>(buffer.size()), &size)) {
        LPSTR text = nullptr;
        if (ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER *>(buffer.data())->User.Sid, &text)) {
            sid = text;
            LocalFree(text);
        }
    }
    CloseHandle(token);
    return sid;
}

std::string currentUserSid()
{
    static const std::string sid = userSidOf(GetCurrentProcess());
    return sid;
}

OwnerOnly::OwnerOnly()
{
    const std::string sid = currentUserSid();
    // Owned by the user even when an administrator's files would default to the group, full
    // access for the user alone, inherited by whatever is made inside.
    const std::string sddl = "O:" + sid + "D:P(A;OICI;FA;;;" + sid + ")";
    if (sid.empty()
        || !ConvertStringSecurityDescriptorToSecurityDescriptorA(
            sddl.c_str(), SDDL_REVISION_1, &m_descriptor, nullptr))
        m_descriptor = nullptr;
    m_attributes = { sizeof(m_attributes), m_descriptor, FALSE };
}

OwnerOnly::~OwnerOnly()
{
    LocalFree(m_descriptor);
}

} // namespace windows

namespace {

using windows::narrow;
using windows::wide;

// Quoting by the rules CommandLineToArgvW reads back.
void appendQuoted(std::wstring &line, const std::wstring &arg)
{
    line += L'"';
    std::size_t backslashes = 0;
    for (const wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, L'\\');
    line += L'"';
}

HANDLE g_job = nullptr;

// The processes spawn started, by id, until waitFor reaps them: one that ends at once keeps
// its exit status for us only while a handle to it is open.
std::mutex g_childrenMutex;
std::map<ProcessId, HANDLE> g_children;

HANDLE g_stopEvent = nullptr;
std::atomic<int> g_stopSignal { 0 };

BOOL WINAPI onConsoleEvent(DWORD type)
{
    const bool interrupt = type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT;
    g_stopSignal = type == CTRL_C_EVENT ? SIGINT : type == CTRL_BREAK_EVENT ? SIGBREAK : SIGTERM;
    SetEvent(g_stopEvent);
    // A closed console, a log-off or a shut-down end the process as soon as this returns:
    // the watchdog tidies and exits first.
    if (!interrupt)
        Sleep(INFINITE);
    return TRUE;
}

} // namespace

ProcessId currentProcess()
{
    return static_cast<ProcessId>(GetCurrentProcessId());
}

bool processAlive(ProcessId pid)
{
    const HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (!h)
        return GetLastError() == ERROR_ACCESS_DENIED;
    const bool alive = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
    CloseHandle(h);
    return alive;
}

std::uint64_t processStartTime(ProcessId pid)
{
    const HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (!h)
        return 0;
    FILETIME created {}, exited {}, kernel {}, user {};
    const bool known = GetProcessTimes(h, &created, &exited, &kernel, &user);
    CloseHandle(h);
    return known ? (static_cast<std::uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime : 0;
}

std::string hostIdentity()
{
    // Start times here are times of day, which no later boot repeats, and a Windows container
    // has a computer name of its own: the name alone tells this machine's processes from
    // another's. In hexadecimal, since a name may hold what a folder name separates by.
    wchar_t name[256] = {};
    DWORD size = 256;
    if (!GetComputerNameExW(ComputerNamePhysicalDnsHostname, name, &size) || size == 0)
        return {};
    std::string identity;
    for (const unsigned char byte : narrow(std::wstring(name, size))) {
        char digits[3] = {};
        std::snprintf(digits, sizeof(digits), "%02x", byte);
        identity += digits;
    }
    return identity;
}

std::vector<std::string> arguments(int argc, char **argv)
{
    int count = 0;
    LPWSTR *wideArgs = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wideArgs)
        return { argv, argv + argc };
    std::vector<std::string> args;
    for (int i = 0; i < count; ++i)
        args.push_back(narrow(wideArgs[i]));
    LocalFree(wideArgs);
    return args;
}

std::string environment(const char *name)
{
    const std::wstring key = wide(name);
    const DWORD size = GetEnvironmentVariableW(key.c_str(), nullptr, 0);
    if (size == 0)
        return {};
    std::wstring value(size, L'\0');
    value.resize(GetEnvironmentVariableW(key.c_str(), value.data(), size));
    return narrow(value);
}

void setEnvironment(const char *name, const std::string &value, bool replace)
{
    if (!replace && std::getenv(name))
        return;
    _wputenv_s(wide(name).c_str(), wide(value).c_str());
}

std::vector<std::string> temporaryFolderSettings(const std::string &dir)
{
    return { "TMP=" + dir, "TEMP=" + dir };
}

void setTemporaryFolder(const std::string &dir)
{
    setEnvironment("TMP", dir, true);
    setEnvironment("TEMP", dir, true);
}

std::string userCacheDir()
{
    return environment("LOCALAPPDATA");
}

std::string makePrivateDir(const std::string &parent, const std::string &prefix, std::error_code &error)
{
    // Not the parent's access list: an output folder may be shared with other users.
    windows::OwnerOnly security;
    if (!security.valid()) {
        error.assign(static_cast<int>(GetLastError()), std::system_category());
        return {};
    }
    const std::string host = hostIdentity();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string dir = parent + "\\" + prefix + std::to_string(currentProcess()) + "."
            + std::to_string(processStartTime(currentProcess())) + (host.empty() ? "" : "." + host) + "-"
            + std::to_string(GetTickCount64() + static_cast<unsigned>(attempt));
        if (CreateDirectoryW(wide(dir).c_str(), security.attributes())) {
            error.clear();
            return dir;
        }
        if (GetLastError() != ERROR_ALREADY_EXISTS)
            break;
    }
    error.assign(static_cast<int>(GetLastError()), std::system_category());
    return {};
}

bool ownedByCurrentUser(const std::string &path)
{
    // The entry itself, not what a link or junction leads to.
    const HANDLE file = CreateFileW(wide(path).c_str(), READ_CONTROL,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    std::string sid;
    if (GetSecurityInfo(
            file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr, &descriptor)
        == ERROR_SUCCESS) {
        LPSTR text = nullptr;
        if (ConvertSidToStringSidA(owner, &text)) {
            sid = text;
            LocalFree(text);
        }
        LocalFree(descriptor);
    }
    CloseHandle(file);
    return !sid.empty() && sid == windows::currentUserSid();
}

bool isPrivateDir(const std::string &path)
{
    return privateDirProblem(path).empty();
}

std::string privateDirProblem(const std::string &path)
{
    // Made by makePrivateDir in a folder that admits only the user; a link is never ours.
    const DWORD attributes = GetFileAttributesW(wide(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return "it cannot be found";
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return "it is a link";
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY))
        return "it is not a folder";
    return {};
}

void sweepStaleOfficePipes()
{
    // Named pipes vanish with the last process holding them.
}

void removeFile(const char *path)
{
    DeleteFileW(wide(path).c_str());
}

bool writeNewFile(const std::string &path, const std::string &bytes)
{
    // CREATE_NEW fails on anything there, a link included.
    const HANDLE file = CreateFileW(wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    const bool whole = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)
        && written == bytes.size();
    return CloseHandle(file) && whole;
}

FileLock FileLock::tryExclusive(const std::string &path)
{
    FileLock lock;
    const HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_READ | GENERIC_WRITE,
        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return lock;
    OVERLAPPED whole {};
    if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &whole)) {
        CloseHandle(h);
        return lock;
    }
    lock.m_handle = reinterpret_cast<std::intptr_t>(h);
    return lock;
}

void FileLock::release()
{
    if (m_handle != kNone)
        CloseHandle(reinterpret_cast<HANDLE>(m_handle));
    m_handle = kNone;
}

namespace {

// Our environment with the "NAME=value" settings put over it, as CreateProcessW takes it:
// zero-terminated entries, then one more zero. Names compare without case, as Windows does.
std::wstring environmentBlock(const std::vector<std::string> &settings)
{
    std::vector<std::wstring> entries;
    for (const std::string &setting : settings)
        entries.push_back(wide(setting));
    const auto sameName = [](const std::wstring &entry, const std::wstring &setting) {
        const std::size_t name = setting.find(L'=') + 1;
        return entry.size() >= name && _wcsnicmp(entry.c_str(), setting.c_str(), name) == 0;
    };
    if (wchar_t *own = GetEnvironmentStringsW()) {
        for (const wchar_t *entry = own; *entry; entry += wcslen(entry) + 1) {
            const std::wstring text(entry);
            if (std::none_of(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(settings.size()),
                    [&](const std::wstring &setting) { return sameName(text, setting); }))
                entries.push_back(text);
        }
        FreeEnvironmentStringsW(own);
    }
    std::wstring block;
    for (const std::wstring &entry : entries)
        block += entry + L'\0';
    return block + L'\0';
}

} // namespace

ProcessId spawn(const std::vector<std::string> &args, const std::vector<std::string> &settings)
{
    if (args.empty())
        return 0;
    std::wstring line;
    for (const auto &arg : args) {
        if (!line.empty())
            line += L' ';
        appendQuoted(line, wide(arg));
    }
    std::wstring environment = environmentBlock(settings);
    STARTUPINFOW startup {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process {};
    // In our job (containProcess), so it ends with us.
    if (!CreateProcessW(wide(args.front()).c_str(), line.data(), nullptr, nullptr, FALSE,
            CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT, environment.data(), nullptr, &startup, &process))
        return 0;
    CloseHandle(process.hThread);
    const auto pid = static_cast<ProcessId>(process.dwProcessId);
    const std::lock_guard lock(g_childrenMutex);
    g_children[pid] = process.hProcess;
    return pid;
}

int waitFor(ProcessId pid)
{
    HANDLE h = nullptr;
    {
        const std::lock_guard lock(g_childrenMutex);
        const auto child = g_children.find(pid);
        if (child == g_children.end())
            return -1;
        h = child->second;
        g_children.erase(child);
    }
    WaitForSingleObject(h, INFINITE);
    DWORD code = 0;
    const bool known = GetExitCodeProcess(h, &code);
    CloseHandle(h);
    return known ? static_cast<int>(code) : -1;
}

void killDescendants()
{
    // The job holds us and every process we started; closing its last handle at exit ends
    // them.
}

void endProcessesMarkedWith(const std::vector<std::string> &)
{
    // Nothing leaves the job but the warm worker: whatever a helper detached ends with it.
}

void containProcess()
{
    g_job = CreateJobObjectW(nullptr, nullptr);
    if (!g_job)
        return;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits {};
    // The warm worker alone leaves the job (startWorker), to outlive the converter.
    limits.BasicLimitInformation.LimitFlags
        = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_BREAKAWAY_OK;
    SetInformationJobObject(g_job, JobObjectExtendedLimitInformation, &limits, sizeof(limits));
    AssignProcessToJobObject(g_job, GetCurrentProcess());
}

void holdStopSignals()
{
    g_stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (g_stopEvent)
        SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

int waitForStopSignal(std::chrono::steady_clock::time_point deadline)
{
    if (!g_stopEvent) {
        std::this_thread::sleep_until(deadline);
        return 0;
    }
    for (auto now = std::chrono::steady_clock::now(); now < deadline;
         now = std::chrono::steady_clock::now()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
        if (WaitForSingleObject(g_stopEvent, static_cast<DWORD>(std::min<long long>(left, 0x7fffffff)))
            == WAIT_OBJECT_0)
            return g_stopSignal;
    }
    return 0;
}

void onCrash(void (*handler)(int))
{
    for (const int signal : { SIGSEGV, SIGFPE, SIGILL, SIGABRT })
        std::signal(signal, handler);
}

int silenceStandardStreams()
{
    const int own = _dup(2);
    const int null = _open("NUL", _O_WRONLY);
    if (null >= 0) {
        _dup2(null, 1);
        _dup2(null, 2);
        _close(null);
    }
    return own >= 0 ? own : 2;
}

void writeAll(int handle, const char *data, std::size_t size)
{
    while (size > 0) {
        const int written = _write(handle, data, static_cast<unsigned>(size));
        if (written <= 0)
            return;
        data += written;
        size -= static_cast<std::size_t>(written);
    }
}

void removeAfterExit(const char *const *paths, int count)
{
    // Files in use cannot be deleted here anyway; what is free goes now.
    for (int i = 0; i < count; ++i) {
        std::error_code ignored;
        std::filesystem::remove_all(std::filesystem::path(wide(paths[i])), ignored);
    }
}

void *openLibrary(const std::string &path, const std::string &dependencyDir, std::string &error)
{
    // The office's own DLLs and the URE beside it must be found by the loader.
    const std::string search = environment("PATH");
    setEnvironment("PATH", dependencyDir + ";" + dependencyDir + "\\..\\URE\\bin;" + search, true);
    void *handle = reinterpret_cast<void *>(LoadLibraryW(wide(path).c_str()));
    if (!handle)
        error = "Windows error " + std::to_string(GetLastError());
    return handle;
}

void *librarySymbol(void *library, const char *name)
{
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(library), name));
}

OfficeLayout officeLayout()
{
    OfficeLayout layout;
    layout.libraries = { "sofficeapp.dll", "mergedlo.dll" };
    layout.program = "soffice.exe";
    const auto candidate = [&layout](std::string dir) {
        if (!dir.empty()
            && std::find(layout.programDirs.begin(), layout.programDirs.end(), dir)
                == layout.programDirs.end())
            layout.programDirs.push_back(std::move(dir));
    };
    candidate(environment("UNO_PATH"));
    // The installer records its program folder; a copy unpacked by hand sits where the installer
    // would have put it, or nowhere we can know.
    wchar_t value[MAX_PATH * 4] = {};
    DWORD size = sizeof(value);
    if (RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\LibreOffice\\UNO\\InstallPath", nullptr, RRF_RT_REG_SZ,
            nullptr, value, &size)
        == ERROR_SUCCESS)
        candidate(narrow(value));
    if (const std::string programFiles = environment("ProgramFiles"); !programFiles.empty())
        candidate(programFiles + "\\LibreOffice\\program");
    layout.installHint = "install LibreOffice from https://www.libreoffice.org/";
    return layout;
}

namespace {

int CALLBACK fontFound(
    const LOGFONTW * /*font*/, const TEXTMETRICW * /*metrics*/, DWORD /*type*/, LPARAM found)
{
    *reinterpret_cast<bool *>(found) = true;
    return 0; // one face is enough
}

} // namespace

std::vector<std::string> installedFontFamilies(const std::vector<std::string> &families)
{
    std::vector<std::string> installed;
    HDC context = CreateCompatibleDC(nullptr);
    if (!context)
        return installed;
    for (const std::string &family : families) {
        const std::wstring face = wide(family);
        // GDI knows no face name longer than LF_FACESIZE less its terminator.
        if (face.empty() || face.size() >= LF_FACESIZE)
            continue;
        LOGFONTW query {};
        query.lfCharSet = DEFAULT_CHARSET;
        face.copy(query.lfFaceName, face.size());
        bool found = false;
        EnumFontFamiliesExW(context, &query, fontFound, reinterpret_cast<LPARAM>(&found), 0);
        if (found)
            installed.push_back(family);
    }
    DeleteDC(context);
    return installed;
}

// GDI maps no family to another: a font is installed or left to LibreOffice's own fallback.
std::vector<std::string> aliasedFontFamilies(const std::vector<std::string> &)
{
    return {};
}

} // namespace quenlet::os
