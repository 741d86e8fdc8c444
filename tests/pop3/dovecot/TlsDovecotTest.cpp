// The TLS transport against a real Dovecot with a test CA: raw POP3 over implicit TLS, the same
// connection upgraded by STLS, and a TLS client pointed at the plaintext port.
#include "message/MailMessage.h"
#include "net/NetExceptions.h"
#include "pop3/Pop3Session.h"
#include "net/TlsTransport.h"
#include "tests/support/dovecot/DovecotGTest.h"
#include "tests/support/peer/ScriptedPeer.h"
#include "tests/support/tls/TestCertificates.h"
#include "tests/support/tls/TransportLines.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <sys/socket.h>

namespace {

using brisvel::TlsError;
using brisvel::TlsFailure;
using brisvel::TlsTransport;
using testing::HasSubstr;
using testing::Not;

constexpr int kTimeoutMs = 10000;

class TlsDovecot : public ::testing::Test {
protected:
    void SetUp() override {
        BRISVEL_SKIP_WITHOUT_DOVECOT();
        pki_ = std::make_unique<TestCertificates>();
        pki_->TrustOnlyThisCa();
        DovecotServer::Options options;
        options.tlsCertFile = pki_->Good().cert;
        options.tlsKeyFile = pki_->Good().key;
        server_ = std::make_unique<DovecotServer>(options);
        server_->AddMessage("first", "From: a@example.org\r\nSubject: one\r\n\r\nbody\r\n");
        server_->AddMessage("second", "From: b@example.org\r\nSubject: two\r\n\r\nmore body\r\n");
        server_->Start();
    }

    // Login, the count and the listing, then "QUIT"; the server may end with or without
    // close_notify, and both are a normal end after the reply to "QUIT".
    void LoginListAndQuit(TlsTransport& tls, TransportLines& lines) {
        EXPECT_EQ(lines.Command("USER " + server_->User()), "+OK");
        EXPECT_EQ(lines.Command("PASS " + server_->Password()).substr(0, 3), "+OK");
        EXPECT_EQ(lines.Command("STAT"), "+OK 2 91");
        EXPECT_EQ(lines.Command("LIST"), "+OK 2 messages:");
        EXPECT_EQ(lines.ReadMultiLine(), (std::vector<std::string>{"1 43", "2 48"}));
        EXPECT_EQ(lines.Command("QUIT").substr(0, 3), "+OK");
        char byte;
        try {
            EXPECT_EQ(tls.Read(&byte, 1, kTimeoutMs), 0u);
        } catch (const TlsError& e) {
            EXPECT_EQ(e.Failure(), TlsFailure::UncleanClose) << e.Message();
        }
    }

    std::unique_ptr<TestCertificates> pki_;
    std::unique_ptr<DovecotServer> server_;
};

TEST_F(TlsDovecot, ImplicitTls) {
    TlsTransport tls(ConnectLoopback(server_->TlsPort()));
    tls.Handshake("localhost", kTimeoutMs);
    EXPECT_THAT(tls.ProtocolVersion(), testing::AnyOf("TLS 1.2", "TLS 1.3"));
    EXPECT_EQ(tls.PeerFingerprint(), TestCertificates::FingerprintOf(pki_->Good().cert));
    TransportLines lines(tls);
    EXPECT_EQ(lines.ReadLine(), "+OK Dovecot (Debian) ready.");
    EXPECT_EQ(lines.Command("CAPA"), "+OK");
    const auto capabilities = lines.ReadMultiLine();
    EXPECT_THAT(capabilities, testing::Contains("USER"));
    EXPECT_THAT(capabilities, Not(testing::Contains("STLS")));
    LoginListAndQuit(tls, lines);
}

TEST_F(TlsDovecot, StlsUpgradesThePlainConnection) {
    const int fd = ConnectLoopback(server_->Port());
    // The plaintext part by hand: greeting, CAPA, STLS, reading byte by byte so that nothing
    // of what follows is taken from the socket before the handshake.
    auto readLine = [fd] {
        std::string line;
        char c;
        while (line.find('\n') == std::string::npos && ::recv(fd, &c, 1, 0) == 1) {
            line += c;
        }
        return line;
    };
    auto send = [fd](const std::string& line) { ::send(fd, line.data(), line.size(), MSG_NOSIGNAL); };
    EXPECT_EQ(readLine(), "+OK Dovecot (Debian) ready.\r\n");
    send("CAPA\r\n");
    std::string capabilities;
    for (std::string line = readLine(); line != ".\r\n" && !line.empty(); line = readLine()) {
        capabilities += line;
    }
    EXPECT_THAT(capabilities, HasSubstr("STLS\r\n"));
    send("STLS\r\n");
    EXPECT_THAT(readLine(), testing::StartsWith("+OK"));

    TlsTransport tls(fd);
    tls.Handshake("127.0.0.1", kTimeoutMs);
    TransportLines lines(tls);
    EXPECT_EQ(lines.Command("CAPA"), "+OK");
    EXPECT_THAT(lines.ReadMultiLine(), Not(testing::Contains("STLS")));
    LoginListAndQuit(tls, lines);
    EXPECT_EQ(server_->RemainingMessages().size(), 2u);
}

TEST_F(TlsDovecot, PlaintextPortIsNotTls) {
    TlsTransport tls(ConnectLoopback(server_->Port()));
    try {
        tls.Handshake("localhost", kTimeoutMs);
        ADD_FAILURE() << "handshake accepted";
    } catch (const TlsError& e) {
        EXPECT_EQ(e.Failure(), TlsFailure::NotTls);
        EXPECT_THAT(e.Message(), HasSubstr("«+OK Dovecot (Debian) ready.»"));
    }
}

// ---- The session over TLS ----------------------------------------------------------------------

// A session for the server's user whose host-form ports are set by the test, recording its
// notices.
class SessionOverTls : public TlsDovecot {
protected:
    void Prepare(const std::string& host, int plainPort, int tlsPort) {
        pop_.host = host;
        pop_.port = plainPort;
        pop_.implicitTlsPort = tlsPort;
        pop_.userId = server_->User();
        pop_.password = server_->Password();
        pop_.connectTimeoutMs = kTimeoutMs;
        pop_.readTimeoutMs = kTimeoutMs;
        pop_.onNotice = [this](const std::string& text) { notices_.push_back(text); };
    }

