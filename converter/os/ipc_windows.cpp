// SPDX-License-Identifier: GPL-3.0-or-later
#include "os/ipc.h"

#include "common/file_url.h"
#include "os/os.h"
#include "os/windows_common.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <psapi.h>

namespace quenlet::os {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// The worker finds "<handle> <name>" here: the first instance of its pipe, made and handed
// down by the converter that starts it, and its name.
constexpr const char *kListenerVariable = "TESSALINE_WORKER_LISTENER";

// How long a client waits while every instance of a worker's pipe has a client; the worker
// makes the next one as soon as it takes one.
constexpr auto kBusyWait = std::chrono::seconds(5);

// The worker's pipe name, for each new listening instance.
std::string g_endpoint;

HANDLE handleOf(Handle handle)
{
    return reinterpret_cast<HANDLE>(handle);
}

Handle handleFrom(HANDLE handle)
{
    return reinterpret_cast<Handle>(handle);
}

DWORD millisecondsUntil(Clock::time_point deadline)
{
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<DWORD>(std::clamp<long long>(left, 0, 0x7fffffff));
}

// Every pipe handle here is overlapped, so that each wait on it can end; one call at a time.
class Io {
public:
    Io() { m_io.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr); }
    ~Io()
    {
        if (m_io.hEvent)
            CloseHandle(m_io.hEvent);
    }
    Io(const Io &) = delete;
    Io &operator=(const Io &) = delete;

    OVERLAPPED *get() { return &m_io; }

    // After a call given get(): whether it succeeded within the time. A call still pending
    // then is cancelled and waited for, since it writes into our buffers; one that finished
    // meanwhile counts. timedOut tells a call that was cancelled from one that failed.
    bool finish(HANDLE handle, BOOL started, DWORD timeoutMs, DWORD &bytes, bool *timedOut = nullptr)
    {
        if (!started && GetLastError() != ERROR_IO_PENDING)
            return false;
        bool cancelled = false;
        if (!started && WaitForSingleObject(m_io.hEvent, timeoutMs) != WAIT_OBJECT_0)
            cancelled = CancelIoEx(handle, &m_io) != 0;
        const bool done = GetOverlappedResult(handle, &m_io, &bytes, TRUE) != 0;
        if (timedOut)
            *timedOut = !done && cancelled;
        return done;
    }

private:
    OVERLAPPED m_io {};
};

// One instance of a pipe that our user alone may open, and only from this machine.
HANDLE createPipeInstance(const std::string &endpoint, bool first)
{
    windows::OwnerOnly security;
    if (!security.valid())
        return INVALID_HANDLE_VALUE;
    const DWORD mode
        = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
    return CreateNamedPipeW(windows::wide(endpoint).c_str(), mode,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
        PIPE_UNLIMITED_INSTANCES, 64 * 1024, 64 * 1024, 0, security.attributes());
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
    const std::string sid = windows::userSidOf(process);
    CloseHandle(process);
    return !sid.empty() && sid == windows::currentUserSid();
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

// Copies of workers that no longer run, and that no converter is about to start (it holds
// the slot's lock meanwhile). Windows refuses to delete a program or library that a process
// runs, which keeps a serving worker's copy whole.
void removeUnusedCopies(const fs::path &runtime, const fs::path &keep)
{
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator(runtime, ec)) {
        if (entry.path().filename() == keep || !entry.is_directory(ec) || entry.is_symlink(ec))
            continue;
        const Handle lock = tryLockFile(utf8FromPath(entry.path()) + ".lock");
        if (lock == kNoHandle)
            continue;
        fs::remove_all(entry.path(), ec);
        closeHandle(lock);
    }
}

// A half-made copy never passes for a whole one: each file arrives under its own name whole.
bool placeCopies(const fs::path &home, const std::vector<fs::path> &files)
{
    std::error_code ec;
    fs::create_directories(home, ec);
    for (const fs::path &file : files) {
        const fs::path copy = home / file.filename();
        if (fs::exists(copy, ec))
            continue;
        fs::path partial = copy;
        partial += ".part";
        fs::copy_file(file, partial, fs::copy_options::overwrite_existing, ec);
        if (!ec)
            fs::rename(partial, copy, ec);
        if (ec)
            return false;
    }
    return true;
}

