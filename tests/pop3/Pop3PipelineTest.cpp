// The listing, the deletion and the preview in one call each: one command at a time, or
// written ahead of their replies when the server lists PIPELINING. The commands on the wire are
// the same either way; only the waiting differs.
#include "message/MailMessage.h"
#include "net/NetExceptions.h"
#include "pop3/Pop3Session.h"
#include "tests/support/peer/ScriptedPeer.h"
#include "tests/support/transport/InMemoryTransportFactory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

using namespace brisvel;

namespace {

using testing::ElementsAre;
using testing::IsEmpty;

const std::string kCapaPipelining = "+OK\r\nUSER\r\nPIPELINING\r\n.\r\n";
const std::string kCapaPlain = "+OK\r\nUSER\r\nTOP\r\n.\r\n";

struct Row {
    std::int64_t number;
    std::int64_t size;
    std::string subject;
    bool headerOk;
    bool operator==(const Row&) const = default;
};

void PrintTo(const Row& row, std::ostream* out) {
    *out << "{" << row.number << ", " << row.size << ", \"" << row.subject << "\", " << row.headerOk << "}";
}

std::vector<Row> List(Pop3Session& pop, std::int64_t first, std::int64_t last) {
    std::vector<Row> rows;
    pop.FetchHeaders(first, last, [&rows](std::int64_t number, std::int64_t size, const MailMessage& msg, bool ok) {
        rows.push_back({number, size, msg.subject, ok});
    });
    return rows;
}

// The listing's commands and this server's replies to them, in order.
using Exchanges = std::vector<std::pair<std::string, std::string>>;

Exchanges Listing(int messages) {
    Exchanges exchanges;
    for (int i = 1; i <= messages; ++i) {
        const std::string n = std::to_string(i);
        exchanges.push_back({"LIST " + n, "+OK " + n + " " + n + "00\r\n"});
        exchanges.push_back({"TOP " + n + " 0", "+OK\r\nSubject: s" + n + "\r\n\r\n.\r\n"});
    }
    return exchanges;
}

std::vector<Row> Rows(int messages) {
    std::vector<Row> rows;
    for (int i = 1; i <= messages; ++i) {
        rows.push_back({i, i * 100, "s" + std::to_string(i), true});
    }
    return rows;
}

// Every command first, then every reply: a client that waits for each reply never gets one.
PeerScript& Burst(PeerScript& script, const Exchanges& exchanges) {
    std::string replies;
    for (const auto& [command, reply] : exchanges) {
        script.Expect(command);
        replies += reply;
    }
    return script.Send(replies);
}

std::string Commands(const Exchanges& exchanges) {
    std::string bytes;
    for (const auto& exchange : exchanges) {
        bytes += exchange.first + "\r\n";
    }
    return bytes;
}

void Prepare(Pop3Session& pop, const std::string& scheme, const ScriptedPeer& peer) {
    pop.host = scheme + ScriptedPeer::Host() + ":" + std::to_string(peer.Port());
    pop.implicitTlsPort = ScriptedPeer::UnusedPort();
    pop.userId = "x";
    pop.password = "y";
}

// Greeting, "CAPA" on the roads that ask it, login, and "CAPA" again after it when needed.
struct Road {
    const char* name;
    const char* scheme;
    Exchanges beforeLogin;
    Exchanges afterLogin;
    bool pipelining;
};

class ListingRoads : public testing::TestWithParam<Road> {};

TEST_P(ListingRoads, SameCommandsInTheSameOrderPipelinedOnlyWhenListed) {
    const Road& road = GetParam();
    const Exchanges listing = Listing(3);
    PeerScript script = PeerScript().Send("+OK ready\r\n").Converse(road.beforeLogin);
    script.Converse({{"USER x", "+OK\r\n"}, {"PASS y", "+OK\r\n"}}).Converse(road.afterLogin);
    if (road.pipelining) {
        Burst(script, listing);
    } else {
        script.Converse(listing);
    }
    ScriptedPeer peer(script.Expect("Quit").WaitClose());
    Pop3Session pop;
    Prepare(pop, road.scheme, peer);
    pop.Connect();
    EXPECT_EQ(pop.Pipelining(), road.pipelining);
    EXPECT_EQ(List(pop, 1, 3), Rows(3));
    pop.Disconnect();
    EXPECT_EQ(peer.Received(), Commands(road.beforeLogin) + "USER x\r\nPASS y\r\n" + Commands(road.afterLogin) +
                                   Commands(listing) + "Quit\r\n");
    EXPECT_THAT(peer.Failures(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ListingRoads,
    testing::Values(Road{"ListedBeforeLogin", "", {{"CAPA", kCapaPipelining}}, {}, true},
                    Road{"ListedOnlyAfterLogin", "", {{"CAPA", kCapaPlain}}, {{"CAPA", kCapaPipelining}}, true},
                    Road{"RefusedThenListedAfterLogin", "", {{"CAPA", "-ERR\r\n"}}, {{"CAPA", kCapaPipelining}}, true},
                    Road{"NeverListed", "", {{"CAPA", kCapaPlain}}, {{"CAPA", kCapaPlain}}, false},
                    Road{"RefusedAfterLogin", "", {{"CAPA", kCapaPlain}}, {{"CAPA", "-ERR not now\r\n"}}, false},
                    // No "CAPA" at all on this road, so never pipelined.
                    Road{"Pop3Scheme", "pop3://", {}, {}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A pipelined session after a login that listed PIPELINING.
PeerScript Pipelined() {
    return PeerScript().Send("+OK ready\r\n").Converse({{"CAPA", kCapaPipelining}, {"USER x", "+OK\r\n"}, {"PASS y", "+OK\r\n"}});
}

const std::string kPipelinedLogin = "CAPA\r\nUSER x\r\nPASS y\r\n";

// Refusals in the middle of a pipelined listing are the one-at-a-time road's: size -1, header
// not fetched, and the rest of the replies go to the right rows; the stream stays in step.
TEST(POP3Pipeline, RefusalsInTheMiddleOfTheListingKeepTheRowsInStep) {
    Exchanges listing = Listing(3);
    listing[2].second = "-ERR no such message\r\n";
    listing[3].second = "-ERR no such message\r\n";
    PeerScript script = Pipelined();
    ScriptedPeer peer(Burst(script, listing).Converse({{"STAT", "+OK 2 400\r\n"}}).WaitClose());
    Pop3Session pop;
    Prepare(pop, "", peer);
    pop.Connect();
    ASSERT_TRUE(pop.Pipelining());
    EXPECT_THAT(List(pop, 1, 3), ElementsAre(Row{1, 100, "s1", true}, Row{2, -1, "", false}, Row{3, 300, "s3", true}));
    EXPECT_EQ(pop.Connection().PendingBytes(), 0u);
    EXPECT_EQ(pop.CountMessages(), 2);
    pop.Abort();
    EXPECT_THAT(peer.Failures(), IsEmpty());
}

// The first refused "DELE" fails the batch with its line; the replies to the commands already
// sent after it are read and dropped, so the next command's reply is in step, and nothing more
// is sent once the refusal has been read.
TEST(POP3Pipeline, RefusedDeletionFailsTheBatchAndDrainsTheRepliesAlreadyDue) {
    struct Case {
        const char* name;
        std::size_t depth;
        std::function<void(PeerScript&)> exchange;
        std::string sent;
    };
    const std::vector<Case> cases = {
        {"all in flight", 64,
         [](PeerScript& s) {
             s.Expect("DELE 1").Expect("DELE 2").Expect("DELE 3").Expect("DELE 4").Expect("DELE 5");
             s.Send("+OK\r\n-ERR no such message\r\n+OK\r\n-ERR later\r\n+OK\r\n");
         },
         "DELE 1\r\nDELE 2\r\nDELE 3\r\nDELE 4\r\nDELE 5\r\n"},
        {"window of two", 2,
         [](PeerScript& s) {
             s.Expect("DELE 1").Expect("DELE 2").Send("+OK\r\n-ERR no such message\r\n");
             s.Expect("DELE 3").Send("+OK\r\n");
         },
         "DELE 1\r\nDELE 2\r\nDELE 3\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PeerScript script = Pipelined();
        c.exchange(script);
        ScriptedPeer peer(script.Converse({{"STAT", "+OK 4 40\r\n"}}).WaitClose());
        Pop3Session pop;
        Prepare(pop, "", peer);
        pop.pipelineDepth = c.depth;
        pop.Connect();
        try {
            pop.DeleteMessages({1, 2, 3, 4, 5});
            ADD_FAILURE() << "no exception";
        } catch (const ProtocolReplyError& e) {
            EXPECT_EQ(e.Message(), "-ERR no such message");
        }
        EXPECT_TRUE(pop.Connected());
        EXPECT_EQ(pop.Connection().PendingBytes(), 0u);
        EXPECT_EQ(pop.CountMessages(), 4);
        pop.Abort();
        EXPECT_EQ(peer.Received(), kPipelinedLogin + c.sent + "STAT\r\n");
        EXPECT_THAT(peer.Failures(), IsEmpty());
    }
}

TEST(POP3Pipeline, DeletionsAcceptedInOrder) {
    PeerScript script = Pipelined();
    ScriptedPeer peer(script.Expect("DELE 3").Expect("DELE 1").Send("+OK\r\n+OK\r\n").Expect("Quit").Send("+OK bye\r\n").WaitClose());
    Pop3Session pop;
    Prepare(pop, "", peer);
    pop.Connect();
    pop.DeleteMessages({3, 1});
    EXPECT_TRUE(pop.Quit().confirmed);
    EXPECT_EQ(peer.Received(), kPipelinedLogin + "DELE 3\r\nDELE 1\r\nQuit\r\n");
}

// A server that answers the first "DELE" twice and refuses the last: read in order, every
// "+OK" may belong to another command. A reply left unread once every command has been answered
// ends the session without "Quit", so the server commits nothing: pipelined after the last
// reply, one at a time before the next command.
TEST(POP3Pipeline, ReplyNobodyAskedForEndsTheDeletionWithoutQuit) {
    struct Case {
        const char* name;
        PeerScript login;
        std::string scheme;
        std::function<void(PeerScript&)> exchange;
        std::string sent;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"pipelined", Pipelined(), "",
         [](PeerScript& s) {
             s.Expect("DELE 1").Expect("DELE 2").Expect("DELE 3");
             s.Send("+OK\r\n+OK\r\n+OK\r\n-ERR no such message\r\n");
         },
         kPipelinedLogin + "DELE 1\r\nDELE 2\r\nDELE 3\r\n",
         "Сервер прислал строку, о которой его не спрашивали: -ERR no such message"},
        {"one at a time", PeerScript().Send("+OK ready\r\n").Converse({{"USER x", "+OK\r\n"}, {"PASS y", "+OK\r\n"}}),
         "pop3://", [](PeerScript& s) { s.Expect("DELE 1").Send("+OK\r\n+OK\r\n"); },
         "USER x\r\nPASS y\r\nDELE 1\r\n", "Сервер прислал строку, о которой его не спрашивали: +OK"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PeerScript script = c.login;
        c.exchange(script);
        ScriptedPeer peer(script.WaitClose());
        Pop3Session pop;
        Prepare(pop, c.scheme, peer);
        pop.Connect();
        try {
            pop.DeleteMessages({1, 2, 3});
            ADD_FAILURE() << "no exception";
        } catch (const ProtocolReplyError& e) {
            EXPECT_EQ(e.Message(), c.error);
        }
        EXPECT_FALSE(pop.Connected());
        EXPECT_FALSE(pop.Quit().sent);
        EXPECT_EQ(peer.Received(), c.sent);
        EXPECT_THAT(peer.Failures(), IsEmpty());
    }
}

// What the server answered for each message, and a stop from the callback: nothing more is
// sent, the replies already due are read without a call, and the session goes on in step.
TEST(POP3Pipeline, CallbackStopsTheListing) {
    PeerScript script = Pipelined();
    // Four commands at a time; two more once half of them have been answered.
    script.Expect("LIST 1").Expect("TOP 1 0").Expect("LIST 2").Expect("TOP 2 0");
    script.Send("-ERR no such message\r\n+OK\r\nSubject: s1\r\n\r\n.\r\n");
    script.Send("+OK 2 200\r\n-ERR no such message\r\n");
    script.Expect("LIST 3").Expect("TOP 3 0").Send("+OK 3 300\r\n+OK\r\nSubject: s3\r\n\r\n.\r\n");
    ScriptedPeer peer(script.Converse({{"STAT", "+OK 3 500\r\n"}}).WaitClose());
    Pop3Session pop;
    Prepare(pop, "", peer);
    pop.pipelineDepth = 4;
    pop.Connect();
    ASSERT_TRUE(pop.Pipelining());
    using Seen = std::tuple<std::int64_t, std::int64_t, bool, bool, std::string>;
    std::vector<Seen> seen;
    pop.ListHeaders(1, 4, [&seen](const ListedHeader& listed, const MailMessage& msg) {
        seen.emplace_back(listed.number, listed.size, listed.headerSent, listed.headerOk, msg.subject);
        return listed.number < 2;
    });
    EXPECT_THAT(seen, ElementsAre(Seen{1, -1, true, true, "s1"}, Seen{2, 200, false, false, ""}));
    EXPECT_TRUE(pop.Connected());
    EXPECT_EQ(pop.CountMessages(), 3);
    pop.Abort();
    EXPECT_EQ(peer.Received(),
              kPipelinedLogin + "LIST 1\r\nTOP 1 0\r\nLIST 2\r\nTOP 2 0\r\nLIST 3\r\nTOP 3 0\r\nSTAT\r\n");
    EXPECT_THAT(peer.Failures(), IsEmpty());
}

// A server that agreed to pipelining and then closes in the middle: the rows before the close,
// then the close ends the session.
TEST(POP3Pipeline, CloseInTheMiddleEndsTheSession) {
    const Exchanges listing = Listing(3);
    PeerScript script = Pipelined();
    for (const auto& exchange : listing) {
        script.Expect(exchange.first);
    }
    ScriptedPeer peer(script.Send(listing[0].second + listing[1].second + "+OK 2 2").Close());
    Pop3Session pop;
    Prepare(pop, "", peer);
    pop.Connect();
    std::vector<Row> rows;
    EXPECT_THROW(pop.FetchHeaders(1, 3,
                                  [&rows](std::int64_t number, std::int64_t size, const MailMessage& msg, bool ok) {
                                      rows.push_back({number, size, msg.subject, ok});
                                  }),
                 ConnectionClosedError);
    EXPECT_EQ(rows, Rows(1));
    EXPECT_FALSE(pop.Connected());
}

// An exception from the row callback closes the connection without "Quit" and passes on.
TEST(POP3Pipeline, CallbackFailureClosesAndPassesOn) {
    PeerScript script = Pipelined();
    ScriptedPeer peer(Burst(script, Listing(2)).WaitClose());
    Pop3Session pop;
    Prepare(pop, "", peer);
    pop.Connect();
    EXPECT_THROW(pop.FetchHeaders(1, 2, [](std::int64_t, std::int64_t, const MailMessage&, bool) { throw std::runtime_error("row"); }),
                 std::runtime_error);
    EXPECT_FALSE(pop.Connected());
    EXPECT_EQ(peer.Received(), kPipelinedLogin + Commands(Listing(2)));
}

// A server inside the process that hands out one reply per read, oldest command first, and
// only when the client reads: at every write, written minus handed out is exactly what the
// client has in flight.
class CountingServer final : public Transport {
public:
    struct Figures {
        std::size_t mostCommands = 0;
        std::size_t mostBytes = 0;
        std::vector<std::string> commands;
    };
    CountingServer(Figures& figures, bool pipelining) : figures_(figures), pipelining_(pipelining) {
        due_.push_back({"+OK ready\r\n", 0});
    }

    void Write(std::string_view bytes) override {
        partial_.append(bytes);
        for (std::size_t end; (end = partial_.find("\r\n")) != std::string::npos;) {
            const std::string line = partial_.substr(0, end);
            partial_.erase(0, end + 2);
            figures_.commands.push_back(line);
            due_.push_back({Reply(line), line.size() + 2});
            inFlightBytes_ += line.size() + 2;
        }
        figures_.mostCommands = std::max(figures_.mostCommands, due_.size());
        figures_.mostBytes = std::max(figures_.mostBytes, inFlightBytes_);
    }
    std::size_t Read(char* buffer, std::size_t capacity, int) override {
        if (due_.empty()) {
            return 0;
        }
        const auto [reply, commandBytes] = due_.front();
        due_.pop_front();
        inFlightBytes_ -= commandBytes;
        EXPECT_LE(reply.size(), capacity);
        std::copy(reply.begin(), reply.end(), buffer);
        return reply.size();
    }
    bool InputWaiting() const noexcept override { return !due_.empty(); }
    void Interrupt() noexcept override {}
    int Descriptor() const noexcept override { return -1; }
    int Release() noexcept override { return -1; }

private:
    std::string Reply(const std::string& line) const {
        if (line == "CAPA") {
            return pipelining_ ? "+OK\r\nPIPELINING\r\n.\r\n" : "+OK\r\nTOP\r\n.\r\n";
        }
        if (line.starts_with("LIST ")) {
            return "+OK " + line.substr(5) + " 10\r\n";
        }
        if (line.starts_with("TOP ")) {
            return "+OK\r\nSubject: x\r\n\r\n.\r\n";
        }
        return "+OK\r\n";
    }

    Figures& figures_;
    bool pipelining_;
    std::deque<std::pair<std::string, std::size_t>> due_;
    std::size_t inFlightBytes_ = 0;
    std::string partial_;
};

// The window: never more commands in flight than pipelineDepth, never more unanswered bytes
// than the send buffer's share (a fixed 4096 bytes without a socket to ask), and still all of
// the commands, in order; without PIPELINING one at a time whatever the depth.
TEST(POP3Pipeline, WindowBoundsCommandsAndBytesInFlight) {
    struct Case {
        bool pipelining;
        std::size_t depth;
        std::int64_t messages;
        std::size_t mostCommands;
    };
    for (const Case& c : {Case{true, 3, 10, 3}, Case{true, 1, 4, 1}, Case{false, 64, 10, 1},
                          Case{true, 100000, 2000, 0}}) {
        SCOPED_TRACE(testing::Message() << c.pipelining << " " << c.depth);
        CountingServer::Figures figures;
        Pop3Session pop;
        pop.userId = "x";
        pop.password = "y";
        pop.pipelineDepth = c.depth;
        // The host:port road asks "CAPA", so that pipelining can be agreed.
        auto transports = std::make_shared<InMemoryTransportFactory>();
        transports->Add(std::make_unique<CountingServer>(figures, c.pipelining));
        pop.UseTransports(transports);
        pop.host = "127.0.0.1:110";
        pop.Connect();
        ASSERT_EQ(pop.Pipelining(), c.pipelining);
        figures = {};
        std::int64_t rows = 0;
        pop.FetchHeaders(1, c.messages, [&rows](std::int64_t number, std::int64_t size, const MailMessage&, bool ok) {
            EXPECT_EQ(number, ++rows);
            EXPECT_EQ(size, 10);
            EXPECT_TRUE(ok);
        });
        EXPECT_EQ(rows, c.messages);
        ASSERT_EQ(figures.commands.size(), static_cast<std::size_t>(c.messages * 2));
        EXPECT_EQ(figures.commands.back(), "TOP " + std::to_string(c.messages) + " 0");
        if (c.mostCommands != 0) {
            EXPECT_EQ(figures.mostCommands, c.mostCommands);
        } else {
            EXPECT_LE(figures.mostBytes, 4096u);
            EXPECT_GT(figures.mostCommands, 100u);
        }
    }
}

// The preview: the header, the empty line and the body lines asked for, unstuffed and joined
// by CR LF. A refusal leaves the session in step; too much input ends it.
TEST(POP3Pipeline, FetchTopReturnsThePreviewText) {
    ScriptedPeer peer(PeerScript()
                          .Send("+OK ready\r\n")
                          .Converse({{"USER x", "+OK\r\n"},
                                     {"PASS y", "+OK\r\n"},
                                     {"TOP 2 3", "+OK\r\nSubject: hi\r\n\r\nfirst\r\n..dot\r\n\r\n.\r\n"},
                                     {"TOP 9 1", "-ERR no such message\r\n"},
                                     {"TOP 1 0", "+OK\r\n"}})
                          .SendFill("X: y\r\n", 100001)
                          .Send(".\r\n")
                          .WaitClose());
    Pop3Session pop;
    Prepare(pop, "pop3://", peer);
    pop.Connect();
    EXPECT_EQ(pop.FetchTop(2, 3), "Subject: hi\r\n\r\nfirst\r\n.dot\r\n");
    try {
        pop.FetchTop(9, 1);
        ADD_FAILURE() << "no exception";
    } catch (const ProtocolReplyError& e) {
        EXPECT_EQ(e.Message(), "-ERR no such message");
    }
    EXPECT_TRUE(pop.Connected());
    try {
        pop.FetchTop(1, 0);
        ADD_FAILURE() << "no exception";
    } catch (const LimitExceededError& e) {
        EXPECT_EQ(e.Message(), std::string(TooManyTopLinesMessage));
    }
    EXPECT_FALSE(pop.Connected());
    EXPECT_THAT(peer.Failures(), IsEmpty());
}

} // namespace
