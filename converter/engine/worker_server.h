// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "quenlet_api.h"

#include <cstdint>

namespace quenlet {

namespace warm {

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

} // namespace warm

// A converter started as the user's warm worker serves conversions here until it retires
// and never returns; any other process returns at once. It keeps LibreOffice started between
// documents and serves one client at a time; it leaves when idle, worn or on lost footing.
QUENLET_API void serveIfWarmWorker();

} // namespace quenlet
