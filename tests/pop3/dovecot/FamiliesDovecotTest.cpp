// Pop3Session against real Dovecots listening on one address family each, ::1 only and 127.0.0.1 only,
// with STLS and implicit TLS from a test CA whose certificate names localhost, 127.0.0.1 and ::1:
// every form of the server field reaches the server over the family it has, bracketed IPv6
// literals included, and the certificate is checked against an address of either family.
#include "net/NetExceptions.h"
#include "pop3/Pop3Session.h"
#include "tests/support/dovecot/DovecotGTest.h"
#include "tests/support/tls/TestCertificates.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

using namespace brisvel;

namespace {

class FamiliesDovecot : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!DovecotServer::UnavailableReason().empty()) {
            return;
        }
        pki_ = new TestCertificates();
        pki_->TrustOnlyThisCa();
        for (const char* address : {"::1", "127.0.0.1"}) {
            DovecotServer::Options options;
            options.address = address;
            options.tlsCertFile = pki_->Good().cert;
            options.tlsKeyFile = pki_->Good().key;
            auto* server = new DovecotServer(options);
            server->AddMessage("only", "From: a@example.org\r\nSubject: one\r\n\r\nbody\r\n");
            server->Start();
            (std::string(address) == "::1" ? ipv6_ : ipv4_) = server;
        }
    }
    static void TearDownTestSuite() {
        delete ipv6_;
        delete ipv4_;
        delete pki_;
        ipv6_ = ipv4_ = nullptr;
        pki_ = nullptr;
    }
    void SetUp() override { BRISVEL_SKIP_WITHOUT_DOVECOT(); }

    static TestCertificates* pki_;
    static DovecotServer* ipv6_;
    static DovecotServer* ipv4_;
};

TestCertificates* FamiliesDovecot::pki_ = nullptr;
DovecotServer* FamiliesDovecot::ipv6_ = nullptr;
DovecotServer* FamiliesDovecot::ipv4_ = nullptr;

std::string Port(int port) {
    return std::to_string(port);
}

TEST_F(FamiliesDovecot, EveryFormReachesTheFamilyTheServerHas) {
    struct Road {
        std::string host;
        const DovecotServer* server;
        bool tls;
        // What a lookup of a name finds; none: the form needs no lookup.
        Addresses found;
    };
    const DovecotServer& v6 = *ipv6_;
    const DovecotServer& v4 = *ipv4_;
    const std::vector<Road> roads = {
        {"[::1]:" + Port(v6.Port()), &v6, true, {}},
        {"pop3://[::1]:" + Port(v6.Port()), &v6, false, {}},
        {"pop3s://[::1]:" + Port(v6.TlsPort()), &v6, true, {}},
        {"[::1]", &v6, true, {}},
        {"::1", &v6, true, {}},
        // localhost is ::1 and 127.0.0.1; the family the server lacks refuses at once.
        {"localhost:" + Port(v6.Port()), &v6, true, {}},
        {"pop3s://localhost:" + Port(v6.TlsPort()), &v6, true, {}},
        {"localhost:" + Port(v4.Port()), &v4, true, {}},
        {"pop3s://localhost:" + Port(v4.TlsPort()), &v4, true, {}},
        {"pop3s://127.0.0.1:" + Port(v4.TlsPort()), &v4, true, {}},
        // A name found with both families, IPv4 listed first.
        {"pop3://mail.test:" + Port(v6.Port()), &v6, false, {"127.0.0.1", "::1"}},
        {"pop3://mail.test:" + Port(v4.Port()), &v4, false, {"127.0.0.1", "::1"}},
    };
    for (const Road& road : roads) {
        SCOPED_TRACE(road.host);
        Pop3Session pop;
        pop.host = road.host;
        // The host form's two ports; the other forms name theirs.
        pop.port = road.server->Port();
        pop.implicitTlsPort = road.server->TlsPort();
        pop.userId = road.server->User();
        pop.password = road.server->Password();
        pop.connectTimeoutMs = 10000;
        pop.readTimeoutMs = 10000;
        pop.lookup = [found = road.found](const std::string&, int) { return found; };
        try {
            pop.Connect();
        } catch (const Exception& e) {
            ADD_FAILURE() << e.Message() << " / " << pop.FailureReason();
            continue;
        }
        EXPECT_EQ(pop.Protected(), road.tls);
        EXPECT_EQ(pop.CountMessages(), 1);
        EXPECT_TRUE(pop.Quit(10000).confirmed);
    }
}

// A server of one family is not reached through the other: the failure names the refusal.
TEST_F(FamiliesDovecot, TheMissingFamilyRefuses) {
    const std::vector<std::string> hosts = {
        "pop3://127.0.0.1:" + Port(ipv6_->Port()),
        "pop3://[::1]:" + Port(ipv4_->Port()),
    };
    for (const std::string& host : hosts) {
        SCOPED_TRACE(host);
        Pop3Session pop;
        pop.host = host;
        pop.userId = "alice";
        pop.password = "secret";
        EXPECT_THROW(pop.Connect(), SocketError);
        EXPECT_EQ(pop.FailureReason(),
                  "Сервер отказал в соединении (Socket Error # 10061 Connection refused.)");
    }
}

} // namespace
