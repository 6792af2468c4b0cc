// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "os/ipc.h"
#include "process/choices.h"
#include "workers/protocol.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

// The client's side of the warm workers: a place in the pool, the worker that serves it
// (started when there is none), one request and its answer. The converter hands its one
// document over this way, and so does a batch that speaks to the workers itself; each
// follows its request through a Watch of its own.
namespace quenlet::pool {

using Clock = protocol::Clock;

// What a new worker may come to need, with LibreOffice's peaks on large documents: no worker
// beyond the first is started without this much memory free.
inline constexpr std::uint64_t kWorkerBytes = 300ull * 1024 * 1024;
// Every worker busy: a client waits this long for one to come free before it may convert
// elsewhere rather than behind somebody else's long document.
inline constexpr double kNeighbourWaitSeconds = 3.0;

// Every path absolute: made by handover::request.
using Request = protocol::ConvertRequest;

enum class Outcome {
    Converted, // the PDF is in place
    Failed, // a worker tried and the document failed
    Unavailable, // no worker took the request (or one would not take it): nothing was done
    TimedOut, // no answer by the watch's deadline; the worker is the watch's to stop
};

struct Answer {
    Outcome outcome = Outcome::Unavailable;
    std::string reason; // for Failed, as EngineError takes them
    std::string detail;
};

// How a client follows its request.
class Watch {
public:
    virtual ~Watch() = default;
    // No free worker yet, or one is being started.
    virtual void waiting() = 0;
    // The request is on its way to a worker: until when its answer is awaited.
    virtual Clock::time_point handedOver() = 0;
    // The worker that is starting for the request or holds it: should the client give up
    // before the answer, that process is to be stopped (it may hold a half-written PDF).
    virtual void holding(os::ProcessRef worker) = 0;
    virtual void released() = 0;
};

// How many workers may run at once: one per core, no more than kMaxWorkers.
int poolSize();

// Room for one more LibreOffice; a system that cannot tell does not hold one back.
bool memoryForAnother();

// A handle of ours (a channel, a listener, a lock), closed with the object.
class OwnedHandle {
public:
    explicit OwnedHandle(os::Handle handle) : m_handle(handle) { }
    ~OwnedHandle() { os::closeHandle(m_handle); }
    OwnedHandle(const OwnedHandle &) = delete;
    OwnedHandle &operator=(const OwnedHandle &) = delete;
    bool open() const { return m_handle != os::kNoHandle; }
    os::Handle get() const { return m_handle; }
    // Kept open until the process ends.
    void keep() { m_handle = os::kNoHandle; }

private:
    os::Handle m_handle;
};

// A place held by its lock file for as long as the object lives.
struct Place {
    OwnedHandle lock;
    int number;
};

// The first of poolSize() places named with the prefix in dir that nobody holds, taken.
std::unique_ptr<Place> takeFirstFree(const std::string &dir, const std::string &prefix);

// A worker's status file beside its socket: its process, documents served and resident size.
std::string statusPath(const std::string &dir, const std::string &name);

class Pool {
public:
    // dir: our private runtime folder; program: the converter that runs as a worker;
    // identity: build id and environment digest (handover::identity), which every worker greets with.
    Pool(std::string dir, std::string program, std::string identity);

    const std::string &identity() const { return m_identity; }
    // Workers are named by slot: the identity's prefix and the slot's number.
    std::string workerPrefix() const;
    std::string workerName(int slot) const;

    // The request to the first free worker, waiting for one meanwhile; once every slot has
    // been busy for kNeighbourWaitSeconds, elsewhere() may take the document (true) or let
    // the wait go on. A worker that retires instead of serving is replaced once.
    Answer convert(const Request &request, Watch &watch, const std::function<bool()> &elsewhere) const;

    // The first slot's worker greeted, started when there is none; true also when the slot is
    // busy (its worker is running then).
    bool warmUp(Watch &watch) const;

private:
    struct Greeted;
    std::optional<Greeted> greetedWorker(int slot, Watch &watch) const;
    std::optional<Answer> convertOn(int slot, const Request &request, Watch &watch) const;
    long recordedWorker(int slot) const;

    std::string m_dir;
    std::string m_program;
    std::string m_identity;
};

} // namespace quenlet::pool
