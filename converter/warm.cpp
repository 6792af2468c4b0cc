#include "warm.h"

#include "conversion.h"
#include "document.h"
#include "file_url.h"
#include "leftovers.h"
#include "office.h"
#include "os/ipc.h"
#include "os/os.h"
#include "session.h"
#include "worker_protocol.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

namespace quenlet {

namespace warm {

namespace {

namespace fs = std::filesystem;
using protocol::Clock;

std::uint64_t fnv1a(std::uint64_t hash, std::uint64_t word)
{
    hash ^= word;
    return hash * 1099511628211ull;
}

constexpr std::uint64_t kFnvBasis = 14695981039346656037ull;

std::string hex(std::uint64_t value, int digits)
{
    char text[17];
    std::snprintf(text, sizeof(text), "%016llx", static_cast<unsigned long long>(value));
    return std::string(text + 16 - digits, static_cast<std::size_t>(digits));
}

// Two builds never share a worker: the identity is a hash of the engine library's bytes,
// which differ between any two builds, while a copy deployed again keeps them.
std::string hashEngineLibrary()
{
    std::ifstream in(pathFromUtf8(os::engineLibraryFile()), std::ios::binary);
    if (!in)
        return std::string();
    // FNV-1a over 64-bit words rather than bytes: every converter hashes the whole
    // library before it may hand its document over.
    std::uint64_t hash = kFnvBasis;
    std::vector<std::uint64_t> chunk(1 << 13);
    const auto chunkBytes = static_cast<std::streamsize>(chunk.size() * sizeof(std::uint64_t));
    while (in.read(reinterpret_cast<char *>(chunk.data()), chunkBytes) || in.gcount() > 0) {
        const auto bytes = static_cast<std::size_t>(in.gcount());
        // A short last chunk: its unread tail is zeroed, and its length goes in too.
        std::fill(reinterpret_cast<char *>(chunk.data()) + bytes,
            reinterpret_cast<char *>(chunk.data() + chunk.size()), 0);
        for (std::size_t i = 0; i < (bytes + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t); ++i)
            hash = fnv1a(hash, chunk[i]);
        hash ^= bytes;
    }
    // Twelve digits keep the socket path within the length a Unix socket allows.
    return hex(hash, 12);
}

// The first caller decides whether the hash runs in the background (prepare) or on demand.
std::shared_future<std::string> buildIdTask(std::launch policy)
{
    static const std::shared_future<std::string> task = std::async(policy, hashEngineLibrary).share();
    return task;
}

std::string buildId()
{
    return buildIdTask(std::launch::deferred).get();
}

// What a worker is: the build and the environment that shape its PDFs.
std::string identity()
{
    static const std::string digest = environmentDigest();
    const std::string build = buildId();
    return build.empty() ? std::string() : build + digest;
}

// Workers are named by slot, lock files of converters converting on their own by place.
std::string workerPrefix()
{
    return "w" + identity() + "-";
}

std::string workerName(int slot)
{
    return workerPrefix() + std::to_string(slot);
}

class Handle {
public:
    explicit Handle(os::Handle handle = os::kNoHandle) : m_handle(handle) { }
    ~Handle() { os::closeHandle(m_handle); }
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;
    bool open() const { return m_handle != os::kNoHandle; }
    os::Handle get() const { return m_handle; }

private:
    os::Handle m_handle;
};

// A place in the pool, held by its lock file: a slot is held for one document and has its
// worker.
struct Slot {
    int number = -1;
    std::unique_ptr<Handle> lock;
};

// The first of the pool's places named with the prefix that nobody holds, taken.
std::optional<Slot> takeFirstFree(const std::string &dir, const std::string &prefix)
{
    for (int place = 0; place < poolSize(); ++place) {
        auto lock
            = std::make_unique<Handle>(os::tryLockFile(dir + "/" + prefix + std::to_string(place) + ".lock"));
        if (lock->open())
            return Slot { place, std::move(lock) };
    }
    return std::nullopt;
}

std::optional<Slot> takeFreeSlot(const std::string &dir)
{
    return takeFirstFree(dir, workerPrefix());
}

// Converting in this process instead of in a worker is held to as many at once as there are
// slots, or a crowd of converters waiting on busy workers would each start a LibreOffice. The
// place is held until the process ends.
bool takeOverflowPlace(const std::string &dir)
{
    std::optional<Slot> place = takeFirstFree(dir, "o" + identity() + "-");
    if (place)
        (void)place->lock.release();
    return place.has_value();
}

// Room for one more LibreOffice; a system that cannot tell does not hold one back.
bool memoryForAnother()
{
    const std::uint64_t available = os::availableMemoryBytes();
    return available == 0 || available >= kWorkerBytes;
}

std::optional<protocol::Hello> greeting(protocol::Wire &wire, std::chrono::milliseconds within)
{
    protocol::Message message;
    if (wire.receive(message, Clock::now() + within) != protocol::Status::Ok)
        return std::nullopt;
    const auto hello = protocol::parseHello(message);
    if (!hello || hello->identity != identity())
        return std::nullopt;
    return hello;
}

std::string statusPath(const std::string &dir, const std::string &name)
{
    return dir + "/" + name + ".status";
}

// The process a slot's worker wrote into its status file; 0 when there is none. (The socket
// cannot tell: its peer is the converter that bound it and started the worker.)
long recordedWorker(const std::string &dir, int slot)
{
    std::ifstream in(pathFromUtf8(statusPath(dir, workerName(slot))));
    std::string word;
    long pid = 0;
    return in >> word >> pid && word == "pid" ? pid : 0;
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

// A slot's worker, greeted on a channel of ours; a fresh one when there is none there or it
// does not greet in time (it is stopped: the slot is ours, and so is whatever serves it).
struct Greeted {
    std::unique_ptr<Handle> channel;
    protocol::Wire wire { os::kNoHandle };
    protocol::Hello hello;
};

std::optional<Greeted> greetedWorker(const std::string &dir, int slot)
{
    const std::string endpoint = os::endpointFor(dir, workerName(slot));
    Greeted worker;
    worker.channel = std::make_unique<Handle>(os::connectTo(endpoint));
    worker.wire = protocol::Wire(worker.channel->get());
    std::optional<protocol::Hello> hello
        = worker.channel->open() ? greeting(worker.wire, protocol::kGreetingTime) : std::nullopt;
    if (!hello && worker.channel->open())
        os::ProcessRef::of(recordedWorker(dir, slot)).stop();
    if (!hello) {
        worker.channel.reset();
        // A worker beyond the first only where memory allows it; the first one costs no more
        // than the LibreOffice this converter would otherwise start itself.
        if (slot > 0 && !memoryForAnother())
            return std::nullopt;
        const long started = os::startWorker(endpoint, workerName(slot));
        if (started <= 0)
            return std::nullopt;
        // Until it greets us, the new worker is ours to stop should our time run out.
        session::setWorkerInFlight(os::ProcessRef::of(started));
        worker.channel = std::make_unique<Handle>(os::connectTo(endpoint));
        worker.wire = protocol::Wire(worker.channel->get());
        hello = worker.channel->open() ? greeting(worker.wire, protocol::kStartGreetingTime) : std::nullopt;
        session::clearWorkerInFlight();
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
std::optional<Answer> convertOn(const std::string &dir, int slot, const Request &request)
{
    std::optional<Greeted> worker = greetedWorker(dir, slot);
    if (!worker)
        return std::nullopt;
    session::setWorkerInFlight(os::ProcessRef::of(worker->hello.pid));
    session::conversionStarts();
    protocol::Message message;
    const bool sent = worker->wire.send(protocol::requestMessage({ request.loaded, request.sourceName,
                          request.target, request.targetName, request.temporary }))
        == protocol::Status::Ok;
    // The answer takes as long as the document does: our time limit ends the wait.
    const bool received
        = sent && worker->wire.receive(message, Clock::time_point::max()) == protocol::Status::Ok;
    session::clearWorkerInFlight();
    const auto reply = received ? protocol::parseReply(message) : std::nullopt;
    if (!reply)
        return Answer { Outcome::Failed,
            "LibreOffice crashed while converting \"" + request.sourceName + "\"", {} };
    switch (reply->verdict) {
    case protocol::Verdict::Done:
        return Answer { Outcome::Converted, {}, {} };
    case protocol::Verdict::Retired:
        session::waitingForWorker();
        return std::nullopt;
    case protocol::Verdict::Failed:
        break;
    }
    return failure(reply->text);
}

} // namespace

int workerCount(const char *text)
{
    if (!text || !*text)
        return kDefaultWorkers;
    char *end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || value < 0)
        return kDefaultWorkers;
    return static_cast<int>(std::min<long>(value, kMaxWorkers));
}

double idleSeconds(const char *text)
{
    if (!text || !*text)
        return kDefaultIdleSeconds;
    char *end = nullptr;
    const double value = std::strtod(text, &end);
    if (end == text || *end != '\0' || !std::isfinite(value) || value <= 0.0)
        return kDefaultIdleSeconds;
    return value;
}

int poolSize()
{
    return std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, kMaxWorkers);
}

bool enabled()
{
    return workerCount(std::getenv(kWorkersVariable)) > 0;
}

void prepare()
{
    if (enabled())
        buildIdTask(std::launch::async);
}

std::string environmentDigest()
{
    static constexpr const char *kShaping[]
        = { "LANG", "LANGUAGE", "LC_ALL", "LC_CTYPE", "LC_NUMERIC", "LC_TIME", "LC_COLLATE", "LC_MONETARY",
              "LC_MESSAGES", "LC_PAPER", "LC_NAME", "LC_ADDRESS", "LC_TELEPHONE", "LC_MEASUREMENT",
              "LC_IDENTIFICATION", "TZ", "FONTCONFIG_FILE", "FONTCONFIG_PATH", "FONTCONFIG_SYSROOT" };
    std::uint64_t hash = fnv1a(kFnvBasis, os::currentUmask());
    for (const char *name : kShaping) {
        // Name and value, each closed by a zero, so no two settings hash alike by moving a byte.
        const std::string setting = std::string(name) + '\0' + os::environment(name) + '\0';
        for (const char byte : setting)
            hash = fnv1a(hash, static_cast<unsigned char>(byte));
    }
    return hex(hash, 8);
}

bool warmUp()
{
    const std::string dir = enabled() ? os::privateRuntimeDir() : std::string();
    if (dir.empty() || identity().empty())
        return false;
    // The first slot is the one a run's first document looks at first; one that is busy
    // already has its worker.
    std::optional<Slot> slot = takeFreeSlot(dir);
    return !slot || slot->number > 0 || greetedWorker(dir, slot->number).has_value();
}

Answer convert(const Request &request)
{
    const std::string dir = enabled() ? os::privateRuntimeDir() : std::string();
    if (dir.empty() || identity().empty())
        return {};
    session::waitingForWorker();
    const auto giveUp = Clock::now()
        + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(kNeighbourWaitSeconds));
    // A worker that retires instead of serving (its own footing gave way) is replaced once.
    for (int attempt = 0; attempt < 2;) {
        if (std::optional<Slot> slot = takeFreeSlot(dir)) {
            ++attempt;
            if (std::optional<Answer> answer = convertOn(dir, slot->number, request))
                return *answer;
            continue;
        }
        // Converting here costs a LibreOffice start; worth it only where memory allows one.
        if (Clock::now() >= giveUp && memoryForAnother() && takeOverflowPlace(dir))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    session::conversionStarts();
    return {};
}

} // namespace warm

namespace {

using namespace warm;

// What the worker tells about itself in a status file beside its socket: its process,
// the documents it has served and its resident size.
class Record {
public:
    Record(std::string dir, std::string name) : m_dir(std::move(dir)), m_name(std::move(name)) { write(); }