    // Lists the two seeded messages and a third one named `label`, deletes the third and ends
    // with "Quit": the server keeps the two.
    void ListDeleteAndQuit(const std::string& label) {
        EXPECT_EQ(pop_.CountMessages(), 3);
        EXPECT_GT(pop_.MailboxSize(), 91);
        brisvel::MailMessage message;
        EXPECT_TRUE(pop_.FetchHeader(3, message));
        EXPECT_EQ(message.subject, label);
        pop_.DeleteMessage(3);
        const auto quit = pop_.Quit();
        EXPECT_TRUE(quit.confirmed) << quit.text;
        EXPECT_EQ(server_->RemainingMessages(), (std::vector<std::string>{"first", "second"}));
    }

    brisvel::Pop3Session pop_;
    std::vector<std::string> notices_;
};

// Every road that ends in TLS lists and deletes; the host form takes the implicit-TLS port when
// it answers and STLS on the plain port when only that one does.
TEST_F(SessionOverTls, ListsAndDeletesOverEveryTlsRoad) {
    struct Road {
        const char* name;
        std::string host;
        int plainPort;
        int tlsPort;
    };
    const int unused = ScriptedPeer::UnusedPort();
    const std::string ip = server_->Address();
    const std::vector<Road> roads = {
        {"pop3s:// with its port", "pop3s://" + ip + ":" + std::to_string(server_->TlsPort()), unused,
         unused},
        {"pop3s:// on the session's implicit-TLS port", "pop3s://localhost", unused, server_->TlsPort()},
        {"host:port with STLS", ip + ":" + std::to_string(server_->Port()), unused, unused},
        {"host form, implicit TLS answers", ip, unused, server_->TlsPort()},
        {"host form, only the plain port answers", "localhost", server_->Port(), unused},
    };
    for (const Road& road : roads) {
        SCOPED_TRACE(road.name);
        server_->AddMessage(road.name,
                            std::string("From: c@example.org\r\nSubject: ") + road.name + "\r\n\r\nx\r\n");
        notices_.clear();
        Prepare(road.host, road.plainPort, road.tlsPort);
        pop_.Connect();
        EXPECT_TRUE(pop_.Protected());
        ASSERT_EQ(notices_.size(), 1u);
        EXPECT_THAT(notices_[0], testing::MatchesRegex("Соединение защищено \\(TLS 1\\.[23]\\)"));
        ListDeleteAndQuit(road.name);
    }
}

// "pop3s://" to the plaintext port: TLS was asked for, so the attempt ends there.
TEST_F(SessionOverTls, Pop3sOnThePlainPortIsRefused) {
    Prepare("pop3s://" + server_->Address() + ":" + std::to_string(server_->Port()), 0, 0);
    EXPECT_THROW(pop_.Connect(), TlsError);
    EXPECT_THAT(pop_.FailureReason(), HasSubstr("Сервер не отвечает по TLS"));
    EXPECT_FALSE(pop_.Connected());
}

// The host form against a server without TLS: plaintext, with the warning.
TEST(SessionWithoutTls, HostFormEndsInPlaintextWithAWarning) {
    BRISVEL_SKIP_WITHOUT_DOVECOT();
    DovecotServer server;
    server.AddMessage("only", "From: a@example.org\r\nSubject: one\r\n\r\nbody\r\n");
    server.Start();
    brisvel::Pop3Session pop;
    std::vector<std::string> notices;
    pop.host = server.Address();
    pop.port = server.Port();
    pop.implicitTlsPort = ScriptedPeer::UnusedPort();
    pop.userId = server.User();
    pop.password = server.Password();
    pop.onNotice = [&notices](const std::string& text) { notices.push_back(text); };
    pop.Connect();
    EXPECT_FALSE(pop.Protected());
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_THAT(notices[0], HasSubstr("пароль передан по сети незашифрованным"));
    EXPECT_EQ(pop.CountMessages(), 1);
    EXPECT_TRUE(pop.Quit().confirmed);
}

} // namespace
