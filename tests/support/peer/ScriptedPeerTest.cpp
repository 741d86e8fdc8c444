/*
 * Checks ScriptedPeer from the outside with a plain blocking socket: what the client reads must
 * match the script, and what the peer recorded must match what the client sent. A test starts a
 * peer, connects a RawClient to its port, drives the conversation in step with the script and then
 * queries the peer. Received, ClientClosed and WaitFinished wait for the peer's thread, so the
 * client is closed, or the script ends, before the record is compared.
 */
#include "tests/support/peer/ScriptedPeer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <optional>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

// A bare blocking client, so the peer is checked without the code it exists to test.
class RawClient {
public:
    explicit RawClient(std::uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        // A read that gets nothing for three seconds returns an error, so a silent peer shows up
        // as a short result from Read and not as a hang.
        timeval tv{3, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The result is stored and not asserted, because one test expects the connection to be
        // refused.
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~RawClient() { Close(); }
    bool Connected() const { return connected_; }
    void Send(const std::string& s) {
        // A fatal assertion leaves only this helper: the calling test is marked failed but runs
        // on. MSG_NOSIGNAL turns a write to a closed connection into an error, where SIGPIPE would
        // end the test program.
        ASSERT_EQ(::send(fd_, s.data(), s.size(), MSG_NOSIGNAL), ssize_t(s.size()));
    }
    // Reads until `n` bytes or end of stream.
    std::string Read(std::size_t n) {
        std::string out;
        char buf[4096];
        while (out.size() < n) {
            // Asking for no more than the missing bytes leaves a following reply in the socket for
            // the next Read.
            const ssize_t r = ::recv(fd_, buf, std::min(sizeof buf, n - out.size()), 0);
            if (r <= 0) {
                break;
            }
            out.append(buf, static_cast<std::size_t>(r));
        }
        return out;
    }
    std::string ReadToEnd() { return Read(SIZE_MAX); }
    void Close() {
        // The check lets a test close early and the destructor call Close again without closing a
        // reused descriptor.
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

private:
    int fd_ = -1;
    bool connected_ = false;
};

TEST(ScriptedPeer, PlaysConversationAndRecordsExactBytes) {
    ScriptedPeer peer(
        PeerScript().Send("+OK hi\r\n").Converse({{"USER x", "+OK\r\n"}, {"PASS y", "-ERR\r\n"}}));
    RawClient c(peer.Port());
    ASSERT_TRUE(c.Connected());
    EXPECT_EQ(c.Read(8), "+OK hi\r\n");
    c.Send("USER x\r\n");
    EXPECT_EQ(c.Read(5), "+OK\r\n");
    c.Send("PASS y\r\n");
    EXPECT_EQ(c.Read(6), "-ERR\r\n");
    // No step waits for these bytes; they are recorded while the peer reads on after its last
    // step.
    c.Send("tail");
    c.Close();
    EXPECT_EQ(peer.Received(), "USER x\r\nPASS y\r\ntail");
    EXPECT_TRUE(peer.ClientClosed());
    EXPECT_THAT(peer.Failures(), testing::IsEmpty());
}

TEST(ScriptedPeer, MismatchedLineIsReportedAndEndsTheConnection) {
    ScriptedPeer peer(PeerScript().Expect("STAT").Send("never sent\r\n"));
    RawClient c(peer.Port());
    c.Send("STAT\n"); // a bare line feed is not the CR LF the script asks for
    EXPECT_EQ(c.ReadToEnd(), "");
    EXPECT_EQ(peer.Received(), "STAT\n");
    ASSERT_EQ(peer.Failures().size(), 1u);
    EXPECT_THAT(peer.Failures()[0], testing::HasSubstr("STAT\\n"));
}

// One wait that the client never satisfies. `failure` is a part of the expected message, and
// `connect` is false where the accept itself must run out.
struct BoundCase {
    const char* name;
    PeerScript script;
    bool connect;
    const char* failure;
};

class ScriptedPeerBounds : public testing::TestWithParam<BoundCase> {};

// Waits that never end give up after the step time-out with a failure, never hang.
TEST_P(ScriptedPeerBounds, GivesUpWithAFailure) {
    ScriptedPeer peer(GetParam().script, {200, 200});
    // Declared outside the if block so that the client stays connected and silent during the
    // checks. Closing it earlier would end the waits by end of stream and not by the time-out.
    std::optional<RawClient> client;
    if (GetParam().connect) {
        client.emplace(peer.Port());
    }
    EXPECT_TRUE(peer.WaitFinished(3000));
    ASSERT_EQ(peer.Failures().size(), 1u);
    EXPECT_THAT(peer.Failures()[0], testing::HasSubstr(GetParam().failure));
}

INSTANTIATE_TEST_SUITE_P(Cases, ScriptedPeerBounds,
                         testing::Values(BoundCase{"Line", PeerScript().WaitLine(), true, "timed out"},
                                         BoundCase{"Bytes", PeerScript().WaitBytes(3), true, "timed out"},
                                         BoundCase{"Close", PeerScript().WaitClose(), true, "did not close"},
                                         BoundCase{"Accept", PeerScript(), false, "never connected"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ScriptedPeer, SequentialConnectionsAreRecordedApart) {
    ScriptedPeer peer({PeerScript().WaitText("one").Close(), PeerScript().SendBytewise("abc", 1).Close()});
    {
        RawClient c(peer.Port());
        c.Send("one");
        // Returns once the peer has stopped sending. Leaving the block then closes the client,
        // which lets the peer move on to the second connection.
        EXPECT_EQ(c.ReadToEnd(), "");
    }
    {
        RawClient c(peer.Port());
        EXPECT_EQ(c.ReadToEnd(), "abc");
        c.Send("two");
    }
    EXPECT_EQ(peer.Received(0), "one");
    EXPECT_EQ(peer.Received(1), "two");
    EXPECT_EQ(peer.Accepted(), 2u);
    EXPECT_THAT(peer.Failures(), testing::IsEmpty());
}

TEST(ScriptedPeer, LargeSendCompletesWhileTheClientAlsoWrites) {
    const std::string big(4 << 20, 'x');
    ScriptedPeer peer(PeerScript().Send(big).Close());
    RawClient c(peer.Port());
    const std::string chunk(1 << 16, 'y');
    // The client reads nothing until it has written 16 x 65,536 = 1,048,576 bytes, while the peer
    // has 4,194,304 to send. A peer that did not read while sending could leave both sides blocked
    // on full socket buffers.
    for (int i = 0; i < 16; ++i) {
        c.Send(chunk); // 1 MB the peer must drain while it sends
    }
    EXPECT_EQ(c.ReadToEnd().size(), big.size());
    c.Close();
    EXPECT_EQ(peer.Received().size(), 16u * chunk.size());
    EXPECT_THAT(peer.Failures(), testing::IsEmpty());
}

TEST(ScriptedPeer, UnusedPortRefusesConnections) {
    RawClient c(ScriptedPeer::UnusedPort());
    EXPECT_FALSE(c.Connected());
}

} // namespace
