#include "office.h"

#include "document.h"
#include "office_locator.h"
#include "profile.h"
#include "session.h"

#include <LibreOfficeKit/LibreOfficeKit.hxx>

#include "file_url.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#if defined(_WIN32)
#  define WIN32_LEAN_AND_MEAN
#  include <windows.h>
#else
#  include <dlfcn.h>
#  include <fcntl.h>
#  include <signal.h>
#  include <spawn.h>
#  include <sys/wait.h>
#  include <unistd.h>
#endif

namespace quenlet {

namespace {

using HookFunction = LibreOfficeKit*(const char* installPath, const char* userProfileUrl);

void* openLibrary(const std::string& programDir, const std::string& library, std::string& error)
{
#if defined(_WIN32)
    // The office's own DLLs and the URE beside it must be found by the loader.
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    SetEnvironmentVariableA("PATH", (programDir + ";" + programDir + "\\..\\URE\\bin;" + path).c_str());
    void* handle = reinterpret_cast<void*>(LoadLibraryA(library.c_str()));
    if (!handle)
        error = "Windows error " + std::to_string(GetLastError());
    return handle;
#else
    (void)programDir;
    void* handle = dlopen(library.c_str(), RTLD_LAZY);
    if (!handle) {
        const char* reason = dlerror();
        error = reason ? reason : "unknown reason";
    }
    return handle;
#endif
}

HookFunction* findHook(void* library)
{
#if defined(_WIN32)
    return reinterpret_cast<HookFunction*>(GetProcAddress(static_cast<HMODULE>(library), "libreofficekit_hook_2"));
#else
    return reinterpret_cast<HookFunction*>(dlsym(library, "libreofficekit_hook_2"));
#endif
}

// LibreOffice keeps folders of its own in the temporary folder and removes them only in the
// tear-down we skip; pointed at a private folder, they go when our session ends.
void usePrivateTemporaryFolder()
{
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path temp = fs::temp_directory_path(ec);
    if (ec)
        return;
#if defined(_WIN32)
    const fs::path dir = temp / ("tessaline-lok-tmp-" + std::to_string(GetCurrentProcessId()));
    if (!fs::create_directory(dir, ec))
        return;
    session::addTemporaryDir(utf8FromPath(dir));
    _wputenv_s(L"TMP", dir.c_str());
    _wputenv_s(L"TEMP", dir.c_str());
#else
    std::string dir = utf8FromPath(temp / "tessaline-lok-tmp-XXXXXX");
    if (!mkdtemp(dir.data()))
        return;
    session::addTemporaryDir(dir);
    setenv("TMPDIR", dir.c_str(), 1);
#endif
}

void setDefault(const char* name, const char* value)
{
#if defined(_WIN32)
    if (!std::getenv(name))
        _putenv_s(name, value);
#else
    setenv(name, value, 0);
#endif
}

} // namespace

Office &Office::instance(bool fontTable)
{
    // Never destroyed: LibreOffice's tear-down can hang or crash, and the process leaves
    // with _Exit instead.
    static Office *office = new Office(fontTable);
    return *office;
}

Office::Office(bool fontTable) : m_fontTable(fontTable)
{
    const OfficeSearch found = findOffice();
    if (found.programDir.empty())
        throw EngineError(found.problem);

    // No display is needed for conversion.
    setDefault("SAL_USE_VCLPLUGIN", "svp");
    session::silenceOfficeOutput();

    ProfileLease profile = ProfileLease::acquire(fontTable);
    const std::string profileUrl = profile.url();
    session::adoptProfile(std::move(profile));
    usePrivateTemporaryFolder();

    std::string error;
    void* library = openLibrary(found.programDir, found.library, error);
    if (!library)
        throw EngineError("cannot load LibreOffice from \"" + found.library + "\": " + error);
    HookFunction* hook = findHook(library);
    if (!hook)
        throw EngineError("the LibreOffice in \"" + found.programDir + "\" is too old (no LibreOfficeKit entry point)");

    LibreOfficeKit* kit = hook(found.programDir.c_str(), profileUrl.empty() ? nullptr : profileUrl.c_str());
    session::officeStarted();
    if (!kit)
        throw EngineError("the LibreOffice in \"" + found.programDir + "\" could not be started");
    m_kit = new lok::Office(kit);
    m_programDir = found.programDir;
    // Asked through our callback, a password prompt tells us why the load fails; without it
    // LibreOffice only reports an aborted type detection.
    m_kit->registerCallback(onEvent, this);
    m_kit->setOptionalFeatures(LOK_FEATURE_DOCUMENT_PASSWORD);
}

void Office::onEvent(int type, const char* payload, void* office)
{
    auto* self = static_cast<Office*>(office);
    if (type == LOK_CALLBACK_DOCUMENT_PASSWORD && payload) {
        self->m_passwordAsked = true;
        // No password: the load gives up at once.
        self->m_kit->setDocumentPassword(payload, nullptr);
    }
}

Office::Loaded Office::load(const std::string& url)
{
    Loaded result;
    m_passwordAsked = false;
    // Batch mode cancels every dialog: a repair question or any other prompt fails the
    // load at once instead of waiting for an answer nobody can give.
    result.document.reset(m_kit->documentLoad(url.c_str(), "Batch=true"));
    result.passwordProtected = m_passwordAsked;
    if (!result.document)
        result.error = lastError();
    return result;
}

std::string Office::convertInHelper(const std::string& sourcePath)
{
#if defined(_WIN32)
    (void)sourcePath;
    return {};
#else
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path temp = fs::temp_directory_path(ec);
    if (ec)
        return {};
    std::string dir = utf8FromPath(temp / "tessaline-lok-helper-XXXXXX");
    if (!mkdtemp(dir.data()))
        return {};
    session::addTemporaryDir(dir);
    const std::string outDir = dir + "/out";
    if (!fs::create_directory(pathFromUtf8(outDir), ec))
        return {};

    writeProfileSettings(dir + "/profile", m_fontTable);
    std::vector<std::string> args{m_programDir + "/soffice",
                                  "-env:UserInstallation=" + fileUrlFromAbsolutePath(dir + "/profile"),
                                  "--headless",
                                  "--norestore",
                                  "--convert-to",
                                  "pdf",
                                  "--outdir",
                                  outDir,
                                  sourcePath};
    std::vector<char*> argv;
    for (auto& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Our stop signals are blocked for the watchdog; the helper must not inherit that.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &files, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0)
        return {};
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    for (const auto& entry : fs::directory_iterator(pathFromUtf8(outDir), ec)) {
        if (entry.path().extension() == ".pdf")
            return utf8FromPath(entry.path());
    }
    return {};
#endif
}

std::string Office::lastError()
{
    char* error = m_kit->getError();
    std::string text = error ? error : "";
    if (error)
        m_kit->freeError(error);
    return text;
}

} // namespace quenlet
