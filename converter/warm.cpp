#include "warm.h"

#include "conversion.h"
#include "document.h"
#include "file_url.h"
#include "office.h"
#include "os/ipc.h"
#include "os/os.h"
#include "session.h"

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

using Clock = std::chrono::steady_clock;
using Message = std::vector<std::string>;

constexpr std::size_t kMaxFieldBytes = 64 * 1024;
constexpr std::size_t kMaxFields = 8;

// Requests and answers are lists of byte strings: a count line, then per field a length
// line and the bytes, so paths may hold any character.
class Wire {
public:
    explicit Wire(os::Handle channel) : m_channel(channel) { }

    bool send(const Message &fields)
    {
        std::string bytes = std::to_string(fields.size()) + "\n";
        for (const std::string &field : fields)
            bytes += std::to_string(field.size()) + "\n" + field;
        return os::sendAll(m_channel, bytes);
    }

    std::optional<Message> receive()
    {
        std::size_t count = 0;
        if (!number(count) || count > kMaxFields)
            return std::nullopt;
        Message fields;
        for (std::size_t i = 0; i < count; ++i) {
            std::size_t size = 0;
            if (!number(size) || size > kMaxFieldBytes || !fill(size))
                return std::nullopt;
            fields.push_back(m_buffer.substr(0, size));
            m_buffer.erase(0, size);
        }
        return fields;
    }

private:
    bool fill(std::size_t size)
    {
        while (m_buffer.size() < size) {
            if (!os::receiveSome(m_channel, m_buffer))
                return false;
        }
        return true;
    }

    bool number(std::size_t &value)
    {
        std::size_t end = std::string::npos;
        while ((end = m_buffer.find('\n')) == std::string::npos) {
            if (m_buffer.size() > 20 || !os::receiveSome(m_channel, m_buffer))
                return false;
        }
        if (end == 0 || end > 20 || m_buffer.find_first_not_of("0123456789") < end)
            return false;
        value = std::stoul(m_buffer.substr(0, end));
        m_buffer.erase(0, end + 1);
        return true;
    }

    os::Handle m_channel;
    std::string m_buffer;
};

// Two builds never share a worker: the identity is a hash of the engine library's bytes,
// which differ between any two builds, while a copy deployed again keeps them.
std::string hashEngineLibrary()
{
    std::ifstream in(pathFromUtf8(os::engineLibraryFile()), std::ios::binary);
    if (!in)
        return std::string();
    // FNV-1a over 64-bit words rather than bytes: every converter hashes the whole
    // library before it may hand its document over.
    std::uint64_t hash = 14695981039346656037ull;
    std::vector<std::uint64_t> chunk(1 << 13);
    const auto chunkBytes = static_cast<std::streamsize>(chunk.size() * sizeof(std::uint64_t));
    while (in.read(reinterpret_cast<char *>(chunk.data()), chunkBytes) || in.gcount() > 0) {
        const auto bytes = static_cast<std::size_t>(in.gcount());
        // A short last chunk: its unread tail is zeroed, and its length goes in too.
        std::fill(reinterpret_cast<char *>(chunk.data()) + bytes,
            reinterpret_cast<char *>(chunk.data() + chunk.size()), 0);
        for (std::size_t i = 0; i < (bytes + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t); ++i) {
            hash ^= chunk[i];
            hash *= 1099511628211ull;
        }
        hash ^= bytes;
    }
    char text[17];
    std::snprintf(text, sizeof(text), "%016llx", static_cast<unsigned long long>(hash));
    // Twelve digits keep the socket path within the length a Unix socket allows.
    return std::string(text, 12);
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

std::string workerName(int slot)
{
    return "w" + buildId() + "-" + std::to_string(slot);
}

class Lock {
public:
    explicit Lock(os::Handle handle) : m_handle(handle) { }
    ~Lock() { os::closeHandle(m_handle); }
    Lock(const Lock &) = delete;
    Lock &operator=(const Lock &) = delete;
    bool held() const { return m_handle != os::kNoHandle; }

private:
    os::Handle m_handle;
};

// A free slot if there is one; otherwise the request queues on one slot's lock.
int takeSlot(const std::string &dir, int workers, std::optional<Lock> &lock)
{
    const auto lockPath = [&dir](int slot) { return dir + "/" + workerName(slot) + ".lock"; };
    for (int slot = 0; slot < workers; ++slot) {
        lock.emplace(os::lockFile(lockPath(slot), false));
        if (lock->held())
            return slot;
    }
    const int slot = static_cast<int>(os::currentProcess() % workers);
    lock.emplace(os::lockFile(lockPath(slot), true));
    return lock->held() ? slot : -1;
}

// The worker's greeting: its build, process id and documents served so far.
std::optional<long> greeting(Wire &wire)
{
    const auto hello = wire.receive();
    if (!hello || hello->size() != 4 || (*hello)[0] != "hello" || (*hello)[1] != buildId())
        return std::nullopt;
    return std::strtol((*hello)[2].c_str(), nullptr, 10);
}

class Channel {
public:
    explicit Channel(os::Handle handle) : m_handle(handle), m_wire(handle) { }
    ~Channel() { os::closeHandle(m_handle); }
    Channel(const Channel &) = delete;
    Channel &operator=(const Channel &) = delete;
    bool open() const { return m_handle != os::kNoHandle; }
    os::Handle handle() const { return m_handle; }
    Wire &wire() { return m_wire; }

private:
    os::Handle m_handle;
    Wire m_wire;
};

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
        const std::string path = m_dir + "/" + m_name + ".status";
        const std::string temporary = path + ".tmp";
        {
            std::ofstream out(pathFromUtf8(temporary), std::ios::trunc);
            out << "pid " << os::currentProcess() << "\ndocuments " << m_documents << "\nresident "
                << os::residentBytes() << "\n";
        }
        std::error_code ignored;
        std::filesystem::rename(pathFromUtf8(temporary), pathFromUtf8(path), ignored);
    }

    std::string m_dir;
    std::string m_name;
    int m_documents = 0;
};

