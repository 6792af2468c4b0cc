// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/worker_server.h"

#include "checks/source_check.h"
#include "common/file_url.h"
#include "office/conversion.h"
#include "office/office.h"
#include "process/choices.h"
#include "process/leftovers.h"
#include "process/session.h"
#include "workers/handover.h"
#include "workers/pool.h"
#include "workers/protocol.h"

#include "os/ipc.h"
#include "os/os.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <optional>
#include <thread>

namespace quenlet {

namespace {

namespace fs = std::filesystem;
using protocol::Clock;
using namespace warm;

// What the worker tells about itself in a status file beside its socket: its process,
// the documents it has served, its resident size and how it loads documents.
class Record {
public:
    Record(std::string dir, std::string name, std::string loadWay)
        : m_dir(std::move(dir)), m_name(std::move(name)), m_loadWay(std::move(loadWay))
    {
        write();
    }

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
        const std::string path = pool::statusPath(m_dir, m_name);
        const std::string temporary = path + ".tmp";
        // Whatever lies there (a killed worker's, or a link planted to have us write through
        // it) goes; the file is made anew, never opened through a link.
        os::removeFile(temporary.c_str());
        const std::string status = "pid " + std::to_string(os::currentProcess()) + "\ndocuments "
            + std::to_string(m_documents) + "\nresident " + std::to_string(os::residentBytes()) + "\nload "
            + m_loadWay + "\n";
        std::error_code ignored;
        if (os::writeNewFile(temporary, status))
            fs::rename(pathFromUtf8(temporary), pathFromUtf8(path), ignored);
    }

    std::string m_dir;
    std::string m_name;
    std::string m_loadWay;
    int m_documents = 0;
};

class Worker {
public:
    Worker(std::string dir, std::string name)
        : m_record(std::move(dir), std::move(name), Office::instance().loadWay())
    {
    }

    // Serves one client, start to answer; false when the worker must retire.
    bool serve(os::Handle client)
    {
        protocol::Wire wire(client);
        if (wire.send(protocol::helloMessage(
                { handover::ownIdentity(), os::currentProcess(), m_record.documents() }))
            != protocol::Status::Ok)
            return true;
        protocol::Message message;
        // A client that says nothing, or nonsense, is dropped at once or after the request time.
        if (wire.receive(message, Clock::now() + protocol::kRequestTime) != protocol::Status::Ok)
            return true;
        const auto request = protocol::parseRequest(message);
        if (!request || !handover::outputFolderFits(*request, os::peerProcess(client))) {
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
        // The same look at the source as its converter took: a worker trusts no client.
        SourceCheck check;
        try {
            if (!suitsWorker(request.loaded, request.sourceName, check)) {
                wire.send(protocol::replyMessage({ protocol::Verdict::Declined, {} }));
                return true;
            }
        } catch (const std::exception &e) {
            wire.send(protocol::replyMessage({ protocol::Verdict::Failed, e.what() }));
            return true;
        }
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
            conversion.emplace(request.loaded, request.sourceName, check);
            conversion->open();
            conversion->save(request.temporary, request.target, request.targetName);
            m_failuresInARow = 0;
            Office::instance().noteFooting();
        } catch (const std::exception &e) {
            reply = { protocol::Verdict::Failed, e.what() };
            // A full disk says nothing about this LibreOffice: it neither counts nor clears.
            if (conversion && conversion->opened() && !conversion->targetFull())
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

void serveIfWarmWorker()
{
    std::string name;
    os::Handle listener = os::workerListener(name);
    if (listener == os::kNoHandle)
        return;
    const std::string dir = os::privateRuntimeDir();
    session::armWorker(dir.empty() ? std::string() : pool::statusPath(dir, name));
    // Worked out from the environment the worker was started with, before LibreOffice sets
    // variables of its own.
    handover::ownIdentity();
    // A worker may serve for long without a converter starting that would sweep: what killed
    // workers and converters left goes before this one adds its own.
    sweepTemporaryLeftovers();
    try {
        Office::instance();
    } catch (const std::exception &) {
        // Converters waiting for this worker see it gone and convert on their own.
        session::leave(1, {});
    }
    const auto idle = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(idleSeconds(std::getenv(kIdleVariable))));
    Worker worker(dir, name);
    auto lastUse = Clock::now();
    for (;;) {
        const auto left = lastUse + idle - Clock::now();
        if (left <= Clock::duration::zero())
            session::leave(0, {});
        const auto waitMs = std::chrono::duration_cast<std::chrono::milliseconds>(left).count() + 1;
        pool::OwnedHandle client(
            os::acceptClient(listener, static_cast<int>(std::min<long long>(waitMs, 1000))));
        if (!client.open())
            continue;
        const bool fit = worker.serve(client.get());
        lastUse = Clock::now();
        if (!fit || worker.worn())
            session::leave(0, {});
    }
}

} // namespace quenlet