    int documents() const { return m_documents; }

    void countDocument()
    {
        ++m_documents;
        write();
    }

private:
    void write() const
    {
        if (m_dir.empty())
            return;
        const std::string path = statusPath(m_dir, m_name);
        const std::string temporary = path + ".tmp";
        {
            std::ofstream out(pathFromUtf8(temporary), std::ios::trunc);
            out << "pid " << os::currentProcess() << "\ndocuments " << m_documents << "\nresident "
                << os::residentBytes() << "\n";
        }
        std::error_code ignored;
        fs::rename(pathFromUtf8(temporary), pathFromUtf8(path), ignored);
    }

    std::string m_dir;
    std::string m_name;
    int m_documents = 0;
};

// The request's PDF goes where its client can take it from and nowhere else: into a private
// folder of ours that the client made (named for its process) beside the target.
bool outputFolderFits(const protocol::ConvertRequest &request, long client)
{
    const fs::path temporary = pathFromUtf8(request.temporary);
    const fs::path folder = temporary.parent_path();
    const long owner = ownerOfPrivateDir(utf8FromPath(folder.filename()), kOutputPrefix);
    return owner > 0 && (client <= 0 || owner == client)
        && temporary.filename() == pathFromUtf8(request.target).filename()
        && folder.parent_path() == pathFromUtf8(request.target).parent_path()
        && os::isPrivateDir(utf8FromPath(folder));
}

class Worker {
public:
    Worker(std::string name) : m_record(os::privateRuntimeDir(), std::move(name)) { }

