/*
 * Runs a TTCPClient over real sockets against a ScriptedPeer, which plays a fixed script of sends
 * and waits and records the bytes that reach it. The usual path is to build the script, connect
 * through ConnectTo, make the calls under test, disconnect, and compare both what the client
 * returned and what the peer received. The tables of lines, replies and captures feed one test
 * body each, so a new wire format case needs only a new row. Scripts that end in WaitClose keep
 * the connection open, so these tests disconnect the client before they check the peer's record.
 */
#include "pop3/TCPClient.h"
#include "tests/support/peer/ScriptedPeer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace {

using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::IsEmpty;

// Sets nothing but the address, so options such as UseNagle and BoundIP must be set on the client
// before this call. Calling it again on a closed client opens a second connection to the same
// peer.
TTCPClient& ConnectTo(TTCPClient& client, const ScriptedPeer& peer) {
    client.Host = ScriptedPeer::Host();
    client.Port = peer.Port();
    client.Connect();
    return client;
}

// The steps drop 1, 4096, 9096, 9099 and at last 16099 bytes in total, so 3901 of the 20000
// remain. Appending after that shows that new bytes land behind the remaining ones, which makes
// 3902.
TEST(ByteBuffer, DropFrontKeepsTheRestInOrder) {
    TByteBuffer b;
    std::string all;
    for (int i = 0; i < 20000; ++i) {
        all += static_cast<char>('a' + i % 26);
    }
    b.Append(all.data(), all.size());
    std::size_t dropped = 0;
    for (std::size_t step : {1u, 4095u, 5000u, 3u, 7000u}) {
        b.DropFront(step);
        dropped += step;
        ASSERT_EQ(b.View(), std::string_view(all).substr(dropped));
    }
    b.Append("!", 1);
    EXPECT_EQ(b.View().back(), '!');
    EXPECT_EQ(b.Size(), all.size() - dropped + 1);
    try {
        // One byte more than is held must raise and drop nothing, rather than drop what there is.
        b.DropFront(b.Size() + 1);
        FAIL() << "no exception";
    } catch (const ENotEnoughDataInBuffer& e) {
        EXPECT_EQ(e.Message(), "Not enough data in buffer.");
    }
    EXPECT_EQ(b.Size(), all.size() - dropped + 1); // a failure leaves the bytes
    b.DropFront(b.Size());
    EXPECT_EQ(b.Size(), 0u);
}

// ---- line reading ----------------------------------------------------------------------------

struct LineCase {
    const char* name;
    std::string sent;
    // Empty means the default rule: a line ends at LF, and one CR just before it is removed too,
    // so "one\r\r\n" gives "one\r". A terminator given explicitly is matched as it stands and
    // strips nothing else: "abc\r\n" read up to "\n" gives "abc\r".
    std::string terminator;
    std::vector<std::string> lines;
    // Sends one byte at a time, so that a terminator can arrive spread over several receives.
    bool bytewise = false;
};

class ReadLineTable : public testing::TestWithParam<LineCase> {};

TEST_P(ReadLineTable, SplitsAsReceived) {
    const LineCase& c = GetParam();
    PeerScript script;
    if (c.bytewise) {
        script.SendBytewise(c.sent, 1);
    } else {
        script.Send(c.sent);
    }
    ScriptedPeer peer(script.WaitClose());
    TTCPClient client;
    ConnectTo(client, peer);
    for (const std::string& expected : c.lines) {
        EXPECT_EQ(client.ReadLine(c.terminator, 5000), expected);
        EXPECT_FALSE(client.LastReadTimedOut);
    }
    // Each terminator is consumed with its line, so nothing is left over after the last one.
    EXPECT_EQ(client.PendingCount(), 0);
    client.Disconnect();
}

