// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "workers/pool.h"

#include "quenlet_api.h"

// The warm engine's client side in the converter: per-user worker processes keep LibreOffice
// started between documents, so a converter pays for its document and not for LibreOffice's
// start-up. A converter hands its request to a free worker of the same build and environment
// and falls back to its own LibreOffice whenever none can be had soon.
namespace quenlet {

namespace warm {

// Starts working out this build's identity in the background, where it overlaps the
// converter's checks of its source, for a convert() to come.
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

} // namespace warm

// Starts the user's warm worker ahead of the documents to come, unless one is running; true
// once one is there.
QUENLET_API bool warmUpWorker();

} // namespace quenlet