// One request, start to answer. The converter's way out is the worker's too: should the
// converter go away mid-document (killed, or ended by its time limit), the worker tidies
// and ends rather than finish a PDF nobody waits for. Returns whether the worker must
// retire: its LibreOffice refused a document and is not to be trusted with another.
bool serveRequest(Wire &wire, os::Handle client, Record &record)
{
    const auto request = wire.receive();
    if (!request)
        return false;
    if (request->size() != 6 || (*request)[0] != "convert") {
        wire.send({ "failed", "the worker received a request it does not understand" });
        return false;
    }
    std::atomic<bool> answered { false };
    std::thread watcher([&answered, client] {
        while (!answered) {
            if (os::peerHungUp(client, 200) && !answered)
                session::leave(1, {});
        }
    });
    Message answer { "done" };
    std::optional<Conversion> conversion;
    try {
        conversion.emplace((*request)[1], (*request)[2]);
        conversion->open();
        conversion->save((*request)[5], (*request)[3], (*request)[4]);
    } catch (const std::exception &e) {
        answer = { "failed", e.what() };
    }
    // Answered before the document is closed, which the converter need not wait for.
    answered = true;
    record.countDocument();
    wire.send(answer);
    watcher.join();
    return conversion && conversion->refused();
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

int workerCount(const char *text)
{
    if (!text || !*text)
        return kDefaultWorkers;
    char *end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || value < 0 || value > kMaxWorkers)
        return kDefaultWorkers;
    return static_cast<int>(value);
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

bool enabled()
{
    return workerCount(std::getenv(kWorkersVariable)) > 0;
}

void prepare()
{
    if (enabled())
        buildIdTask(std::launch::async);
}

Answer convert(const Request &request)
{
    const int workers = workerCount(std::getenv(kWorkersVariable));
    const std::string dir = workers > 0 ? os::privateRuntimeDir() : std::string();
    if (dir.empty() || buildId().empty())
        return {};
    std::optional<Lock> lock;
    const int slot = takeSlot(dir, workers, lock);
    if (slot < 0)
        return {};
    const std::string endpoint = os::endpointFor(dir, workerName(slot));

    auto channel = std::make_unique<Channel>(os::connectTo(endpoint));
    std::optional<long> pid = channel->open() ? greeting(channel->wire()) : std::nullopt;
    if (!pid) {
        // None there, a stale socket, a worker on its way out or one that is not ours:
        // a fresh worker takes the slot.
        channel.reset();
        const long started = os::startWorker(endpoint, workerName(slot));
        if (started <= 0)
            return {};
        // Until it greets us, the new worker is ours to stop should our time run out.
        session::setWorkerInFlight(started);
        channel = std::make_unique<Channel>(os::connectTo(endpoint));
        pid = channel->open() ? greeting(channel->wire()) : std::nullopt;
        if (!pid) {
            session::setWorkerInFlight(0);
            os::stopProcess(started);
            return {};
        }
    }
    session::setWorkerInFlight(*pid);
    const bool sent = channel->wire().send({ "convert", request.loaded, request.sourceName, request.target,
        request.targetName, request.temporary });
    const auto reply = sent ? channel->wire().receive() : std::nullopt;
    session::setWorkerInFlight(0);
    if (!reply || reply->empty())
        return { Outcome::Failed, "LibreOffice crashed while converting \"" + request.sourceName + "\"", {} };
    if ((*reply)[0] == "done")
        return { Outcome::Converted, {}, {} };
    return failure(reply->size() > 1 ? (*reply)[1] : std::string("the conversion failed"));
}

} // namespace warm

void serveIfWarmWorker()
{
    using namespace warm;
    std::string name;
    os::Handle listener = os::workerListener(name);
    if (listener == os::kNoHandle)
        return;
    session::armWorker();
    try {
        Office::instance();
    } catch (const std::exception &) {
        // Converters waiting for this worker see it gone and convert on their own.
        session::leave(1, {});
    }
    const auto idle = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(idleSeconds(std::getenv(kIdleVariable))));
    Record record(os::privateRuntimeDir(), name);
    auto lastUse = Clock::now();
    for (;;) {
        const auto left = lastUse + idle - Clock::now();
        if (left <= Clock::duration::zero())
            session::leave(0, {});
        const auto waitMs = std::chrono::duration_cast<std::chrono::milliseconds>(left).count() + 1;
        Channel client(os::acceptClient(listener, static_cast<int>(std::min<long long>(waitMs, 1000))));
        if (!client.open())
            continue;
        if (!client.wire().send({ "hello", buildId(), std::to_string(os::currentProcess()),
                std::to_string(record.documents()) }))
            continue;
        const bool retire = serveRequest(client.wire(), client.handle(), record);
        lastUse = Clock::now();
        if (retire || record.documents() >= kDocumentsPerWorker || os::residentBytes() > kResidentLimitBytes)
            session::leave(0, {});
    }
}

} // namespace quenlet