// Starts the program with the one handle it is to inherit, out of the converter's job and
// console, so it outlives the converter.
bool startDetached(const fs::path &program, HANDLE inherited, DWORD &pid)
{
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<unsigned char> storage(size);
    auto *attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
    if (!InitializeProcThreadAttributeList(attributes, 1, 0, &size))
        return false;
    STARTUPINFOEXW startup {};
    startup.StartupInfo.cb = sizeof(startup);
    startup.lpAttributeList = attributes;
    PROCESS_INFORMATION process {};
    std::wstring commandLine = L"\"" + program.wstring() + L"\"";
    const BOOL started = UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                             &inherited, sizeof(inherited), nullptr, nullptr)
        && CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
            DETACHED_PROCESS | CREATE_BREAKAWAY_FROM_JOB | EXTENDED_STARTUPINFO_PRESENT, nullptr,
            program.parent_path().c_str(), &startup.StartupInfo, &process);
    DeleteProcThreadAttributeList(attributes);
    if (!started)
        return false;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    pid = process.dwProcessId;
    return true;
}

} // namespace

std::string privateRuntimeDir(std::string *refusal)
{
    const std::string local = environment("LOCALAPPDATA");
    if (local.empty()) {
        if (refusal)
            *refusal = "LOCALAPPDATA is not set: no folder can hold the warm workers";
        return {};
    }
    std::error_code ec;
    const fs::path dir = pathFromUtf8(local) / "tessaline" / "run";
    fs::create_directories(dir, ec);
    if (fs::is_directory(dir, ec))
        return utf8FromPath(dir);
    if (refusal)
        *refusal = "the folder \"" + utf8FromPath(dir) + "\" cannot hold the warm workers: " + ec.message();
    return {};
}

std::string endpointFor(const std::string & /*dir*/, const std::string &name)
{
    return "\\\\.\\pipe\\tessaline-" + windows::currentUserSid() + "-" + name;
}

