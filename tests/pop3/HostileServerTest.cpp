// Servers that misbehave. Every case must end in one of the session's documented outcomes (an
// exception of the network tree, -1, false) with nothing hanging and nothing growing: the
// scripted peer bounds every wait and closes the connection at the end of its script.

#include "common/Exceptions.h"
#include "message/MailMessage.h"
#include "net/NetExceptions.h"
#include "pop3/Pop3Session.h"
#include "tests/support/peer/ScriptedPeer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>

using namespace brisvel;

namespace {

using brisvel::ConnectionClosedError;
using brisvel::LimitExceededError;
using brisvel::ProtocolReplyError;
using brisvel::SocketError;
using brisvel::Pop3Session;
using namespace std::string_literals;

const std::string kGreeting = "+OK ready\r\n";

// Opening steps shared by the cases that log in normally. The script stops after the PASS reply
// without closing, so a case can append its own commands. The user name and password must match
// what Login sets, because the peer expects exactly these two lines.
PeerScript LoggedIn() {
    return PeerScript().Send(kGreeting).Converse({{"USER x", "+OK\r\n"}, {"PASS y", "+OK\r\n"}});
}

void Login(Pop3Session& pop, ScriptedPeer& peer) {
    pop.host = "pop3://" + ScriptedPeer::Host();
    pop.port = peer.Port();
    pop.userId = "x";
    pop.password = "y";
    pop.Connect();
}

// A script that the client's login must survive, then the given steps.
PeerScript After(PeerScript login, const std::function<void(PeerScript&)>& more) {
    more(login);
    return login;
}

struct HostileCase {
    const char* name;
    PeerScript script;
    // Drives the client against the server and checks the outcome.
    std::function<void(Pop3Session&, ScriptedPeer&)> check;
};

class HostileServer : public testing::TestWithParam<HostileCase> {};

TEST_P(HostileServer, EndsInADocumentedOutcome) {
    // The peer is declared outside the inner block so that it outlives the session: the client's
    // destructor runs first, and only then is the peer asked whether its script came to an end.
    ScriptedPeer peer(GetParam().script);
    {
        Pop3Session pop;
        // The same settings as in Login but without connecting, for checks that expect Connect
        // itself to fail.
        pop.host = "pop3://" + ScriptedPeer::Host();
        pop.port = peer.Port();
        pop.userId = "x";
        pop.password = "y";
        GetParam().check(pop, peer);
    }
    EXPECT_TRUE(peer.WaitFinished());
}

// 8388608 bytes, which is 128 times the 65536-byte line limit named in an expected message below,
// so a fill of this size without a line end goes far past anything the client may take.
constexpr std::size_t kEightMegabytes = 8 << 20;
constexpr std::size_t kOneMegabyte = 1 << 20;

template <typename E> void ExpectLoginRaises(Pop3Session& pop) {
    EXPECT_THROW(pop.Connect(), E);
    EXPECT_FALSE(pop.Connected());
}

// Builds a TOP reply in which the dot follows the last header line directly, with no empty line
// between. The header must be empty or end in its own CR LF; otherwise the dot would be glued to
// the last line and the reply would have no end.
std::string Bodyless(const std::string& header) {
    return "+OK\r\n" + header + ".\r\n";
}

// A header of `times` copies of `line`, beyond one of the limits: the session ends with the
// limit's error, nothing stays pending, and the record holds no more than `keptAtMost` lines.
HostileCase HeaderBeyondALimit(const char* name, const std::string& line, std::size_t times,
                               std::string message, int keptAtMost) {
    return {name,
            After(LoggedIn(),
                  [line, times](PeerScript& s) {
                      // The fill is followed by an ordinary end, so only the size of the reply is
                      // wrong. 100001 short lines pass the line count, 300 lines of 60005 bytes
                      // make 18001500 and pass the total of 16777216, and 1048576 letters without
                      // a break pass the line length.
                      s.Expect("TOP 1 0").Send("+OK\r\n").SendFill(line, times).Send("\r\n.\r\n");
                  }),
            [message, keptAtMost](Pop3Session& pop, ScriptedPeer& peer) {
                Login(pop, peer);
                MailMessage msg;
                try {
                    pop.FetchHeader(1, msg);
                    // ADD_FAILURE does not return, so the checks of the session's state after the
                    // catch still run.
                    ADD_FAILURE() << "no exception";
                } catch (const LimitExceededError& e) {
                    EXPECT_EQ(e.Message(), message);
                }
                // An upper bound, not an exact count. For lines of 60005 bytes, 279 lines make
                // 16741395 bytes and the 280th takes the sum past 16777216, so no more than 280
                // can be kept. A single line that is too long leaves 0.
                EXPECT_LE(msg.rawHeaders.Count(), keptAtMost);
                EXPECT_EQ(pop.Connection().PendingBytes(), 0u);
                EXPECT_FALSE(pop.Connected());
            }};
}

// A "CAPA" reply before the login (the road that asks it) of `times` copies of `line`, then
// the rest. Beyond a limit the attempt ends with the limit's error before the user name is
// sent; within them the login goes on.
HostileCase CapabilitiesOf(const char* name, const std::string& line, std::size_t times, std::string rest,
                           std::string message) {
    // The line count and the byte total are separate limits. 1000 lines of 12 bytes are 12000
    // bytes and still accepted; 66 lines of 1001 bytes are 66066 and break the 65536-byte limit
    // with a line count far below 1000.
    PeerScript script = PeerScript().Send(kGreeting).Expect("CAPA").Send("+OK\r\n").SendFill(line, times);
    // An empty message marks a case within the limits. It decides both the rest of the script here
    // and the branch taken in the check, so the two must be changed together.
    if (message.empty()) {
        script.Send(rest).Converse({{"USER x", "+OK\r\n"}, {"PASS y", "+OK\r\n"}}).Expect("Quit");
    } else {
        script.Send(rest).Close();
    }
    return {name, script, [message](Pop3Session& pop, ScriptedPeer& peer) {
                pop.host = ScriptedPeer::Host() + ":" + std::to_string(peer.Port());
                if (message.empty()) {
                    pop.Connect();
                    EXPECT_TRUE(pop.Pipelining());
                    pop.Disconnect();
                    EXPECT_EQ(peer.Received(), "CAPA\r\nUSER x\r\nPASS y\r\nQuit\r\n");
                    return;
                }
                try {
                    pop.Connect();
                    ADD_FAILURE() << "no exception";
                } catch (const LimitExceededError& e) {
                    EXPECT_EQ(e.Message(), message);
                }
                EXPECT_EQ(pop.FailureReason(), message);
                EXPECT_FALSE(pop.Connected());
                // Neither the user name nor a Quit may follow: once the limit is passed, the
                // client ends the attempt without another word.
                EXPECT_EQ(peer.Received(), "CAPA\r\n");
            }};
}

// Each value runs the test body above with a peer and a session of its own, so the order of the
// cases does not matter. Text with embedded NUL bytes needs the s suffix, since a plain literal
// converted to std::string would end at the first NUL.
INSTANTIATE_TEST_SUITE_P(
    Cases, HostileServer,
    testing::Values(
        // On the plain port anyone on the path can answer "CAPA" for the server, without end.
        CapabilitiesOf("CapabilitiesNeverEnd", "PIPELINING\r\n", kEightMegabytes / 12, "",
                       "A CAPA reply has more than 1000 lines."),
        CapabilitiesOf("CapabilitiesOfAThousandLines", "PIPELINING\r\n", 1000, ".\r\n", ""),
        CapabilitiesOf("CapabilitiesBeyond64KiB", std::string(999, 'C') + "\r\n", 66, ".\r\n",
                       "A CAPA reply is larger than 65536 bytes."),
        // A greeting line that never ends: refused once it is longer than any line taken.
        HostileCase{"GreetingNeverEnds", PeerScript().SendFill("A", kEightMegabytes).Close(),
                    [](Pop3Session& pop, ScriptedPeer&) { ExpectLoginRaises<LimitExceededError>(pop); }},
        HostileCase{"SizeReplyNeverEnds",
                    After(LoggedIn(),
                          [](PeerScript& s) {
                              s.Expect("LIST 1").Send("+OK 1 ").SendFill("A", kEightMegabytes).Close();
                          }),
                    [](Pop3Session& pop, ScriptedPeer& peer) {
                        Login(pop, peer);
                        EXPECT_THROW(pop.MessageSize(1), LimitExceededError);
                        EXPECT_FALSE(pop.Connected());
                    }},
        HostileCase{"HeaderLineNeverEnds",
                    After(LoggedIn(),
                          [](PeerScript& s) {
                              s.Expect("TOP 1 0").Send("+OK\r\nX: ").SendFill("A", kEightMegabytes).Close();
                          }),
                    [](Pop3Session& pop, ScriptedPeer& peer) {
                        Login(pop, peer);
                        MailMessage msg;
                        EXPECT_THROW(pop.FetchHeader(1, msg), LimitExceededError);
                        // The line never ended, so it never became a header line, and nothing of
                        // it may reach the record.
                        EXPECT_EQ(msg.rawHeaders.Count(), 0);
                        EXPECT_FALSE(pop.Connected());
                    }},
        HeaderBeyondALimit("HeaderOfTooManyLines", "X: y\r\n", 100001,
                           "A message header has more than 100000 lines.", 100000),
        HeaderBeyondALimit("HeaderBlockTooLarge", "X: " + std::string(60000, 'h') + "\r\n", 300,
                           "A message header is larger than 16777216 bytes.", 280),
        // Empty lines forever (until the close): a reply never starts.
        HostileCase{"OnlyEmptyLines", PeerScript().Send(std::string(100000, '\n')).Close(),
                    [](Pop3Session& pop, ScriptedPeer&) { ExpectLoginRaises<ConnectionClosedError>(pop); }},
        HostileCase{"NulBytesInRepliesAndHeaders",
                    PeerScript()
                        .Send("+OK \0ready\0\r\n"s)
                        .Converse({{"USER x", "+OK\r\n"},
                                   {"PASS y", "+OK\r\n"},
                                   {"TOP 1 0", Bodyless("Subject: a\0b\r\nFrom: \0@x\r\n"s)},
                                   {"STAT", "+OK 2\0 9\r\n"s}}),
                    [](Pop3Session& pop, ScriptedPeer& peer) {
                        Login(pop, peer);
                        MailMessage msg;
                        EXPECT_TRUE(pop.FetchHeader(1, msg));
                        EXPECT_EQ(msg.subject, "a b"); // a control character shows as a blank
                        try {
                            pop.CountMessages();
                            ADD_FAILURE() << "no exception";
                        } catch (const ProtocolReplyError& e) {
                            // The NUL stands between the 2 and the blank, so the count is not a
                            // number. The message is the server's line with the NUL still in it
                            // and only the line end removed; the s suffix keeps the expected text
                            // from stopping after the 2.
                            EXPECT_EQ(e.Message(), "+OK 2\0 9"s);
                        }
                        // An answer that cannot be read ends the session, unlike a plain -ERR,
                        // after which ErrToEveryCommandAfterLogin finds it still connected.
                        EXPECT_FALSE(pop.Connected());
                    }},
        HeaderBeyondALimit("HeaderLineOfOneMegabyte", "S", kOneMegabyte,
                           "A line from the server is longer than 65536 bytes.", 0),
        HostileCase{"BareLineFeedsThroughout",
                    PeerScript().Send("+OK\n").Converse({{"USER x", "+OK\n"},
                                                         {"PASS y", "+OK\n"},
                                                         {"STAT", "+OK 2 30\n"},
                                                         {"LIST", "+OK\n1 10\n2 20\n.\n"},
                                                         {"TOP 2 0", "+OK\nSubject: lf\n\n.\n"}}),
                    [](Pop3Session& pop, ScriptedPeer& peer) {
                        Login(pop, peer);
                        EXPECT_EQ(pop.CountMessages(), 2);
                        // The sum of the sizes in the listing, 10 + 20. Bare line feeds have to
                        // separate the entries and also set off the lone dot that ends them.
                        EXPECT_EQ(pop.MailboxSize(), 30);
                        MailMessage msg;
                        EXPECT_TRUE(pop.FetchHeader(2, msg));
                        EXPECT_EQ(msg.subject, "lf");
                        pop.Disconnect();
                    }},
        HostileCase{"CloseInTheMiddleOfTop",
                    After(LoggedIn(),
                          [](PeerScript& s) {
                              s.Expect("TOP 1 0").Send("+OK\r\nSubject: cut\r\nFrom: a@b").Close();
                          }),
                    [](Pop3Session& pop, ScriptedPeer& peer) {
                        Login(pop, peer);
                        MailMessage msg;
                        // The Subject line arrived whole, but the reply has no final dot, so the
                        // partial header is reported as a lost connection and not as a result of
                        // false.
                        EXPECT_THROW(pop.FetchHeader(1, msg), ConnectionClosedError);
                        EXPECT_FALSE(pop.Connected());
                        EXPECT_THROW(pop.CountMessages(), ConnectionClosedError);
                    }},
        HostileCase{
            "CloseInTheMiddleOfList",
            After(LoggedIn(), [](PeerScript& s) { s.Expect("LIST").Send("+OK\r\n1 10\r\n2 2").Close(); }),
            [](Pop3Session& pop, ScriptedPeer& peer) {
                Login(pop, peer);
                // A listing cut short is no listing: the session has ended.
                EXPECT_THROW(pop.MailboxSize(), ConnectionClosedError);
                EXPECT_FALSE(pop.Connected());
                // -1 stands for a refusal by a server that is still there; once the connection is
                // lost, MessageSize raises instead.
                EXPECT_THROW(pop.MessageSize(1), ConnectionClosedError);
            }},
        HostileCase{"ResetDuringASession", After(LoggedIn(), [](PeerScript& s) { s.Expect("STAT").Reset(); }),
                    [](Pop3Session& pop, ScriptedPeer& peer) {
                        Login(pop, peer);
                        try {
                            pop.CountMessages();
                            ADD_FAILURE() << "no exception";
                        } catch (const SocketError& e) {
                            // 10054 is the Winsock number for a connection reset by the peer.
                            EXPECT_EQ(e.errorNumber, 10054);
                        }
                    }},
        HostileCase{"ErrToEveryCommandAfterLogin",
                    After(LoggedIn(),
                          [](PeerScript& s) {
                              s.Converse({{"STAT", "-ERR\r\n"},
                                          {"LIST", "-ERR\r\n"},
                                          {"LIST 1", "-ERR\r\n"},
                                          {"TOP 1 0", "-ERR\r\n"},
                                          {"DELE 1", "-ERR\r\n"}})
                                  .Expect("Quit");
                          }),
                    [](Pop3Session& pop, ScriptedPeer& peer) {
                        // The calls must keep the order of the script. A refusal takes three
                        // forms: CountMessages and DeleteMessage raise, the two size queries give
                        // -1, and FetchHeader gives false. None of them ends the session, which is
                        // why one login can serve all five.
                        Login(pop, peer);
                        EXPECT_THROW(pop.CountMessages(), ProtocolReplyError);
                        EXPECT_EQ(pop.MailboxSize(), -1);
                        EXPECT_EQ(pop.MessageSize(1), -1);
                        MailMessage msg;
                        EXPECT_FALSE(pop.FetchHeader(1, msg));
                        EXPECT_THROW(pop.DeleteMessage(1), ProtocolReplyError);
                        EXPECT_TRUE(pop.Connected());
                        pop.Disconnect();
                    }},
        HostileCase{"SshBannerInsteadOfGreeting", PeerScript().Send("SSH-2.0-OpenSSH_9.2\r\n").Close(),
                    [](Pop3Session& pop, ScriptedPeer& peer) {
                        ExpectLoginRaises<ProtocolReplyError>(pop);
                        // Not even a Quit is sent to a server whose first line is no POP3
                        // greeting.
                        EXPECT_EQ(peer.Received(), "");
                    }},
        HostileCase{"BinaryGarbageGreeting",
                    PeerScript().Send("\x16\x03\x01\x00\xa5\x01\x00\x00\xa1\x03\x03\r\n"s),
                    [](Pop3Session& pop, ScriptedPeer& peer) {
                        ExpectLoginRaises<ProtocolReplyError>(pop);
                        EXPECT_EQ(peer.Received(), "");
                    }},
        HostileCase{"SizesPast2To31And2To32",
                    After(LoggedIn(),
                          [](PeerScript& s) {
                              s.Converse({{"LIST", "+OK\r\n1 2147483648\r\n2 4294967296\r\n3 1\r\n.\r\n"},
                                          {"LIST 2", "+OK 2 4294967296\r\n"},
                                          {"LIST", "+OK\r\n1 9223372036854775807\r\n2 5\r\n.\r\n"},
                                          {"LIST 3", "+OK 3 99999999999999999999\r\n"}});
                          }),
                    [](Pop3Session& pop, ScriptedPeer& peer) {
                        Login(pop, peer);
                        // 2147483648 + 4294967296 + 1 = 6442450945. In 32 bits the second size
                        // alone would wrap to 0, so the sizes and their sum both need 64 bits.
                        EXPECT_EQ(pop.MailboxSize(), 6442450945);
                        EXPECT_EQ(pop.MessageSize(2), 4294967296);
                        // The first size is already the largest signed 64-bit value. Adding the 5
                        // would overflow, which is undefined in C++, so the sum has to stop at the
                        // maximum.
                        EXPECT_EQ(pop.MailboxSize(),
                                  std::numeric_limits<std::int64_t>::max()); // held at the top
                        // Beyond any size: not a number.
                        EXPECT_THROW(pop.MessageSize(3), ProtocolReplyError);
                        EXPECT_FALSE(pop.Connected());
                    }},
        HostileCase{
            "BodilessTopWithoutEmptyLine",
            After(LoggedIn(),
                  [](PeerScript& s) {
                      s.Converse({{"TOP 1 0", Bodyless("Subject: one\r\n")}, {"TOP 2 0", Bodyless("")}});
                  }),
            [](Pop3Session& pop, ScriptedPeer& peer) {
                Login(pop, peer);
                MailMessage msg;
                EXPECT_TRUE(pop.FetchHeader(1, msg));
                EXPECT_EQ(msg.subject, "one");
                // Starts the record afresh, so that the count of zero below speaks for the second
                // reply alone.
                msg.Clear();
                EXPECT_TRUE(pop.FetchHeader(2, msg));
                EXPECT_EQ(msg.rawHeaders.Count(), 0);
                pop.Disconnect();
            }},
        HostileCase{"EveryReplyOneByteAtATime",
                    PeerScript()
                        .SendBytewise(kGreeting)
                        .Expect("USER x")
                        .SendBytewise("+OK\r\n")
                        .Expect("PASS y")
                        .SendBytewise("+OK\r\n")
                        .Expect("STAT")
                        .SendBytewise("+OK 1 99\r\n")
                        .Expect("LIST")
                        .SendBytewise("+OK\r\n1 99\r\n.\r\n")
                        .Expect("TOP 1 0")
                        .SendBytewise("+OK\r\nSubject: slow\r\n\r\n.\r\n", 1),
                    [](Pop3Session& pop, ScriptedPeer& peer) {
                        // A reply can arrive split at any point here, even between CR and LF or
                        // between the digits of a size, so the client must gather bytes until a
                        // line is whole. The results are those of a normal session.
                        Login(pop, peer);
                        EXPECT_EQ(pop.CountMessages(), 1);
                        EXPECT_EQ(pop.MailboxSize(), 99);
                        MailMessage msg;
                        EXPECT_TRUE(pop.FetchHeader(1, msg));
                        EXPECT_EQ(msg.subject, "slow");
                        pop.Disconnect();
                        EXPECT_EQ(peer.Received(), "USER x\r\nPASS y\r\nSTAT\r\nLIST\r\nTOP 1 0\r\nQuit\r\n");
                    }}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
