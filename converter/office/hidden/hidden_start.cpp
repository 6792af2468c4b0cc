// SPDX-License-Identifier: GPL-3.0-or-later
#include "office/hidden/hidden_load.h"

#include "office/hidden/office_version.h"

#include "common/file_url.h"
#include "process/choices.h"

#include "os/os.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>

#ifdef QUENLET_HIDDEN_LOAD
// The module, built beside the engine and carried inside it (hidden_module_bytes.cpp).
extern "C" const char quenletHiddenModule[];
extern "C" const char quenletHiddenModuleEnd[];
#endif

namespace quenlet::hidden {

std::unique_ptr<Loader> start(
    void *officeLibrary, const std::string &versionInfo, const std::string &privateDir, std::string &why)
{
    if (visibleLoadOnly()) {
        why = std::string("asked for by ") + kEngineVariable + "=" + kVisibleLoadEngine;
        return {};
    }
#ifndef QUENLET_HIDDEN_LOAD
    static_cast<void>(officeLibrary);
    static_cast<void>(versionInfo);
    static_cast<void>(privateDir);
    why = "this build has no hidden load";
    return {};
#else
    why = untestedVersion(versionInfo);
    if (!why.empty())
        return {};
    EntryPoints entries;
    const std::pair<const char *, void **> wanted[] = {
        { kServiceFactorySymbol, &entries.serviceFactory },
        { kAcquireSolarMutexSymbol, &entries.acquireSolarMutex },
        { kReleaseSolarMutexSymbol, &entries.releaseSolarMutex },
        { kSetDialogCancelModeSymbol, &entries.setDialogCancelMode },
    };
    for (const auto &[name, slot] : wanted) {
        *slot = os::librarySymbol(officeLibrary, name);
        if (!*slot) {
            why = std::string("LibreOffice lacks ") + name;
            return {};
        }
    }
    const std::pair<const char *, void **> fontCalls[] = {
        { kApplyFontTableSymbol, &entries.applyFontTable },
        { kBeginFontChangeSymbol, &entries.beginFontChange },
        { kAddFontPairSymbol, &entries.addFontPair },
        { kEndFontChangeSymbol, &entries.endFontChange },
    };
    for (const auto &[name, slot] : fontCalls)
        *slot = os::librarySymbol(officeLibrary, name);
    if (!std::ranges::all_of(fontCalls, [](const auto &call) { return *call.second != nullptr; })) {
        for (const auto &[name, slot] : fontCalls)
            *slot = nullptr;
    }
    if (privateDir.empty()) {
        why = "no private folder to open the hidden load from";
        return {};
    }
    // Written where only we can write, opened, and removed at once: the mapping stays.
    const std::filesystem::path path = pathFromUtf8(privateDir) / "hidden_load.module";
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(quenletHiddenModule, quenletHiddenModuleEnd - quenletHiddenModule);
        if (!out.flush()) {
            why = "the hidden load could not be written to " + privateDir;
            return {};
        }
    }
    std::string error;
    void *module = os::openLibrary(utf8FromPath(path), {}, error);
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    auto *entry
        = module ? reinterpret_cast<ModuleEntry *>(os::librarySymbol(module, kModuleEntrySymbol)) : nullptr;
    if (!entry) {
        why = "the hidden load did not open: " + (error.empty() ? std::string("no entry point") : error);
        return {};
    }
    return std::unique_ptr<Loader>(entry(entries, why));
#endif
}

} // namespace quenlet::hidden