Handle tryLockFile(const std::string &path)
{
    const HANDLE file = CreateFileW(windows::wide(path).c_str(), GENERIC_READ | GENERIC_WRITE,
        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return kNoHandle;
    OVERLAPPED whole {};
    if (!LockFileEx(
            file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &whole)) {
        CloseHandle(file);
        return kNoHandle;
    }
    return handleFrom(file);
}

void closeHandle(Handle handle)
{
    if (handle != kNoHandle)
        CloseHandle(handleOf(handle));
}

Handle connectTo(const std::string &endpoint)
{
    const std::wstring name = windows::wide(endpoint);
    const auto deadline = Clock::now() + kBusyWait;
    for (;;) {
        // Identification only: a server may learn who we are, never act as us.
        const HANDLE pipe = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
            FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
        if (pipe != INVALID_HANDLE_VALUE) {
            if (sameUserAsPeer(pipe, true))
                return handleFrom(pipe);
            CloseHandle(pipe);
            return kNoHandle;
        }
        if (GetLastError() != ERROR_PIPE_BUSY || Clock::now() >= deadline)
            return kNoHandle;
        WaitNamedPipeW(name.c_str(), std::min<DWORD>(millisecondsUntil(deadline), 100));
    }
}

bool channelPair(Handle &first, Handle &second)
{
    static std::atomic<long> pairs { 0 };
    const std::string name = "\\\\.\\pipe\\tessaline-pair-" + std::to_string(GetCurrentProcessId()) + "-"
        + std::to_string(++pairs);
    const HANDLE server = createPipeInstance(name, true);
    if (server == INVALID_HANDLE_VALUE)
        return false;
    Io io;
    const BOOL immediate = ConnectNamedPipe(server, io.get());
    const DWORD connecting = immediate ? ERROR_SUCCESS : GetLastError();
    const HANDLE client = CreateFileW(windows::wide(name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
        OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    DWORD ignored = 0;
    // The client is on the pipe once CreateFileW returns: a pending connect has finished.
    const bool connected = client != INVALID_HANDLE_VALUE
        && (immediate || connecting == ERROR_PIPE_CONNECTED
            || (connecting == ERROR_IO_PENDING && GetOverlappedResult(server, io.get(), &ignored, TRUE)));
    if (!connected) {
        if (client != INVALID_HANDLE_VALUE)
            CloseHandle(client);
        CloseHandle(server);
        return false;
    }
    first = handleFrom(server);
    second = handleFrom(client);
    return true;
}

std::string currentProgram()
{
    return moduleFile(nullptr);
}

long startWorker(const std::string &programFile, const std::string &endpoint, const std::string &name)
{
    // The run deletes its payload at the end, which Windows refuses while a worker runs from
    // it: the worker runs from a copy of its own, and copies no worker runs from go.
    const std::string runtime = privateRuntimeDir();
    const fs::path program = pathFromUtf8(programFile);
    const fs::path library = program.parent_path() / pathFromUtf8(engineLibraryFile()).filename();
    if (runtime.empty() || program.empty() || engineLibraryFile().empty())
        return 0;
    const fs::path home = pathFromUtf8(runtime) / pathFromUtf8(name);
    removeUnusedCopies(pathFromUtf8(runtime), home.filename());
    if (!placeCopies(home, { program, library }))
        return 0;

    // Made here, like the POSIX socket, so a connection made right after waits for the worker
    // to take it; the first instance fails while any other holds the name.
    const HANDLE listener = createPipeInstance(endpoint, true);
    if (listener == INVALID_HANDLE_VALUE)
        return 0;
    DWORD pid = 0;
    const std::string setting = std::to_string(reinterpret_cast<std::uintptr_t>(listener)) + " " + name;
    if (SetHandleInformation(listener, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)
        && SetEnvironmentVariableW(
            windows::wide(kListenerVariable).c_str(), windows::wide(setting).c_str())) {
        if (!startDetached(home / program.filename(), listener, pid))
            pid = 0;
        SetEnvironmentVariableW(windows::wide(kListenerVariable).c_str(), nullptr);
    }
    CloseHandle(listener);
    return static_cast<long>(pid);
}

Handle workerListener(std::string &name)
{
    const std::string setting = environment(kListenerVariable);
    if (setting.empty())
        return kNoHandle;
    // Not for the soffice a worker may start.
    SetEnvironmentVariableW(windows::wide(kListenerVariable).c_str(), nullptr);
    _putenv_s(kListenerVariable, "");
    char *end = nullptr;
    const unsigned long long value = std::strtoull(setting.c_str(), &end, 10);
    const HANDLE pipe = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(value));
    DWORD flags = 0;
    if (end == setting.c_str() || *end != ' ' || end[1] == '\0'
        || !GetNamedPipeInfo(pipe, &flags, nullptr, nullptr, nullptr) || !(flags & PIPE_SERVER_END))
        return kNoHandle;
    SetHandleInformation(pipe, HANDLE_FLAG_INHERIT, 0);
    name = end + 1;
    g_endpoint = endpointFor({}, name);
    return handleFrom(pipe);
}

Handle acceptClient(Handle &listener, int timeoutMs)
{
    // Once a client is on the listening instance, it becomes that client's channel and a fresh
    // instance listens in its place.
    const HANDLE pipe = handleOf(listener);
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    for (;;) {
        Io io;
        const BOOL started = ConnectNamedPipe(pipe, io.get());
        if (!started && GetLastError() == ERROR_PIPE_CONNECTED)
            break;
        if (!started && GetLastError() == ERROR_NO_DATA) {
            // A client that came and went.
            DisconnectNamedPipe(pipe);
            continue;
        }
        DWORD ignored = 0;
        if (io.finish(pipe, started, millisecondsUntil(deadline), ignored))
            break;
        return kNoHandle;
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
    listener = handleFrom(next);
    return handleFrom(pipe);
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
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        Io io;
        DWORD written = 0;
        const DWORD size = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - sent, 1 << 20));
        const BOOL started = WriteFile(handleOf(channel), bytes.data() + sent, size, nullptr, io.get());
        if (!io.finish(handleOf(channel), started, millisecondsUntil(deadline), written) || written == 0)
            return false;
        sent += written;
    }
    return true;
}

Received receiveSome(Handle channel, std::string &buffer, int timeoutMs)
{
    char chunk[4096];
    Io io;
    DWORD read = 0;
    bool timedOut = false;
    const BOOL started = ReadFile(handleOf(channel), chunk, sizeof(chunk), nullptr, io.get());
    if (!io.finish(handleOf(channel), started, static_cast<DWORD>(std::max(timeoutMs, 0)), read, &timedOut))
        return timedOut ? Received::TimedOut : Received::Closed;
    if (read == 0)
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
    // The handle holds the process: its number cannot pass to another while we keep it.
    const HANDLE handle = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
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
    // Windows has no request to end that a detached process receives: it is ended at once,
    // and waited for, so its files are free when we go on.
    if (m_handle == -1)
        return;
    const auto process = reinterpret_cast<HANDLE>(m_handle);
    if (TerminateProcess(process, 1))
        WaitForSingleObject(process, 2000);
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

std::uint64_t residentBytes()
{
    PROCESS_MEMORY_COUNTERS counters {};
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters)))
        return 0;
    return counters.WorkingSetSize;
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
