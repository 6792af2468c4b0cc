// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "workers/pool.h"

#include <string>
#include <system_error>

// Handing a document to a warm worker: the steps every client takes alike (the converter for
// its one document, a batch for each of its own) and the worker's check of what it is handed.
// A client shares workers only with clients of the same build and environment, meets them in
// its private runtime folder, and has the PDF written into an output folder of its own beside
// the target, from which the worker renames it into place.
namespace quenlet::handover {

// Two builds never share a worker: a hash of the engine library's bytes, which differ
// between any two builds, while a copy deployed again keeps them. Empty when unreadable.
std::string buildIdOf(const std::string &engineLibrary);

// What in a client's environment changes a PDF (locale, time zone, font configuration, the
// mask new files get, the engine chosen): clients that differ in it never share a worker.
std::string environmentDigest();

// What a worker of that engine library is, in this environment: the build and the environment
// that shape its PDFs, as every worker greets with them. Empty when the library is unreadable.
std::string identity(const std::string &engineLibrary);

// The same for the engine this process runs, worked out once: its environment as the process
// started. prepareOwnIdentity hashes the library in the background from now on, where that
// overlaps a converter's checks of its source.
void prepareOwnIdentity();
std::string ownIdentity();

// Our private runtime folder, where the workers meet their clients; "" when no workers are
// wanted, or when it is not ours alone (refusal says which folder and why).
std::string runtimeDir(std::string &refusal);

// A fresh output folder in the target's folder, named for this process (kOutputPrefix); "" on
// failure, with the reason in error.
std::string makeOutputFolder(const std::string &targetFolder, std::error_code &error);

// The request for a document whose PDF is written into outputFolder under the target's own
// name; every path absolute.
pool::Request request(std::string loaded, std::string sourceName, const std::string &target,
    std::string targetName, const std::string &outputFolder);

// The worker's side: whether a request's PDF goes into an output folder beside its target that
// the client process (when known, client > 0) made, and nowhere else.
bool outputFolderFits(const pool::Request &request, long client);

} // namespace quenlet::handover
