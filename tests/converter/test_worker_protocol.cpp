// SPDX-License-Identifier: GPL-3.0-or-later
// The worker protocol over a real channel pair: what each side gets from a peer that says
// the right thing, nothing, too much, or nonsense, and how long it waits for it.

#include "workers/protocol.h"

#include <QElapsedTimer>
#include <QTest>

#include <chrono>
#include <string>

using namespace quenlet;
using protocol::Status;

// Lets Status travel in a QTest data column, which stores each value in a QVariant.
Q_DECLARE_METATYPE(Status)

namespace {

// Both ends of a channel, closed at the end of the test.
struct Pair {
    // ok records whether channelPair opened both ends; every test checks it before touching either
    // handle.
    Pair() { ok = os::channelPair(near, far); }
    // Runs even when a QVERIFY fails, since a failing check only returns early from the test
    // function, so no test leaves a channel open.
    ~Pair()
    {
        os::closeHandle(near);
        os::closeHandle(far);
    }
    // Copying is refused because a copy would close the same two handles a second time.
    Pair(const Pair &) = delete;
    Pair &operator=(const Pair &) = delete;

    // Ends the conversation from the peer's side in the middle of a test, so the near end sees its
    // peer gone.
    void hangUpFar()
    {
        os::closeHandle(far);
        // Leaves the destructor holding kNoHandle rather than a handle number that was already
        // closed.
        far = os::kNoHandle;
    }

    bool ok = false;
    os::Handle near = os::kNoHandle;
    os::Handle far = os::kNoHandle;
};

// Deadline for each receive: a TimedOut case must wait at least about this long and still return
// well within three seconds.
constexpr auto kShortWait = std::chrono::milliseconds(300);

} // namespace

// Each test drives protocol::Wire or the os helpers on a freshly opened channel pair.
class WorkerProtocolTest : public QObject {
    Q_OBJECT

private slots:
    void whatArrives_data();
    void whatArrives();
    void extraBytesWaitForTheNextMessage();
    void messagesRoundTrip();
    void requestsAreChecked_data();
    void requestsAreChecked();
    void hangUpIsSeenAndChatterIsDropped();
};

// A message is a field count on its own line, then for each field its byte length on a line and
// that many bytes.
void WorkerProtocolTest::whatArrives_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("hangUp");
    QTest::addColumn<Status>("status");
    QTest::addColumn<QByteArrayList>("fields");

    // Traced: "2\n" gives two fields, "5\n" takes "hello", "3\n" takes "abc", and the message is
    // whole.
    QTest::newRow("a whole message") << QByteArray("2\n5\nhello3\nabc") << false << Status::Ok
                                     << QByteArrayList { "hello", "abc" };
    // The length counts bytes, so the newline inside "a\nb" is field data, not a line end.
    QTest::newRow("bytes that are any byte")
        << QByteArray("1\n3\na\nb", 7) << false << Status::Ok << QByteArrayList { QByteArray("a\nb") };
    QTest::newRow("an empty field") << QByteArray("1\n0\n") << false << Status::Ok << QByteArrayList { "" };
    QTest::newRow("silence") << QByteArray() << false << Status::TimedOut << QByteArrayList();
    // A message that stops part way is TimedOut, not Malformed, because the rest may still arrive
    // before the deadline.
    QTest::newRow("a message cut short")
        << QByteArray("2\n5\nhel") << false << Status::TimedOut << QByteArrayList();
    QTest::newRow("a length line that never ends")
        << QByteArray("2\n5") << false << Status::TimedOut << QByteArrayList();
    // Once the peer is gone nothing more can come, so a missing or unfinished message is Closed
    // instead of waiting out the deadline.
    QTest::newRow("a peer that left") << QByteArray() << true << Status::Closed << QByteArrayList();
    QTest::newRow("a peer that left mid-message")
        << QByteArray("1\n9\nabc") << true << Status::Closed << QByteArrayList();
    // Twenty nines exceed any 64-bit integer, so the length must be refused rather than wrapped
    // into a small number.
    QTest::newRow("a twenty-digit length")
        << QByteArray("1\n99999999999999999999\n") << false << Status::Malformed << QByteArrayList();
    QTest::newRow("a length past the field limit")
        << QByteArray("1\n65537\n") << false << Status::Malformed << QByteArrayList();
    // The count alone is enough to refuse: no field bytes need to arrive before Malformed is
    // returned.
    QTest::newRow("too many fields") << QByteArray("9\n") << false << Status::Malformed << QByteArrayList();
    // A sign is refused even though it would otherwise read as the number 1.
    QTest::newRow("a sign") << QByteArray("+1\n1\na") << false << Status::Malformed << QByteArrayList();
    QTest::newRow("a blank length line")
        << QByteArray("\n") << false << Status::Malformed << QByteArrayList();
    QTest::newRow("garbage") << QByteArray("GET / HTTP/1.1\r\n\r\n") << false << Status::Malformed
                             << QByteArrayList();
    // 4096 bytes with no newline are Malformed rather than TimedOut, so a length line can't grow
    // without bound while the reader waits.
    QTest::newRow("garbage without a line break")
        << QByteArray(4096, 'x') << false << Status::Malformed << QByteArrayList();
}

