#pragma once

#include "workers/pool.h"

#include <cstdint>
#include <string>

// The warm engine: per-user worker processes that keep LibreOffice started between
// documents, so a converter pays for its document and not for LibreOffice's start-up.
// A converter hands its request to a free worker of the same build and environment and
// falls back to its own LibreOffice whenever none can be had soon.
namespace quenlet::warm {

inline constexpr const char *kIdleVariable = "TESSALINE_WORKER_IDLE_SECONDS";
inline constexpr double kDefaultIdleSeconds = 60.0;

// A worker retires after this many documents or above this resident size, so whatever
// LibreOffice keeps from one document to the next stays bounded. Measured over 500 mixed
// documents (bench/warm_engine_bench.py --memory 500): 155 MB after 50, 174 MB after 100,
// 190 MB after 200, and each fresh worker climbs the same way; a fresh start costs about a
// second per 200 documents.
inline constexpr int kDocumentsPerWorker = 200;
inline constexpr std::uint64_t kResidentLimitBytes = 512ull * 1024 * 1024;
// A worker that fails this many documents in a row after loading them (its own state, not
// the documents', is then the likelier cause) retires.
inline constexpr int kFailuresInARow = 3;

double idleSeconds(const char *text);

// Starts working out this build's identity (a hash of the engine library) in the background,
// where it overlaps the converter's checks of its source, for a convert() to come.
void prepare();

using pool::Answer;
using pool::Outcome;
using pool::Request;

// Converted: the PDF is in place. Failed: the worker tried and the document failed.
// Unavailable: no worker could take the request; nothing has been done. Once every worker
// has been busy a while, the converter converts in its own process where memory allows.
Answer convert(const Request &request);

// Makes sure a worker is there for the next document, starting one when none is: true once
// one has greeted (or every slot is busy, so workers are running anyway).
bool warmUp();

} // namespace quenlet::warm
