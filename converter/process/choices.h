#pragma once

// What the user chooses through the environment: whether warm workers are used, and which
// LibreOffice converts. Read alike by the converter and by a batch that hands its documents
// to the workers itself.
namespace quenlet {

inline constexpr const char *kWorkersVariable = "TESSALINE_WORKERS";
inline constexpr const char *kEngineVariable = "TESSALINE_ENGINE";
inline constexpr const char *kSofficeEngine = "soffice";
// A diagnostic: documents load through LibreOfficeKit's own documentLoad, as they do where the
// office lacks what the hidden load needs.
inline constexpr const char *kVisibleLoadEngine = "kit-visible";
inline constexpr int kDefaultWorkers = 1;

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

} // namespace quenlet
