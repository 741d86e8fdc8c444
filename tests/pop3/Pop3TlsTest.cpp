// The session's roads to a server as the server field names them, against scripted servers:
// plaintext peers for the exact bytes before TLS, and a real TLS server (TlsPeer) with test
// certificates. The client trusts the test CA only. Whatever goes wrong once TLS was asked for
// or offered, no "USER" or "PASS" may reach the wire in plaintext.
#include "net/NetExceptions.h"
#include "pop3/Pop3Session.h"
#include "net/TlsTransport.h"
#include "tests/support/peer/ScriptedPeer.h"
#include "tests/support/peer/TlsPeer.h"
#include "tests/support/tls/TestCertificates.h"
#include "tests/support/tls/TlsTestSuite.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace {

using brisvel::ProtocolReplyError;
using brisvel::TlsError;
using brisvel::TlsFailure;
using brisvel::Pop3Session;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;

constexpr const char* kCapaWithStls = "+OK\r\nTOP\r\nUSER\r\nSTLS\r\n.\r\n";

class POP3Tls : public TlsTestSuite {
protected:
    // A session for user x, password y, that records its notices; the host form's ports are
    // free ones, so that nothing else on this machine answers.
    void Prepare(const std::string& host) {
        pop_.host = host;
        pop_.userId = "x";
        pop_.password = "y";
        pop_.connectTimeoutMs = 5000;
        pop_.readTimeoutMs = 5000;
        pop_.port = ScriptedPeer::UnusedPort();
        pop_.implicitTlsPort = ScriptedPeer::UnusedPort();
        pop_.onNotice = [this](const std::string& text) { notices_.push_back(text); };
    }

    static std::string At(const char* scheme, int port) {
        return std::string(scheme) + "127.0.0.1:" + std::to_string(port);
    }

    Pop3Session pop_;
    std::vector<std::string> notices_;
};

// No secret in the clear: what a plaintext peer saw holds neither command.
void ExpectNoCredentials(const std::string& received) {
    EXPECT_THAT(received, Not(HasSubstr("USER")));
    EXPECT_THAT(received, Not(HasSubstr("PASS")));
}

// ---- Plaintext roads: the exact bytes ----------------------------------------------------------

// "host:port" asks CAPA; without STLS (or with "-ERR" to CAPA) the login is today's, byte for
// byte, and a notice warns that the password went unencrypted. A reply without PIPELINING is
// asked once more after the login.
TEST_F(POP3Tls, PortFormWithoutStlsLogsInInPlaintextAndWarns) {
    for (const char* capa : {"+OK\r\nTOP\r\nUSER\r\n.\r\n", "-ERR not here\r\n"}) {
        SCOPED_TRACE(capa);
        notices_.clear();
        ScriptedPeer peer(PeerScript()
                              .Send("+OK ready\r\n")
                              .Converse({{"CAPA", capa},
                                         {"USER x", "+OK\r\n"},
                                         {"PASS y", "+OK\r\n"},
                                         {"CAPA", capa}})
                              .WaitClose());
        Prepare(At("", peer.Port()));
        pop_.Connect();
        EXPECT_FALSE(pop_.Protected());
        EXPECT_FALSE(pop_.Pipelining());
        pop_.Abort();
        EXPECT_EQ(peer.Received(), "CAPA\r\nUSER x\r\nPASS y\r\nCAPA\r\n");
        ASSERT_EQ(notices_.size(), 1u);
        EXPECT_THAT(notices_[0], HasSubstr("незашифрованным"));
        EXPECT_THAT(notices_[0], HasSubstr("pop3s://127.0.0.1"));
    }
}

