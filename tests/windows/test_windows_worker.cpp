// SPDX-License-Identifier: GPL-3.0-or-later
// The warm worker's channel on Windows at the operating-system layer: a named pipe per
// worker, made by the converter that starts the worker, the worker's own copy of its
// program, and the waits on the channel that must end. This program is its own worker.

#include "check.h"

#include "common/file_url.h"
#include "os/ipc.h"
#include "os/os.h"
#include "workers/protocol.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

using namespace quenlet;
using wintest::check;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A worker leaves this long after its last client, like the real one after its idle time.
constexpr auto kWorkerIdle = std::chrono::milliseconds(1500);

bool receiveLine(os::Handle channel, std::string &buffer, std::string &line)
{
    std::size_t end = 0;
    while ((end = buffer.find('\n')) == std::string::npos) {
        if (os::receiveSome(channel, buffer, 20000) != os::Received::Data)
            return false;
    }
    line = buffer.substr(0, end);
    buffer.erase(0, end + 1);
    return true;
}

// The worker's side: a greeting, then per request line an answer; "hold" keeps the line open
// unanswered until the client goes, "close" ends it from here.
int serveAsWorker(os::Handle listener, const std::string &name)
{
    auto lastUse = Clock::now();
    for (;;) {
        const auto left
            = std::chrono::duration_cast<std::chrono::milliseconds>(lastUse + kWorkerIdle - Clock::now());
        if (left.count() <= 0)
            return 0;
        const os::Handle client = os::acceptClient(listener, static_cast<int>(left.count()));
        if (client == os::kNoHandle)
            continue;
        std::string buffer;
        std::string request;
        if (os::sendAll(client, "hello " + name + " " + std::to_string(os::currentProcess()) + "\n", 2000)) {
            while (receiveLine(client, buffer, request) && request != "close") {
                if (request == "hold") {
                    while (!os::peerHungUp(client, 200)) { }
                    break;
                }
                os::sendAll(client, "answer " + request + "\n", 2000);
            }
        }
        os::closeHandle(client);
        lastUse = Clock::now();
    }
}

struct Worker {
    std::string name;
    std::string endpoint;
    long pid = 0;
};

Worker startWorker(const std::string &name)
{
    const std::string runtime = os::privateRuntimeDir();
    check(!runtime.empty(), "a runtime folder in LOCALAPPDATA");
    Worker worker { name, os::endpointFor(runtime, name), 0 };
    worker.pid = os::startWorker(os::currentProgram(), worker.endpoint, name);
    check(worker.pid > 0, "worker " + name + " starts");
    return worker;
}

class Client {
public:
    explicit Client(const std::string &endpoint) : m_channel(os::connectTo(endpoint)) { }
    ~Client() { os::closeHandle(m_channel); }
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;

    bool connected() const { return m_channel != os::kNoHandle; }
    os::Handle channel() const { return m_channel; }
    std::string line()
    {
        std::string text;
        return receiveLine(m_channel, m_buffer, text) ? text : "(the channel closed)";
    }
    bool send(const std::string &text) { return os::sendAll(m_channel, text + "\n", 2000); }

private:
    os::Handle m_channel;
    std::string m_buffer;
};

void stop(const Worker &worker)
{
    os::ProcessRef::of(worker.pid).stop();
    check(!os::processAlive(worker.pid), "worker " + worker.name + " is stopped");
}

void greetsAnswersAndServesTheNextClient()
{
    const Worker worker = startWorker("wgreet-0");
    // Straight after the start: the pipe is there already and the connection waits for the worker.
    for (const char *request : { "first", "second" }) {
        Client client(worker.endpoint);
        check(client.connected(), "connected at once");
        check(client.line() == "hello wgreet-0 " + std::to_string(worker.pid), "the worker greets");
        check(client.send(request), "the request goes out");
        check(client.line() == std::string("answer ") + request, "the worker answers");
    }
    stop(worker);
}

void aSlotIsOneConvertersAtATime()
{
    const std::string path = utf8FromPath(pathFromUtf8(os::privateRuntimeDir()) / "wslot-0.lock");
    const os::Handle held = os::tryLockFile(path);
    check(held != os::kNoHandle, "the slot is taken");
    check(os::tryLockFile(path) == os::kNoHandle, "a second try is refused at once");
    const os::ProcessId queued = os::spawn({ wintest::selfPath(), "take-slot", path });
    check(queued > 0, "another converter queues on the slot");
    check(!wintest::waitUntil([queued] { return !os::processAlive(queued); }, 500), "and waits");
    os::closeHandle(held);
    check(os::waitFor(queued) == 0, "it has the slot once the first lets go");
}

void waitsOnTheChannelEnd()
{
    const Worker worker = startWorker("wwait-0");
    {
        Client client(worker.endpoint);
        client.line();
        check(client.send("hold"), "the request goes out");
        const auto start = Clock::now();
        check(!os::peerHungUp(client.channel(), 300), "a worker still there has not hung up");
        const auto waited
            = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        check(waited >= 250 && waited < 5000, "the wait took its time: " + std::to_string(waited) + " ms");
    }
    {
        Client client(worker.endpoint);
        client.line();
        check(client.send("close"), "the request goes out");
        const auto start = Clock::now();
        check(os::peerHungUp(client.channel(), 20000), "the worker's hang-up is seen");
        check(Clock::now() - start < std::chrono::seconds(10), "and seen soon");
        std::string rest;
        check(os::receiveSome(client.channel(), rest, 1000) == os::Received::Closed, "the stream has ended");
    }
    // Its waits for clients end too: with none, it leaves by itself.
    check(wintest::waitUntil([&worker] { return !os::processAlive(worker.pid); }, 20000),
        "an idle worker leaves");
    const auto start = Clock::now();
    check(!Client(worker.endpoint).connected(), "nobody serves its name any more");
    check(Clock::now() - start < std::chrono::seconds(2), "which is known at once");
}

