// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>
#include <string>

// Every TESSALINE_* variable the converter reads, with the defaults and bounds of what it sets:
// what the user chooses through the environment (whether warm workers are used, which
// LibreOffice converts and how, the time limits) and the names our own processes pass values
// under. Read alike by the converter, its workers and a batch that hands its documents to the
// workers itself.
namespace quenlet {

inline constexpr const char *kWorkersVariable = "TESSALINE_WORKERS";
inline constexpr const char *kEngineVariable = "TESSALINE_ENGINE";
inline constexpr const char *kSofficeEngine = "soffice";
// A diagnostic: documents load through LibreOfficeKit's own documentLoad, as they do where the
// office lacks what the hidden load needs.
inline constexpr const char *kVisibleLoadEngine = "kit-visible";
inline constexpr int kDefaultWorkers = 1;

namespace pool {
inline constexpr int kMaxWorkers = 64;
} // namespace pool

// The workers variable's value: 0 disables the workers; anything unusable gives the default,
// and a count above pool::kMaxWorkers is capped.
int workerCount(const char *text);

// Whether warm workers may be used at all.
bool workersEnabled();

// Whether the user asked for every document to go to soffice (TESSALINE_ENGINE=soffice),
// for a document LibreOfficeKit loads but renders wrong.
bool sofficeOnly();

// Whether the user asked for documentLoad (TESSALINE_ENGINE=kit-visible).
bool visibleLoadOnly();

inline constexpr const char *kOfficeProgramVariable = "TESSALINE_LIBREOFFICE_PROGRAM";

// Whether a document's indexes are updated before its export: "asked" (or unset: when the
// document asks for it on opening, as Word does), "always" or "never".
inline constexpr const char *kUpdateFieldsVariable = "TESSALINE_UPDATE_FIELDS";
bool updatesIndexes(bool documentAsks, const std::string &setting);

// What the soffice helper's export macro is given, set for the helper process alone, so nothing
// a document's path holds reaches soffice's command line as a command: where it finds its
// document, writes its PDF and, when soffice cannot load the document, says why (file URLs);
// and whether it updates the document's indexes ("1") or not.
inline constexpr const char *kExportSourceVariable = "TESSALINE_EXPORT_SOURCE";
inline constexpr const char *kExportPdfVariable = "TESSALINE_EXPORT_PDF";
inline constexpr const char *kExportRefusalVariable = "TESSALINE_EXPORT_REFUSAL";
inline constexpr const char *kExportUpdateVariable = "TESSALINE_EXPORT_UPDATE";

// Set to anything: LibreOffice's own output is left on the converter's standard streams.
inline constexpr const char *kVerboseVariable = "TESSALINE_CONVERTER_VERBOSE";

namespace session {

inline constexpr const char *kTimeoutVariable = "TESSALINE_CONVERT_TIMEOUT";
inline constexpr double kDefaultTimeoutSeconds = 120.0;
// Waiting for a free warm worker (or for one to start) is bounded apart from the document's
// own time limit: by that limit, but never less than this.
inline constexpr double kMinWaitSeconds = 60.0;

// Seconds from our variable's text, fractions allowed; the default when it is unset or empty,
// nothing when it is not a positive number.
std::optional<double> timeoutSeconds(const char *text);

} // namespace session

namespace warm {

inline constexpr const char *kIdleVariable = "TESSALINE_WORKER_IDLE_SECONDS";
inline constexpr double kDefaultIdleSeconds = 60.0;

double idleSeconds(const char *text);

} // namespace warm

} // namespace quenlet
