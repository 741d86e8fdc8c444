// The line connection: lines as received, the connection's end, time-outs and the line limit.
#include "net/LineConnection.h"
#include "net/NetExceptions.h"
#include "net/SocketTransport.h"
#include "tests/support/peer/ScriptedPeer.h"
#include "tests/support/transport/InMemoryTransport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using namespace brisvel;

std::unique_ptr<InMemoryTransport> Serving(std::string bytes, std::size_t chunk = 1 << 20) {
    auto transport = std::make_unique<InMemoryTransport>(std::move(bytes));
    transport->chunk = chunk;
    return transport;
}

struct LineCase {
    const char* name;
    std::string sent;
    std::vector<std::string> lines;
};

class ReadLineTable : public testing::TestWithParam<LineCase> {};

// Whole and one byte at a time.
TEST_P(ReadLineTable, SplitsAsReceived) {
    const LineCase& c = GetParam();
    for (std::size_t chunk : {std::size_t{1} << 20, std::size_t{1}}) {
        LineConnection connection;
        connection.Attach(Serving(c.sent, chunk));
        for (const std::string& expected : c.lines) {
            EXPECT_EQ(connection.ReadLine(), expected) << "chunk " << chunk;
        }
        EXPECT_EQ(connection.PendingBytes(), 0u);
        EXPECT_THROW(connection.ReadLine(), ConnectionClosedError);
        EXPECT_FALSE(connection.Open());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadLineTable,
    testing::Values(LineCase{"CrLf", "one\r\ntwo\r\n", {"one", "two"}},
                    LineCase{"BareLf", "one\ntwo\n", {"one", "two"}},
                    LineCase{"CrCrLfKeepsOneCr", "one\r\r\n", {"one\r"}},
                    LineCase{"EmptyLines", "\r\n\n", {"", ""}},
                    LineCase{"NulBytes", std::string("a\0b\r\n", 5), {std::string("a\0b", 3)}},
                    LineCase{"LongestLineTaken",
                             std::string(LineConnection::kMaxLineLength, 'x') + "\r\n",
                             {std::string(LineConnection::kMaxLineLength, 'x')}}),
    [](const auto& info) { return std::string(info.param.name); });

// A peer that ends the stream inside a line: the complete lines can be read, the cut one is
// lost and the connection is closed.
TEST(ReadLine, TwoLinesAndAHalfThenClose) {
    LineConnection connection;
    connection.Attach(Serving("first\r\nsecond\r\nthi"));
    EXPECT_EQ(connection.ReadLine(), "first");
    EXPECT_EQ(connection.ReadLine(), "second");
    EXPECT_THROW(connection.ReadLine(), ConnectionClosedError);
    EXPECT_FALSE(connection.Open());
    EXPECT_EQ(connection.PendingBytes(), 0u);
    EXPECT_THROW(connection.ReadLine(), ConnectionClosedError);
}

// A server that stops inside a line: the wait's time-out ends the connection with 10060.
TEST(ReadLine, SilenceAfterAPartialLineTimesOutAndCloses) {
    ScriptedPeer peer(PeerScript().Send("+OK par").WaitClose());
    LineConnection connection;
    connection.readTimeoutMs = 200;
    connection.Attach(SocketTransport::Connect(ScriptedPeer::Host(), peer.Port(), 5000, 5000));
    try {
        connection.ReadLine();
        FAIL() << "no exception";
    } catch (const SocketError& e) {
        EXPECT_EQ(e.errorNumber, 10060);
        EXPECT_EQ(e.Message(), "Socket Error # 10060\r\nConnection timed out.");
    }
    EXPECT_FALSE(connection.Open());
    EXPECT_TRUE(peer.ClientClosed());
}

// A line beyond the limit is refused as soon as it has grown past it, whatever follows: what is
// held stays within the limit and one read, and the connection is closed.
TEST(ReadLine, LineBeyondTheLimitIsRefusedWithBoundedInput) {
    for (std::size_t chunk : {std::size_t{1} << 20, std::size_t{4096}}) {
        auto transport = Serving(std::string(LineConnection::kMaxLineLength + 2, 'x') + "\r\n", chunk);
        transport->Queue(std::string(8 << 20, 'y'));
        LineConnection connection;
        connection.Attach(std::move(transport));
        std::size_t heldAtRefusal = 0;
        try {
            connection.ReadLine();
            FAIL() << "no exception";
        } catch (const LimitExceededError& e) {
            EXPECT_STREQ(e.what(), "A line from the server is longer than 65536 bytes.");
        }
        heldAtRefusal = connection.PendingBytes();
        EXPECT_EQ(heldAtRefusal, 0u);
        EXPECT_FALSE(connection.Open());
    }
}

TEST(ReadLine, PendingInputStaysWithinTheLimitAndOneRead) {
    // Lines just under the limit, one after the other: nothing accumulates beyond what one line
    // and one read can hold.
    const std::string line(LineConnection::kMaxLineLength, 'z');
    std::string stream;
    for (int i = 0; i < 40; ++i) {
        stream += line + "\r\n";
    }
    LineConnection connection;
    connection.Attach(Serving(stream, LineConnection::kReadChunk));
    std::size_t most = 0;
    for (int i = 0; i < 40; ++i) {
        ASSERT_EQ(connection.ReadLine().size(), line.size());
        most = std::max(most, connection.PendingBytes());
    }
    EXPECT_LE(most, LineConnection::kMaxLineLength + 2 + LineConnection::kReadChunk);
}

// Lines and raw runs of bytes (an IMAP literal) taken in turn from one stream: a step with `most`
// 0 is ReadLine, any other reads exactly `expected` through ReadBytes(remaining) calls.
struct BytesStep {
    std::size_t most;
    std::string expected;
};

struct BytesCase {
    const char* name;
    std::string sent;
    std::vector<BytesStep> steps;
};

class ReadBytesTable : public testing::TestWithParam<BytesCase> {};

// Whole, where one call takes what is pending, and one byte at a time, where each call takes
// between 1 and `most` bytes.
TEST_P(ReadBytesTable, TakesPendingBytesThenReads) {
    const BytesCase& c = GetParam();
    for (std::size_t chunk : {std::size_t{1} << 20, std::size_t{1}}) {
        LineConnection connection;
        connection.Attach(Serving(c.sent, chunk));
        for (const BytesStep& step : c.steps) {
            if (step.most == 0) {
                EXPECT_EQ(connection.ReadLine(), step.expected) << "chunk " << chunk;
                continue;
            }
            std::string got;
            while (got.size() < step.expected.size()) {
                const std::size_t want = std::min(step.most, step.expected.size() - got.size());
                const std::size_t pending = connection.PendingBytes();
                const std::string part = connection.ReadBytes(want);
                ASSERT_GE(part.size(), 1u);
                ASSERT_LE(part.size(), want);
                if (pending > 0) {
                    EXPECT_EQ(part.size(), std::min(want, pending)) << "only what was pending";
                }
                got += part;
            }
            EXPECT_EQ(got, step.expected) << "chunk " << chunk;
        }
        EXPECT_EQ(connection.PendingBytes(), 0u);
        EXPECT_THROW(connection.ReadBytes(1), ConnectionClosedError);
        EXPECT_FALSE(connection.Open());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadBytesTable,
    testing::Values(BytesCase{"LiteralWithLineEndsBetweenLines",
                              "* 1 FETCH (BODY[] {7}\r\na\r\nb\r\nc)\r\n",
                              {{0, "* 1 FETCH (BODY[] {7}"}, {7, "a\r\nb\r\nc"}, {0, ")"}}},
                    BytesCase{"InPiecesSmallerThanWhatIsPending", "abcdef\r\n", {{2, "ab"}, {3, "cd"}, {0, "ef"}}},
                    BytesCase{"BareCrAndNulKept", std::string("x\r\0y\nrest\n", 10),
                              {{5, std::string("x\r\0y\n", 5)}, {0, "rest"}}},
                    BytesCase{"LongerThanALineAndAReadChunk",
                              std::string(LineConnection::kMaxLineLength + LineConnection::kReadChunk + 5, 'q') + "\r\nend\r\n",
                              {{LineConnection::kMaxLineLength + LineConnection::kReadChunk + 5,
                                std::string(LineConnection::kMaxLineLength + LineConnection::kReadChunk + 5, 'q')},
                               {0, ""},
                               {0, "end"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// A literal whose bytes stop coming: the wait's time-out ends the connection with 10060; a stop
// request ends the wait at once and leaves the connection open for a parting line.
TEST(ReadBytes, SilenceTimesOutAndAStopLeavesItOpen) {
    ScriptedPeer peer(PeerScript().Send("ab").WaitClose());
    LineConnection connection;
    connection.readTimeoutMs = 200;
    connection.Attach(SocketTransport::Connect(ScriptedPeer::Host(), peer.Port(), 5000, 5000));
    std::string got;
    while (got.size() < 2) {
        got += connection.ReadBytes(10);
    }
    EXPECT_EQ(got, "ab");
    try {
        connection.ReadBytes(10);
        FAIL() << "no exception";
    } catch (const SocketError& e) {
        EXPECT_EQ(e.errorNumber, 10060);
    }
    EXPECT_FALSE(connection.Open());

    ScriptedPeer silent(PeerScript().WaitClose());
    LineConnection stopped;
    stopped.readTimeoutMs = -1;
    stopped.Attach(SocketTransport::Connect(ScriptedPeer::Host(), silent.Port(), 5000, 5000));
    std::thread stopper([&stopped] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        stopped.Interrupter().Interrupt();
    });
    EXPECT_THROW(stopped.ReadBytes(10), InterruptedError);
    stopper.join();
    EXPECT_TRUE(stopped.Open());
    EXPECT_THROW(stopped.ReadBytes(10), InterruptedError);
    EXPECT_THROW(stopped.ReadBytes(0), std::invalid_argument);
}

TEST(WriteLine, SendsTheTextAndCrLfAndRaisesWhenClosed) {
    std::string written;
    auto transport = std::make_unique<InMemoryTransport>();
    transport->record = &written;
    LineConnection connection;
    EXPECT_FALSE(connection.Open());
    EXPECT_THROW(connection.WriteLine("x"), ConnectionClosedError);
    connection.Attach(std::move(transport));
    connection.WriteLine("USER a");
    connection.WriteLine("");
    EXPECT_EQ(written, "USER a\r\n\r\n");
    connection.Close();
    EXPECT_THROW(connection.WriteLine("Quit"), ConnectionClosedError);
}

// STLS puts another transport on the same connection: what was received stays pending.
TEST(Detach, KeepsPendingLinesForTheNextTransport) {
    LineConnection connection;
    connection.Attach(Serving("+OK begin TLS\r\nrest\r\n", 1 << 20));
    EXPECT_EQ(connection.ReadLine(), "+OK begin TLS");
    auto plain = connection.Detach();
    EXPECT_NE(plain, nullptr);
    EXPECT_FALSE(connection.Open());
    EXPECT_EQ(connection.PendingBytes(), 6u);
}

} // namespace
