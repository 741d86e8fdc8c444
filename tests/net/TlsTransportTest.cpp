// The TLS transport against scripted servers: a real TLS server (TlsPeer) with test certificates,
// and byte-level peers for servers that break the handshake. The client trusts the test CA only.
#include "net/TlsTransport.h"
#include "tests/support/peer/ScriptedPeer.h"
#include "tests/support/peer/TlsPeer.h"
#include "tests/support/tls/TestCertificates.h"
#include "tests/support/tls/TlsTestSuite.h"
#include "tests/support/tls/TransportLines.h"

#include <chrono>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <memory>
#include <openssl/ssl.h>
#include <optional>
#include <string>
#include <thread>

using namespace brisvel;

namespace {

using brisvel::SocketError;
using brisvel::TlsError;
using brisvel::TlsFailure;
using brisvel::TlsTransport;
using Clock = std::chrono::steady_clock;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::MatchesRegex;

// Runs the TLS client transport against servers that behave, present bad certificates, break the
// handshake, stay silent or end the stream in different ways. Each test starts a peer with a
// script, hands a connected loopback socket to TlsTransport, and calls Handshake with the name to
// check before it reads or writes. TLS failures are expected as TlsError with a kind, socket
// failures and time-outs as SocketError with a number. What went wrong on the server's side is
// gathered in the peer's Failures(), which tests check beside the client's own result.
constexpr int kTimeoutMs = 5000;
// 31 pairs of hex digits with a colon each and a last one without: 32 bytes, the size of a SHA-256
// digest, as 95 characters.
const char* const kFingerprintPattern = "([0-9A-F]{2}:){31}[0-9A-F]{2}";

class TlsTransportTest : public TlsTestSuite {
protected:
    // Cuts to whole milliseconds, which is one reason why the lower bounds in the tests sit a
    // little under the wait asked for, such as 290 for 300.
    static long long MsSince(Clock::time_point start) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    }
};

