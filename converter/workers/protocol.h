// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "os/ipc.h"

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

// What a warm worker and its clients say to each other, and how long each side waits for
// the other. Shared by the converter, the worker and any batch client, so neither side can
// be held up by a peer that stalls, lies about a length or sends garbage.
//
// A message is a list of byte strings: a count line, then per field a length line and the
// bytes, so paths may hold any character.
namespace quenlet::protocol {

using Clock = std::chrono::steady_clock;
using Message = std::vector<std::string>;

inline constexpr std::size_t kMaxFieldBytes = 64 * 1024;
inline constexpr std::size_t kMaxFields = 8;

// A worker greets each client at once; a client that has not sent its whole request this long
// after the greeting is dropped, so a silent one holds the worker no longer than that.
inline constexpr std::chrono::milliseconds kRequestTime { 2000 };
// How long a client waits for a running worker's greeting: past the request time of a silent
// client ahead of it in the queue.
inline constexpr std::chrono::milliseconds kGreetingTime { 5000 };
// A worker just started greets once LibreOffice runs, which takes seconds on a busy machine.
inline constexpr std::chrono::milliseconds kStartGreetingTime { 60000 };
// Sending a message never waits on the peer longer than this.
inline constexpr std::chrono::milliseconds kSendTime { 2000 };

enum class Status { Ok, Closed, TimedOut, Malformed };

class Wire {
public:
    explicit Wire(os::Handle channel) : m_channel(channel) { }

    Status send(const Message &fields, std::chrono::milliseconds within = kSendTime);
    // Waits until the deadline for a whole message; anything beyond one is kept for the next.
    Status receive(Message &fields, Clock::time_point deadline);

private:
    Status fill(std::size_t size, Clock::time_point deadline);
    Status number(std::size_t &value, std::size_t limit, Clock::time_point deadline);

    os::Handle m_channel;
    std::string m_buffer;
};

// The worker's greeting: its build (and environment), process id and documents served.
struct Hello {
    std::string identity;
    long pid = 0;
    int documents = 0;
};
Message helloMessage(const Hello &hello);
std::optional<Hello> parseHello(const Message &message);

// One document to convert, with every path absolute.
struct ConvertRequest {
    std::string loaded; // the checked source, or a repaired copy of it
    std::string sourceName; // as the client was given it, for messages
    std::string target;
    std::string targetName;
    std::string temporary; // in a private folder beside the target, made by the client
};
Message requestMessage(const ConvertRequest &request);
std::optional<ConvertRequest> parseRequest(const Message &message);

// How the worker answers a request.
enum class Verdict {
    Done, // the PDF is in place
    Failed, // the document failed; text says why
    Retired, // the worker could not take it and has left: nothing was done, ask a fresh one
    // A document no worker converts as its client would (fonts of its own, damaged parts to
    // leave out): nothing was done, the client converts it in a LibreOffice of its own.
    Declined,
};
struct Reply {
    Verdict verdict = Verdict::Failed;
    std::string text;
};
Message replyMessage(const Reply &reply);
std::optional<Reply> parseReply(const Message &message);

} // namespace quenlet::protocol
