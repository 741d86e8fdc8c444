// The session's time limits with short values set through its properties, against scripted
// peers that drip, stall or answer late: one deadline for connecting (lookup, TCP, the
// implicit-TLS probe and the greeting together), and each reply line within readTimeoutMs of its
// start.

#include "net/NetExceptions.h"
#include "pop3/Pop3Session.h"
#include "tests/support/peer/FullBacklogListener.h"
#include "tests/support/peer/ScriptedPeer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

using namespace brisvel;

namespace {

using testing::HasSubstr;

const std::string kTimedOut = "Сервер не ответил вовремя (Socket Error # 10060 Connection timed out.)";

PeerScript LoggedIn(PeerScript script) {
    return script.Converse({{"USER x", "+OK\r\n"}, {"PASS y", "+OK logged in\r\n"}});
}

// The login, then the command whose reply the script sends next.
PeerScript AfterLogin(const std::string& command) {
    return LoggedIn(PeerScript().Send("+OK ready\r\n")).Expect(command);
}

void Prepare(Pop3Session& pop, const std::string& host, std::uint16_t port) {
    pop.host = host;
    pop.port = port;
    pop.userId = "x";
    pop.password = "y";
}

// A lookup that takes its time before it finds the loopback.
HostLookup SlowLookup(int ms, std::shared_ptr<std::atomic<int>> given) {
    return [ms, given](const std::string&, int timeoutMs) {
        *given = timeoutMs;
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return Addresses{"127.0.0.1"};
    };
}

} // namespace