TEST_F(TlsTransportTest, ConversationByNameAndAddressInEachVersion) {
    struct Case {
        const char* host;
        int maxVersion;
        const char* version;
    };
    // A maxVersion of 0 sets no upper limit, so both sides settle on TLS 1.3. "LocalHost" shows
    // that letter case does not matter when the name is checked against the certificate.
    const Case cases[] = {
        {"localhost", 0, "TLS 1.3"},
        {"127.0.0.1", 0, "TLS 1.3"},
        {"LocalHost", TLS1_2_VERSION, "TLS 1.2"},
        {"127.0.0.1", TLS1_2_VERSION, "TLS 1.2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.host) + " " + c.version);
        // The server's half of the conversation; each Expect has to match the client's Command
        // below in the same order.
        TlsPeer peer(Serving(pki_->Good(), c.maxVersion), [](TlsPeer::Side& side) {
            side.Send("+OK ready\r\n");
            side.Expect("STAT");
            side.Send("+OK 2 320\r\n");
            side.Expect("QUIT");
            side.Send("+OK bye\r\n");
            side.CloseNotify();
        });
        TlsTransport tls(ConnectLoopback(peer.Port()));
        tls.Handshake(c.host, kTimeoutMs);
        EXPECT_EQ(tls.ProtocolVersion(), c.version);
        EXPECT_THAT(tls.PeerFingerprint(), MatchesRegex(kFingerprintPattern));
        // Compared with a fingerprint computed straight from the certificate, so a well-formed but
        // wrong value is noticed.
        EXPECT_EQ(tls.PeerFingerprint(), TestCertificates::FingerprintOf(pki_->Good().cert));
        TransportLines lines(tls);
        EXPECT_EQ(lines.ReadLine(), "+OK ready");
        EXPECT_EQ(lines.Command("STAT"), "+OK 2 320");
        EXPECT_EQ(lines.Command("QUIT"), "+OK bye");
        char byte;
        EXPECT_EQ(tls.Read(&byte, 1, kTimeoutMs), 0u) << "close_notify is the orderly end";
        EXPECT_THAT(peer.Failures(), IsEmpty());
    }
}

TEST_F(TlsTransportTest, RefusedCertificatesSayWhyAndNameTheFingerprint) {
    struct Case {
        const char* name;
        // Only a reference, so the certificate pair has to outlive the table.
        const TestCertificates::Pair& pair;
        const char* host;
        long verifyResult;
        const char* reason;
    };
    // The connection goes to the loopback in every case; only the name given to Handshake changes.
    // That is why the good certificate fails for pop.example.org. A name found only in the
    // subject's CN does not count, and a host given as an address fails with the address mismatch,
    // not the host name one.
    const Case cases[] = {
        {"untrusted CA", pki_->Untrusted(), "localhost", X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY,
         "издатель сертификата неизвестен"},
        {"expired", pki_->Expired(), "localhost", X509_V_ERR_CERT_HAS_EXPIRED,
         "срок действия сертификата истёк"},
        {"other name", pki_->WrongHost(), "localhost", X509_V_ERR_HOSTNAME_MISMATCH, "выдан на другое имя"},
        {"name only in the subject's CN", pki_->CommonNameOnly(), "localhost", X509_V_ERR_HOSTNAME_MISMATCH,
         "выдан на другое имя"},
        {"name not in a good certificate", pki_->Good(), "pop.example.org", X509_V_ERR_HOSTNAME_MISMATCH,
         "выдан на другое имя"},
        {"other address", pki_->WrongHost(), "127.0.0.1", X509_V_ERR_IP_ADDRESS_MISMATCH,
         "выдан на другой адрес"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Set by the script, which must not start when the client refuses the certificate.
        bool scriptRan = false;
        TlsPeer peer(Serving(c.pair), [&](TlsPeer::Side& side) {
            scriptRan = true;
            side.WaitClientClose();
        });
        TlsTransport tls(ConnectLoopback(peer.Port()));
        try {
            tls.Handshake(c.host, kTimeoutMs);
            ADD_FAILURE() << "handshake accepted";
        } catch (const TlsError& e) {
            EXPECT_EQ(e.Failure(), TlsFailure::Certificate);
            EXPECT_EQ(e.VerifyResult(), c.verifyResult);
            EXPECT_THAT(e.Reason(), HasSubstr(c.reason));
            // Detail holds OpenSSL's own text for the result, while Reason is the wording for the
            // user.
            EXPECT_EQ(e.Detail(), X509_verify_cert_error_string(c.verifyResult));
            const std::string fingerprint = TestCertificates::FingerprintOf(c.pair.cert);
            EXPECT_EQ(e.Fingerprint(), fingerprint);
            EXPECT_THAT(e.Message(), HasSubstr(fingerprint));
        }
        EXPECT_THAT(peer.Failures(), testing::Not(IsEmpty())) << "the server saw the handshake fail";
        EXPECT_FALSE(scriptRan);
    }
}

TEST_F(TlsTransportTest, NoHostMeansNoHandshake) {
    ScriptedPeer peer(PeerScript().WaitClose());
    TlsTransport tls(ConnectLoopback(peer.Port()));
    // The refusal has to come before anything is sent; the check on what the peer received relies
    // on that.
    EXPECT_THROW(tls.Handshake("", kTimeoutMs), TlsError);
    // tls is still alive here, so the connection is ended by hand to let the peer's WaitClose
    // finish.
    tls.Interrupt();
    EXPECT_EQ(peer.Received(), "") << "not even a ClientHello without a name to check";
}

// Servers that break the handshake, byte by byte. A ClientHello record starts with 5 header bytes.
TEST_F(TlsTransportTest, BrokenHandshakes) {
    struct Case {
        const char* name;
        PeerScript script;
        std::optional<TlsFailure> failure; // else a socket error
        int socketError;
        const char* text;
    };
    // A well-formed record header followed by nonsense: type 0x16 is a handshake, and the length
    // 0x0020 announces the 32 bytes that follow. The size 5 is given because the header contains a
    // zero byte, at which a plain C string would end.
    const std::string tlsLooking = std::string("\x16\x03\x03\x00\x20", 5) + std::string(32, '\x7f');
    // WaitBytes(5) holds the answer back until the ClientHello has begun to arrive. Bytes that do
    // not look like a TLS record give NotTls and are quoted in the message, unprintable ones as
    // \x00. Once the header looks right, the failure is Handshake: substr(0, 20) sends the 5
    // header bytes and 15 of the promised 32. A reset stays a socket error.
    const Case cases[] = {
        {"plaintext POP3 greeting", PeerScript().Send("+OK Dovecot (Debian) ready.\r\n").WaitClose(),
         TlsFailure::NotTls, 0, "сервер прислал «+OK Dovecot (Debian) ready.»"},
        {"garbage instead of a ServerHello",
         PeerScript().WaitBytes(5).Send(std::string("\x00\x01\x02 junk", 8)).WaitClose(), TlsFailure::NotTls,
         0, "«\\x00\\x01\\x02 junk»"},
        {"a handshake record full of garbage", PeerScript().WaitBytes(5).Send(tlsLooking).WaitClose(),
         TlsFailure::Handshake, 0, "Не удалось установить защищённое соединение"},
        {"a ServerHello cut in half", PeerScript().WaitBytes(5).Send(tlsLooking.substr(0, 20)).Close(),
         TlsFailure::Handshake, 0, "посреди установления TLS"},
        {"closed after the ClientHello", PeerScript().WaitBytes(5).Close(), TlsFailure::Handshake, 0,
         "не ответив на приветствие TLS"},
        {"reset after the ClientHello", PeerScript().WaitBytes(5).Reset(), std::nullopt, 10054,
         "Connection reset by peer."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer(c.script);
        TlsTransport tls(ConnectLoopback(peer.Port()));
        try {
            tls.Handshake("localhost", kTimeoutMs);
            ADD_FAILURE() << "handshake accepted";
        } catch (const TlsError& e) {
            // Stops here when a socket error was expected, as the next line reads the optional,
            // which must not be empty.
            ASSERT_TRUE(c.failure.has_value()) << e.Message();
            EXPECT_EQ(e.Failure(), *c.failure) << e.Message();
            EXPECT_THAT(e.Message(), HasSubstr(c.text));
            EXPECT_THAT(e.Detail(), testing::Not(IsEmpty()));
            // No certificate was received in these cases, so there is no fingerprint to report.
            EXPECT_EQ(e.Fingerprint(), "");
        } catch (const SocketError& e) {
            ASSERT_FALSE(c.failure.has_value()) << e.Message();
            EXPECT_EQ(e.errorNumber, c.socketError);
            EXPECT_THAT(e.Message(), HasSubstr(c.text));
        }
    }
}

TEST_F(TlsTransportTest, SilentServerEndsTheHandshakeAtTheTimeOut) {
    ScriptedPeer peer(PeerScript().WaitClose());
    TlsTransport tls(ConnectLoopback(peer.Port()));
    // Started after connecting, so that only the handshake is measured.
    const auto start = Clock::now();
    try {
        tls.Handshake("localhost", 300);
        ADD_FAILURE() << "handshake accepted";
    } catch (const SocketError& e) {
        EXPECT_EQ(e.errorNumber, 10060);
        EXPECT_THAT(e.Message(), HasSubstr("Connection timed out."));
    }
    // The lower bound shows that the handshake really waited, the upper one that it gave up by its
    // own 300 ms and not much later.
    EXPECT_GE(MsSince(start), 290);
    EXPECT_LT(MsSince(start), 3000);
}

// How the server ends the stream after "+OK bye": the caller needs to tell an orderly end, an end
// without close_notify (normal only after the reply to "Quit") and a record cut short.
TEST_F(TlsTransportTest, EndsOfTheStream) {
    struct Case {
        const char* name;
        std::function<void(TlsPeer::Side&)> end;
        std::optional<TlsFailure> failure; // none: Read returns 0
    };
    // The three endings follow the same complete line, so only the way the stream stops decides
    // the result. Only close_notify counts as a plain end of data.
    const Case cases[] = {
        {"close_notify", [](TlsPeer::Side& side) { side.CloseNotify(); }, std::nullopt},
        {"no close_notify", [](TlsPeer::Side& side) { side.CloseWithoutNotify(); }, TlsFailure::UncleanClose},
        {"a record cut in half", [](TlsPeer::Side& side) { side.SendCutRecordAndClose("+OK 1 120\r\n"); },
         TlsFailure::CutRecord},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TlsPeer peer(Serving(pki_->Good()), [&](TlsPeer::Side& side) {
            side.Send("+OK bye\r\n");
            c.end(side);
        });
        TlsTransport tls(ConnectLoopback(peer.Port()));
        tls.Handshake("localhost", kTimeoutMs);
        TransportLines lines(tls);
        // Data sent before the end must arrive whole, however the stream ends afterwards.
        EXPECT_EQ(lines.ReadLine(), "+OK bye");
        char buffer[64];
        if (!c.failure) {
            EXPECT_EQ(tls.Read(buffer, sizeof buffer, kTimeoutMs), 0u);
        } else {
            try {
                // n is kept for the failure text: a return of 0 here would mean that a broken end
                // was taken for an orderly one.
                const std::size_t n = tls.Read(buffer, sizeof buffer, kTimeoutMs);
                ADD_FAILURE() << "read " << n << " bytes";
            } catch (const TlsError& e) {
                EXPECT_EQ(e.Failure(), *c.failure) << e.Message();
            }
        }
        EXPECT_THAT(peer.Failures(), IsEmpty());
    }
}

TEST_F(TlsTransportTest, BytesAlreadyDecryptedNeedNoWait) {
    // One record, read a few bytes at a time while the server stays silent: what OpenSSL holds
    // never shows on the socket, so a read that polled first would wait out its time-out.
    const std::string text = "+OK 3 messages:\r\n1 120\r\n2 200\r\n3 4711\r\n.\r\n";
    // The script uses text by reference; text is declared before the peer and so outlives it.
    TlsPeer peer(Serving(pki_->Good()), [&](TlsPeer::Side& side) {
        side.SendRecords({text, "+OK second record\r\n"});
        side.WaitClientClose();
    });
    TlsTransport tls(ConnectLoopback(peer.Port()));
    tls.Handshake("localhost", kTimeoutMs);
    const std::string expected = text + "+OK second record\r\n";
    std::string got;
    const auto start = Clock::now();
    // Counts bytes and does not wait for a read of 0, because the server keeps the connection open
    // and a further read would find nothing.
    while (got.size() < expected.size()) {
        // Smaller than a record on purpose: the first text has 42 bytes and takes at least 14
        // reads, most of them served from what is already decrypted.
        char buffer[3];
        // The time-out of 2000 ms is above the 1000 ms allowed for the whole loop, so even one
        // read that waits it out fails the test.
        const std::size_t n = tls.Read(buffer, sizeof buffer, 2000);
        // A read of 0 would otherwise keep the loop going for ever.
        ASSERT_GT(n, 0u);
        got.append(buffer, n);
    }
    EXPECT_EQ(got, expected);
    EXPECT_LT(MsSince(start), 1000);
}

// Input is waiting when OpenSSL holds part of a record that was read, or a record is on the
// socket; the look takes nothing.
TEST_F(TlsTransportTest, InputWaitingInOpenSslAndOnTheSocket) {
    TlsPeer peer(Serving(pki_->Good()), [](TlsPeer::Side& side) {
        // Both lines go out in one Send. The first read takes exactly the 9 bytes of "+OK one" and
        // its line break, which leaves the second line waiting inside OpenSSL.
        side.Send("+OK one\r\n+OK two\r\n");
        side.Expect("NEXT");
        side.Send("+OK three\r\n");
        side.WaitClientClose();
    });
    // Held by pointer so that the transport can be destroyed before the peer's failures are
    // checked.
    auto owned = std::make_unique<TlsTransport>(ConnectLoopback(peer.Port()));
    TlsTransport& tls = *owned;
    tls.Handshake("localhost", kTimeoutMs);
    // Returns what a single Read gave, cut to its real length, which may be less than the
    // capacity.
    const auto read = [&tls](std::size_t capacity) {
        std::string buffer(capacity, '\0');
        buffer.resize(tls.Read(buffer.data(), capacity, kTimeoutMs));
        return buffer;
    };
    EXPECT_EQ(read(9), "+OK one\r\n");
    EXPECT_TRUE(tls.InputWaiting());
    EXPECT_EQ(read(9), "+OK two\r\n");
    EXPECT_FALSE(tls.InputWaiting());
    tls.Write("NEXT\r\n");
    const auto start = Clock::now();
    // The reply needs time to arrive, so the look is repeated, but no longer than the time-out.
    while (!tls.InputWaiting() && MsSince(start) < kTimeoutMs) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(tls.InputWaiting());
    // The whole line is still there after the repeated looks, so none of them consumed a byte.
    EXPECT_EQ(read(64), "+OK three\r\n");
    EXPECT_FALSE(tls.InputWaiting());
    // Closes the connection the script is waiting on, so that it can end before its failures are
    // read.
    owned.reset();
    EXPECT_THAT(peer.Failures(), IsEmpty());
}

TEST_F(TlsTransportTest, ReadWaitsNoLongerThanAskedAndInterruptEndsAnUnboundedWait) {
    TlsPeer peer(Serving(pki_->Good()), [](TlsPeer::Side& side) { side.WaitClientClose(); });
    TlsTransport tls(ConnectLoopback(peer.Port()));
    tls.Handshake("localhost", kTimeoutMs);
    char buffer[16];

    auto start = Clock::now();
    try {
        tls.Read(buffer, sizeof buffer, 200);
        ADD_FAILURE() << "read from a silent server";
    } catch (const SocketError& e) {
        EXPECT_EQ(e.errorNumber, 10060);
    }
    EXPECT_GE(MsSince(start), 190);
    EXPECT_LT(MsSince(start), 2000);

    start = Clock::now();
    std::thread interrupter([&] {
        // Gives the main thread time to be blocked in Read, so that the interrupt meets a wait
        // already under way.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        tls.Interrupt();
    });
    try {
        // -1 sets no time limit; only Interrupt from the other thread can end this wait, as the
        // server stays silent.
        tls.Read(buffer, sizeof buffer, -1);
        ADD_FAILURE() << "read from a silent server";
    } catch (const SocketError& e) {
        // A different number from the time-out's 10060, so a caller can tell an interrupted read
        // from one that ran out of time.
        EXPECT_EQ(e.errorNumber, 10058);
    }
    // Must come before tls is destroyed, since the thread uses it, and a std::thread that is still
    // joinable ends the program when destroyed.
    interrupter.join();
    EXPECT_LT(MsSince(start), 2000);
    EXPECT_GE(tls.Descriptor(), 0) << "the descriptor stays open until destruction";
}

TEST_F(TlsTransportTest, WritingToAServerThatLeftRaisesInsteadOfSigpipe) {
    // SIGPIPE would end this test process: its default action is to terminate.
    TlsPeer peer(Serving(pki_->Good()), [](TlsPeer::Side& side) { side.CloseWithoutNotify(); });
    TlsTransport tls(ConnectLoopback(peer.Port()));
    tls.Handshake("localhost", kTimeoutMs);
    EXPECT_THAT(peer.Failures(), IsEmpty());
    // 16384 bytes is the most plaintext that one TLS record can carry.
    const std::string block(16384, 'x');
    try {
        // The first writes may succeed, because the system takes the data before the peer's
        // refusal comes back. The pause in each round gives that refusal time to arrive.
        for (int i = 0; i < 1000; ++i) {
            tls.Write(block);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ADD_FAILURE() << "every write to a closed connection went through";
    } catch (const SocketError& e) {
        // Either number is right: the error may be noticed as a reset connection or as a write to
        // a closed one.
        EXPECT_THAT(e.errorNumber, testing::AnyOf(10054, 10058)) << e.Message();
    }
}

} // namespace
