#include "office.h"

#include "document.h"
#include "office_locator.h"
#include "profile.h"
#include "session.h"

#include <LibreOfficeKit/LibreOfficeKit.hxx>

#include <cstdlib>

#if defined(_WIN32)
#  define WIN32_LEAN_AND_MEAN
#  include <windows.h>
#else
#  include <dlfcn.h>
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

Office& Office::instance()
{
    // Never destroyed: LibreOffice's tear-down can hang or crash, and the process leaves
    // with _Exit instead.
    static Office* office = new Office();
    return *office;
}

Office::Office()
{
    const OfficeSearch found = findOffice();
    if (found.programDir.empty())
        throw EngineError(found.problem);

    // No display is needed for conversion.
    setDefault("SAL_USE_VCLPLUGIN", "svp");
    session::silenceOfficeOutput();

    ProfileLease profile = ProfileLease::acquire();
    const std::string profileUrl = profile.url();
    session::adoptProfile(std::move(profile));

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

std::string Office::lastError()
{
    char* error = m_kit->getError();
    std::string text = error ? error : "";
    if (error)
        m_kit->freeError(error);
    return text;
}

} // namespace quenlet