void aContainedConverterStartsAWorkerThatOutlivesIt()
{
    const std::string pidFile = wintest::sandbox("contained") + "\\worker.pid";
    const os::ProcessId converter = os::spawn({ wintest::selfPath(), "start-worker", "wout-0", pidFile });
    check(converter > 0 && os::waitFor(converter) == 0, "the converter starts a worker and ends");
    Worker worker { "wout-0", os::endpointFor(os::privateRuntimeDir(), "wout-0"),
        std::strtol(wintest::readFile(pidFile).c_str(), nullptr, 10) };
    check(worker.pid > 0 && os::processAlive(worker.pid), "the worker left the converter's job and runs on");
    Client client(worker.endpoint);
    check(client.line() == "hello wout-0 " + std::to_string(worker.pid), "and serves");
    stop(worker);
}

// The protocol both sides speak, over a pipe pair: a whole message arrives, silence ends in
// time, and a length no field may have is refused at once.
void theProtocolKeepsItsDeadlines()
{
    os::Handle mine = os::kNoHandle;
    os::Handle theirs = os::kNoHandle;
    check(os::channelPair(mine, theirs), "a pipe pair");
    protocol::Wire sender(theirs);
    protocol::Wire receiver(mine);
    protocol::Message message;
    check(sender.send({ "hello", "a\nb" }) == protocol::Status::Ok, "a message goes out");
    check(receiver.receive(message, Clock::now() + std::chrono::seconds(5)) == protocol::Status::Ok
            && message == protocol::Message { "hello", "a\nb" },
        "and arrives whole");
    const auto start = Clock::now();
    check(receiver.receive(message, start + std::chrono::milliseconds(300)) == protocol::Status::TimedOut,
        "a silent peer times out");
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    check(waited >= 250 && waited < 3000, "after its deadline: " + std::to_string(waited) + " ms");
    check(os::sendAll(theirs, "1\n99999999999999999999\n", 1000), "a huge length goes out");
    check(receiver.receive(message, Clock::now() + std::chrono::seconds(5)) == protocol::Status::Malformed,
        "and is refused");
    os::closeHandle(theirs);
    check(os::peerHungUp(mine, 5000), "the other end's going is seen");
    os::closeHandle(mine);
}

void copiesNoWorkerRunsFromGo()
{
    const fs::path runtime = pathFromUtf8(os::privateRuntimeDir());
    const Worker old = startWorker("wold-0");
    const Worker current = startWorker("wcurrent-0");
    check(fs::exists(runtime / "wold-0" / "test_windows_worker.exe"), "a running worker's copy stays");
    // A converter that holds a slot's lock is about to start a worker from that copy.
    fs::create_directories(runtime / "wstarting-0");
    wintest::writeFile(utf8FromPath(runtime / "wstarting-0" / "test_windows_worker.exe"), "copy");
    const os::Handle starting = os::tryLockFile(utf8FromPath(runtime / "wstarting-0.lock"));
    stop(old);
    const Worker newer = startWorker("wnewer-0");
    check(!fs::exists(runtime / "wold-0"), "the copy of a worker that is gone is removed");
    check(fs::exists(runtime / "wcurrent-0" / "test_windows_worker.exe"), "a serving worker's copy stays");
    check(fs::exists(runtime / "wstarting-0"), "a copy about to be started stays");
    check(fs::exists(runtime / "wnewer-0" / "test_windows_worker.exe"), "the new worker has its copy");
    os::closeHandle(starting);
    stop(current);
    stop(newer);
}

} // namespace

int main(int argc, char **argv)
{
    std::string name;
    if (const os::Handle listener = os::workerListener(name); listener != os::kNoHandle)
        return serveAsWorker(listener, name);
    if (argc == 3 && std::string(argv[1]) == "take-slot") {
        // As a converter waits for a free slot.
        os::Handle slot = os::kNoHandle;
        check(wintest::waitUntil(
                  [&slot, &argv] { return (slot = os::tryLockFile(argv[2])) != os::kNoHandle; }, 30000),
            "the slot comes free");
        return slot != os::kNoHandle ? 0 : 1;
    }
    if (argc == 4 && std::string(argv[1]) == "start-worker") {
        // As a converter does: in its job, then the worker.
        os::containProcess();
        const long pid = os::startWorker(
            os::currentProgram(), os::endpointFor(os::privateRuntimeDir(), argv[2]), argv[2]);
        wintest::writeFile(argv[3], std::to_string(pid));
        return pid > 0 ? 0 : 1;
    }
    return wintest::runCases({
        { "a started worker greets, answers and serves the next client",
            greetsAnswersAndServesTheNextClient },
        { "a slot is one converter's at a time", aSlotIsOneConvertersAtATime },
        { "waits on the channel end", waitsOnTheChannelEnd },
        { "a contained converter starts a worker that outlives it",
            aContainedConverterStartsAWorkerThatOutlivesIt },
        { "copies no worker runs from go when a worker starts", copiesNoWorkerRunsFromGo },
        { "the worker protocol keeps its deadlines over a pipe", theProtocolKeepsItsDeadlines },
    });
}