    // Serves one client, start to answer; false when the worker must retire.
    bool serve(os::Handle client)
    {
        protocol::Wire wire(client);
        if (wire.send(protocol::helloMessage({ identity(), os::currentProcess(), m_record.documents() }))
            != protocol::Status::Ok)
            return true;
        protocol::Message message;
        // A client that says nothing, or nonsense, is dropped at once or after the request time.
        if (wire.receive(message, Clock::now() + protocol::kRequestTime) != protocol::Status::Ok)
            return true;
        const auto request = protocol::parseRequest(message);
        if (!request || !outputFolderFits(*request, os::peerProcess(client))) {
            wire.send(protocol::replyMessage(
                { protocol::Verdict::Failed, "the worker received a request it does not understand" }));
            return true;
        }
        if (!Office::instance().footingHolds()) {
            wire.send(protocol::replyMessage({ protocol::Verdict::Retired, {} }));
            return false;
        }
        return convert(wire, client, *request);
    }

    bool worn() const
    {
        return m_record.documents() >= kDocumentsPerWorker || os::residentBytes() > kResidentLimitBytes
            || m_failuresInARow >= kFailuresInARow;
    }

private:
    // The converter's way out is the worker's too: should the converter go away mid-document
    // (killed, or ended by its time limit), the worker tidies and ends rather than finish a PDF
    // nobody waits for.
    bool convert(protocol::Wire &wire, os::Handle client, const protocol::ConvertRequest &request)
    {
        std::atomic<bool> answered { false };
        std::thread watcher([&answered, client] {
            while (!answered) {
                if (os::peerHungUp(client, 200) && !answered)
                    session::leave(1, {});
            }
        });
        protocol::Reply reply { protocol::Verdict::Done, {} };
        std::optional<Conversion> conversion;
        try {
            // The same look at the source as its converter took: a worker trusts no client.
            checkLoadable(request.loaded, request.sourceName);
            conversion.emplace(request.loaded, request.sourceName);
            conversion->open();
            conversion->save(request.temporary, request.target, request.targetName);
            m_failuresInARow = 0;
            Office::instance().noteFooting();
        } catch (const std::exception &e) {
            reply = { protocol::Verdict::Failed, e.what() };
            if (conversion && conversion->opened())
                ++m_failuresInARow;
        }
        // Answered before the document is closed, which the converter need not wait for.
        answered = true;
        m_record.countDocument();
        wire.send(protocol::replyMessage(reply));
        watcher.join();
        // LibreOfficeKit refused a document: that LibreOffice is not to be trusted with another.
        return !(conversion && conversion->refused());
    }

