// The road each form of the server field takes, through a transport factory that records what
// it was asked: which ports, which addresses, where TLS was set up, and what the conversation
// after the greeting holds. The bytes on each road are the session's tests' (Pop3TlsTest,
// StrippedTlsTest); these are the choices beneath them.
#include "pop3/Pop3Road.h"
#include "net/NetExceptions.h"
#include "tests/support/transport/InMemoryTransport.h"
#include "tests/support/transport/InMemoryTransportFactory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace brisvel;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::IsEmpty;
using Conversation = Pop3Road::Conversation;

constexpr int kPlain = 1110;
constexpr int kImplicit = 1995;

Pop3Road::Settings Settings() {
    Pop3Road::Settings settings;
    settings.plainPort = kPlain;
    settings.implicitTlsPort = kImplicit;
    settings.lookup = [](const std::string&, int) { return Addresses{"192.0.2.7", "2001:db8::7"}; };
    return settings;
}

struct RoadCase {
    const char* field;
    bool implicitPortRefuses;
    std::vector<int> ports;
    std::vector<std::string> secured;
    Conversation conversation;
};

void PrintTo(const RoadCase& c, std::ostream* out) {
    *out << c.field;
}

class RoadTable : public testing::TestWithParam<RoadCase> {};

TEST_P(RoadTable, ConnectsAsTheFieldSays) {
    const RoadCase& c = GetParam();
    InMemoryTransportFactory transports;
    transports.Add(std::make_unique<InMemoryTransport>());
    if (c.implicitPortRefuses) {
        transports.refusedPort = kImplicit;
    }
    LineConnection connection;
    std::vector<std::string> notices;
    Pop3Road road(connection, transports, [&notices](const std::string& text) { notices.push_back(text); });
    EXPECT_EQ(road.Open(ParseServerAddress(c.field), Settings(), -1), c.conversation);
    EXPECT_TRUE(connection.Open());
    EXPECT_EQ(transports.ports, c.ports);
    EXPECT_THAT(transports.addressesAsked, ElementsAre("192.0.2.7", "2001:db8::7"));
    EXPECT_EQ(transports.securedHosts, c.secured);
    EXPECT_EQ(road.Protected(), !c.secured.empty());
    EXPECT_EQ(notices, c.secured.empty() ? std::vector<std::string>{}
                                         : std::vector<std::string>{"Соединение защищено (TLS 1.3)"});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RoadTable,
    testing::Values(
        RoadCase{"pop3://mail.example", false, {kPlain}, {}, Conversation::Classic},
        RoadCase{"pop3://mail.example:7", false, {7}, {}, Conversation::Classic},
        RoadCase{"pop3s://mail.example", false, {kImplicit}, {"mail.example"}, Conversation::Capabilities},
        RoadCase{"pop3s://mail.example:7", false, {7}, {"mail.example"}, Conversation::Capabilities},
        RoadCase{"mail.example:7", false, {7}, {}, Conversation::MayUpgrade},
        RoadCase{"mail.example:110", false, {kPlain}, {}, Conversation::MayUpgrade},
        RoadCase{"mail.example:995", false, {kImplicit}, {"mail.example"}, Conversation::Capabilities},
        RoadCase{"mail.example", false, {kImplicit}, {"mail.example"}, Conversation::Capabilities},
        RoadCase{"mail.example", true, {kImplicit, kPlain}, {}, Conversation::MayUpgrade}));

// STLS: TLS on the same transport, for the host the road went to.
TEST(Pop3Road, SecuresThePlainRoadAfterStls) {
    InMemoryTransportFactory transports;
    transports.Add(std::make_unique<InMemoryTransport>());
    LineConnection connection;
    std::vector<std::string> notices;
    Pop3Road road(connection, transports, [&notices](const std::string& text) { notices.push_back(text); });
    ASSERT_EQ(road.Open(ParseServerAddress("[2001:db8::7]:7"), Settings(), -1), Conversation::MayUpgrade);
    EXPECT_FALSE(road.Protected());
    road.Secure();
    EXPECT_TRUE(road.Protected());
    EXPECT_TRUE(connection.Open());
    EXPECT_THAT(transports.securedHosts, ElementsAre("2001:db8::7"));
    EXPECT_THAT(notices, ElementsAre("Соединение защищено (TLS 1.3)"));
}

// A handshake that fails on the socket is a TLS failure, unless a stop request caused it; a TLS
// failure stays one. Either way the host form does not turn to the plain port.
class FailingHandshake final : public TransportFactory {
public:
    explicit FailingHandshake(bool tls) : tls_(tls) {}
    std::unique_ptr<Transport> Connect(const Addresses&, int, long long, int, Interruption*) override {
        return std::make_unique<InMemoryTransport>();
    }
    Secured Secure(std::unique_ptr<Transport>, const std::string&, int, int,
                   Interruption* interruption) override {
        if (stop) {
            interruption->Interrupt();
        }
        if (tls_) {
            throw TlsError(TlsFailure::Certificate, "certificate", "detail");
        }
        RaiseSocketError(SocketErrors::TimedOut);
    }
    bool stop = false;

private:
    bool tls_;
};

TEST(Pop3Road, HandshakeFailuresEndTheAttempt) {
    struct Case {
        bool tls;
        bool stop;
        const char* reason; // of the TlsError, or nullptr for InterruptedError
    };
    for (const Case& c :
         {Case{false, false, "Сервер не завершил установление TLS"}, Case{true, false, "certificate"},
          Case{false, true, nullptr}, Case{true, true, nullptr}}) {
        SCOPED_TRACE(testing::Message() << c.tls << c.stop);
        FailingHandshake transports(c.tls);
        transports.stop = c.stop;
        LineConnection connection;
        Pop3Road road(connection, transports, {});
        try {
            road.Open(ParseServerAddress("mail.example"), Settings(), -1);
            ADD_FAILURE() << "no exception";
        } catch (const TlsError& e) {
            ASSERT_NE(c.reason, nullptr);
            EXPECT_EQ(e.Reason(), c.reason);
        } catch (const InterruptedError&) {
            EXPECT_EQ(c.reason, nullptr);
        }
        EXPECT_FALSE(road.Protected());
        EXPECT_FALSE(connection.Open());
    }
}

} // namespace