// Writes the row's bytes from the far end, optionally hangs up, then receives once on the near end
// against kShortWait.
void WorkerProtocolTest::whatArrives()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, hangUp);
    QFETCH(Status, status);
    QFETCH(QByteArrayList, fields);
    Pair pair;
    QVERIFY(pair.ok);
    QVERIFY(os::sendAll(pair.far, bytes.toStdString(), 1000));
    if (hangUp)
        pair.hangUpFar();

    protocol::Wire wire(pair.near);
    protocol::Message message;
    QElapsedTimer clock;
    clock.start();
    // The deadline is an absolute time on protocol::Clock, not a duration.
    QCOMPARE(wire.receive(message, protocol::Clock::now() + kShortWait), status);
    // Nothing waits past its deadline, and nothing but silence waits at all.
    QVERIFY2(
        clock.elapsed() < (status == Status::TimedOut ? 3000 : 1000), QByteArray::number(clock.elapsed()));
    // The 20 ms slack allows for timer granularity; it proves a TimedOut result really waited
    // instead of giving up early.
    if (status == Status::TimedOut)
        QVERIFY(clock.elapsed() >= kShortWait.count() - 20);
    // Fields are compared only when the status is Ok, so what message holds after any other status
    // is left unchecked.
    QByteArrayList received;
    for (const std::string &field : message)
        received.append(QByteArray::fromStdString(field));
    if (status == Status::Ok)
        QCOMPARE(received, fields);
}

// Two messages sent back to back may reach the reader in one read; receive must hand out only the
// first and keep the rest for the next call.
void WorkerProtocolTest::extraBytesWaitForTheNextMessage()
{
    Pair pair;
    QVERIFY(pair.ok);
    protocol::Wire sender(pair.far);
    QCOMPARE(sender.send({ "one" }), Status::Ok);
    QCOMPARE(sender.send({ "two", "2" }), Status::Ok);
    protocol::Wire wire(pair.near);
    protocol::Message message;
    QCOMPARE(wire.receive(message, protocol::Clock::now() + kShortWait), Status::Ok);
    QCOMPARE(message, protocol::Message { "one" });
    QCOMPARE(wire.receive(message, protocol::Clock::now() + kShortWait), Status::Ok);
    QCOMPARE(message, (protocol::Message { "two", "2" }));
    // A third receive times out, showing nothing was left over or counted twice.
    QCOMPARE(wire.receive(message, protocol::Clock::now() + kShortWait), Status::TimedOut);
}

void WorkerProtocolTest::messagesRoundTrip()
{
    // A hello built by helloMessage must read back through parseHello with every field intact.
    const protocol::Hello hello { "abc123", 4242, 7 };
    const auto back = protocol::parseHello(protocol::helloMessage(hello));
    QVERIFY(back);
    QCOMPARE(back->identity, hello.identity);
    QCOMPARE(back->pid, hello.pid);
    QCOMPARE(back->documents, hello.documents);
    // The pid field is refused when it is negative, holds a non-digit, or overflows.
    QVERIFY(!protocol::parseHello({ "hello", "abc", "-1", "0" }));
    QVERIFY(!protocol::parseHello({ "hello", "abc", "12x", "0" }));
    QVERIFY(!protocol::parseHello({ "hello", "abc", "99999999999999999999999", "0" }));

    // Every verdict round-trips; the Failed text holds a newline, which survives because fields
    // are length-prefixed.
    for (const protocol::Reply &reply :
        { protocol::Reply { protocol::Verdict::Done, {} }, protocol::Reply { protocol::Verdict::Retired, {} },
            protocol::Reply { protocol::Verdict::Declined, {} },
            protocol::Reply { protocol::Verdict::Failed, "detail: x\ncannot open" } }) {
        const auto parsed = protocol::parseReply(protocol::replyMessage(reply));
        QVERIFY(parsed);
        QCOMPARE(parsed->verdict, reply.verdict);
        QCOMPARE(parsed->text, reply.text);
    }
    // A reply with one field too many, or with an unknown verdict word, is refused.
    QVERIFY(!protocol::parseReply({ "done", "extra" }));
    QVERIFY(!protocol::parseReply({ "maybe" }));
}