// Each step alone keeps within connectTimeoutMs; together they do not, and the attempt fails.
TEST(POP3TimeLimits, ConnectingHasOneDeadline) {
    struct Case {
        const char* name;
        PeerScript script;
        int lookupMs;
    };
    const Case cases[] = {
        {"a slow lookup, then a late greeting", PeerScript().Sleep(400).Send("+OK ready\r\n").WaitClose(),
         350},
        {"a greeting dripped byte by byte", PeerScript().SendBytewise("+OK ready\r\n", 80).WaitClose(), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer(c.script, ScriptedPeer::Options{5000, 500});
        auto given = std::make_shared<std::atomic<int>>(-2);
        Pop3Session pop;
        Prepare(pop, "pop3://mail.example", peer.Port());
        pop.connectTimeoutMs = 600;
        pop.readTimeoutMs = 5000;
        pop.lookup = SlowLookup(c.lookupMs, given);
        try {
            pop.Connect();
            ADD_FAILURE() << "connected";
        } catch (const SocketError& e) {
            EXPECT_EQ(e.errorNumber, 10060);
        }
        EXPECT_EQ(pop.FailureReason(), kTimedOut);
        EXPECT_GE(*given, 0);
        EXPECT_LE(*given, 600) << "the lookup is given what is left, never more";
        EXPECT_FALSE(pop.Connected());
        EXPECT_EQ(peer.Received(), "") << "no credentials after the deadline";
    }
}

// The host form's probe of the implicit-TLS port is part of connecting: when it takes the whole
// deadline, the plain port is not tried with a fresh one.
TEST(POP3TimeLimits, ImplicitTlsProbeStaysWithinTheDeadline) {
    FullBacklogListener silent("127.0.0.1");
    ScriptedPeer plain(
        LoggedIn(PeerScript().Send("+OK ready\r\n").Expect("CAPA").Send("+OK\r\nUSER\r\n.\r\n")),
        ScriptedPeer::Options{1000, 500});
    Pop3Session pop;
    Prepare(pop, "127.0.0.1", plain.Port());
    pop.implicitTlsPort = silent.Port();
    pop.implicitTlsProbeMs = 3000;
    pop.connectTimeoutMs = 400;
    EXPECT_THROW(pop.Connect(), SocketError);
    EXPECT_EQ(pop.FailureReason(), kTimedOut);
    EXPECT_EQ(plain.Accepted(), 0u);
}

// Once logged in, the connect deadline no longer counts: only the reply lines' limits do.
TEST(POP3TimeLimits, ConnectDeadlineEndsWithTheLogin) {
    ScriptedPeer peer(LoggedIn(PeerScript().Send("+OK ready\r\n"))
                          .Expect("STAT")
                          .Sleep(1500)
                          .Send("+OK 2 320\r\n")
                          .WaitClose());
    Pop3Session pop;
    Prepare(pop, "pop3://127.0.0.1", peer.Port());
    pop.connectTimeoutMs = 1000;
    pop.readTimeoutMs = 5000;
    pop.Connect();
    EXPECT_EQ(pop.CountMessages(), 2);
}

// A reply line must be whole within readTimeoutMs of its first byte, however steadily it drips;
// a multi-line reply may take longer while its lines keep completing.
TEST(POP3TimeLimits, EachReplyLineWithinTheReadLimit) {
    struct Case {
        const char* name;
        PeerScript script;
        bool listing;
        bool ok;
    };
    const Case cases[] = {
        {"a line dripped a byte every 150 ms", AfterLogin("STAT").SendBytewise("+OK 2 320\r\n", 150), false,
         false},
        {"a line that stops after its first bytes", AfterLogin("STAT").Send("+OK 2"), false, false},
        {"silence before the first byte", AfterLogin("STAT"), false, false},
        {"a late first byte, then the line at once", AfterLogin("STAT").Sleep(400).Send("+OK 2 320\r\n"),
         false, true},
        {"a listing whose lines keep completing",
         AfterLogin("LIST")
             .Send("+OK\r\n")
             .Sleep(400)
             .Send("1 100\r\n")
             .Sleep(400)
             .Send("2 220\r\n")
             .Sleep(400)
             .Send(".\r\n"),
         true, true},
        // Empty lines are no reply: they take the status line's time, not a fresh limit each.
        {"empty lines dripped before the status line",
         AfterLogin("STAT").SendBytewise(std::string(15, '\n'), 100).Send("+OK 2 320\r\n"), false, false},
        {"a listing with one line dripped",
         AfterLogin("LIST").Send("+OK\r\n1 100\r\n").SendBytewise("2 220\r\n", 200).Send(".\r\n"), true,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PeerScript script = c.script;
        ScriptedPeer peer(script.WaitClose(), ScriptedPeer::Options{5000, 500});
        Pop3Session pop;
        Prepare(pop, "pop3://127.0.0.1", peer.Port());
        pop.readTimeoutMs = 1000;
        pop.Connect();
        try {
            if (c.listing) {
                const auto listing = pop.ScanListing();
                ASSERT_TRUE(listing.has_value());
                EXPECT_EQ(listing->entries, 2);
                EXPECT_EQ(listing->total, 320);
            } else {
                EXPECT_EQ(pop.CountMessages(), 2);
            }
            EXPECT_TRUE(c.ok) << "no time-out";
            EXPECT_TRUE(pop.Connected());
        } catch (const SocketError& e) {
            EXPECT_FALSE(c.ok) << e.Message();
            EXPECT_EQ(e.errorNumber, 10060);
            EXPECT_FALSE(pop.Connected());
        }
    }
}

// A server that answers the token login with empty lines forever, dripped, is ended by the read
// limit: before the continuation, and after the response as before its verdict.
TEST(POP3TimeLimits, TokenLoginEmptyLinesEndInTime) {
    const std::string capa = "+OK\r\nSASL XOAUTH2\r\nPIPELINING\r\n.\r\n";
    const std::string drip(40, '\n');
    struct Case {
        const char* name;
        PeerScript script;
    };
    const Case cases[] = {
        {"after AUTH", PeerScript()
                           .Send("+OK ready\r\n")
                           .Expect("CAPA")
                           .Send(capa)
                           .Expect("AUTH XOAUTH2")
                           .SendBytewise(drip, 100)},
        {"after the response", PeerScript()
                                   .Send("+OK ready\r\n")
                                   .Expect("CAPA")
                                   .Send(capa)
                                   .Expect("AUTH XOAUTH2")
                                   .Send("+ \r\n")
                                   .WaitLine()
                                   .SendBytewise(drip, 100)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PeerScript script = c.script;
        ScriptedPeer peer(script.Send("+OK\r\n").WaitClose(), ScriptedPeer::Options{8000, 500});
        Pop3Session pop;
        Prepare(pop, "127.0.0.1", peer.Port());
        pop.implicitTlsPort = ScriptedPeer::UnusedPort();
        pop.oauth2 = true;
        pop.accessToken = "ya29.token";
        pop.readTimeoutMs = 1000;
        try {
            pop.Connect();
            ADD_FAILURE() << "logged in";
        } catch (const SocketError& e) {
            EXPECT_EQ(e.errorNumber, 10060);
        } catch (const Exception& e) {
            ADD_FAILURE() << e.Message();
        }
        EXPECT_FALSE(pop.Connected());
    }
}
