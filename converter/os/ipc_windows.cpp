#include "os/ipc.h"

#include "file_url.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <psapi.h>
#include <sddl.h>

namespace quenlet::os {

namespace fs = std::filesystem;

namespace {

constexpr const char *kNameVariable = "TESSALINE_WORKER_LISTENER";

// The worker's pipe name, for each new listening instance.
std::string g_endpoint;

HANDLE handleOf(Handle handle)
{
    return reinterpret_cast<HANDLE>(handle);
}

std::wstring wide(const std::string &text)
{
    return pathFromUtf8(text).wstring();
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
    return userSidOf(GetCurrentProcess());
}

// A pipe only our user may open: the security descriptor names our SID alone.
HANDLE createPipeInstance(const std::string &endpoint, bool first)
{
    const std::string sddl = "D:P(A;;GA;;;" + currentUserSid() + ")";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(
            sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
        return INVALID_HANDLE_VALUE;
    SECURITY_ATTRIBUTES attributes { sizeof(attributes), descriptor, FALSE };
    // Listening without blocking, so a worker's wait for its next client can time out.
    const DWORD mode = PIPE_ACCESS_DUPLEX | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
    const HANDLE pipe = CreateNamedPipeW(wide(endpoint).c_str(), mode,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_NOWAIT | PIPE_REJECT_REMOTE_CLIENTS,
        PIPE_UNLIMITED_INSTANCES, 64 * 1024, 64 * 1024, 0, &attributes);
    LocalFree(descriptor);
    return pipe;
}

bool sameUserAsPeer(HANDLE pipe, bool peerIsServer)
{
    ULONG pid = 0;
    const BOOL known
        = peerIsServer ? GetNamedPipeServerProcessId(pipe, &pid) : GetNamedPipeClientProcessId(pipe, &pid);
    if (!known)
        return false;
    const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!process)
        return false;
    const std::string sid = userSidOf(process);
    CloseHandle(process);
    return !sid.empty() && sid == currentUserSid();
}

std::string moduleFile(HMODULE module)
{
    std::wstring path(32768, L'\0');
    const DWORD size = GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
    if (size == 0 || size >= path.size())
        return {};
    path.resize(size);
    return utf8FromPath(fs::path(path));
}

} // namespace

std::string privateRuntimeDir()
{
    const char *local = std::getenv("LOCALAPPDATA");
    if (!local || !*local)
        return {};
    std::error_code ec;
    const fs::path dir = pathFromUtf8(local) / "tessaline" / "run";
    fs::create_directories(dir, ec);
    return fs::is_directory(dir, ec) ? utf8FromPath(dir) : std::string();
}

std::string endpointFor(const std::string &dir, const std::string &name)
{
    (void)dir;
    return "\\\\.\\pipe\\tessaline-" + currentUserSid() + "-" + name;
}

Handle tryLockFile(const std::string &path)
{
    const HANDLE file = CreateFileW(wide(path).c_str(), GENERIC_READ | GENERIC_WRITE,
        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return kNoHandle;
    OVERLAPPED whole {};
    if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &whole)) {
        CloseHandle(file);
        return kNoHandle;
    }
    return reinterpret_cast<Handle>(file);
}

void closeHandle(Handle handle)
{
    if (handle != kNoHandle)
        CloseHandle(handleOf(handle));
}

