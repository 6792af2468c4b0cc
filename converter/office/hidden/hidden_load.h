// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A document loaded in this process's LibreOffice, and the hidden load that gives one without
// the visible frame LibreOfficeKit's documentLoad builds. The engine's side carries no UNO
// types: the hidden load is a module of its own (hidden_load.cpp, linked to LibreOffice's UNO
// libraries), embedded in the engine and opened only once LibreOfficeKit is up, so the UNO
// libraries it uses are those LibreOfficeKit itself loaded, from whichever office was found.

#include "fonts/font_substitutions.h"

#include <memory>
#include <string>
#include <vector>

namespace quenlet {

// Closed when destroyed. Whatever a conversion does to the loaded document between load and
// PDF goes here as a method, done by each way of loading.
class LoadedDocument {
public:
    virtual ~LoadedDocument() = default;
    // Writes it as PDF with kPdfSettings; false with LibreOffice's error text.
    virtual bool savePdf(const std::string &url, std::string &error) = 0;
    // Brings its indexes (tables of contents, of figures, alphabetical indexes, bibliographies)
    // up to date with their page numbers laid out, as Word does when a document asks for it on
    // opening.
    virtual void updateIndexes() = 0;
};

struct LoadOutcome {
    std::unique_ptr<LoadedDocument> document; // null on failure
    bool passwordProtected = false;
    std::string error;
};

namespace hidden {

// The office's own entry points behind the hidden load, as its library exports them in 7.4 and
// 25.2 alike. (getProcessComponentContext is not one: its return type changed in 25.2 under
// the same name.)
inline constexpr const char *kServiceFactorySymbol = "_ZN10comphelper24getProcessServiceFactoryEv";
inline constexpr const char *kAcquireSolarMutexSymbol = "_ZN11Application17AcquireSolarMutexEj";
inline constexpr const char *kReleaseSolarMutexSymbol = "_ZN11Application17ReleaseSolarMutexEv";
inline constexpr const char *kSetDialogCancelModeSymbol
    = "_ZN11Application19SetDialogCancelModeE16DialogCancelMode";

// Its font replacement calls: the table from its settings put in place anew (dropping what was
// added since), and pairs added to it. Without them fonts are chosen by the table alone.
inline constexpr const char *kApplyFontTableSymbol = "_ZN7svtools27ApplyFontSubstitutionsToVclEv";
inline constexpr const char *kBeginFontChangeSymbol = "_ZN12OutputDevice21BeginFontSubstitutionEv";
inline constexpr const char *kAddFontPairSymbol
    = "_ZN12OutputDevice17AddFontSubstituteERKN3rtl8OUStringES3_22AddFontSubstituteFlags";
inline constexpr const char *kEndFontChangeSymbol = "_ZN12OutputDevice19EndFontSubstitutionEv";

struct EntryPoints {
    void *serviceFactory = nullptr;
    void *acquireSolarMutex = nullptr;
    void *releaseSolarMutex = nullptr;
    void *setDialogCancelMode = nullptr;
    // All four or none.
    void *applyFontTable = nullptr;
    void *beginFontChange = nullptr;
    void *addFontPair = nullptr;
    void *endFontChange = nullptr;
};

// Called only on the thread that started LibreOfficeKit, as LibreOfficeKit's own calls are.
class Loader {
public:
    virtual ~Loader() = default;
    virtual LoadOutcome load(const std::string &url) = 0;
    // Whether fonts can be chosen per document in this LibreOffice.
    virtual bool choosesFonts() const = 0;
    // Draws the fonts named in the faces given, besides the font table of the office's
    // settings, for every document loaded from now on (in either way), in place of the faces
    // given before.
    virtual void chooseFonts(const std::vector<FontSubstitution> &choices) = 0;
};

// The module's one export: a loader, or null with the reason in problem.
inline constexpr const char *kModuleEntrySymbol = "quenletHiddenLoader";
using ModuleEntry = Loader *(const EntryPoints &entries, std::string &problem);

// The hidden load in this process's LibreOffice, whose library LibreOfficeKit opened (and
// whose version it gave as versionInfo), its module written to privateDir and opened from
// there; null with the reason in why when anything it needs is missing or untested, and
// documents then load through documentLoad.
std::unique_ptr<Loader> start(
    void *officeLibrary, const std::string &versionInfo, const std::string &privateDir, std::string &why);

} // namespace hidden

} // namespace quenlet