// A convert request has six fields; each of its three paths must be absolute, and drive-letter
// paths count as absolute.
void WorkerProtocolTest::requestsAreChecked_data()
{
    QTest::addColumn<QByteArrayList>("fields");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("absolute paths") << QByteArrayList { "convert", "/a/b.docx", "b.docx", "/o/b.pdf", "b.pdf",
        "/o/.tessaline-out-1-x/b.pdf" }
                                    << true;
    QTest::newRow("Windows paths") << QByteArrayList { "convert", "C:\\a\\b.docx", "b.docx", "C:\\o\\b.pdf",
        "b.pdf", "C:\\o\\.tessaline-out-1-x\\b.pdf" }
                                   << true;
    QTest::newRow("a relative source") << QByteArrayList { "convert", "b.docx", "b.docx", "/o/b.pdf", "b.pdf",
        "/o/.tessaline-out-1-x/b.pdf" } << false;
    QTest::newRow("a relative target") << QByteArrayList { "convert", "/a/b.docx", "b.docx", "o/b.pdf",
        "b.pdf", "/o/.tessaline-out-1-x/b.pdf" }
                                       << false;
    QTest::newRow("a relative temporary file")
        << QByteArrayList { "convert", "/a/b.docx", "b.docx", "/o/b.pdf", "b.pdf", "b.pdf" } << false;
    QTest::newRow("a field short") << QByteArrayList { "convert", "/a/b.docx", "b.docx", "/o/b.pdf", "b.pdf" }
                                   << false;
    QTest::newRow("an unknown request") << QByteArrayList { "delete", "/a/b.docx", "b.docx", "/o/b.pdf",
        "b.pdf", "/o/.tessaline-out-1-x/b.pdf" }
                                        << false;
}

void WorkerProtocolTest::requestsAreChecked()
{
    QFETCH(QByteArrayList, fields);
    QFETCH(bool, accepted);
    protocol::Message message;
    for (const QByteArray &field : fields)
        message.push_back(field.toStdString());
    // An accepted request must also rebuild into exactly the fields it was parsed from.
    QCOMPARE(protocol::parseRequest(message).has_value(), accepted);
    if (accepted)
        QCOMPARE(protocol::requestMessage(*protocol::parseRequest(message)), message);
}

// Checks that peerHungUp sees a real hang-up and reads away data from a peer that is still
// talking.
void WorkerProtocolTest::hangUpIsSeenAndChatterIsDropped()
{
    Pair pair;
    QVERIFY(pair.ok);
    // A live peer that has sent nothing is not reported as hung up.
    QVERIFY(!os::peerHungUp(pair.near, 50));
    // A peer that keeps talking is read, not left to wake the wait at once again and again.
    QVERIFY(os::sendAll(pair.far, std::string(10000, 'x'), 1000));
    // Each call may wait up to 100 ms, so about three calls fill the 300 ms loop; pending data
    // left unread would make each call return at once and push the count into the hundreds.
    int wakeUps = 0;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 300) {
        QVERIFY(!os::peerHungUp(pair.near, 100));
        ++wakeUps;
    }
    QVERIFY2(wakeUps < 20, QByteArray::number(wakeUps));
    pair.hangUpFar();
    // After the far end closes, the hang-up must be seen well within the 1000 ms allowed.
    QVERIFY(os::peerHungUp(pair.near, 1000));
}

// QTEST_GUILESS_MAIN is enough here because nothing in these tests needs widgets.
QTEST_GUILESS_MAIN(WorkerProtocolTest)
#include "test_worker_protocol.moc"