Handle connectTo(const std::string &endpoint)
{
    // A worker just started needs a moment before its pipe exists.
    for (int attempt = 0; attempt < 600; ++attempt) {
        const HANDLE pipe = CreateFileW(wide(endpoint).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
            OPEN_EXISTING, SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
        if (pipe != INVALID_HANDLE_VALUE) {
            if (sameUserAsPeer(pipe, true))
                return reinterpret_cast<Handle>(pipe);
            CloseHandle(pipe);
            return kNoHandle;
        }
        if (GetLastError() == ERROR_PIPE_BUSY)
            WaitNamedPipeW(wide(endpoint).c_str(), 100);
        else if (attempt == 0 || GetLastError() != ERROR_FILE_NOT_FOUND)
            return kNoHandle;
        else
            Sleep(50);
    }
    return kNoHandle;
}

bool channelPair(Handle &first, Handle &second)
{
    static long pairs = 0;
    const std::string name = "\\\\.\\pipe\\tessaline-pair-" + std::to_string(GetCurrentProcessId()) + "-"
        + std::to_string(InterlockedIncrement(&pairs));
    const HANDLE server = createPipeInstance(name, true);
    if (server == INVALID_HANDLE_VALUE)
        return false;
    const HANDLE client = CreateFileW(
        wide(name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (client == INVALID_HANDLE_VALUE) {
        CloseHandle(server);
        return false;
    }
    ConnectNamedPipe(server, nullptr);
    DWORD mode = PIPE_READMODE_BYTE | PIPE_WAIT;
    SetNamedPipeHandleState(server, &mode, nullptr, nullptr);
    first = reinterpret_cast<Handle>(server);
    second = reinterpret_cast<Handle>(client);
    return true;
}

long startWorker(const std::string &endpoint, const std::string &name)
{
    (void)endpoint;
    // The run deletes its payload at the end, which Windows refuses while a worker runs
    // from it: the worker runs from a copy of its own.
    std::error_code ec;
    const fs::path program = pathFromUtf8(moduleFile(nullptr));
    const fs::path library = pathFromUtf8(engineLibraryFile());
    const fs::path home = pathFromUtf8(privateRuntimeDir()) / name;
    fs::create_directories(home, ec);
    for (const fs::path &file : { program, library }) {
        if (!fs::exists(home / file.filename(), ec))
            fs::copy_file(file, home / file.filename(), ec);
    }
    if (ec)
        return 0;
    SetEnvironmentVariableA(kNameVariable, name.c_str());
    std::wstring commandLine = L"\"" + (home / program.filename()).wstring() + L"\"";
    STARTUPINFOW startup {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process {};
    const BOOL started = CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE,
        CREATE_NO_WINDOW | DETACHED_PROCESS | CREATE_BREAKAWAY_FROM_JOB, nullptr, home.c_str(), &startup,
        &process);
    SetEnvironmentVariableA(kNameVariable, nullptr);
    if (!started)
        return 0;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return static_cast<long>(process.dwProcessId);
}

Handle workerListener(std::string &name)
{
    const char *setting = std::getenv(kNameVariable);
    if (!setting || !*setting)
        return kNoHandle;
    name = setting;
    _putenv_s(kNameVariable, "");
    g_endpoint = endpointFor({}, name);
    const HANDLE pipe = createPipeInstance(g_endpoint, true);
    return pipe == INVALID_HANDLE_VALUE ? kNoHandle : reinterpret_cast<Handle>(pipe);
}

Handle acceptClient(Handle &listener, int timeoutMs)
{
    // The listening instance does not block, so the wait can end; once a client is on it,
    // it becomes that client's channel and a fresh instance listens in its place.
    const HANDLE pipe = handleOf(listener);
    for (int waited = 0;; waited += 50) {
        if (ConnectNamedPipe(pipe, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED)
            break;
        if (GetLastError() == ERROR_NO_DATA)
            DisconnectNamedPipe(pipe); // a client that came and went
        else if (GetLastError() != ERROR_PIPE_LISTENING || waited >= timeoutMs)
            return kNoHandle;
        Sleep(50);
    }
    if (!sameUserAsPeer(pipe, false)) {
        DisconnectNamedPipe(pipe);
        return kNoHandle;
    }
    const HANDLE next = createPipeInstance(g_endpoint, false);
    if (next == INVALID_HANDLE_VALUE) {
        DisconnectNamedPipe(pipe);
        return kNoHandle;
    }
    DWORD mode = PIPE_READMODE_BYTE | PIPE_WAIT;
    SetNamedPipeHandleState(pipe, &mode, nullptr, nullptr);
    listener = reinterpret_cast<Handle>(next);
    return reinterpret_cast<Handle>(pipe);
}

long peerProcess(Handle channel)
{
    ULONG pid = 0;
    if (GetNamedPipeClientProcessId(handleOf(channel), &pid) && pid != GetCurrentProcessId())
        return static_cast<long>(pid);
    if (GetNamedPipeServerProcessId(handleOf(channel), &pid))
        return static_cast<long>(pid);
    return 0;
}

bool sendAll(Handle channel, const std::string &bytes, int timeoutMs)
{
    // Messages are far below the pipe's buffer, so a write does not wait for the peer to read.
    (void)timeoutMs;
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        DWORD written = 0;
        if (!WriteFile(handleOf(channel), bytes.data() + sent, static_cast<DWORD>(bytes.size() - sent),
                &written, nullptr)
            || written == 0)
            return false;
        sent += written;
    }
    return true;
}

Received receiveSome(Handle channel, std::string &buffer, int timeoutMs)
{
    // A byte pipe read blocks; what is there is looked at first, in short steps until the time.
    for (int waited = 0;; waited += 10) {
        DWORD available = 0;
        if (!PeekNamedPipe(handleOf(channel), nullptr, 0, nullptr, &available, nullptr))
            return Received::Closed;
        if (available > 0)
            break;
        if (waited >= timeoutMs)
            return Received::TimedOut;
        Sleep(10);
    }
    char chunk[4096];
    DWORD read = 0;
    if (!ReadFile(handleOf(channel), chunk, sizeof(chunk), &read, nullptr) || read == 0)
        return Received::Closed;
    buffer.append(chunk, read);
    return Received::Data;
}

bool peerHungUp(Handle channel, int timeoutMs)
{
    std::string dropped;
    return receiveSome(channel, dropped, timeoutMs) == Received::Closed;
}

ProcessRef ProcessRef::of(long pid)
{
    ProcessRef process;
    if (pid <= 0)
        return process;
    const HANDLE handle = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
    if (!handle)
        return process;
    process.m_pid = pid;
    process.m_handle = reinterpret_cast<std::intptr_t>(handle);
    return process;
}

ProcessRef::ProcessRef(ProcessRef &&other) noexcept
    : m_pid(std::exchange(other.m_pid, 0)), m_handle(std::exchange(other.m_handle, -1))
{
}

ProcessRef &ProcessRef::operator=(ProcessRef &&other) noexcept
{
    if (this != &other) {
        if (m_handle != -1)
            CloseHandle(reinterpret_cast<HANDLE>(m_handle));
        m_pid = std::exchange(other.m_pid, 0);
        m_handle = std::exchange(other.m_handle, -1);
    }
    return *this;
}

ProcessRef::~ProcessRef()
{
    if (m_handle != -1)
        CloseHandle(reinterpret_cast<HANDLE>(m_handle));
}

void ProcessRef::stop()
{
    // The handle holds the process: its number cannot pass to another meanwhile.
    if (m_handle != -1)
        TerminateProcess(reinterpret_cast<HANDLE>(m_handle), 1);
}

std::uint64_t residentBytes()
{
    PROCESS_MEMORY_COUNTERS counters {};
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters)))
        return 0;
    return counters.WorkingSetSize;
}

std::uint64_t availableMemoryBytes()
{
    MEMORYSTATUSEX status {};
    status.dwLength = sizeof(status);
    return GlobalMemoryStatusEx(&status) ? status.ullAvailPhys : 0;
}

unsigned currentUmask()
{
    // Files get their folder's access list, not a mask.
    return 0;
}

std::string engineLibraryFile()
{
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            reinterpret_cast<LPCWSTR>(&engineLibraryFile), &module))
        return {};
    return moduleFile(module);
}

} // namespace quenlet::os