// NulBytes passes its length of 5 because a plain literal would be cut at the NUL. In
// TerminatorSplitAcrossReceives the terminator is the four letters CRLF, not the control
// characters, which makes it long enough to be split in several places.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadLineTable,
    testing::Values(LineCase{"CrLf", "one\r\ntwo\r\n", "", {"one", "two"}},
                    LineCase{"BareLf", "one\ntwo\n", "", {"one", "two"}},
                    LineCase{"CrCrLfKeepsOneCr", "one\r\r\n", "", {"one\r"}},
                    LineCase{"EmptyLines", "\r\n\n", "", {"", ""}},
                    LineCase{"NulBytes", std::string("a\0b\r\n", 5), "", {std::string("a\0b", 3)}},
                    LineCase{"ExplicitTerminatorKeepsCr", "abc\r\nENDdef\rEND", "END", {"abc\r\n", "def\r"}},
                    LineCase{"ExplicitLf", "abc\r\n", "\n", {"abc\r"}},
                    LineCase{"Bytewise", "+OK hi\r\nnext\r\n", "", {"+OK hi", "next"}, true},
                    LineCase{"TerminatorSplitAcrossReceives", "xxCRLFyCRLF", "CRLF", {"xx", "y"}, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReadLine, TimeOutKeepsThePartialLine) {
    // The peer holds back "tial" until it has seen "more", so the first read cannot complete
    // however the timing falls.
    ScriptedPeer peer(PeerScript().Send("par").WaitText("more").Send("tial\r\n").WaitClose());
    TTCPClient client;
    ConnectTo(client, peer);
    // A timeout returns an empty string, which is also what a blank line returns; LastReadTimedOut
    // tells the two apart. The three bytes of "par" stay pending and become the start of the next
    // line.
    EXPECT_EQ(client.ReadLine({}, 100), "");
    EXPECT_TRUE(client.LastReadTimedOut);
    EXPECT_EQ(client.PendingCount(), 3);
    client.WriteText("more");
    EXPECT_EQ(client.ReadLine({}, 5000), "partial");
    EXPECT_FALSE(client.LastReadTimedOut);
    client.Disconnect();
}

TEST(ReadLine, TwoLinesAndAHalfThenClose) {
    ScriptedPeer peer(PeerScript().Send("first\r\nsecond\r\nthi").Close());
    TTCPClient client;
    ConnectTo(client, peer);
    EXPECT_EQ(client.ReadLine(), "first");
    EXPECT_EQ(client.ReadLine(), "second");
    // The close comes before a terminator, so "thi" is not returned as a line. LastReadTimedOut is
    // set in this case as well, so it means that no whole line came, not just that time ran out.
    // The read after it raises.
    EXPECT_EQ(client.ReadLine(), "");
    EXPECT_TRUE(client.LastReadTimedOut);
    EXPECT_FALSE(client.Connected());
    EXPECT_THROW(client.ReadLine(), EConnClosedGracefully);
}

TEST(ReadLine, LinesReceivedBeforeTheCloseCanStillBeRead) {
    ScriptedPeer peer(PeerScript().Send("a\r\nb\r\n").Close());
    TTCPClient client;
    ConnectTo(client, peer);
    EXPECT_EQ(client.ReadLine(), "a");
    // Receive until the close has been seen; the pending line is still there.
    while (client.Connected()) {
        client.FillPendingInput(false, 5000);
    }
    EXPECT_TRUE(client.PeerClosed);
    EXPECT_EQ(client.ReadLine(), "b");
    // With the close already seen and nothing pending, a read raises at once instead of returning
    // an empty line.
    EXPECT_THROW(client.ReadLine(), EConnClosedGracefully);
}

TEST(ReadNonEmptyLine, SkipsBlankLinesAndTrims) {
    // The second line is blank only after trimming, so trimming must come before the test for
    // emptiness. The \x01 goes as well: control characters are trimmed along with spaces and tabs.
    ScriptedPeer peer(PeerScript().Send("\r\n   \r\n\t\x01 text \t\r\n").WaitClose());
    TTCPClient client;
    ConnectTo(client, peer);
    EXPECT_EQ(client.ReadNonEmptyLine(), "text");
    client.Disconnect();
}

// ---- replies ---------------------------------------------------------------------------------

struct ReplyCase {
    const char* name;
    std::string sent;
    // "+OK" gives 1 and "-ERR" gives 0, both in either letter case; a leading number gives itself,
    // and other text gives 0. A code of 0 therefore does not prove that the server sent "-ERR".
    std::int16_t code;
    std::vector<std::string> lines;
};

class ReadReplyTable : public testing::TestWithParam<ReplyCase> {};

TEST_P(ReadReplyTable, ReadsAndClassifies) {
    const ReplyCase& c = GetParam();
    // TAIL follows the reply directly, so a reader that takes one line too many, or stops one too
    // early, fails the ReadLine check below.
    ScriptedPeer peer(PeerScript().Send(c.sent + "TAIL\r\n").WaitClose());
    TTCPClient client;
    ConnectTo(client, peer);
    // An empty list accepts every code, so error replies come back as values here instead of
    // raising.
    EXPECT_EQ(client.ReadReply({}), c.code);
    EXPECT_EQ(client.ReplyCode, c.code);
    EXPECT_THAT(client.ReplyLines, ElementsAreArray(c.lines));
    EXPECT_EQ(client.ReplyText(), c.lines.back());
    EXPECT_EQ(client.ReadLine(), "TAIL"); // nothing beyond the reply was consumed
    client.Disconnect();
}

// A dash after the first three characters opens a multi-line reply, which runs until a line with
// the same three characters, in any letter case, and no dash, or until a line too short to hold
// them. Blank lines inside it are dropped. The code comes from the last line: "250-a" followed by
// "25" gives 25, not 250.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadReplyTable,
    testing::Values(ReplyCase{"Ok", "+OK ready\r\n", 1, {"+OK ready"}},
                    ReplyCase{"OkSmallLetters", "+ok ready\r\n", 1, {"+ok ready"}},
                    ReplyCase{"OkTrimmed", "  +OK 3 200 \t\r\n", 1, {"+OK 3 200"}},
                    ReplyCase{"Err", "-ERR no\r\n", 0, {"-ERR no"}},
                    ReplyCase{"ErrSmallLetters", "-err no\r\n", 0, {"-err no"}},
                    ReplyCase{"Garbage", "hello\r\n", 0, {"hello"}},
                    ReplyCase{"Numeric", "250 fine\r\n", 250, {"250 fine"}},
                    ReplyCase{"EmptyLinesSkipped", "\r\n \r\n+OK\r\n", 1, {"+OK"}},
                    ReplyCase{"NumberedMultiLine",
                              "250-first\r\n250-second\r\n\r\n250 last\r\n",
                              250,
                              {"250-first", "250-second", "250 last"}},
                    ReplyCase{"MultiLineEndMarkAnyCase", "abc-x\r\nABC done\r\n", 0, {"abc-x", "ABC done"}},
                    ReplyCase{"OkWithDashStartsMultiLine",
                              "+OK-x\r\nmore\r\n+ok end\r\n",
                              1,
                              {"+OK-x", "more", "+ok end"}},
                    ReplyCase{"MultiLineEndsAtShortLine", "250-a\r\n25\r\n", 25, {"250-a", "25"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SendCommand, SingleCodeOneRaisesOnErrWithTheLine) {
    ScriptedPeer peer(PeerScript().Expect("DELE 2").Send("-ERR no such message\r\n").WaitClose());
    TTCPClient client;
    ConnectTo(client, peer);
    try {
        // The int16_t value asks for the single-code form, where 1 demands "+OK". The reply is
        // stored before the code is checked, so ReplyLines still holds the server's line after the
        // exception.
        client.SendCommand("DELE 2", std::int16_t{1});
        FAIL() << "no exception";
    } catch (const EProtocolReplyError& e) {
        EXPECT_EQ(e.Message(), "-ERR no such message");
        EXPECT_EQ(e.ReplyNumber, 0);
    }
    EXPECT_THAT(client.ReplyLines, ElementsAre("-ERR no such message"));
    client.Disconnect();
    EXPECT_EQ(peer.Received(), "DELE 2\r\n");
    EXPECT_THAT(peer.Failures(), IsEmpty());
}

TEST(SendCommand, MinusOneAcceptsAnyReply) {
    ScriptedPeer peer(
        PeerScript().Converse({{"A", "-ERR x\r\n"}, {"B", "999 odd\r\n"}, {"", "+OK\r\n"}}).WaitClose());
    TTCPClient client;
    ConnectTo(client, peer);
    // Here -1 switches the check off; it is not a code to be matched. ReplyCode still tells what
    // came back.
    EXPECT_NO_THROW(client.SendCommand("A", std::int16_t{-1}));
    EXPECT_EQ(client.ReplyCode, 0);
    EXPECT_NO_THROW(client.SendCommand("B", std::int16_t{-1}));
    EXPECT_EQ(client.ReplyCode, 999);
    EXPECT_EQ(client.SendCommand("", TReplyCodes{}), 1); // an empty command still sends CR LF
    client.Disconnect();
    EXPECT_EQ(peer.Received(), "A\r\nB\r\n\r\n");
}

TEST(SendCommand, NulTextReadsAReplyWithoutWriting) {
    ScriptedPeer peer(PeerScript().Send("+OK greeting\r\n").WaitClose());
    TTCPClient client;
    ConnectTo(client, peer);
    // A command of one NUL means "only read", as needed for a greeting that comes unasked. The
    // string is built with an explicit length because the literal "\0" would become an empty
    // string, and an empty command does send CR LF.
    EXPECT_EQ(client.SendCommand(std::string(1, '\0'), TReplyCodes{1}), 1);
    EXPECT_EQ(client.ReplyText(), "+OK greeting");
    client.Disconnect();
    EXPECT_EQ(peer.Received(), "");
}

TEST(SendCommand, ListFormRaisesOnlyOutsideTheList) {
    ScriptedPeer peer(PeerScript().Converse({{"X", "250 ok\r\n"}, {"Y", "251 ok\r\n"}}).WaitClose());
    TTCPClient client;
    ConnectTo(client, peer);
    EXPECT_EQ(client.SendCommand("X", TReplyCodes{250, 251}), 250);
    try {
        // The same 251 would pass with a list of 250 and 251; it is the list, not the kind of
        // reply, that decides.
        client.SendCommand("Y", TReplyCodes{250});
        FAIL() << "no exception";
    } catch (const EProtocolReplyError& e) {
        EXPECT_EQ(e.ReplyNumber, 251);
        EXPECT_EQ(e.Message(), "251 ok");
    }
    client.Disconnect();
}

// ---- capture ---------------------------------------------------------------------------------

struct CaptureCase {
    const char* name;
    std::string sent;
    std::string terminator;
    // When set, a line that starts with two dots loses one: "..b" becomes ".b". A single leading
    // dot stays, as in ". ". The terminator is compared with the line as received, before the dot
    // is removed, so ".." is stored as "." and does not end the capture.
    bool dotStuffed;
    std::vector<std::string> captured;
};

class CaptureLinesTable : public testing::TestWithParam<CaptureCase> {};

TEST_P(CaptureLinesTable, StopsAtTheTerminatorLine) {
    const CaptureCase& c = GetParam();
    ScriptedPeer peer(PeerScript().Send(c.sent + "NEXT\r\n").WaitClose());
    TTCPClient client;
    ConnectTo(client, peer);
    // The entry already in the list shows that a capture appends and does not clear what the
    // caller passed in.
    TStringList lines{"kept"};
    client.CaptureLines(lines, c.terminator, c.dotStuffed);
    std::vector<std::string> expected{"kept"};
    expected.insert(expected.end(), c.captured.begin(), c.captured.end());
    EXPECT_THAT(lines, ElementsAreArray(expected));
    // The terminator line has been consumed but not stored, so reading goes on right behind it.
    EXPECT_EQ(client.ReadLine(), "NEXT");
    client.Disconnect();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CaptureLinesTable,
    testing::Values(
        CaptureCase{"DotStuffed", "a\r\n..b\r\n..\r\n...\r\n.\r\n", ".", true, {"a", ".b", ".", ".."}},
        CaptureCase{"NotStuffed", "..b\r\n.\r\n", ".", false, {"..b"}},
        CaptureCase{"TerminatorExactCaseAndBytes", ". \r\nEND\r\nend\r\n", "end", true, {". ", "END"}},
        CaptureCase{"EmptyTerminatorStopsAtEmptyLine", "h: 1\r\n .\r\n\r\n", "", true, {"h: 1", " ."}},
        CaptureCase{"EmptyCapture", ".\r\n", ".", true, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- writing ---------------------------------------------------------------------------------

TEST(Write, SendsExactlyTheBytes) {
    ScriptedPeer peer(PeerScript().WaitClose());
    TTCPClient client;
    ConnectTo(client, peer);
    client.WriteLine("");
    client.WriteLine("abc");
    client.WriteText("");
    client.WriteText("x");
    client.WriteBlock("yz", 2);
    client.WriteBlock("ignored", 0);
    // A null pointer writes nothing even with a count above zero, just as a count of zero does
    // with a valid pointer.
    client.WriteBlock(nullptr, 5);
    // One mebibyte may well not fit into a single send, so the client has to carry on after a
    // partial one without losing or repeating bytes.
    const std::string big(1 << 20, 'q');
    client.WriteText(big);
    client.Disconnect();
    EXPECT_EQ(peer.Received(), "\r\nabc\r\nxyz" + big);
}

// ---- opening and closing ---------------------------------------------------------------------

TEST(NeverOpened, ConnectedIsFalseAndWritesRaise) {
    // Without a connection, Disconnect does nothing and FillPendingInput returns 0, while reading
    // and writing lines raise. Code that closes or polls need not ask first whether it was ever
    // connected.
    TTCPClient client;
    EXPECT_FALSE(client.Connected());
    EXPECT_NO_THROW(client.Disconnect());
    EXPECT_THROW(client.WriteLine("x"), EConnClosedGracefully);
    EXPECT_THROW(client.ReadLine(), EConnClosedGracefully);
    EXPECT_EQ(client.FillPendingInput(false, 0), 0);
}

TEST(Connect, OnAnOpenConnectionRaisesAndLeavesItUsable) {
    ScriptedPeer peer(PeerScript().Expect("PING").Send("PONG\r\n").WaitClose());
    TTCPClient client;
    ConnectTo(client, peer);
    try {
        // The refusal must come before the open socket or its state is touched: PING and PONG
        // still pass afterwards, and the peer has accepted just one connection.
        client.Connect();
        FAIL() << "no exception";
    } catch (const EAlreadyConnected& e) {
        EXPECT_EQ(e.Message(), "Already connected.");
    }
    EXPECT_TRUE(client.Connected());
    client.WriteLine("PING");
    EXPECT_EQ(client.ReadLine(), "PONG");
    client.Disconnect();
    EXPECT_FALSE(client.Connected());
    EXPECT_TRUE(peer.ClientClosed());
    EXPECT_EQ(peer.Accepted(), 1u);
}

TEST(Connect, ReusedForASecondConnection) {
    // Each script serves one accepted connection. The first leaves "partial" unread in the client;
    // if Connect did not clear it, the second connection's first line would read "partialtwo".
    ScriptedPeer peer(
        {PeerScript().Send("one\r\npartial").Close(), PeerScript().Send("two\r\n").WaitClose()});
    TTCPClient client;
    ConnectTo(client, peer);
    EXPECT_EQ(client.ReadLine(), "one");
    EXPECT_EQ(client.ReadLine(), "");
    EXPECT_FALSE(client.Connected());
    ConnectTo(client, peer);
    EXPECT_FALSE(client.PeerClosed);
    EXPECT_EQ(client.ReadLine(), "two"); // nothing of the first connection remains
    client.Disconnect();
}

// Counts calls of the overridable Disconnect, which raises like a goodbye on a dead socket.
class CountingClient : public TTCPClient {
public:
    void Disconnect() override {
        // Counted before the base call, so the attempt is recorded whatever happens next. The
        // exception thrown at the end must not replace the socket error that Connect is about to
        // report.
        ++disconnects;
        TTCPClient::Disconnect();
        throw EConnClosedGracefully();
    }
    int disconnects = 0;
};

struct FailedConnectCase {
    const char* name;
    std::string host;
    bool unusedPort;
    std::int32_t error;
    // The text after the CR LF may be empty, as for the name that cannot be resolved, but the CR
    // LF itself stays.
    std::string message;
};

class FailedConnectTable : public testing::TestWithParam<FailedConnectCase> {};

TEST_P(FailedConnectTable, RaisesTheSocketErrorAfterDisconnect) {
    const FailedConnectCase& c = GetParam();
    CountingClient client;
    client.Host = c.host;
    // The port does not matter for the unresolvable name, because the lookup fails before a
    // connection is tried. The .invalid domain is reserved, so no real host can turn up under it.
    client.Port = c.unusedPort ? ScriptedPeer::UnusedPort() : 110;
    try {
        client.Connect();
        FAIL() << "no exception";
    } catch (const ESocketError& e) {
        EXPECT_EQ(e.ErrorNumber, c.error);
        EXPECT_EQ(e.Message(), c.message);
    }
    // A failed Connect cleans up through the overridable Disconnect exactly once, so an override
    // runs even though no connection was made.
    EXPECT_EQ(client.disconnects, 1);
    EXPECT_FALSE(client.SocketHandle.SocketOpen);
    EXPECT_FALSE(client.Connected());
}

INSTANTIATE_TEST_SUITE_P(Cases, FailedConnectTable,
                         testing::Values(FailedConnectCase{"Refused", "127.0.0.1", true, 10061,
                                                           "Socket Error # 10061\r\nConnection refused."},
                                         FailedConnectCase{"RefusedLocalhost", "LocalHost", true, 10061,
                                                           "Socket Error # 10061\r\nConnection refused."},
                                         FailedConnectCase{"Unresolvable", "no-such-host.invalid", false,
                                                           11001, "Socket Error # 11001\r\n"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Connect, NagleSettingReachesTheSocket) {
    for (bool useNagle : {true, false}) {
        ScriptedPeer peer(PeerScript().WaitClose());
        TTCPClient client;
        client.UseNagle = useNagle;
        ConnectTo(client, peer);
        int noDelay = -1;
        socklen_t len = sizeof noDelay;
        ASSERT_EQ(::getsockopt(client.SocketHandle.SysSocket, IPPROTO_TCP, TCP_NODELAY, &noDelay, &len), 0);
        // The two settings are opposites: TCP_NODELAY on means Nagle off. The option is compared
        // with zero because any other value counts as on.
        EXPECT_EQ(noDelay != 0, !useNagle);
        client.Disconnect();
    }
}

TEST(Connect, BoundIPIsUsedForTheLocalSide) {
    ScriptedPeer peer(PeerScript().WaitClose());
    TTCPClient client;
    client.BoundIP = "127.0.0.1";
    ConnectTo(client, peer);
    EXPECT_EQ(client.SocketHandle.IP, "127.0.0.1");
    client.Disconnect();
    // The client is disconnected first, or Connect would raise EAlreadyConnected. Text that is not
    // an address raises a conversion error, not a socket error, and leaves no socket open.
    client.BoundIP = "10.0.0.x";
    EXPECT_THROW(client.Connect(), EConvertError);
    EXPECT_FALSE(client.SocketHandle.SocketOpen);
}

TEST(Write, ToAPeerThatResetRaisesSocketErrorWithoutSignal) {
    ScriptedPeer peer(PeerScript().WaitText("go").Reset());
    TTCPClient client;
    ConnectTo(client, peer);
    client.WriteText("go");
    // Waits until the peer has played its script, so that the reset comes before the large writes.
    EXPECT_TRUE(peer.WaitFinished());
    const std::string chunk(65536, 'x');
    try {
        // The system may still accept a write before the reset is noticed, so the loop offers up
        // to 6,553,600 bytes. The error number depends on the state in which the write finds the
        // socket, hence the three accepted values. On POSIX systems such a write can also raise
        // SIGPIPE, which by default would end the whole test program.
        for (int i = 0; i < 100; ++i) {
            client.WriteText(chunk);
        }
        FAIL() << "no exception";
    } catch (const ESocketError& e) {
        EXPECT_THAT(e.ErrorNumber, testing::AnyOf(10054, 10057, 10058));
    }
}

TEST(Read, ResetByPeerRaisesSocketError) {
    ScriptedPeer peer(PeerScript().WaitText("go").Reset());
    TTCPClient client;
    ConnectTo(client, peer);
    client.WriteText("go");
    try {
        // A reset is reported as a socket error with its number, unlike an orderly close, which
        // raises EConnClosedGracefully.
        client.ReadLine();
        FAIL() << "no exception";
    } catch (const ESocketError& e) {
        EXPECT_EQ(e.ErrorNumber, 10054);
        EXPECT_EQ(e.Message(), "Socket Error # 10054\r\nConnection reset by peer.");
    }
}

TEST(TakeBytes, MoreThanPendingRaises) {
    ScriptedPeer peer(PeerScript().Send("abc").WaitClose());
    TTCPClient client;
    ConnectTo(client, peer);
    // TCP may deliver the three bytes in pieces, so one receive is not enough to rely on.
    while (client.PendingCount() < 3) {
        client.FillPendingInput(true, 5000);
    }
    // Asking for too much raises and takes nothing: the next call still starts at "a", and after
    // "ab" and one discarded byte nothing is pending.
    EXPECT_THROW(client.TakeBytes(4), ENotEnoughDataInBuffer);
    EXPECT_EQ(client.TakeBytes(2), "ab");
    client.DiscardBytes(1);
    EXPECT_EQ(client.PendingCount(), 0);
    client.Disconnect();
}

} // namespace
