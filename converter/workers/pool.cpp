// SPDX-License-Identifier: GPL-3.0-or-later
#include "workers/pool.h"

#include "common/file_url.h"
#include "os/os.h"

#include <algorithm>
#include <fstream>
#include <string_view>
#include <thread>
#include <vector>

namespace quenlet::pool {

namespace {

std::optional<protocol::Hello> greeting(
    protocol::Wire &wire, const std::string &identity, std::chrono::milliseconds within)
{
    protocol::Message message;
    if (wire.receive(message, Clock::now() + within) != protocol::Status::Ok)
        return std::nullopt;
    const auto hello = protocol::parseHello(message);
    if (!hello || hello->identity != identity)
        return std::nullopt;
    return hello;
}

// The worker's EngineError text back into its reason and detail (reasons::failureText).
Answer failure(const std::string &text)
{
    static constexpr std::string_view kDetail = "detail: ";
    const std::size_t lineEnd = text.find('\n');
    if (text.rfind(kDetail, 0) != 0 || lineEnd == std::string::npos)
        return { Outcome::Failed, text, {} };
    return { Outcome::Failed, text.substr(lineEnd + 1),
        text.substr(kDetail.size(), lineEnd - kDetail.size()) };
}

} // namespace

int poolSize()
{
    return std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, kMaxWorkers);
}

bool memoryForAnother()
{
    const std::uint64_t available = os::availableMemoryBytes();
    return available == 0 || available >= kWorkerBytes;
}

std::unique_ptr<Place> takeFirstFree(const std::string &dir, const std::string &prefix)
{
    for (int place = 0; place < poolSize(); ++place) {
        const os::Handle lock = os::tryLockFile(dir + "/" + prefix + std::to_string(place) + ".lock");
        if (lock != os::kNoHandle)
            return std::unique_ptr<Place>(new Place { OwnedHandle(lock), place });
    }
    return nullptr;
}

std::string statusPath(const std::string &dir, const std::string &name)
{
    return dir + "/" + name + ".status";
}

Pool::Pool(std::string dir, std::string program, std::string identity)
    : m_dir(std::move(dir)), m_program(std::move(program)), m_identity(std::move(identity))
{
}

std::string Pool::workerPrefix() const
{
    return "w" + m_identity + "-";
}

std::string Pool::workerName(int slot) const
{
    return workerPrefix() + std::to_string(slot);
}

// The process a slot's worker wrote into its status file; 0 when there is none. (The socket
// cannot tell: its peer is the client that bound it and started the worker.)
long Pool::recordedWorker(int slot) const
{
    std::ifstream in(pathFromUtf8(statusPath(m_dir, workerName(slot))));
    std::string word;
    long pid = 0;
    return in >> word >> pid && word == "pid" ? pid : 0;
}

// A slot's worker, greeted on a channel of ours.
struct Pool::Greeted {
    std::unique_ptr<OwnedHandle> channel;
    protocol::Wire wire { os::kNoHandle };
    protocol::Hello hello;
};

// A fresh worker when there is none in the slot or it does not greet in time (it is
// stopped: the slot is ours, and so is whatever serves it).
std::optional<Pool::Greeted> Pool::greetedWorker(int slot, Watch &watch) const
{
    const std::string endpoint = os::endpointFor(m_dir, workerName(slot));
    Greeted worker;
    worker.channel = std::make_unique<OwnedHandle>(os::connectTo(endpoint));
    worker.wire = protocol::Wire(worker.channel->get());
    std::optional<protocol::Hello> hello
        = worker.channel->open() ? greeting(worker.wire, m_identity, protocol::kGreetingTime) : std::nullopt;
    if (!hello && worker.channel->open())
        os::ProcessRef::of(recordedWorker(slot)).stop();
    if (!hello) {
        worker.channel.reset();
        // A worker beyond the first only where memory allows it; the first one costs no more
        // than the LibreOffice the client would otherwise start.
        if (slot > 0 && !memoryForAnother())
            return std::nullopt;
        const long started = os::startWorker(m_program, endpoint, workerName(slot));
        if (started <= 0)
            return std::nullopt;
        // Until it greets us, the new worker is ours to stop should our time run out.
        watch.holding(os::ProcessRef::of(started));
        worker.channel = std::make_unique<OwnedHandle>(os::connectTo(endpoint));
        worker.wire = protocol::Wire(worker.channel->get());
        hello = worker.channel->open() ? greeting(worker.wire, m_identity, protocol::kStartGreetingTime)
                                       : std::nullopt;
        watch.released();
        if (!hello) {
            os::ProcessRef::of(started).stop();
            return std::nullopt;
        }
    }
    worker.hello = *hello;
    return worker;
}

// One attempt on a slot's worker; nothing when that worker could not take the request (then
// nothing was done).
std::optional<Answer> Pool::convertOn(int slot, const Request &request, Watch &watch) const
{
    std::optional<Greeted> worker = greetedWorker(slot, watch);
    if (!worker)
        return std::nullopt;
    watch.holding(os::ProcessRef::of(worker->hello.pid));
    const Clock::time_point deadline = watch.handedOver();
    protocol::Message message;
    const bool sent = worker->wire.send(protocol::requestMessage({ request.loaded, request.sourceName,
                          request.target, request.targetName, request.temporary }))
        == protocol::Status::Ok;
    // The answer takes as long as the document does.
    const protocol::Status status = sent ? worker->wire.receive(message, deadline) : protocol::Status::Closed;
    if (status == protocol::Status::TimedOut)
        return Answer { Outcome::TimedOut, {}, {} };
    watch.released();
    const auto reply = status == protocol::Status::Ok ? protocol::parseReply(message) : std::nullopt;
    if (!reply)
        return Answer { Outcome::Failed,
            "LibreOffice crashed while converting \"" + request.sourceName + "\"", {} };
    switch (reply->verdict) {
    case protocol::Verdict::Done:
        return Answer { Outcome::Converted, {}, {} };
    case protocol::Verdict::Declined:
        return Answer { Outcome::Unavailable, {}, {} };
    case protocol::Verdict::Retired:
        watch.waiting();
        return std::nullopt;
    case protocol::Verdict::Failed:
        break;
    }
    return failure(reply->text);
}

Answer Pool::convert(const Request &request, Watch &watch, const std::function<bool()> &elsewhere) const
{
    watch.waiting();
    const auto giveUp = Clock::now()
        + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(kNeighbourWaitSeconds));
    for (int attempt = 0; attempt < 2;) {
        if (const std::unique_ptr<Place> slot = takeFirstFree(m_dir, workerPrefix())) {
            ++attempt;
            if (std::optional<Answer> answer = convertOn(slot->number, request, watch))
                return *answer;
            continue;
        }
        if (Clock::now() >= giveUp && elsewhere())
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return {};
}

bool Pool::warmUp(Watch &watch) const
{
    // The first slot is the one a run's first document looks at first; one that is busy
    // already has its worker.
    const std::unique_ptr<Place> slot = takeFirstFree(m_dir, workerPrefix());
    return !slot || slot->number > 0 || greetedWorker(slot->number, watch).has_value();
}

} // namespace quenlet::pool