    Record m_record;
    int m_failuresInARow = 0;
};

} // namespace

bool warmUpWorker()
{
    return warm::warmUp();
}

void serveIfWarmWorker()
{
    std::string name;
    os::Handle listener = os::workerListener(name);
    if (listener == os::kNoHandle)
        return;
    session::armWorker();
    // Worked out from the environment the worker was started with, before LibreOffice sets
    // variables of its own.
    identity();
    try {
        Office::instance();
    } catch (const std::exception &) {
        // Converters waiting for this worker see it gone and convert on their own.
        session::leave(1, {});
    }
    const auto idle = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(idleSeconds(std::getenv(kIdleVariable))));
    Worker worker(name);
    auto lastUse = Clock::now();
    for (;;) {
        const auto left = lastUse + idle - Clock::now();
        if (left <= Clock::duration::zero())
            session::leave(0, {});
        const auto waitMs = std::chrono::duration_cast<std::chrono::milliseconds>(left).count() + 1;
        Handle client(os::acceptClient(listener, static_cast<int>(std::min<long long>(waitMs, 1000))));
        if (!client.open())
            continue;
        const bool fit = worker.serve(client.get());
        lastUse = Clock::now();
        if (!fit || worker.worn())
            session::leave(0, {});
    }
}

} // namespace quenlet
