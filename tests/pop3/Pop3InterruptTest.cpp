// Stopping a session from another thread: whatever the worker waits for (a host lookup, a TCP
// connection, a TLS handshake, a reply), Interrupt makes it raise InterruptedError without the
// server's help, and a session stopped after its login still says "Quit" on its way out.
// Every wait here has a generous guard; nothing is timed.
#include "message/MailMessage.h"
#include "net/NetExceptions.h"
#include "pop3/Pop3Session.h"
#include "tests/support/peer/FullBacklogListener.h"
#include "tests/support/peer/ScriptedPeer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace brisvel;

namespace {

using testing::HasSubstr;
using testing::IsEmpty;

constexpr auto kGuard = std::chrono::seconds(20);

bool WaitUntil(const std::function<bool()>& ready) {
    const auto deadline = std::chrono::steady_clock::now() + kGuard;
    while (!ready()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// The worker's call ends with InterruptedError (well within the guard, which is no time limit of
// the code, only of the test).
void ExpectInterrupted(std::future<void>& work) {
    ASSERT_EQ(work.wait_for(kGuard), std::future_status::ready) << "the stop request did not wake the worker";
    EXPECT_THROW(work.get(), InterruptedError);
}

void Prepare(Pop3Session& pop, const std::string& host) {
    pop.host = host;
    pop.userId = "x";
    pop.password = "y";
    pop.implicitTlsPort = ScriptedPeer::UnusedPort();
    pop.connectTimeoutMs = 60000;
    pop.readTimeoutMs = 60000;
}

std::string At(const std::string& scheme, int port) {
    return scheme + "127.0.0.1:" + std::to_string(port);
}

TEST(POP3Interrupt, BeforeConnectNothingReachesTheServer) {
    ScriptedPeer peer(PeerScript().WaitClose());
    Pop3Session pop;
    Prepare(pop, At("pop3://", peer.Port()));
    pop.Interrupt();
    EXPECT_TRUE(pop.Interrupted());
    EXPECT_THROW(pop.Connect(), InterruptedError);
    EXPECT_EQ(pop.FailureReason(), "Работа прервана");
    EXPECT_FALSE(pop.Connected());
    EXPECT_EQ(peer.Accepted(), 0u);
}

// A lookup that never returns by itself: the wait for it ends, the lookup is left to finish.
TEST(POP3Interrupt, EndsTheWaitForAHostLookup) {
    struct Gate {
        std::mutex mutex;
        std::condition_variable changed;
        bool entered = false;
        bool open = false;
    };
    auto gate = std::make_shared<Gate>();
    Pop3Session pop;
    Prepare(pop, "pop3://mail.example");
    pop.lookup = [gate](const std::string&, int) -> Addresses {
        std::unique_lock<std::mutex> lock(gate->mutex);
        gate->entered = true;
        gate->changed.notify_all();
        gate->changed.wait(lock, [&] { return gate->open; });
        return Addresses{"127.0.0.1"};
    };
    auto work = std::async(std::launch::async, [&pop] { pop.Connect(); });
    {
        std::unique_lock<std::mutex> lock(gate->mutex);
        ASSERT_TRUE(gate->changed.wait_for(lock, kGuard, [&] { return gate->entered; }));
    }
    pop.Interrupt();
    ExpectInterrupted(work);
    EXPECT_FALSE(pop.Connected());
    std::lock_guard<std::mutex> lock(gate->mutex);
    gate->open = true;
    gate->changed.notify_all();
}

// A listening socket whose queue is full: the system drops the next SYN, so a connection to it
// stays half made.
class StalledListener {
public:
    StalledListener() {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length);
        ::listen(listener_, 0);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        filler_ = ::socket(AF_INET, SOCK_STREAM, 0);
        ::connect(filler_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    ~StalledListener() {
        ::close(filler_);
        ::close(listener_);
    }
    int Port() const { return port_; }

private:
    int listener_ = -1;
    int filler_ = -1;
    int port_ = 0;
};

// A connection being made, on the plain road and on the host form's probe of the implicit-TLS
// port, which must not fall back to the plain port once stopped.
TEST(POP3Interrupt, EndsAConnectionBeingMade) {
    StalledListener stalled;
    ScriptedPeer plain(PeerScript().Send("+OK ready\r\n").WaitClose());
    for (const bool probe : {false, true}) {
        SCOPED_TRACE(probe ? "probe of the implicit-TLS port" : "pop3://");
        Pop3Session pop;
        Prepare(pop, probe ? "127.0.0.1" : At("pop3://", stalled.Port()));
        if (probe) {
            pop.implicitTlsPort = stalled.Port();
            pop.port = plain.Port();
        }
        auto work = std::async(std::launch::async, [&pop] { pop.Connect(); });
        // Time for the SYN to go out; a stop request that comes earlier is kept all the same.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        pop.Interrupt();
        ExpectInterrupted(work);
        EXPECT_FALSE(pop.Connected());
    }
    EXPECT_EQ(plain.Accepted(), 0u);
}

// Both families' attempts under way at once (Happy Eyeballs): one stop request ends them all.
TEST(POP3Interrupt, EndsConnectionsBeingMadeOverBothFamilies) {
    FullBacklogListener stalledV4("127.0.0.1");
    FullBacklogListener stalledV6("::1", stalledV4.Port());
    Pop3Session pop;
    Prepare(pop, "pop3://localhost:" + std::to_string(stalledV4.Port()));
    auto work = std::async(std::launch::async, [&pop] { pop.Connect(); });
    // Past the delay after which IPv4 is tried beside IPv6.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    pop.Interrupt();
    ExpectInterrupted(work);
    EXPECT_FALSE(pop.Connected());
}

// A TLS handshake whose server never answers the ClientHello, implicit and after STLS.
TEST(POP3Interrupt, EndsAStalledTlsHandshake) {
    struct Case {
        const char* scheme;
        PeerScript script;
        std::size_t plainBytes;
    };
    const std::vector<Case> cases = {
        {"pop3s://", PeerScript().WaitClose(), 0},
        {"", PeerScript()
                 .Send("+OK ready\r\n")
                 .Converse({{"CAPA", "+OK\r\nSTLS\r\n.\r\n"}, {"STLS", "+OK begin\r\n"}})
                 .WaitClose(),
         std::string("CAPA\r\nSTLS\r\n").size()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scheme);
        ScriptedPeer peer(c.script);
        Pop3Session pop;
        Prepare(pop, At(c.scheme, peer.Port()));
        auto work = std::async(std::launch::async, [&pop] { pop.Connect(); });
        // The ClientHello has arrived: the client waits for the server's answer.
        ASSERT_TRUE(WaitUntil([&] { return peer.ReceivedSoFar().size() > c.plainBytes; }));
        pop.Interrupt();
        ExpectInterrupted(work);
        EXPECT_FALSE(pop.Connected());
        EXPECT_FALSE(pop.Protected());
        EXPECT_EQ(pop.FailureReason(), "Работа прервана");
    }
}

// A server that goes silent at the greeting, in the login, or in a reply after it. Stopped
// after the login, the session still writes "Quit" on Disconnect.
TEST(POP3Interrupt, EndsAWaitForTheServer) {
    struct Case {
        const char* name;
        PeerScript script;
        std::string waitFor;
        std::string sent;
    };
    const PeerScript loggedIn =
        PeerScript().Send("+OK ready\r\n").Converse({{"USER x", "+OK\r\n"}, {"PASS y", "+OK\r\n"}});
    const std::vector<Case> cases = {
        {"greeting", PeerScript().WaitClose(), "", ""},
        {"login", PeerScript().Send("+OK ready\r\n").Expect("USER x").WaitClose(), "USER x\r\n", "USER x\r\n"},
        {"reply", PeerScript(loggedIn).Expect("STAT").Send("+OK 1").WaitClose(), "STAT\r\n",
         "USER x\r\nPASS y\r\nSTAT\r\nQuit\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer(c.script);
        Pop3Session pop;
        Prepare(pop, At("pop3://", peer.Port()));
        const bool afterLogin = c.sent.find("PASS") != std::string::npos;
        auto work = std::async(std::launch::async, [&pop, afterLogin] {
            pop.Connect();
            if (afterLogin) {
                pop.CountMessages();
            }
        });
        ASSERT_TRUE(WaitUntil([&] { return peer.Accepted() > 0 && peer.ReceivedSoFar().ends_with(c.waitFor); }));
        pop.Interrupt();
        ExpectInterrupted(work);
        EXPECT_EQ(pop.Connected(), afterLogin);
        pop.Disconnect();
        EXPECT_FALSE(pop.Connected());
        EXPECT_EQ(peer.Received(), c.sent);
        EXPECT_THAT(peer.Failures(), IsEmpty());
    }
}

// Stopped in the middle of a pipelined listing: the rows so far, then InterruptedError; "Quit"
// still goes out after the commands already sent.
TEST(POP3Interrupt, EndsAPipelinedListingAndStillSaysQuit) {
    std::string commands;
    PeerScript script = PeerScript().Send("+OK ready\r\n").Converse({{"CAPA", "+OK\r\nPIPELINING\r\n.\r\n"},
                                                                    {"USER x", "+OK\r\n"},
                                                                    {"PASS y", "+OK\r\n"}});
    for (int i = 1; i <= 3; ++i) {
        for (const std::string& command : {"LIST " + std::to_string(i), "TOP " + std::to_string(i) + " 0"}) {
            script.Expect(command);
            commands += command + "\r\n";
        }
    }
    ScriptedPeer peer(script.Send("+OK 1 100\r\n+OK\r\nSubject: one\r\n\r\n.\r\n+OK 2 20").WaitClose());
    Pop3Session pop;
    Prepare(pop, At("", peer.Port()));
    pop.Connect();
    ASSERT_TRUE(pop.Pipelining());
    std::atomic<int> rows{0};
    auto work = std::async(std::launch::async, [&pop, &rows] {
        pop.FetchHeaders(1, 3, [&rows](std::int64_t, std::int64_t, const MailMessage& msg, bool) {
            EXPECT_EQ(msg.subject, "one");
            ++rows;
        });
    });
    ASSERT_TRUE(WaitUntil([&] { return rows > 0; }));
    pop.Interrupt();
    ExpectInterrupted(work);
    EXPECT_EQ(rows, 1);
    EXPECT_TRUE(pop.Connected());
    pop.Disconnect();
    EXPECT_FALSE(pop.Connected());
    EXPECT_EQ(peer.Received(), "CAPA\r\nUSER x\r\nPASS y\r\n" + commands + "Quit\r\n");
    EXPECT_THAT(peer.Failures(), IsEmpty());
}

} // namespace