// The host form on its plain port when nothing answers on the implicit-TLS one.
TEST_F(POP3Tls, HostFormFallsBackToThePlainPortWhenTheTlsPortRefuses) {
    ScriptedPeer peer(PeerScript()
                          .Send("+OK ready\r\n")
                          .Converse({{"CAPA", "-ERR\r\n"},
                                     {"USER x", "+OK\r\n"},
                                     {"PASS y", "+OK\r\n"},
                                     {"CAPA", "-ERR\r\n"}})
                          .WaitClose());
    Prepare("127.0.0.1");
    pop_.port = peer.Port();
    pop_.Connect();
    pop_.Abort();
    EXPECT_EQ(peer.Received(), "CAPA\r\nUSER x\r\nPASS y\r\nCAPA\r\n");
    EXPECT_EQ(notices_.size(), 1u);
}

// "pop3://" is today's conversation: no CAPA, no STLS even when the server would offer it.
TEST_F(POP3Tls, Pop3SchemeNeverAsksForCapabilities) {
    ScriptedPeer peer(PeerScript()
                          .Send("+OK ready\r\n")
                          .Converse({{"USER x", "+OK\r\n"}, {"PASS y", "+OK\r\n"}})
                          .WaitClose());
    Prepare(At("pop3://", peer.Port()));
    pop_.Connect();
    pop_.Abort();
    EXPECT_EQ(peer.Received(), "USER x\r\nPASS y\r\n");
    EXPECT_THAT(notices_, IsEmpty());
}

// ---- Refusals before or during TLS ------------------------------------------------------------

struct RefusalCase {
    const char* name;
    // "" for host:port, else the scheme.
    const char* scheme;
    PeerScript script;
    const char* reason; // a part of FailureReason
    bool tlsError;      // TlsError, else ProtocolReplyError
};

class PlainPeerRefusal : public POP3Tls, public testing::WithParamInterface<RefusalCase> {};

TEST_P(PlainPeerRefusal, EndsTheAttemptWithoutCredentialsOnTheWire) {
    const RefusalCase& c = GetParam();
    ScriptedPeer peer(c.script);
    Prepare(At(c.scheme, peer.Port()));
    try {
        pop_.Connect();
        FAIL() << "no exception";
    } catch (const TlsError& e) {
        EXPECT_TRUE(c.tlsError) << e.Message();
    } catch (const ProtocolReplyError& e) {
        EXPECT_FALSE(c.tlsError) << e.Message();
    }
    EXPECT_FALSE(pop_.Connected());
    EXPECT_THAT(pop_.FailureReason(), HasSubstr(c.reason));
    ExpectNoCredentials(peer.Received());
}

