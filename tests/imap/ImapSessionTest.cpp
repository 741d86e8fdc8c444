// The IMAP session against servers that answer line by line: the exact bytes of the road and
// the login, the listing as its rows arrive, previews that set no flag, untagged responses at
// any time, and servers that break the protocol or its limits.
#include "common/Text.h"
#include "imap/ImapExceptions.h"
#include "imap/ImapSession.h"
#include "message/MailMessage.h"
#include "net/NetExceptions.h"
#include "tests/support/oauth/TokenLoginCases.h"
#include "tests/support/peer/ScriptedPeer.h"
#include "tests/support/transport/InMemoryTransport.h"
#include "tests/support/transport/InMemoryTransportFactory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace brisvel;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

// The server's reply to one line the client writes; the line must be exactly `line`.
struct Exchange {
    // The client's line without its CRLF. A literal that holds line breaks reaches the script as
    // several lines: the password "a\r\nb" is matched by one exchange for "a" and another for "b".
    std::string line;
    // Raw bytes, so each response needs its own CRLF. One reply may hold several responses, and an
    // empty one leaves the client without an answer, as the scripts do for LOGOUT.
    std::string reply;
};

// A server in memory that sends the greeting, then answers the client's lines in order. Lines
// that differ from the script are noted in `failures`.
struct ScriptedServer {
    // Shared with the session through `UseTransports`. Its `ports` stays empty as long as no
    // connection is attempted, which the tests of early refusals rely on.
    std::shared_ptr<InMemoryTransportFactory> factory = std::make_shared<InMemoryTransportFactory>();
    // Filled by the transport through a pointer, with the CRLFs kept. A script that is left
    // unfinished adds nothing to `failures`; comparing this string with the expected bytes is what
    // shows it.
    std::string written;
    std::vector<std::string> failures;

    // The transport keeps `this` and the address of `written`, so the server must stay where it
    // was built and outlive the session. The tests declare it before the session, which is
    // therefore destroyed first. One transport is added, enough for a single connection.
    ScriptedServer(std::string greeting, std::vector<Exchange> script) {
        auto transport = std::make_unique<InMemoryTransport>(
            std::move(greeting), [this, script = std::move(script), next = std::size_t{0}](
                                     InMemoryTransport& server, const std::string& line) mutable {
                // The range is tested first because a client may write more lines than the script
                // has. On a mismatch `next` stays put and nothing is queued, so later lines are
                // still compared with the same exchange.
                if (next >= script.size() || script[next].line != line) {
                    failures.push_back("unexpected line: " + line);
                    return;
                }
                server.Queue(script[next++].reply);
            });
        // Must be set before the move below, after which `transport` is null.
        transport->record = &written;
        factory->Add(std::move(transport));
    }
};

// Common settings for the tests in memory. Cases that need another password, a token or an earlier
// TLS offer set them after this call and before `Open`, since a call made later would put the
// defaults back for the fields it sets.
void Prepare(ImapSession& session, const std::shared_ptr<TransportFactory>& factory, bool implicitTls) {
    session.host = "127.0.0.1";
    session.port = implicitTls ? 993 : 143;
    session.implicitTls = implicitTls;
    session.userId = "alice";
    session.password = "secret";
    session.readTimeoutMs = 5000;
    session.UseTransports(factory);
}

