// A server that once offered TLS and now offers none: someone on the path may have removed STLS
// from its "CAPA" answer, or made "CAPA" fail, to read the password. The exact bytes show that
// neither "USER" nor "PASS" goes out then; pop3:// still logs in without TLS, as typed.
#include "net/NetExceptions.h"
#include "pop3/Pop3Session.h"
#include "tests/support/peer/ScriptedPeer.h"
#include "tests/support/peer/TlsPeer.h"
#include "tests/support/tls/TestCertificates.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <vector>

namespace {

using brisvel::ProtocolReplyError;
using brisvel::Pop3Session;
using testing::HasSubstr;
using testing::IsEmpty;

constexpr const char* kRefusal = "сервер раньше поддерживал шифрование";

enum class Typed { HostPort, Host, Pop3Scheme };

struct StripCase {
    const char* name;
    Typed typed;
    bool offeredBefore; // tlsOfferedBefore
    PeerScript script;
    std::string received; // exactly what the peer saw
    bool loggedIn;
    bool offeredNow;    // TlsOffered after the attempt
    const char* notice; // a part of the one notice, or nullptr for none
};

void PrintTo(const StripCase& c, std::ostream* out) {
    *out << c.name;
}

class StrippedTls : public testing::TestWithParam<StripCase> {};

TEST_P(StrippedTls, NoCredentialsReachAServerThatOnceOfferedTls) {
    const StripCase& c = GetParam();
    ScriptedPeer peer(c.script);
    Pop3Session pop;
    const std::string address = ScriptedPeer::Host() + ":" + std::to_string(peer.Port());
    // The host form's implicit-TLS port refuses, so it turns to its plain port, the peer.
    pop.host = c.typed == Typed::Host         ? ScriptedPeer::Host()
               : c.typed == Typed::Pop3Scheme ? "pop3://" + address
                                              : address;
    pop.port = peer.Port();
    pop.implicitTlsPort = ScriptedPeer::UnusedPort();
    pop.userId = "x";
    pop.password = "y";
    pop.connectTimeoutMs = 5000;
    pop.readTimeoutMs = 5000;
    pop.tlsOfferedBefore = c.offeredBefore;
    std::vector<std::string> notices;
    pop.onNotice = [&notices](const std::string& text) { notices.push_back(text); };

    if (c.loggedIn) {
        pop.Connect();
        pop.Abort();
        EXPECT_THAT(pop.FailureReason(), IsEmpty());
    } else {
        EXPECT_ANY_THROW(pop.Connect());
        EXPECT_FALSE(pop.Connected());
    }
    EXPECT_EQ(peer.Received(), c.received);
    EXPECT_THAT(peer.Failures(), IsEmpty());
    EXPECT_EQ(pop.TlsOffered(), c.offeredNow);
    if (c.notice == nullptr) {
        EXPECT_THAT(notices, IsEmpty());
    } else {
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_THAT(notices[0], HasSubstr(c.notice));
    }
}

PeerScript Greeting() {
    return PeerScript().Send("+OK ready\r\n");
}

const std::string kCapaWithoutStls = "+OK\r\nTOP\r\nUSER\r\n.\r\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, StrippedTls,
    testing::Values(
        StripCase{"stlsRemovedFromCapa", Typed::HostPort, true,
                  Greeting().Converse({{"CAPA", kCapaWithoutStls}}).WaitClose(), "CAPA\r\n", false, false,
                  nullptr},
        StripCase{"capaMadeToFail", Typed::HostPort, true,
                  Greeting().Converse({{"CAPA", "-ERR not now\r\n"}}).WaitClose(), "CAPA\r\n", false, false,
                  nullptr},
        // Port 995 blocked as well: the host form's plain port.
        StripCase{"hostFormOnItsPlainPort", Typed::Host, true,
                  Greeting().Converse({{"CAPA", kCapaWithoutStls}}).WaitClose(), "CAPA\r\n", false, false,
                  nullptr},
        StripCase{"pop3SchemeStillLogsInWithoutTls", Typed::Pop3Scheme, true,
                  Greeting().Converse({{"USER x", "+OK\r\n"}, {"PASS y", "+OK\r\n"}}).WaitClose(),
                  "USER x\r\nPASS y\r\n", true, false, nullptr},
        // Today's behaviour for a server never seen with TLS: plaintext, with the warning.
        StripCase{"neverSeenWithTls", Typed::HostPort, false,
                  Greeting()
                      .Converse({{"CAPA", kCapaWithoutStls},
                                 {"USER x", "+OK\r\n"},
                                 {"PASS y", "+OK\r\n"},
                                 {"CAPA", kCapaWithoutStls}})
                      .WaitClose(),
                  "CAPA\r\nUSER x\r\nPASS y\r\nCAPA\r\n", true, false, "незашифрованным"},
        // Listing STLS is offering TLS, whatever becomes of the upgrade.
        StripCase{
            "stlsListedThenRefused", Typed::HostPort, false,
            Greeting().Converse({{"CAPA", "+OK\r\nSTLS\r\n.\r\n"}, {"STLS", "-ERR not now\r\n"}}).WaitClose(),
            "CAPA\r\nSTLS\r\n", false, true, nullptr}),
    [](const testing::TestParamInfo<StripCase>& info) { return info.param.name; });