PeerScript OfferingStls() {
    return PeerScript().Send("+OK ready\r\n").Expect("CAPA").Send(kCapaWithStls).Expect("STLS");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlainPeerRefusal,
    testing::Values(
        RefusalCase{"StlsRefused", "", OfferingStls().Send("-ERR not now\r\n").WaitClose(),
                    "Сервер отказал в переходе на TLS (STLS): -ERR not now", false},
        // Both lines in one segment: the second one arrives before any handshake.
        RefusalCase{"PlaintextInjectedAfterStls", "",
                    OfferingStls().Send("+OK begin TLS\r\n+OK logged in\r\n").WaitClose(),
                    "незашифрованные данные", false},
        // The injected line comes a little later and meets the handshake instead.
        RefusalCase{
            "PlaintextInsteadOfTheHandshake", "",
            OfferingStls().Send("+OK begin TLS\r\n").WaitBytes(1).Send("+OK logged in\r\n").WaitClose(),
            "Сервер не отвечает по TLS", true},
        RefusalCase{"DropInTheMiddleOfTheStlsHandshake", "",
                    OfferingStls().Send("+OK begin TLS\r\n").WaitBytes(1).Close(), "Сервер закрыл соединение",
                    true},
        RefusalCase{"PlaintextServerOnAPop3sPort", "pop3s://", PeerScript().Send("+OK ready\r\n").WaitClose(),
                    "Сервер не отвечает по TLS", true},
        RefusalCase{"GarbageInsteadOfAServerHello", "pop3s://",
                    PeerScript()
                        .WaitBytes(1)
                        .Send(std::string("\x16\x03\x03\x00\x05garbage-garbage", 20))
                        .WaitClose(),
                    "защищённое соединение", true},
        RefusalCase{"DropInTheMiddleOfTheImplicitHandshake", "pop3s://", PeerScript().WaitBytes(1).Close(),
                    "Сервер закрыл соединение", true}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

// Certificates the client must refuse: the reason says why and names the SHA-256 fingerprint.
TEST_F(POP3Tls, RefusedCertificatesSayWhyAndGiveTheFingerprint) {
    struct Case {
        const char* name;
        const TestCertificates::Pair* pair;
        const char* reason;
    };
    for (const Case& c : {Case{"untrusted", &pki_->Untrusted(), "издатель сертификата неизвестен"},
                          Case{"wrong host", &pki_->WrongHost(), "сертификат выдан на другой адрес"},
                          Case{"expired", &pki_->Expired(), "срок действия сертификата истёк"}}) {
        SCOPED_TRACE(c.name);
        TlsPeer peer(Serving(*c.pair), [](TlsPeer::Side& side) { side.Send("+OK ready\r\n"); });
        Prepare(At("pop3s://", peer.Port()));
        try {
            pop_.Connect();
            FAIL() << "no exception";
        } catch (const TlsError& e) {
            EXPECT_EQ(e.Failure(), TlsFailure::Certificate);
        }
        EXPECT_FALSE(pop_.Connected());
        EXPECT_THAT(pop_.FailureReason(), HasSubstr(c.reason));
        EXPECT_THAT(pop_.FailureReason(), HasSubstr(TestCertificates::FingerprintOf(c.pair->cert)));
        EXPECT_THAT(notices_, IsEmpty());
    }
}

// The reasons the log gives for failures before any TLS: the host, the port, a silent server,
// the field itself.
TEST_F(POP3Tls, FailuresBeforeTlsSayWhy) {
    ScriptedPeer silent(PeerScript().WaitClose());
    struct Case {
        std::string host;
        const char* reason;
    };
    const std::vector<Case> cases = {
        // The socket error's number and text on one line, without a blank where it broke.
        {"nowhere.example", "Сервер не найден (Socket Error # 11001)"},
        {At("pop3://", ScriptedPeer::UnusedPort()),
         "Сервер отказал в соединении (Socket Error # 10061 Connection refused.)"},
        // Both of the host form's ports refuse.
        {"127.0.0.1", "Сервер отказал в соединении (Socket Error # 10061 Connection refused.)"},
        {At("pop3://", silent.Port()),
         "Сервер не ответил вовремя (Socket Error # 10060 Connection timed out.)"},
        {"ftp://127.0.0.1", "Неизвестная схема «ftp://»"},
        {"imaps://127.0.0.1/Spam", "Адрес «imaps://127.0.0.1/Spam» ведёт к серверу IMAP, а не POP3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        Prepare(c.host);
        pop_.readTimeoutMs = 300;
        pop_.lookup = [](const std::string&, int) -> brisvel::Addresses {
            brisvel::RaiseSocketError(brisvel::SocketErrors::HostNotFound);
        };
        EXPECT_ANY_THROW(pop_.Connect());
        EXPECT_THAT(pop_.FailureReason(), HasSubstr(c.reason));
        EXPECT_THAT(notices_, IsEmpty());
    }
}

// ---- Over TLS ---------------------------------------------------------------------------------

// Inside implicit TLS: CAPA, today's login, and a "Quit" whose "+OK" is followed by a close
// without close_notify, which is a normal end.
TEST_F(POP3Tls, ImplicitTlsAsksCapabilitiesThenLogsInAndQuits) {
    TlsPeer peer(Serving(pki_->Good()), [](TlsPeer::Side& side) {
        side.ServeLogin("x", "y", "+OK\r\nUSER\r\n.\r\n");
        side.Expect("Quit");
        side.Send("+OK bye\r\n");
        side.CloseWithoutNotify();
    });
    Prepare(At("pop3s://", peer.Port()));
    pop_.Connect();
    EXPECT_TRUE(pop_.Protected());
    EXPECT_EQ(notices_, std::vector<std::string>{"Соединение защищено (TLS 1.3)"});
    const auto quit = pop_.Quit();
    EXPECT_TRUE(quit.confirmed) << quit.text;
    EXPECT_THAT(peer.Failures(), IsEmpty());
}

// What the TLS layer makes new among hostile servers: a reply cut inside a record, and a close
// without close_notify in the middle of a reply. Both end the session with the TLS error.
TEST_F(POP3Tls, BrokenRecordsDuringAReplyEndTheSession) {
    struct Case {
        const char* name;
        std::function<void(TlsPeer::Side&)> misbehave;
        TlsFailure failure;
    };
    const std::vector<Case> cases = {
        {"record cut in half", [](TlsPeer::Side& side) { side.SendCutRecordAndClose("+OK 2 100\r\n"); },
         TlsFailure::CutRecord},
        {"close without close_notify", [](TlsPeer::Side& side) { side.CloseWithoutNotify(); },
         TlsFailure::UncleanClose},
        {"half a reply, then close without close_notify",
         [](TlsPeer::Side& side) {
             side.Send("+OK 2");
             side.CloseWithoutNotify();
         },
         TlsFailure::UncleanClose},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TlsPeer peer(Serving(pki_->Good()), [&c](TlsPeer::Side& side) {
            side.ServeLogin("x", "y", "-ERR\r\n");
            side.Expect("STAT");
            c.misbehave(side);
        });
        Prepare(At("pop3s://", peer.Port()));
        pop_.Connect();
        try {
            pop_.CountMessages();
            FAIL() << "no exception";
        } catch (const TlsError& e) {
            EXPECT_EQ(e.Failure(), c.failure) << e.Message();
        }
        EXPECT_FALSE(pop_.Connected());
    }
}

// Stopped while a reply is awaited over TLS: the reading side is shut, yet "Quit" still goes
// out through TLS, and Disconnect neither waits nor raises.
TEST_F(POP3Tls, StoppedSessionStillSaysQuitOverTls) {
    std::atomic<bool> asked{false};
    TlsPeer peer(Serving(pki_->Good()), [&asked](TlsPeer::Side& side) {
        side.Send("+OK ready\r\n");
        side.Expect("CAPA");
        side.Send("+OK\r\nPIPELINING\r\n.\r\n");
        side.Expect("USER x");
        side.Send("+OK\r\n");
        side.Expect("PASS y");
        side.Send("+OK\r\n");
        side.Expect("STAT");
        asked = true;
        side.Expect("Quit");
        side.WaitClientClose();
    });
    Prepare(At("pop3s://", peer.Port()));
    pop_.readTimeoutMs = 60000;
    pop_.Connect();
    auto work = std::async(std::launch::async, [this] { pop_.CountMessages(); });
    for (int i = 0; i < 10000 && !asked; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(asked);
    pop_.Interrupt();
    ASSERT_EQ(work.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_THROW(work.get(), brisvel::InterruptedError);
    ASSERT_TRUE(pop_.Connected());
    pop_.Disconnect();
    EXPECT_FALSE(pop_.Connected());
    EXPECT_THAT(peer.Failures(), IsEmpty());
}

// A TLS server that never answers the handshake runs into the connect time-out.
TEST_F(POP3Tls, SilentTlsServerTimesOut) {
    ScriptedPeer peer(PeerScript().WaitClose());
    Prepare(At("pop3s://", peer.Port()));
    pop_.connectTimeoutMs = 300;
    EXPECT_THROW(pop_.Connect(), TlsError);
    EXPECT_THAT(pop_.FailureReason(), HasSubstr("10060"));
    EXPECT_FALSE(pop_.Connected());
}

} // namespace
