// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/warm.h"

#include "common/reasons.h"
#include "process/choices.h"
#include "process/session.h"
#include "workers/handover.h"

#include "os/ipc.h"
#include "os/os.h"

#include <memory>
#include <string>

namespace quenlet {

namespace warm {

namespace {

using protocol::Clock;

pool::Pool ourPool(const std::string &dir)
{
    return pool::Pool(dir, os::currentProgram(), handover::ownIdentity());
}

// Converting in this process instead of in a worker is held to as many at once as there are
// slots, or a crowd of converters waiting on busy workers would each start a LibreOffice. The
// place is held until the process ends.
bool takeOverflowPlace(const std::string &dir)
{
    const std::unique_ptr<pool::Place> place
        = pool::takeFirstFree(dir, std::string("o").append(handover::ownIdentity()).append("-"));
    if (place)
        place->lock.keep();
    return place != nullptr;
}

// The converter's one request, followed by its session: the time limit pauses while a worker
// is awaited and starts in full once the document is handed over; the process's way out
// stops the worker that holds the document.
class SessionWatch final : public pool::Watch {
public:
    void waiting() override { session::waitingForWorker(); }
    Clock::time_point handedOver() override
    {
        session::conversionStarts();
        // The session's watchdog ends the wait.
        return Clock::time_point::max();
    }
    void holding(os::ProcessRef worker) override { session::setWorkerInFlight(std::move(worker)); }
    void released() override { session::clearWorkerInFlight(); }
};

} // namespace

void prepare()
{
    if (workersEnabled())
        handover::prepareOwnIdentity();
}

namespace {

// Our private runtime folder, where the workers meet their clients; "" when there is none,
// and then the converter says why, as every document takes much longer without workers.
std::string runtimeDir()
{
    std::string refusal;
    const std::string dir = handover::runtimeDir(refusal);
    if (!refusal.empty())
        session::warn(reasons::withoutWorkers(refusal));
    return dir;
}

} // namespace

bool warmUp()
{
    const std::string dir = runtimeDir();
    if (dir.empty() || handover::ownIdentity().empty())
        return false;
    SessionWatch watch;
    return ourPool(dir).warmUp(watch);
}

Answer convert(const Request &request)
{
    const std::string dir = runtimeDir();
    if (dir.empty() || handover::ownIdentity().empty())
        return {};
    SessionWatch watch;
    // Converting here costs a LibreOffice start; worth it only where memory allows one.
    const Answer answer = ourPool(dir).convert(
        request, watch, [&dir] { return pool::memoryForAnother() && takeOverflowPlace(dir); });
    if (answer.outcome == Outcome::Unavailable)
        session::conversionStarts();
    return answer;
}

} // namespace warm

bool warmUpWorker()
{
    return warm::warmUp();
}

} // namespace quenlet