struct LoginCase {
    const char* name;
    // True means TLS from the first byte. False means a plain start, where the session moves to
    // TLS if the server lists STARTTLS.
    bool implicitTls;
    // Its characters choose the form on the wire: `secret` goes bare as an atom; a space, quote or
    // backslash leads to a quoted string, with quote and backslash escaped; Cyrillic letters or
    // line breaks lead to a literal.
    std::string password;
    // With a CAPABILITY code in the greeting the login can take tag a1. A bare "* OK ready" costs
    // a CAPABILITY command first, so the login moves to a2.
    std::string greeting;
    // Literal sizes count bytes, not letters: "пароль" is six letters of two bytes in UTF-8, hence
    // {12}, and "a\r\nb" is 1 + 2 + 1 bytes, hence {4+}. The lines of a literal carry no tag, so
    // the next command after an a1 login is a2.
    std::vector<Exchange> script;
    // Everything the client wrote.
    std::string written;
    // Chooses which half of the test runs, and with it where `said` is looked for.
    bool loggedIn;
    // A part of the failure reason, or of one of the notices when logged in.
    const char* said;
    // Comes last with a default so that cases can leave it out; the one about a vanished STARTTLS
    // sets it to true.
    bool tlsOfferedBefore = false;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// `LoginCase`. Failures then show the case's name and not a dump of its fields.
void PrintTo(const LoginCase& c, std::ostream* out) {
    *out << c.name;
}

class ImapLogin : public testing::TestWithParam<LoginCase> {};

// Runs one login from greeting to outcome, then compares the whole conversation. Both outcomes go
// through the same final checks, so a refused login is also held to the exact bytes it may send.
TEST_P(ImapLogin, WritesExactlyTheseBytes) {
    const LoginCase& c = GetParam();
    ScriptedServer server(c.greeting, c.script);
    ImapSession session;
    Prepare(session, server.factory, c.implicitTls);
    session.password = c.password;
    session.tlsOfferedBefore = c.tlsOfferedBefore;
    std::vector<std::string> notices;
    // Notices are collected from before `Open`, because the one about the state of the road is
    // made during the login itself.
    session.onNotice = [&notices](const std::string& text) { notices.push_back(text); };
    // A successful login must leave no failure reason and tell the state of the road in a notice.
    // A failed one must throw, stay closed and keep its reason readable afterwards.
    if (c.loggedIn) {
        session.Open();
        EXPECT_TRUE(session.IsOpen());
        EXPECT_THAT(session.FailureReason(), IsEmpty());
        EXPECT_THAT(notices, testing::Contains(HasSubstr(c.said)));
    } else {
        // The type is left open here, since the table mixes refusals, protocol errors and
        // cancelled logins. The reason text tells them apart.
        EXPECT_ANY_THROW(session.Open());
        EXPECT_FALSE(session.IsOpen());
        EXPECT_THAT(session.FailureReason(), HasSubstr(c.said));
    }
    // Equality also proves what was not sent: after "a1 BAD not now" to STARTTLS the expected
    // bytes end with that command, so a LOGIN in plain text would fail here.
    EXPECT_EQ(server.written, c.written);
    EXPECT_THAT(server.failures, IsEmpty());
    // Holds for notices of failed logins too, not just for the successful ones.
    for (const std::string& notice : notices) {
        EXPECT_THAT(notice, testing::Not(HasSubstr(c.password)));
    }
}

const char* const kPlaintext = "пароль передан по сети незашифрованным";
// Expected both when TLS starts with the connection and when it is reached by STARTTLS, so the
// notice has to describe the road as it is at login.
const char* const kProtected = "Соединение защищено (TLS 1.3)";

// The table walks the decisions before a login: is there TLS, are the capabilities known, which
// command is allowed, and in what form the password goes. LOGINDISABLED turns the login to
// AUTHENTICATE PLAIN over TLS, and cancels it on a plain road without STARTTLS. SASL-IR saves a
// round trip by putting the response on the command line; without it the session waits for "+".
// The goodbye follows a refused login, while a reply with a wrong tag ends the session without
// LOGOUT.
INSTANTIATE_TEST_SUITE_P(
    Cases, ImapLogin,
    testing::Values(
        LoginCase{"Atom", false, "secret", "* OK [CAPABILITY IMAP4rev1] ready\r\n",
                  {{"a1 LOGIN alice secret", "a1 OK [CAPABILITY IMAP4rev1 MOVE] in\r\n"}},
                  "a1 LOGIN alice secret\r\n", true, kPlaintext},
        LoginCase{"QuotedWithEscapes", true, "se\"c\\ret pw", "* OK [CAPABILITY IMAP4rev1] ready\r\n",
                  {{"a1 LOGIN alice \"se\\\"c\\\\ret pw\"", "a1 OK [CAPABILITY IMAP4rev1] in\r\n"}},
                  "a1 LOGIN alice \"se\\\"c\\\\ret pw\"\r\n", true, kProtected},
        // Without LITERAL+ the literal waits for "+"; the login's reply names no capabilities, so
        // they are asked again.
        LoginCase{"LiteralAwaitsContinuation", true, "пароль", "* OK [CAPABILITY IMAP4rev1] ready\r\n",
                  {{"a1 LOGIN alice {12}", "+ go on\r\n"},
                   {"пароль", "a1 OK in\r\n"},
                   {"a2 CAPABILITY", "* CAPABILITY IMAP4rev1 MOVE\r\na2 OK done\r\n"}},
                  "a1 LOGIN alice {12}\r\nпароль\r\na2 CAPABILITY\r\n", true, kProtected},
        LoginCase{"LiteralPlusGoesAtOnce", true, "a\r\nb", "* OK [CAPABILITY IMAP4rev1 LITERAL+] ready\r\n",
                  {{"a1 LOGIN alice {4+}", ""}, {"a", ""}, {"b", "a1 OK [CAPABILITY IMAP4rev1] in\r\n"}},
                  "a1 LOGIN alice {4+}\r\na\r\nb\r\n", true, kProtected},
        LoginCase{"CapabilityAskedWhenTheGreetingLacksIt", true, "secret", "* OK ready\r\n",
                  {{"a1 CAPABILITY", "* CAPABILITY IMAP4rev1 AUTH=PLAIN\r\na1 OK done\r\n"},
                   {"a2 LOGIN alice secret", "a2 OK [CAPABILITY IMAP4rev1] in\r\n"}},
                  "a1 CAPABILITY\r\na2 LOGIN alice secret\r\n", true, kProtected},
        // Once listed, STARTTLS is taken and the capabilities are asked again over TLS; the
        // LOGINDISABLED said before TLS no longer counts.
        LoginCase{"StartTlsThenCapabilityAgain", false, "secret",
                  "* OK [CAPABILITY IMAP4rev1 STARTTLS LOGINDISABLED] ready\r\n",
                  {{"a1 STARTTLS", "a1 OK begin\r\n"},
                   {"a2 CAPABILITY", "* CAPABILITY IMAP4rev1 AUTH=PLAIN\r\na2 OK done\r\n"},
                   {"a3 LOGIN alice secret", "a3 OK [CAPABILITY IMAP4rev1] in\r\n"}},
                  "a1 STARTTLS\r\na2 CAPABILITY\r\na3 LOGIN alice secret\r\n", true, kProtected},
        LoginCase{"AuthenticatePlainWithInitialResponse", true, "secret",
                  "* OK [CAPABILITY IMAP4rev1 LOGINDISABLED AUTH=PLAIN SASL-IR] ready\r\n",
                  {{"a1 AUTHENTICATE PLAIN AGFsaWNlAHNlY3JldA==", "a1 OK [CAPABILITY IMAP4rev1] in\r\n"}},
                  "a1 AUTHENTICATE PLAIN AGFsaWNlAHNlY3JldA==\r\n", true, kProtected},
        LoginCase{"AuthenticatePlainAwaitsContinuation", true, "secret",
                  "* OK [CAPABILITY IMAP4rev1 LOGINDISABLED AUTH=PLAIN] ready\r\n",
                  {{"a1 AUTHENTICATE PLAIN", "+ \r\n"},
                   {"AGFsaWNlAHNlY3JldA==", "a1 OK [CAPABILITY IMAP4rev1] in\r\n"}},
                  "a1 AUTHENTICATE PLAIN\r\nAGFsaWNlAHNlY3JldA==\r\n", true, kProtected},
        LoginCase{"PreauthSendsNoCredentials", true, "secret", "* PREAUTH [CAPABILITY IMAP4rev1] hello\r\n", {},
                  "", true, kProtected},
        LoginCase{"LoginDisabledWithoutTlsSendsNoPassword", false, "secret",
                  "* OK [CAPABILITY IMAP4rev1 LOGINDISABLED] ready\r\n", {}, "", false,
                  "пароль не отправлен"},
        LoginCase{"StartTlsRefusedHasNoFallback", false, "secret",
                  "* OK [CAPABILITY IMAP4rev1 STARTTLS] ready\r\n", {{"a1 STARTTLS", "a1 BAD not now\r\n"}},
                  "a1 STARTTLS\r\n", false, "Сервер отказал в переходе на TLS (STARTTLS): a1 BAD not now"},
        LoginCase{"BytesBeforeTlsAreRefused", false, "secret", "* OK [CAPABILITY IMAP4rev1 STARTTLS] ready\r\n",
                  {{"a1 STARTTLS", "a1 OK begin\r\n* CAPABILITY IMAP4rev1 AUTH=PLAIN\r\n"}}, "a1 STARTTLS\r\n",
                  false, "незашифрованные данные"},
        // A server that offered TLS before and lists no STARTTLS now: someone may have removed it.
        LoginCase{"StrippedStartTlsSendsNoCredentials", false, "secret", "* OK ready\r\n",
                  {{"a1 CAPABILITY", "* CAPABILITY IMAP4rev1 AUTH=PLAIN\r\na1 OK done\r\n"}},
                  "a1 CAPABILITY\r\n", false, "сервер раньше поддерживал шифрование", true},
        LoginCase{"RefusedLoginSaysGoodbye", true, "secret", "* OK [CAPABILITY IMAP4rev1] ready\r\n",
                  {{"a1 LOGIN alice secret", "a1 NO [AUTHENTICATIONFAILED] Authentication failed.\r\n"},
                   {"a2 LOGOUT", ""}},
                  "a1 LOGIN alice secret\r\na2 LOGOUT\r\n", false,
                  "Сервер отказал во входе: a1 NO [AUTHENTICATIONFAILED] Authentication failed."},
        LoginCase{"ByeGreeting", true, "secret", "* BYE too busy\r\n", {}, "", false,
                  "Сервер отказал в обслуживании: * BYE too busy"},
        LoginCase{"WrongTagEndsTheSession", true, "secret", "* OK [CAPABILITY IMAP4rev1] ready\r\n",
                  {{"a1 LOGIN alice secret", "a7 OK in\r\n"}}, "a1 LOGIN alice secret\r\n", false,
                  "не по протоколу IMAP"}),
    [](const auto& info) { return std::string(info.param.name); });

// Only a refusal of the user name or password says that a stored password is wrong.
TEST(ImapLogin, ARefusalOfTheCredentialsIsToldFromOneOfTheMoment) {
    const struct {
        const char* reply;
        // Whether the reply blames the credentials. AUTHENTICATIONFAILED, EXPIRED and a NO without
        // a code do; UNAVAILABLE, INUSE and a BAD do not.
        bool credentials;
    } cases[] = {
        {"a1 NO [AUTHENTICATIONFAILED] Authentication failed.\r\n", true},
        {"a1 NO [EXPIRED] Change your password.\r\n", true},
        {"a1 NO Login failed.\r\n", true},
        {"a1 NO [UNAVAILABLE] Try later.\r\n", false},
        {"a1 NO [INUSE] Mailbox in use.\r\n", false},
        {"a1 BAD Syntax.\r\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        // The second exchange takes the goodbye after a refusal. Its empty answer means the error
        // has to come out without a reply to LOGOUT.
        ScriptedServer server("* OK [CAPABILITY IMAP4rev1] ready\r\n",
                              {{"a1 LOGIN alice secret", c.reply}, {"a2 LOGOUT", ""}});
        ImapSession session;
        Prepare(session, server.factory, true);
        try {
            session.Open();
            // Unlike `FAIL`, this does not leave the function, so the remaining replies are still
            // tried.
            ADD_FAILURE() << "no exception";
        } catch (const ProtocolReplyError& error) {
            // The base type is caught and then narrowed, so a refusal of the moment must still be
            // a `ProtocolReplyError`, just not a `LoginRefusedError`. The pointer form of the cast
            // gives null on a mismatch where the reference form would throw.
            EXPECT_EQ(dynamic_cast<const LoginRefusedError*>(&error) != nullptr, c.credentials);
        }
    }
}

// Shares the name `ImapLogin` with the parameterised cases without a clash, as those are
// registered under the `Cases/` prefix.
TEST(ImapLogin, NulInThePasswordIsRefusedBeforeConnecting) {
    ScriptedServer server("* OK ready\r\n", {});
    ImapSession session;
    Prepare(session, server.factory, true);
    // The length is given because construction from a bare character pointer would stop at the NUL
    // and leave just "a", an acceptable password.
    session.password = std::string("a\0b", 3);
    EXPECT_THROW(session.Open(), UnsafeArgumentError);
    // No port was asked for, so the check comes before the connection and not merely before the
    // LOGIN line.
    EXPECT_THAT(server.factory->ports, IsEmpty());
}

// Sign-in by OAuth 2.0 access token: the exact bytes of each road to it, and the type and reason
// of each refusal. The token shows in no reason, notice or exception text.
using tokenlogin::kGoogleError;
using tokenlogin::kOAuthBearer;
using tokenlogin::kToken;
using tokenlogin::kXOAuth2;
using tokenlogin::TokenOutcome;

struct TokenCase {
    const char* name;
    std::string greeting;
    std::vector<Exchange> script;
    std::string written;
    // `TokenRefused` is for a token the server turned down; `OtherRefusal` covers the rest, such
    // as a server without a token mechanism, a passing fault or a broken exchange.
    TokenOutcome outcome;
    // The status of the server's error; a part of the failure reason.
    std::string status;
    // Looked for only when the login fails, so successful cases leave it empty.
    const char* said;
};

void PrintTo(const TokenCase& c, std::ostream* out) {
    *out << c.name;
}

class ImapTokenLogin : public testing::TestWithParam<TokenCase> {};

// The road is under TLS in all of these cases; what varies is the mechanism, the way the token is
// sent and how the server reports an error.
TEST_P(ImapTokenLogin, WritesExactlyTheseBytes) {
    const TokenCase& c = GetParam();
    ScriptedServer server(c.greeting, c.script);
    ImapSession session;
    Prepare(session, server.factory, true);
    // A password is present as well, to prove that a token login never falls back to it: the
    // comparison of the written bytes would show it.
    session.password = tokenlogin::kUnsentPassword;
    session.oauth2 = true;
    session.accessToken = kToken;
    std::vector<std::string> texts;
    session.onNotice = [&texts](const std::string& text) { texts.push_back(text); };
    // `Open` is handed over as a callable because it throws in most cases; the checks below must
    // run after a refusal too.
    tokenlogin::ExpectOutcome([&session] { session.Open(); }, c.outcome, c.status, texts);
    EXPECT_EQ(session.IsOpen(), c.outcome == TokenOutcome::LoggedIn);
    if (c.outcome != TokenOutcome::LoggedIn) {
        EXPECT_THAT(session.FailureReason(), HasSubstr(c.said));
    }
    // Added after the outcome is checked, so that the search for secrets covers the failure reason
    // along with the notices.
    texts.push_back(session.FailureReason());
    EXPECT_EQ(server.written, c.written);
    EXPECT_THAT(server.failures, IsEmpty());
    tokenlogin::ExpectNoSecret(texts);
}

// On a road without TLS the notice and the refusals name what a token login sends: the token.
TEST(ImapTokenLogin, PlaintextRoadNamesTheToken) {
    // The first two servers differ in nothing that decides about TLS: neither lists STARTTLS. The
    // session logs in with a warning on the first and cancels on the second because TLS was
    // offered before. LOGINDISABLED cancels on this plain road, although over TLS it does not stop
    // a token login.
    const struct {
        const char* name;
        std::string greeting;
        std::vector<Exchange> script;
        bool tlsOfferedBefore;
        bool loggedIn;
        // Found in a notice after a successful login and in the failure reason after a cancelled
        // one.
        const char* said;
    } cases[] = {
        {"no STARTTLS",
         "* OK [CAPABILITY IMAP4rev1 AUTH=XOAUTH2 SASL-IR] hi\r\n",
         {{"a1 AUTHENTICATE XOAUTH2 " + kXOAuth2, "a1 OK [CAPABILITY IMAP4rev1] in\r\n"}},
         false,
         true,
         "Сервер не предлагает TLS: токен доступа передан по сети незашифрованным."},
        {"STARTTLS gone",
         "* OK [CAPABILITY IMAP4rev1 AUTH=XOAUTH2] hi\r\n",
         {},
         true,
         false,
         "Вход отменён, токен доступа не отправлен: сервер раньше поддерживал шифрование"},
        {"LOGINDISABLED",
         "* OK [CAPABILITY IMAP4rev1 LOGINDISABLED AUTH=XOAUTH2] hi\r\n",
         {},
         false,
         false,
         "Вход отменён, токен доступа не отправлен: сервер не предлагает TLS"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server(c.greeting, c.script);
        ImapSession session;
        Prepare(session, server.factory, false);
        session.oauth2 = true;
        session.accessToken = kToken;
        session.tlsOfferedBefore = c.tlsOfferedBefore;
        std::vector<std::string> texts;
        session.onNotice = [&texts](const std::string& text) { texts.push_back(text); };
        if (c.loggedIn) {
            session.Open();
        } else {
            EXPECT_ANY_THROW(session.Open());
            // Not even the name of the mechanism may go out. The scripts of these cases are empty,
            // so a line of another kind would be noted in `failures`.
            EXPECT_THAT(server.written, testing::Not(HasSubstr("AUTHENTICATE")));
        }
        // Puts both places where `said` may stand into one list. After a successful login this
        // adds no complaint of its own.
        texts.push_back(session.FailureReason());
        EXPECT_THAT(texts, testing::Contains(HasSubstr(c.said)));
        for (const std::string& text : texts) {
            // The word for "password" must not slip in from the wording of the password login,
            // since the user here has given a token.
            EXPECT_THAT(text, testing::Not(HasSubstr("пароль")));
        }
        EXPECT_THAT(server.failures, IsEmpty());
    }
}

// XOAUTH2 is taken wherever it is listed, even beside OAUTHBEARER. An error in a continuation does
// not end the exchange: the client answers it, with an empty line for XOAUTH2, and the tagged NO
// that follows decides. The status is remembered from the error, so "a1 NO x" still gives 401. In
// the long error the JSON takes 10 + 900 + 17 = 927 bytes, which is 1236 characters of base64. A
// refusal is followed by LOGOUT; a second "+" breaks the protocol and is not.
INSTANTIATE_TEST_SUITE_P(
    Cases, ImapTokenLogin,
    testing::Values(
        // LOGINDISABLED and AUTH=PLAIN change nothing: the token goes by XOAUTH2.
        TokenCase{"XOAuth2WithInitialResponse",
                  "* OK [CAPABILITY IMAP4rev1 LOGINDISABLED AUTH=PLAIN AUTH=XOAUTH2 AUTH=OAUTHBEARER "
                  "SASL-IR] hi\r\n",
                  {{"a1 AUTHENTICATE XOAUTH2 " + kXOAuth2, "a1 OK [CAPABILITY IMAP4rev1 MOVE] in\r\n"}},
                  "a1 AUTHENTICATE XOAUTH2 " + kXOAuth2 + "\r\n",
                  TokenOutcome::LoggedIn,
                  "",
                  ""},
        TokenCase{"XOAuth2AfterTheContinuation",
                  "* OK [CAPABILITY IMAP4rev1 AUTH=XOAUTH2] hi\r\n",
                  {{"a1 AUTHENTICATE XOAUTH2", "+ \r\n"},
                   {kXOAuth2, "a1 OK in\r\n"},
                   {"a2 CAPABILITY", "* CAPABILITY IMAP4rev1\r\na2 OK done\r\n"}},
                  "a1 AUTHENTICATE XOAUTH2\r\n" + kXOAuth2 + "\r\na2 CAPABILITY\r\n",
                  TokenOutcome::LoggedIn,
                  "",
                  ""},
        TokenCase{"OAuthBearerWhereOnlyThatIsListed",
                  "* OK [CAPABILITY IMAP4rev1 AUTH=OAUTHBEARER SASL-IR] hi\r\n",
                  {{"a1 AUTHENTICATE OAUTHBEARER " + kOAuthBearer, "a1 OK [CAPABILITY IMAP4rev1] in\r\n"}},
                  "a1 AUTHENTICATE OAUTHBEARER " + kOAuthBearer + "\r\n",
                  TokenOutcome::LoggedIn,
                  "",
                  ""},
        TokenCase{"NeitherListedSendsNoToken",
                  "* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN SASL-IR] hi\r\n",
                  {},
                  "",
                  TokenOutcome::OtherRefusal,
                  "",
                  "токен не отправлен"},
        // Google: the error in a continuation, an empty line back, then the NO.
        TokenCase{
            "ErrorContinuationGetsAnEmptyLine",
            "* OK [CAPABILITY IMAP4rev1 AUTH=XOAUTH2 SASL-IR] hi\r\n",
            {{"a1 AUTHENTICATE XOAUTH2 " + kXOAuth2, "+ " + kGoogleError + "\r\n"},
             {"", "a1 NO [AUTHENTICATIONFAILED] Invalid credentials (Failure)\r\n"},
             {"a2 LOGOUT", ""}},
            "a1 AUTHENTICATE XOAUTH2 " + kXOAuth2 + "\r\n\r\na2 LOGOUT\r\n",
            TokenOutcome::TokenRefused,
            "401",
            "Сервер не принял токен доступа (статус 401): a1 NO [AUTHENTICATIONFAILED] Invalid credentials "
            "(Failure)"},
        // OAUTHBEARER answers its error with a lone 0x01.
        TokenCase{"OAuthBearerErrorAfterTheResponse",
                  "* OK [CAPABILITY IMAP4rev1 AUTH=OAUTHBEARER] hi\r\n",
                  {{"a1 AUTHENTICATE OAUTHBEARER", "+ \r\n"},
                   {kOAuthBearer, "+ eyJzdGF0dXMiOiJpbnZhbGlkX3Rva2VuIiwic2NvcGUiOiJtYWlsIn0=\r\n"},
                   {"AQ==", "a1 NO auth failed\r\n"},
                   {"a2 LOGOUT", ""}},
                  "a1 AUTHENTICATE OAUTHBEARER\r\n" + kOAuthBearer + "\r\nAQ==\r\na2 LOGOUT\r\n",
                  TokenOutcome::TokenRefused,
                  "invalid_token",
                  "(статус invalid_token)"},
        // Dovecot and others refuse without an error; the code says it is the credentials.
        TokenCase{"PlainRefusal",
                  "* OK [CAPABILITY IMAP4rev1 AUTH=XOAUTH2 SASL-IR] hi\r\n",
                  {{"a1 AUTHENTICATE XOAUTH2 " + kXOAuth2,
                    "a1 NO [AUTHENTICATIONFAILED] Authentication failed.\r\n"},
                   {"a2 LOGOUT", ""}},
                  "a1 AUTHENTICATE XOAUTH2 " + kXOAuth2 + "\r\na2 LOGOUT\r\n",
                  TokenOutcome::TokenRefused,
                  "",
                  "Сервер не принял токен доступа: a1 NO [AUTHENTICATIONFAILED]"},
        TokenCase{"RefusedForTheMoment",
                  "* OK [CAPABILITY IMAP4rev1 AUTH=XOAUTH2 SASL-IR] hi\r\n",
                  {{"a1 AUTHENTICATE XOAUTH2 " + kXOAuth2, "a1 NO [UNAVAILABLE] Try later.\r\n"},
                   {"a2 LOGOUT", ""}},
                  "a1 AUTHENTICATE XOAUTH2 " + kXOAuth2 + "\r\na2 LOGOUT\r\n",
                  TokenOutcome::OtherRefusal,
                  "",
                  "Сервер отказал во входе: a1 NO [UNAVAILABLE] Try later."},
        // Untagged responses around the error change nothing of the exchange.
        TokenCase{"UntaggedAroundTheError",
                  "* OK [CAPABILITY IMAP4rev1 AUTH=XOAUTH2 SASL-IR] hi\r\n",
                  {{"a1 AUTHENTICATE XOAUTH2 " + kXOAuth2,
                    "* OK still here\r\n* 3 EXISTS\r\n+ " + kGoogleError + "\r\n"},
                   {"", "* OK more\r\na1 NO [AUTHENTICATIONFAILED] Invalid credentials (Failure)\r\n"},
                   {"a2 LOGOUT", ""}},
                  "a1 AUTHENTICATE XOAUTH2 " + kXOAuth2 + "\r\n\r\na2 LOGOUT\r\n",
                  TokenOutcome::TokenRefused,
                  "401",
                  "(статус 401)"},
        // An error that is no base64 has no status; the code still tells a refused token.
        TokenCase{"ErrorNotBase64",
                  "* OK [CAPABILITY IMAP4rev1 AUTH=XOAUTH2 SASL-IR] hi\r\n",
                  {{"a1 AUTHENTICATE XOAUTH2 " + kXOAuth2, "+ !!not*base64{\r\n"},
                   {"", "a1 NO [AUTHENTICATIONFAILED] x\r\n"},
                   {"a2 LOGOUT", ""}},
                  "a1 AUTHENTICATE XOAUTH2 " + kXOAuth2 + "\r\n\r\na2 LOGOUT\r\n",
                  TokenOutcome::TokenRefused,
                  "",
                  "Сервер не принял токен доступа: a1 NO"},
        // The status after a long member, the error taking more than a thousand characters.
        TokenCase{
            "StatusLateInALongError",
            "* OK [CAPABILITY IMAP4rev1 AUTH=XOAUTH2 SASL-IR] hi\r\n",
            {{"a1 AUTHENTICATE XOAUTH2 " + kXOAuth2,
              "+ " + Base64Encode(R"({"scope":")" + std::string(900, 's') + R"(","status":"401"})") + "\r\n"},
             {"", "a1 NO x\r\n"},
             {"a2 LOGOUT", ""}},
            "a1 AUTHENTICATE XOAUTH2 " + kXOAuth2 + "\r\n\r\na2 LOGOUT\r\n",
            TokenOutcome::TokenRefused,
            "401",
            "(статус 401)"},
        // A second continuation after the empty line breaks the exchange.
        TokenCase{"ContinuationAfterTheEmptyLine",
                  "* OK [CAPABILITY IMAP4rev1 AUTH=XOAUTH2 SASL-IR] hi\r\n",
                  {{"a1 AUTHENTICATE XOAUTH2 " + kXOAuth2, "+ " + kGoogleError + "\r\n"}, {"", "+ more\r\n"}},
                  "a1 AUTHENTICATE XOAUTH2 " + kXOAuth2 + "\r\n\r\n",
                  TokenOutcome::OtherRefusal,
                  "",
                  "не по протоколу IMAP"}),
    [](const auto& info) { return std::string(info.param.name); });

// Refused before anything reaches the network: no token at all, or one that would add fields or
// commands of its own.
TEST(ImapTokenLogin, MissingOrUnsafeTokenConnectsNowhere) {
    using namespace std::string_literals;
    // The byte 0x01 separates fields in the token mechanisms' messages, and CRLF ends an IMAP
    // command, so either would let the token say more than a token. The hex escape ends before
    // "user" because "u" is no hex digit; a letter from a to f there would be read as part of it.
    for (const std::string& token : {""s, "ya29\x01user=eve"s, "ya29\r\na2 DELETE INBOX"s}) {
        // `PrintToString` escapes the control bytes and shows the empty token as a pair of quotes.
        SCOPED_TRACE(testing::PrintToString(token));
        ScriptedServer server("* OK ready\r\n", {});
        ImapSession session;
        Prepare(session, server.factory, true);
        session.oauth2 = true;
        session.accessToken = token;
        // A missing token is reported with the type for refused tokens and has a reason of its
        // own. An unsafe one is an argument error, the same type as for a NUL in a password.
        if (token.empty()) {
            EXPECT_THROW(session.Open(), TokenRefusedError);
            EXPECT_THAT(session.FailureReason(), HasSubstr("нет токена доступа"));
        } else {
            EXPECT_THROW(session.Open(), UnsafeArgumentError);
        }
        EXPECT_THAT(server.factory->ports, IsEmpty());
    }
}

// The listing's server: logged in over implicit TLS, then the script after the login.
const std::string kGreeting = "* OK [CAPABILITY IMAP4rev1 SPECIAL-USE] ready\r\n";
// Uses up tag a1, so scripts that begin with it go on at a2. The capabilities in the reply spare a
// CAPABILITY command, which would shift the tags that follow.
const Exchange kLogin{"a1 LOGIN alice secret", "a1 OK [CAPABILITY IMAP4rev1 SPECIAL-USE MOVE UIDPLUS] in\r\n"};
// Has no tag; each script puts its own before it. PEEK keeps the server from setting \Seen. The
// match is exact, so a header field added to the session's request, or a new order of fields, must
// be made here too.
const std::string kFetch = "UID FETCH 1:* (UID RFC822.SIZE BODY.PEEK[HEADER.FIELDS (DATE FROM SUBJECT X-SPAM-FLAG "
                           "X-SPAM-STATUS X-SPAM AUTHENTICATION-RESULTS)])";

// The literal's size is computed from the bytes of `header`, which must include its closing blank
// line: "Subject: one\r\n\r\n" gives {16}. The message size is made from the UID, 1000 for UID 10,
// so a row with mixed-up values stands out. The echoed item names fewer fields than were asked
// for, and the session has to accept that.
std::string HeaderFetch(int sequence, int uid, const std::string& header) {
    return "* " + std::to_string(sequence) + " FETCH (UID " + std::to_string(uid) + " RFC822.SIZE " +
           std::to_string(uid * 100) + " BODY[HEADER.FIELDS (DATE FROM SUBJECT)] {" +
           std::to_string(header.size()) + "}\r\n" + header + ")\r\n";
}

// Gives just the untagged part; the caller appends the tagged reply with the tag its script has
// reached. The default UIDVALIDITY of 7 is what the case with a changed value departs from.
std::string Select(int exists, int uidValidity = 7) {
    return "* FLAGS (\\Answered \\Flagged \\Deleted \\Seen \\Draft)\r\n* " + std::to_string(exists) +
           " EXISTS\r\n* OK [UIDVALIDITY " + std::to_string(uidValidity) + "] UIDs valid\r\n";
}

struct Row {
    std::uint32_t uid;
    std::int64_t size;
    // The place in the listing counted from 1, not the server's message number: the two drift
    // apart once an EXPUNGE comes in between.
    std::int64_t position;
    std::string subject;
    // Needed by `ElementsAre`, which compares whole rows.
    bool operator==(const Row&) const = default;
};

void PrintTo(const Row& r, std::ostream* out) {
    *out << "{uid " << r.uid << ", size " << r.size << ", #" << r.position << ", " << r.subject << "}";
}

// Lists the selected folder; `keep` rows are taken before onMessage says stop (-1: all).
std::vector<Row> ListRows(ImapSession& session, int keep = -1) {
    std::vector<Row> rows;
    // The empty first argument leaves out the callback that is told the message count. The second
    // one runs once for each row and decides whether more are wanted.
    session.List({}, [&rows, keep](const ImapListedMessage& listed, const MailMessage& message) {
        rows.push_back({listed.uid, listed.size, listed.position, message.subject});
        EXPECT_TRUE(listed.headerOk);
        // A negative `keep` never stops. With `keep` 1 the size is 1 after the first row, 1 < 1 is
        // false, and the listing is told to stop. The cast avoids comparing a signed number with
        // an unsigned one.
        return keep < 0 || static_cast<int>(rows.size()) < keep;
    });
    return rows;
}

TEST(ImapListing, FoldersSelectionAndRowsAsTheyArriveWithExpungesKeyedByUid) {
    // The tags tie the script to the order of calls below: folders, selection, listing, NOOP.
    // Another command in between would shift them and end up in `failures`.
    ScriptedServer server(
        kGreeting,
        {kLogin,
         {"a2 LIST \"\" \"*\" RETURN (SPECIAL-USE)",
          "* LIST (\\HasNoChildren) \"/\" INBOX\r\n* LIST (\\HasNoChildren \\Trash) \"/\" Trash\r\n"
          "* LIST (\\Junk) \"/\" \"&BCEEPwQwBDw-\"\r\n* LIST (\\Noselect \\HasChildren) \"/\" \"[Gmail]\"\r\n"
          "a2 OK done\r\n"},
         {"a3 SELECT INBOX", Select(3) + "a3 OK [READ-WRITE] selected\r\n"},
         // A flag update is no row; another client's EXPUNGE of the first message shifts the
         // third to number 2.
         {"a4 " + kFetch, HeaderFetch(1, 10, "Subject: =?UTF-8?B?0J/RgNC40LLQtdGC?=\r\n\r\n") +
                              HeaderFetch(2, 11, "Subject: two\r\n\r\n") + "* 2 FETCH (FLAGS (\\Seen))\r\n" +
                              "* 1 EXPUNGE\r\n* 2 EXISTS\r\n" + HeaderFetch(2, 12, "Subject: three\r\n\r\n") +
                              "a4 OK fetched\r\n"},
         {"a5 NOOP", "* 2 EXPUNGE\r\n* 1 EXISTS\r\na5 OK\r\n"}});
    ImapSession session;
    Prepare(session, server.factory, true);
    session.Open();

    const std::vector<ImapFolder> folders = session.Folders();
    // An assertion and not an expectation, because the lines below index into the vector.
    ASSERT_EQ(folders.size(), 4u);
    EXPECT_EQ(folders[1].specialUse, ImapSpecialUse::Trash);
    EXPECT_EQ(folders[2].name, "Спам");
    // The server's own spelling is kept beside the decoded name.
    EXPECT_EQ(folders[2].wireName, "&BCEEPwQwBDw-");
    EXPECT_EQ(folders[2].specialUse, ImapSpecialUse::Junk);
    EXPECT_EQ(folders[2].delimiter, '/');
    // A folder marked \Noselect is still listed, since it may have children, but must not be
    // offered for selection.
    EXPECT_FALSE(folders[3].selectable);
    EXPECT_TRUE(folders[0].selectable);

    const ImapSelection& selection = session.Select("INBOX");
    EXPECT_EQ(selection.uidValidity, 7u);
    EXPECT_EQ(selection.exists, 3u);
    EXPECT_FALSE(selection.trash);

    // UID 12 comes as message number 2, yet its position is 3 because two rows were made before
    // it. The row of UID 10 stays in the result although its message was expunged midway; that is
    // told separately.
    EXPECT_THAT(ListRows(session),
                ElementsAre(Row{10, 1000, 1, "Привет"}, Row{11, 1100, 2, "two"}, Row{12, 1200, 3, "three"}));
    // "* 1 EXPUNGE" names just a number, which the session turns into UID 10 from the rows it has
    // seen.
    EXPECT_THAT(session.TakeExpunged(), ElementsAre(10u));
    // Taking the list also empties it, so an expunge is handed out once.
    EXPECT_THAT(session.TakeExpunged(), IsEmpty());
    // After the first expunge the numbers 1 and 2 stand for UIDs 11 and 12, so "* 2 EXPUNGE" must
    // give 12. Without that shift it would give 11.
    session.Run(session.Commands().Start("NOOP").Finish(), {});
    EXPECT_THAT(session.TakeExpunged(), ElementsAre(12u));
    EXPECT_TRUE(session.IsOpen());
    EXPECT_THAT(server.failures, IsEmpty());
}

// A listing stopped by its caller reads the rest up to the tagged reply and leaves the session
// open; an empty folder asks for nothing.
TEST(ImapListing, StopLeavesTheSessionOpenAndAnEmptyFolderAsksNothing) {
    ScriptedServer server(
        kGreeting, {kLogin,
                    {"a2 SELECT INBOX", Select(3) + "a2 OK selected\r\n"},
                    {"a3 " + kFetch, HeaderFetch(1, 10, "Subject: one\r\n\r\n") +
                                         HeaderFetch(2, 11, "Subject: two\r\n\r\n") +
                                         HeaderFetch(3, 12, "Subject: three\r\n\r\n") + "a3 OK fetched\r\n"},
                    {"a4 SELECT Junk", Select(0) + "a4 OK selected\r\n"},
                    {"a5 LOGOUT", "* BYE see you\r\na5 OK done\r\n"}});
    ImapSession session;
    Prepare(session, server.factory, true);
    session.Open();
    session.Select("INBOX");
    // The server sends all three rows regardless. The other two are read without reaching the
    // callback; left unread, they and "a3 OK" would be taken for the answer to the next command.
    EXPECT_THAT(ListRows(session, 1), ElementsAre(Row{10, 1000, 1, "one"}));
    EXPECT_TRUE(session.IsOpen());
    EXPECT_EQ(session.Select("Junk").exists, 0u);
    // Starts at a value no answer here gives, so the 0 below can come only from the callback.
    std::uint32_t count = 99;
    // The count is announced even when there are no messages, but no FETCH goes out: the script
    // passes straight from a4 SELECT to a5 LOGOUT.
    session.List([&count](std::uint32_t messages) { count = messages; },
                 [](const ImapListedMessage&, const MailMessage&) { return true; });
    EXPECT_EQ(count, 0u);
    // Here "* BYE" is part of an orderly end and raises nothing, unlike a BYE that arrives during
    // a listing.
    session.Logout();
    EXPECT_FALSE(session.IsOpen());
    EXPECT_THAT(server.failures, IsEmpty());
    EXPECT_THAT(server.written, testing::EndsWith("a4 SELECT Junk\r\na5 LOGOUT\r\n"));
}

// What comes in the middle of the listing's answers and ends the session: the rows before it
// were made, the connection is closed.
struct BreakCase {
    const char* name;
    // Placed between two complete rows. The second one must never be made, which shows that the
    // session stops at the break and does not read past it.
    std::string middle;
    // A function, because a table cannot hold an exception type as a value; `Is` makes one for a
    // given type.
    std::function<void(const std::exception&)> check;
    // A part of the exception's text. An empty string matches any text, for cases where the type
    // says enough.
    std::string reason;
};

void PrintTo(const BreakCase& c, std::ostream* out) {
    *out << c.name;
}

class ImapListingBreak : public testing::TestWithParam<BreakCase> {};

TEST_P(ImapListingBreak, EndsTheSessionAfterTheRowsBeforeIt) {
    const BreakCase& c = GetParam();
    ScriptedServer server(kGreeting, {kLogin,
                                      {"a2 SELECT INBOX", Select(2) + "a2 OK selected\r\n"},
                                      {"a3 " + kFetch, HeaderFetch(1, 10, "Subject: one\r\n\r\n") + c.middle +
                                                           HeaderFetch(2, 11, "Subject: two\r\n\r\n") +
                                                           "a3 OK fetched\r\n"}});
    ImapSession session;
    Prepare(session, server.factory, true);
    session.Open();
    session.Select("INBOX");
    std::vector<Row> rows;
    // Caught by hand because the type and the text of the same exception are both examined, and
    // the checks after it apply to each case.
    try {
        session.List({}, [&rows](const ImapListedMessage& listed, const MailMessage& message) {
            rows.push_back({listed.uid, listed.size, listed.position, message.subject});
            return true;
        });
        FAIL() << "no exception";
    } catch (const std::exception& e) {
        c.check(e);
        EXPECT_THAT(e.what(), HasSubstr(c.reason));
    }
    // The row before the break was handed over at once and is kept: rows are not held back until
    // the tagged reply.
    EXPECT_THAT(rows, ElementsAre(Row{10, 1000, 1, "one"}));
    EXPECT_FALSE(session.IsOpen());
}

// Accepts `E` and types derived from it. The message is printed on a mismatch, as it tells which
// other error came instead.
template <typename E> std::function<void(const std::exception&)> Is() {
    return [](const std::exception& e) { EXPECT_NE(dynamic_cast<const E*>(&e), nullptr) << e.what(); };
}

// "a2 OK" answers a command already finished while a3 is awaited. UIDVALIDITY 8 contradicts the 7
// of the selection, so UIDs listed so far may mean other messages. In the cut case 100000 bytes
// are announced and the rest of the script is swallowed as part of them before the data ends. The
// huge literal, one byte over 16 MiB, is refused from its announcement, since its bytes are never
// sent. The long line has no line end of its own and runs on into the next row.
INSTANTIATE_TEST_SUITE_P(
    Cases, ImapListingBreak,
    testing::Values(BreakCase{"Bye", "* BYE shutting down\r\n", Is<ConnectionClosedError>(), ""},
                    BreakCase{"WrongTag", "a2 OK stale\r\n", Is<ImapProtocolError>(), "\"a3\" was awaited"},
                    BreakCase{"ChangedUidValidity", "* OK [UIDVALIDITY 8] renumbered\r\n",
                              Is<UidValidityChangedError>(), "Получите список заново"},
                    BreakCase{"CutConnection", "* 2 FETCH (UID 11 BODY[HEADER.FIELDS (DATE)] {100000}\r\nSub",
                              Is<ConnectionClosedError>(), ""},
                    BreakCase{"HugeLiteralAnnounced", "* 2 FETCH (UID 11 BODY[HEADER.FIELDS (DATE)] {16777217}\r\n",
                              Is<LimitExceededError>(), LiteralTooLargeMessage},
                    BreakCase{"EndlessLine", std::string(LineConnection::kMaxLineLength + 10, 'x'),
                              Is<LimitExceededError>(), LineTooLongMessage}),
    [](const auto& info) { return std::string(info.param.name); });

// A server that keeps a command going with responses that make no rows is cut off.
TEST(ImapListing, EndlessUntaggedResponsesHitTheLimit) {
    std::string endless;
    // Goes a little past the base allowance and ends without a tagged reply. If the limit did not
    // act, the session would run out of data and fail with another type, which the catch below
    // does not take.
    for (std::size_t i = 0; i < ImapSession::kMaxUntaggedBase + 10; ++i) {
        endless += "* OK still here\r\n";
    }
    ScriptedServer server(kGreeting,
                          {kLogin, {"a2 SELECT INBOX", Select(1) + "a2 OK selected\r\n"}, {"a3 " + kFetch, endless}});
    ImapSession session;
    Prepare(session, server.factory, true);
    session.Open();
    session.Select("INBOX");
    try {
        ListRows(session);
        FAIL() << "no exception";
    } catch (const LimitExceededError& e) {
        // Compares the text, not the pointers. It is needed besides the type because a line or a
        // literal that is too long raises the same type.
        EXPECT_STREQ(e.what(), TooManyUntaggedMessage);
    }
    EXPECT_FALSE(session.IsOpen());
}

// Three previews in one session: one with data, one answered OK without data, and one refused. The
// request asks for a range of the body, "<0.16384>", while the answer names just its start, "<0>",
// and the session must accept that form.
TEST(ImapPreview, PeeksAtTheHeaderAndTheFirstBytesOfTheBody) {
    const std::string header = "Subject: hi\r\nFrom: a@b\r\n\r\n";
    ScriptedServer server(
        kGreeting,
        {kLogin,
         {"a2 SELECT INBOX", Select(2) + "a2 OK selected\r\n"},
         {"a3 UID FETCH 11 (BODY.PEEK[HEADER] BODY.PEEK[TEXT]<0.16384>)",
          "* 2 FETCH (UID 11 BODY[HEADER] {" + std::to_string(header.size()) + "}\r\n" + header +
              " BODY[TEXT]<0> {11}\r\nline1\r\nli\r\n)\r\na3 OK done\r\n"},
         {"a4 UID FETCH 12 (BODY.PEEK[HEADER] BODY.PEEK[TEXT]<0.16384>)", "a4 OK nothing\r\n"},
         {"a5 UID FETCH 13 (BODY.PEEK[HEADER] BODY.PEEK[TEXT]<0.16384>)", "a5 NO gone\r\n"}});
    ImapSession session;
    Prepare(session, server.factory, true);
    session.Open();
    session.Select("INBOX");
    // The second literal counts "line1", CRLF, "li", CRLF: 5 + 2 + 2 + 2 = 11 bytes, so the
    // closing parenthesis after it is not part of the body. The two parts are joined with nothing
    // between them, as the header brings its own blank line.
    EXPECT_EQ(session.Preview(11), header + "line1\r\nli\r\n");
    // The tagged OK alone is not enough: without a FETCH for the UID there is no preview, and
    // returning an empty text would hide that.
    EXPECT_THROW(session.Preview(12), ProtocolReplyError);
    EXPECT_THROW(session.Preview(13), ProtocolReplyError);
    // Neither failure breaks the protocol, so the connection can go on serving other messages.
    EXPECT_TRUE(session.IsOpen());
    EXPECT_THAT(server.failures, IsEmpty());
}

// Over a real socket: a stop during a listing ends it at once and closes the connection, and
// an alert reaches the log.
TEST(ImapListing, StopClosesTheConnectionAndAlertsReachTheLog) {
    // "a1 OK in" names no capabilities, so CAPABILITY takes a2 and the listing becomes a4. After
    // one row the peer sends no tagged reply and waits for the close, which keeps the listing
    // blocked in a read until it is interrupted.
    ScriptedPeer peer(PeerScript()
                          .Send("* OK [CAPABILITY IMAP4rev1] ready\r\n")
                          .Expect("a1 LOGIN alice secret")
                          .Send("* OK [ALERT] Mailbox almost full\r\na1 OK in\r\n")
                          .Expect("a2 CAPABILITY")
                          .Send("* CAPABILITY IMAP4rev1\r\na2 OK\r\n")
                          .Expect("a3 SELECT INBOX")
                          .Send(Select(2) + "a3 OK selected\r\n")
                          .Expect("a4 " + kFetch)
                          .Send(HeaderFetch(1, 10, "Subject: one\r\n\r\n"))
                          .WaitClose());
    ImapSession session;
    // The fields are set by hand because `Prepare` would install the factory in memory. The port
    // comes from the peer, which is already built at this point.
    session.host = ScriptedPeer::Host();
    session.port = peer.Port();
    session.implicitTls = false;
    session.userId = "alice";
    session.password = "secret";
    // Far longer than the 50 ms before the stop, so that the read is ended by the interruption and
    // not by its timeout.
    session.readTimeoutMs = 10000;
    std::vector<std::string> notices;
    session.onNotice = [&notices](const std::string& text) { notices.push_back(text); };
    session.Open();
    // An exact match of the whole notice: the server's text appears under a heading, without the
    // ALERT code.
    EXPECT_THAT(notices, testing::Contains("Сообщение сервера: Mailbox almost full"));
    session.Select("INBOX");
    std::thread stopper;
    // The thread is started from the first row, when the listing is surely under way. The peer
    // sends just one row, so `stopper` is assigned once; assigning to a thread that is still
    // joinable would end the program.
    EXPECT_THROW(session.List({},
                              [&](const ImapListedMessage&, const MailMessage&) {
                                  stopper = std::thread([&session] {
                                      // Gives the listing time to return from the callback and
                                      // wait for more data, the state in which a stop matters
                                      // most.
                                      std::this_thread::sleep_for(std::chrono::milliseconds(50));
                                      // Called from another thread while `List` runs on the test's
                                      // own thread.
                                      session.Interrupt();
                                  });
                                  // Asks for more rows, so that the end of the listing can come
                                  // only from `Interrupt`.
                                  return true;
                              }),
                 InterruptedError);
    // Must come before the session goes out of scope, since the thread holds a reference to it,
    // and before `stopper` is destroyed, as destroying a joinable thread ends the program.
    stopper.join();
    EXPECT_FALSE(session.IsOpen());
    // Looks at the close from the peer's side, where `IsOpen` tells just the session's own view.
    EXPECT_TRUE(peer.ClientClosed());
    EXPECT_THAT(peer.Failures(), IsEmpty());
}

} // namespace