// The refusal says why, what was not sent, and how to log in without TLS on purpose.
TEST(StrippedTlsReason, NamesTheReasonAndThePop3Scheme) {
    for (const bool token : {false, true}) {
        SCOPED_TRACE(token ? "access token" : "password");
        ScriptedPeer peer(Greeting().Converse({{"CAPA", kCapaWithoutStls}}).WaitClose());
        Pop3Session pop;
        pop.host = ScriptedPeer::Host() + ":" + std::to_string(peer.Port());
        pop.userId = "x";
        pop.password = "y";
        pop.oauth2 = token;
        pop.accessToken = token ? "ya29.tok" : "";
        pop.tlsOfferedBefore = true;
        EXPECT_THROW(pop.Connect(), ProtocolReplyError);
        EXPECT_THAT(pop.FailureReason(), HasSubstr(kRefusal));
        EXPECT_THAT(pop.FailureReason(), HasSubstr(token ? "Вход отменён, токен доступа не отправлен"
                                                         : "Вход отменён, пароль не отправлен"));
        EXPECT_THAT(pop.FailureReason(), HasSubstr("pop3://"));
    }
}

// Implicit TLS is TLS offered; the next Connect of the same session starts afresh.
TEST(StrippedTlsOffer, ImplicitTlsCountsAndTheNextConnectStartsAfresh) {
    TestCertificates pki;
    pki.TrustOnlyThisCa();
    TlsPeer tls(Serving(pki.Good()), [](TlsPeer::Side& side) {
        side.ServeLogin("x", "y", "-ERR\r\n");
        side.WaitClientClose();
    });
    Pop3Session pop;
    pop.host = "pop3s://" + ScriptedPeer::Host() + ":" + std::to_string(tls.Port());
    pop.userId = "x";
    pop.password = "y";
    pop.Connect();
    EXPECT_TRUE(pop.TlsOffered());
    pop.Abort();
    EXPECT_THAT(tls.Failures(), IsEmpty());

    ScriptedPeer plain(Greeting()
                           .Converse({{"CAPA", kCapaWithoutStls},
                                      {"USER x", "+OK\r\n"},
                                      {"PASS y", "+OK\r\n"},
                                      {"CAPA", kCapaWithoutStls}})
                           .WaitClose());
    pop.host = ScriptedPeer::Host() + ":" + std::to_string(plain.Port());
    pop.Connect();
    EXPECT_FALSE(pop.TlsOffered());
    pop.Abort();
}

} // namespace
