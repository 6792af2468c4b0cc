// SPDX-License-Identifier: GPL-3.0-or-later
#include "workers/protocol.h"

#include <algorithm>
#include <charconv>

namespace quenlet::protocol {

namespace {

// A length line holds at most this many digits: enough for kMaxFieldBytes, too few to overflow.
constexpr std::size_t kMaxDigits = 6;

int millisecondsUntil(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 1000 * 1000 * 1000));
}

Status fromReceived(os::Received received)
{
    return received == os::Received::Closed ? Status::Closed : Status::TimedOut;
}

} // namespace

Status Wire::send(const Message &fields, std::chrono::milliseconds within)
{
    std::string bytes = std::to_string(fields.size()) + "\n";
    for (const std::string &field : fields)
        bytes += std::to_string(field.size()) + "\n" + field;
    return os::sendAll(m_channel, bytes, static_cast<int>(within.count())) ? Status::Ok : Status::Closed;
}

Status Wire::receive(Message &fields, Clock::time_point deadline)
{
    fields.clear();
    std::size_t count = 0;
    if (const Status status = number(count, kMaxFields, deadline); status != Status::Ok)
        return status;
    for (std::size_t i = 0; i < count; ++i) {
        std::size_t size = 0;
        if (const Status status = number(size, kMaxFieldBytes, deadline); status != Status::Ok)
            return status;
        if (const Status status = fill(size, deadline); status != Status::Ok)
            return status;
        fields.push_back(m_buffer.substr(0, size));
        m_buffer.erase(0, size);
    }
    return Status::Ok;
}

Status Wire::fill(std::size_t size, Clock::time_point deadline)
{
    while (m_buffer.size() < size) {
        const os::Received received = os::receiveSome(m_channel, m_buffer, millisecondsUntil(deadline));
        if (received != os::Received::Data)
            return fromReceived(received);
    }
    return Status::Ok;
}

Status Wire::number(std::size_t &value, std::size_t limit, Clock::time_point deadline)
{
    std::size_t end = std::string::npos;
    while ((end = m_buffer.find('\n')) == std::string::npos) {
        if (m_buffer.size() > kMaxDigits)
            return Status::Malformed;
        const os::Received received = os::receiveSome(m_channel, m_buffer, millisecondsUntil(deadline));
        if (received != os::Received::Data)
            return fromReceived(received);
    }
    const char *first = m_buffer.data();
    const auto [last, error] = std::from_chars(first, first + end, value);
    if (end == 0 || end > kMaxDigits || error != std::errc() || last != first + end || value > limit)
        return Status::Malformed;
    m_buffer.erase(0, end + 1);
    return Status::Ok;
}

namespace {

template<typename Number> std::optional<Number> parseNumber(const std::string &text)
{
    Number value {};
    const auto [last, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || last != text.data() + text.size())
        return std::nullopt;
    return value;
}

bool isAbsolute(const std::string &path)
{
    // "/..." on POSIX; "X:\..." or "\\server\..." on Windows.
    return (!path.empty() && path[0] == '/')
        || (path.size() > 2 && path[1] == ':' && (path[2] == '\\' || path[2] == '/'))
        || path.rfind("\\\\", 0) == 0;
}

} // namespace

Message helloMessage(const Hello &hello)
{
    return { "hello", hello.identity, std::to_string(hello.pid), std::to_string(hello.documents) };
}

std::optional<Hello> parseHello(const Message &message)
{
    if (message.size() != 4 || message[0] != "hello")
        return std::nullopt;
    const auto pid = parseNumber<long>(message[2]);
    const auto documents = parseNumber<int>(message[3]);
    if (!pid || *pid <= 0 || !documents || *documents < 0)
        return std::nullopt;
    return Hello { message[1], *pid, *documents };
}

Message requestMessage(const ConvertRequest &request)
{
    return { "convert", request.loaded, request.sourceName, request.target, request.targetName,
        request.temporary };
}

std::optional<ConvertRequest> parseRequest(const Message &message)
{
    if (message.size() != 6 || message[0] != "convert")
        return std::nullopt;
    ConvertRequest request { message[1], message[2], message[3], message[4], message[5] };
    if (!isAbsolute(request.loaded) || !isAbsolute(request.target) || !isAbsolute(request.temporary))
        return std::nullopt;
    return request;
}

Message replyMessage(const Reply &reply)
{
    switch (reply.verdict) {
    case Verdict::Done:
        return { "done" };
    case Verdict::Retired:
        return { "retired" };
    case Verdict::Declined:
        return { "declined" };
    case Verdict::Failed:
        break;
    }
    return { "failed", reply.text };
}

std::optional<Reply> parseReply(const Message &message)
{
    if (message.size() == 1 && message[0] == "done")
        return Reply { Verdict::Done, {} };
    if (message.size() == 1 && message[0] == "retired")
        return Reply { Verdict::Retired, {} };
    if (message.size() == 1 && message[0] == "declined")
        return Reply { Verdict::Declined, {} };
    if (message.size() == 2 && message[0] == "failed")
        return Reply { Verdict::Failed, message[1] };
    return std::nullopt;
}

} // namespace quenlet::protocol
