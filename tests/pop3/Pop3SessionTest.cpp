/*
 * Runs Pop3Session against a ScriptedPeer that plays the server, one exchange at a time. A
 * PeerScript lists the lines the peer sends and the ones it waits for; the session connects to the
 * peer's port, and a test compares what its calls return or raise, and often the exact bytes the
 * peer received. The peer has to exist before the session is set up, because the port comes from
 * it. Tests of single commands start from a shared USER/PASS login, so the bytes they expect begin
 * with the same prefix. Beyond values, the tests look at whether the session stays open and
 * whether its next request still reads its own reply.
 */
#include "pop3/Pop3Session.h"
#include "common/Exceptions.h"
#include "message/MailMessage.h"
#include "net/NetExceptions.h"
#include "tests/support/oauth/TokenLoginCases.h"
#include "tests/support/peer/ScriptedPeer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

using namespace brisvel;

namespace {

using brisvel::AlreadyConnectedError;
using brisvel::ConnectionClosedError;
using brisvel::ProtocolReplyError;
using brisvel::SocketError;
using brisvel::Pop3Session;
using testing::ElementsAreArray;
using testing::IsEmpty;

// The exact bytes of the login that LoggedIn scripts and Login performs. The user, the password
// and these two lines have to change together, or the byte comparisons built on this prefix fail.
const std::string kLoginBytes = "USER x\r\nPASS y\r\n";

// Greeting and a successful USER/PASS login for the user x with password y.
PeerScript LoggedIn(const std::string& greeting = "+OK ready\r\n") {
    // The script is left without an ending, so a caller can chain further Converse or Expect steps
    // and close it with WaitClose.
    return PeerScript().Send(greeting).Converse({{"USER x", "+OK\r\n"}, {"PASS y", "+OK logged in\r\n"}});
}

void Login(Pop3Session& pop, const ScriptedPeer& peer) {
    pop.host = "pop3://" + ScriptedPeer::Host();
    pop.port = peer.Port();
    pop.userId = "x";
    pop.password = "y";
    pop.Connect();
}

// Copies the list in index order into a vector, which the gmock container matchers can compare and
// print as a whole.
std::vector<std::string> Lines(const HeaderList& list) {
    std::vector<std::string> out;
    for (int i = 0; i < list.Count(); ++i) {
        out.push_back(list[i]);
    }
    return out;
}

// The message of the ProtocolReplyError that the call raises.
template <typename Call> std::string ReplyErrorOf(Call call) {
    // With no exception the marker text is returned instead of a failure being raised here, so the
    // caller's comparison fails and shows it. Refusals and protocol errors both arrive as this
    // type, so the text alone doesn't tell them apart; callers look at Connected() for that. Other
    // exception types pass through.
    try {
        call();
    } catch (const ProtocolReplyError& e) {
        return e.Message();
    }
    return "no exception";
}

// After a protocol error the session has ended without "Quit"; after a refusal it goes on.
enum class Outcome { Value, Refused, ProtocolError };

TEST(POP3, DefaultsAndNeverConnectedDisconnect) {
    Pop3Session pop;
    EXPECT_EQ(pop.port, 110);
    EXPECT_EQ(pop.connectTimeoutMs, 30000);
    EXPECT_EQ(pop.readTimeoutMs, 60000);
    EXPECT_EQ(pop.host, "");
    EXPECT_FALSE(pop.Connected());
    try {
        // Disconnect on a session that was never opened raises instead of doing nothing, so code
        // that may hold a closed session has to ask Connected() first.
        pop.Disconnect();
        FAIL() << "no exception";
    } catch (const ConnectionClosedError& e) {
        EXPECT_EQ(e.Message(), "Connection Closed Gracefully.");
    }
    EXPECT_FALSE(pop.Connected());
}

TEST(POP3, WholeSessionSendsExactlyItsCommands) {
    ScriptedPeer peer(LoggedIn()
                          .Converse({{"STAT", "+OK 3 12345\r\n"},
                                     {"LIST", "+OK 3 messages:\r\n1 100\r\n2 200\r\n3 300\r\n.\r\n"},
                                     {"LIST 3", "+OK 3 300\r\n"},
                                     {"TOP 3 0", "+OK\r\nSubject: hello\r\nFrom: A <a@b.c>\r\n\r\n.\r\n"},
                                     {"DELE 2", "+OK marked\r\n"}})
                          .WaitClose());
    Pop3Session pop;
    Login(pop, peer);
    EXPECT_TRUE(pop.Connected());
    EXPECT_EQ(pop.CountMessages(), 3);
    // The size comes from adding up the "LIST" entries, 100 + 200 + 300 = 600, and not from the
    // 12345 octets that "STAT" gave a moment earlier. The two figures differ on purpose, so that
    // taking the wrong one shows.
    EXPECT_EQ(pop.MailboxSize(), 600);
    EXPECT_EQ(pop.MessageSize(3), 300);
    MailMessage msg;
    EXPECT_TRUE(pop.FetchHeader(3, msg));
    EXPECT_EQ(msg.subject, "hello");
    EXPECT_EQ(msg.from.address, "a@b.c");
    pop.DeleteMessage(2);
    pop.Disconnect();
    EXPECT_FALSE(pop.Connected());
    // One string for the whole conversation: a command sent twice, left out, reordered or spelled
    // in other letter case fails here. "Quit" is compared in the mixed case in which the session
    // sends it.
    EXPECT_EQ(peer.Received(), kLoginBytes + "STAT\r\nLIST\r\nLIST 3\r\nTOP 3 0\r\nDELE 2\r\nQuit\r\n");
    EXPECT_TRUE(peer.ClientClosed());
    EXPECT_THAT(peer.Failures(), IsEmpty());
}

TEST(POP3, ConnectOnAnOpenSessionRaisesAndKeepsIt) {
    ScriptedPeer peer(LoggedIn("+ok small letters\r\n").Converse({{"STAT", "+OK 1 5\r\n"}}).WaitClose());
    Pop3Session pop;
    Login(pop, peer);
    // The second Connect has to raise before it touches the open connection. The bytes below show
    // a single login and no "Quit" ahead of "STAT", and the count of 1 shows that the first
    // session still answers.
    EXPECT_THROW(pop.Connect(), AlreadyConnectedError);
    EXPECT_EQ(pop.CountMessages(), 1);
    pop.Disconnect();
    EXPECT_EQ(peer.Received(), kLoginBytes + "STAT\r\nQuit\r\n");
}

// A line break or NUL typed into a login field would send commands of its own ("alice\r\nNOOP"):
// the session refuses it before connecting, so the server sees no connection at all.
TEST(POP3, LineBreakOrNulInALoginFieldSendsNothing) {
    using namespace std::string_literals;
    // CR LF, a lone LF, a lone CR and a NUL, spread over both fields. The NUL case needs the s
    // suffix: built from a plain character pointer, the string would end at the NUL and hold only
    // "pa", which is a harmless password.
    const std::vector<std::pair<std::string, std::string>> fields{
        {"alice\r\nNOOP", "y"}, {"x", "secret\nDELE 1"}, {"x\r", "y"}, {"x", "pa\0ss"s}};
    for (const auto& [user, password] : fields) {
        SCOPED_TRACE(testing::PrintToString(user + "/" + password));
        ScriptedPeer peer(PeerScript().WaitClose());
        Pop3Session pop;
        pop.host = ScriptedPeer::Host();
        pop.port = peer.Port();
        pop.userId = user;
        pop.password = password;
        EXPECT_THROW(pop.Connect(), UnsafeArgumentError);
        EXPECT_FALSE(pop.Connected());
        EXPECT_EQ(peer.Accepted(), std::size_t{0});
    }
}

// One login that fails. The script runs up to the failure, sent is the complete byte stream from
// the client, and message is the server's line without its line end.
struct LoginCase {
    const char* name;
    PeerScript script;
    std::string sent;
    std::string message;
    // The user name or password refused (LoginRefusedError), not the greeting or the moment.
    bool credentials = false;
};

class LoginFailureTable : public testing::TestWithParam<LoginCase> {};

// A refusal says goodbye with "Quit"; a line that is no reply ends the session without it.
TEST_P(LoginFailureTable, ClosesAndRaisesTheServerLine) {
    const LoginCase& c = GetParam();
    // WaitClose goes onto a copy, because the test parameter is const. It keeps the peer listening
    // after its last line, so a "Quit" that follows a refusal is still recorded.
    ScriptedPeer peer(PeerScript(c.script).WaitClose());
    Pop3Session pop;
    try {
        Login(pop, peer);
        FAIL() << "no exception";
    } catch (const ProtocolReplyError& e) {
        EXPECT_EQ(e.Message(), c.message);
        // LoginRefusedError derives from ProtocolReplyError, so this one handler receives both.
        // Catching by reference keeps the dynamic type, which the cast needs to tell refused
        // credentials from other failures.
        EXPECT_EQ(dynamic_cast<const LoginRefusedError*>(&e) != nullptr, c.credentials);
    }
    EXPECT_FALSE(pop.Connected());
    EXPECT_EQ(peer.Received(), c.sent);
    EXPECT_TRUE(peer.ClientClosed());
    EXPECT_THAT(peer.Failures(), IsEmpty());
}

// The bracketed code after "-ERR" decides whether the credentials are blamed: [AUTH] in either
// letter case, or no code at all, blames them, while [IN-USE], [SYS/TEMP] and [LOGIN-DELAY] do
// not. In TwoLineGreeting the first line passes as the greeting, "USER x" goes out, and "Welcome
// to mail" is then read as the reply to it. That is no reply, so the session ends without "PASS"
// or "Quit".
INSTANTIATE_TEST_SUITE_P(
    Cases, LoginFailureTable,
    testing::Values(
        LoginCase{"Greeting", PeerScript().Send("-ERR busy\r\n"), "Quit\r\n", "-ERR busy"},
        LoginCase{"GarbageGreeting", PeerScript().Send("* OK IMAP4rev1\r\n"), "", "* OK IMAP4rev1"},
        LoginCase{"OkayIsNoOk", PeerScript().Send("+OKAY\r\n"), "", "+OKAY"},
        LoginCase{"SshBanner", PeerScript().Send("SSH-2.0-OpenSSH_9.2\r\n"), "", "SSH-2.0-OpenSSH_9.2"},
        LoginCase{"TwoLineGreeting", PeerScript().Send("+OK ready\r\nWelcome to mail\r\n").Expect("USER x"),
                  "USER x\r\n", "Welcome to mail"},
        LoginCase{"User", PeerScript().Send("+OK\r\n").Converse({{"USER x", "-ERR who?\r\n"}}),
                  "USER x\r\nQuit\r\n", "-ERR who?", true},
        LoginCase{"Pass",
                  PeerScript().Send("+OK\r\n").Converse(
                      {{"USER x", "+OK\r\n"}, {"PASS y", "-ERR [AUTH] Authentication failed.\r\n"}}),
                  kLoginBytes + "Quit\r\n", "-ERR [AUTH] Authentication failed.", true},
        LoginCase{"PassLowerCaseCode",
                  PeerScript().Send("+OK\r\n").Converse({{"USER x", "+OK\r\n"}, {"PASS y", "-ERR [auth]\r\n"}}),
                  kLoginBytes + "Quit\r\n", "-ERR [auth]", true},
        // A mailbox locked by another client, or a server's trouble, says nothing of the password.
        LoginCase{"PassInUse",
                  PeerScript().Send("+OK\r\n").Converse(
                      {{"USER x", "+OK\r\n"}, {"PASS y", "-ERR [IN-USE] Mailbox locked\r\n"}}),
                  kLoginBytes + "Quit\r\n", "-ERR [IN-USE] Mailbox locked"},
        LoginCase{"PassTemporaryFailure",
                  PeerScript().Send("+OK\r\n").Converse(
                      {{"USER x", "+OK\r\n"}, {"PASS y", "-ERR [SYS/TEMP] Try later\r\n"}}),
                  kLoginBytes + "Quit\r\n", "-ERR [SYS/TEMP] Try later"},
        LoginCase{"UserLoginDelay",
                  PeerScript().Send("+OK\r\n").Converse({{"USER x", "-ERR [LOGIN-DELAY] wait\r\n"}}),
                  "USER x\r\nQuit\r\n", "-ERR [LOGIN-DELAY] wait"}),
    [](const auto& info) { return std::string(info.param.name); });

// Sign-in by OAuth 2.0 access token: "AUTH", the server's "+", then the response on a line of
// its own (never on the AUTH line, which Microsoft refuses), with the type and reason of each
// refusal. The token shows in no reason, notice or exception text.
using tokenlogin::kGoogleError;
using tokenlogin::kOAuthBearer;
using tokenlogin::kToken;
using tokenlogin::kXOAuth2;
using tokenlogin::TokenOutcome;

// One token login: the exchange after the greeting, the bytes expected from the client, and how
// the attempt ends.
struct TokenCase {
    const char* name;
    // The server field before the address: "" asks "CAPA", "pop3://" does not.
    const char* scheme;
    // Pairs of the client line the peer expects and its answer, in order. The same command may
    // appear twice with different answers, as "CAPA" does below.
    std::vector<std::pair<std::string, std::string>> script;
    std::string sent;
    TokenOutcome outcome;
    // The status read from the server's error continuation; empty when the server refused without
    // sending one, or when nothing was refused.
    std::string status;
    // A part of FailureReason(), looked at only when the login is expected to fail.
    const char* said;
};

class Pop3TokenLogin : public testing::TestWithParam<TokenCase> {};

TEST_P(Pop3TokenLogin, SendsExactlyTheseBytes) {
    const TokenCase& c = GetParam();
    ScriptedPeer peer(PeerScript().Send("+OK ready\r\n").Converse(c.script).WaitClose());
    Pop3Session pop;
    // The port travels in the host field here and pop.port keeps its default. Without a scheme, a
    // port other than 110 and 995 gives a road that starts plain and may upgrade, which is where
    // "CAPA" is asked and the notice about the missing TLS arises.
    pop.host = c.scheme + ScriptedPeer::Host() + ":" + std::to_string(peer.Port());
    pop.userId = "alice";
    // A password is set although the login goes by token. The comparison of received bytes further
    // down fails if it is sent in any form.
    pop.password = tokenlogin::kUnsentPassword;
    pop.oauth2 = true;
    pop.accessToken = kToken;
    std::vector<std::string> texts;
    pop.onNotice = [&texts](const std::string& text) { texts.push_back(text); };
    tokenlogin::ExpectOutcome(
        [&pop] {
            // Disconnect belongs to the tested call: after a successful login it produces the
            // closing "Quit" in the expected bytes. When Connect raises it is not reached, so a
            // "Quit" in a refused row was sent by Connect itself.
            pop.Connect();
            pop.Disconnect();
        },
        c.outcome, c.status, texts);
    EXPECT_FALSE(pop.Connected());
    if (c.outcome != TokenOutcome::LoggedIn) {
        EXPECT_THAT(pop.FailureReason(), testing::HasSubstr(c.said));
    }
    // The failure reason joins the notices before the checks below, so they search both for the
    // word for a password and for the secret.
    texts.push_back(pop.FailureReason());
    EXPECT_EQ(peer.Received(), c.sent);
    EXPECT_THAT(peer.Failures(), IsEmpty());
    // A road that may go without TLS: the notice names what is sent, and no text a password.
    if (std::string(c.scheme).empty()) {
        EXPECT_THAT(texts, testing::Contains(testing::HasSubstr(
                               "Сервер не предлагает TLS: токен доступа передан по сети незашифрованным.")));
    }
    for (const std::string& text : texts) {
        EXPECT_THAT(text, testing::Not(testing::HasSubstr("пароль")));
    }
    tokenlogin::ExpectNoSecret(texts);
}

// Offers both token mechanisms, from which the session picks XOAUTH2. PIPELINING is listed so that
// the session has no cause to ask "CAPA" a second time after the login.
const std::pair<std::string, std::string> kCapa{
    "CAPA", "+OK\r\nUIDL\r\nSASL PLAIN XOAUTH2 OAUTHBEARER\r\nPIPELINING\r\n.\r\n"};
// The server's go-ahead for the token. A table row also uses a bare "+" with no space after it,
// and both forms have to be accepted.
const std::pair<std::string, std::string> kAuth{"AUTH XOAUTH2", "+ \r\n"};

INSTANTIATE_TEST_SUITE_P(
    Cases, Pop3TokenLogin,
    testing::Values(
        TokenCase{"XOAuth2InTwoSteps",
                  "",
                  {kCapa, kAuth, {kXOAuth2, "+OK Logged in.\r\n"}},
                  "CAPA\r\nAUTH XOAUTH2\r\n" + kXOAuth2 + "\r\nQuit\r\n",
                  TokenOutcome::LoggedIn,
                  "",
                  ""},
        // Without PIPELINING before the login, "CAPA" is asked again after it, as with a password.
        TokenCase{"OAuthBearerWhereOnlyThatIsListed",
                  "",
                  {{"CAPA", "+OK\r\nsasl plain oauthbearer\r\n.\r\n"},
                   {"AUTH OAUTHBEARER", "+\r\n"},
                   {kOAuthBearer, "+OK\r\n"},
                   {"CAPA", "+OK\r\nPIPELINING\r\n.\r\n"}},
                  "CAPA\r\nAUTH OAUTHBEARER\r\n" + kOAuthBearer + "\r\nCAPA\r\nQuit\r\n",
                  TokenOutcome::LoggedIn,
                  "",
                  ""},
        TokenCase{"WithoutCapaXOAuth2",
                  "pop3://",
                  {kAuth, {kXOAuth2, "+OK\r\n"}},
                  "AUTH XOAUTH2\r\n" + kXOAuth2 + "\r\nQuit\r\n",
                  TokenOutcome::LoggedIn,
                  "",
                  ""},
        TokenCase{"NeitherListedSendsNoToken",
                  "",
                  {{"CAPA", "+OK\r\nSASL PLAIN\r\nPIPELINING\r\n.\r\n"}},
                  "CAPA\r\n",
                  TokenOutcome::OtherRefusal,
                  "",
                  "токен не отправлен"},
        // Google: the error as "+ <base64 JSON>", an empty line back, then "-ERR".
        TokenCase{"OAuthBearerErrorGetsAQ",
                  "",
                  {{"CAPA", "+OK\r\nSASL OAUTHBEARER\r\nPIPELINING\r\n.\r\n"},
                   {"AUTH OAUTHBEARER", "+ \r\n"},
                   {kOAuthBearer, "+ eyJzdGF0dXMiOiJpbnZhbGlkX3Rva2VuIiwic2NvcGUiOiJtYWlsIn0=\r\n"},
                   {"AQ==", "-ERR [AUTH] Authentication failed.\r\n"}},
                  "CAPA\r\nAUTH OAUTHBEARER\r\n" + kOAuthBearer + "\r\nAQ==\r\nQuit\r\n",
                  TokenOutcome::TokenRefused,
                  "invalid_token",
                  "(статус invalid_token)"},
        TokenCase{"ErrorContinuationGetsAnEmptyLine",
                  "",
                  {kCapa,
                   kAuth,
                   {kXOAuth2, "+ " + kGoogleError + "\r\n"},
                   {"", "-ERR [AUTH] Invalid credentials\r\n"}},
                  "CAPA\r\nAUTH XOAUTH2\r\n" + kXOAuth2 + "\r\n\r\nQuit\r\n",
                  TokenOutcome::TokenRefused,
                  "401",
                  "Сервер не принял токен доступа (статус 401): -ERR [AUTH] Invalid credentials"},
        // Microsoft refuses a bad token without an error continuation.
        TokenCase{
            "RefusedWithoutAnError",
            "",
            {kCapa, kAuth, {kXOAuth2, "-ERR Authentication failure: unknown user name or bad password.\r\n"}},
            "CAPA\r\nAUTH XOAUTH2\r\n" + kXOAuth2 + "\r\nQuit\r\n",
            TokenOutcome::TokenRefused,
            "",
            "Сервер не принял токен доступа: -ERR Authentication failure"},
        TokenCase{"RefusedForTheMoment",
                  "",
                  {kCapa, kAuth, {kXOAuth2, "-ERR [SYS/TEMP] Try later\r\n"}},
                  "CAPA\r\nAUTH XOAUTH2\r\n" + kXOAuth2 + "\r\nQuit\r\n",
                  TokenOutcome::OtherRefusal,
                  "",
                  "Сервер отказал во входе: -ERR [SYS/TEMP] Try later"},
        // The mechanism itself refused: the token never goes.
        TokenCase{"MechanismRefused",
                  "",
                  {kCapa, {"AUTH XOAUTH2", "-ERR Unrecognized authentication type\r\n"}},
                  "CAPA\r\nAUTH XOAUTH2\r\nQuit\r\n",
                  TokenOutcome::OtherRefusal,
                  "",
                  "Сервер отказал во входе: -ERR Unrecognized authentication type"},
        TokenCase{"NoContinuationIsAProtocolError",
                  "",
                  {kCapa, {"AUTH XOAUTH2", "+OK go on\r\n"}},
                  "CAPA\r\nAUTH XOAUTH2\r\n",
                  TokenOutcome::OtherRefusal,
                  "",
                  "не по протоколу POP3"}),
    [](const auto& info) { return std::string(info.param.name); });

// Refused before anything reaches the network: no token at all, or one that would add fields or
// commands of its own.
TEST(Pop3TokenLogin, MissingOrUnsafeTokenConnectsNowhere) {
    using namespace std::string_literals;
    // The suffix makes the list one of std::string, which the loop variable binds to. In the
    // second token the hex escape ends before "user", since "u" is no hex digit, so the string
    // holds a single control byte followed by that word.
    for (const std::string& token : {""s, "ya29\x01user=eve"s, "ya29\r\nDELE 1"s}) {
        SCOPED_TRACE(testing::PrintToString(token));
        ScriptedPeer peer(PeerScript().WaitClose());
        Pop3Session pop;
        pop.host = ScriptedPeer::Host() + ":" + std::to_string(peer.Port());
        pop.userId = "alice";
        pop.oauth2 = true;
        pop.accessToken = token;
        // A missing token counts as a failed login and leaves a reason to show to the user. A
        // token with a control character or line break is a bad argument, refused with the same
        // type as an unsafe user name or password.
        if (token.empty()) {
            EXPECT_THROW(pop.Connect(), TokenRefusedError);
            EXPECT_THAT(pop.FailureReason(), testing::HasSubstr("нет токена доступа"));
        } else {
            EXPECT_THROW(pop.Connect(), UnsafeArgumentError);
        }
        EXPECT_EQ(peer.Accepted(), std::size_t{0});
    }
}

TEST(POP3, RefusedConnectionRaisesTheSocketErrorAndStaysClosed) {
    Pop3Session pop;
    pop.host = "pop3://localhost";
    pop.port = ScriptedPeer::UnusedPort();
    try {
        pop.Connect();
        FAIL() << "no exception";
    } catch (const SocketError& e) {
        // The Winsock number for a refused connection.
        EXPECT_EQ(e.errorNumber, 10061);
    }
    EXPECT_FALSE(pop.Connected());
}

TEST(POP3, ClosedDuringLoginRaisesTheClose) {
    // The peer closes after reading "USER x" without answering it. The close has to reach the
    // caller as itself and not as a refused login, since the server said nothing about the user.
    ScriptedPeer peer(PeerScript().Send("+OK\r\n").Expect("USER x").Close());
    Pop3Session pop;
    EXPECT_THROW(Login(pop, peer), ConnectionClosedError);
    EXPECT_FALSE(pop.Connected());
}

// A reply that never comes ends the session with the time-out error; a greeting that never ends
// its line does too.
TEST(POP3, SilentServerTimesOut) {
    for (const char* sent : {"", "+OK rea"}) {
        ScriptedPeer peer(PeerScript().Send(sent).WaitClose());
        Pop3Session pop;
        // Set before Login, which leaves it alone; with the default of 60000 ms each of the two
        // rounds would last a minute.
        pop.readTimeoutMs = 300;
        try {
            Login(pop, peer);
            FAIL() << "no exception";
        } catch (const SocketError& e) {
            // The Winsock number for a time-out. It is the same for the half line "+OK rea" as for
            // no bytes at all: text without a line end is not yet a greeting.
            EXPECT_EQ(e.errorNumber, 10060);
            EXPECT_EQ(e.Message(), "Socket Error # 10060\r\nConnection timed out.");
        }
        EXPECT_FALSE(pop.Connected());
        EXPECT_TRUE(peer.ClientClosed());
        // Nothing at all was sent: "USER" has to wait for a complete greeting, and a session that
        // timed out doesn't say "Quit".
        EXPECT_EQ(peer.Received(), "");
    }
}

struct CountCase {
    // Without its line end, so the same text serves as the peer's answer and as the expected
    // message of the error.
    const char* reply;
    Outcome outcome;
    std::int32_t count;
};

class CountMessagesTable : public testing::TestWithParam<CountCase> {};

TEST_P(CountMessagesTable, ReadsTheCountOrRaises) {
    const CountCase& c = GetParam();
    ScriptedPeer peer(LoggedIn().Converse({{"STAT", std::string(c.reply) + "\r\n"}}).WaitClose());
    Pop3Session pop;
    Login(pop, peer);
    if (c.outcome == Outcome::Value) {
        EXPECT_EQ(pop.CountMessages(), c.count);
    } else {
        // A refusal and a malformed reply raise the same type with the server's line as message.
        // What separates them is the next check: only the malformed one closes the session.
        EXPECT_EQ(ReplyErrorOf([&] { pop.CountMessages(); }), c.reply);
    }
    EXPECT_EQ(pop.Connected(), c.outcome != Outcome::ProtocolError);
    const std::string quit = c.outcome == Outcome::ProtocolError ? "" : "Quit\r\n";
    // Disconnect raises on a closed session, so it is called only where the error left this one
    // open, and only there does "Quit" appear in the bytes.
    if (pop.Connected()) {
        pop.Disconnect();
    }
    EXPECT_EQ(peer.Received(), kLoginBytes + "STAT\r\n" + quit);
}

// Both numbers are required although only the first is returned: "+OK 7" has no size and "+OK 3
// 0x10" has one that is not decimal, and either ends the session. Words after the second number
// are ignored. The count has to fit 32 signed bits, so 2147483647 is accepted and 2147483648 is a
// protocol error.
INSTANTIATE_TEST_SUITE_P(Cases, CountMessagesTable,
                         testing::Values(CountCase{"+OK 3 12345", Outcome::Value, 3},
                                         CountCase{"+OK 0 0", Outcome::Value, 0},
                                         CountCase{"+ok 12 1 extra", Outcome::Value, 12},
                                         CountCase{"+OK 2147483647 0", Outcome::Value, 2147483647},
                                         CountCase{"+OK 7", Outcome::ProtocolError, 0},
                                         CountCase{"+OK", Outcome::ProtocolError, 0},
                                         CountCase{"+OK x 1", Outcome::ProtocolError, 0},
                                         CountCase{"+OK $3 1", Outcome::ProtocolError, 0},
                                         CountCase{"+OK -3 1", Outcome::ProtocolError, 0},
                                         CountCase{"+OK 3 0x10", Outcome::ProtocolError, 0},
                                         CountCase{"+OK 2147483648 1", Outcome::ProtocolError, 0},
                                         CountCase{"-ERR locked", Outcome::Refused, 0}));

// One "LIST" reply and what it adds up to. The total and the entry count are compared only for
// Outcome::Value, so their figures in the other rows have no effect.
struct ListCase {
    const char* name;
    std::string reply; // after the "LIST" command
    Outcome outcome;
    std::int64_t total;
    std::int64_t entries;
};

class ScanListingTable : public testing::TestWithParam<ListCase> {};

// The whole listing is read: the next request reads its own reply.
TEST_P(ScanListingTable, SumsTheListingThroughItsEnd) {
    const ListCase& c = GetParam();
    ScriptedPeer peer(LoggedIn().Converse({{"LIST", c.reply}, {"STAT", "+OK 1 2\r\n"}}).WaitClose());
    Pop3Session pop;
    Login(pop, peer);
    if (c.outcome == Outcome::ProtocolError) {
        // The script still has a "STAT" step that is not reached here, which is why this path
        // returns without asking for the count.
        EXPECT_THROW(pop.ScanListing(), ProtocolReplyError);
        EXPECT_FALSE(pop.Connected());
        return;
    }
    const auto listing = pop.ScanListing();
    // A refused listing gives an empty optional instead of an exception, and the session remains
    // usable for the "STAT" below.
    ASSERT_EQ(listing.has_value(), c.outcome == Outcome::Value);
    if (listing) {
        EXPECT_EQ(listing->total, c.total);
        EXPECT_EQ(listing->entries, c.entries);
    }
    EXPECT_EQ(pop.CountMessages(), 1);
    pop.Disconnect();
}

// Blank lines between entries are skipped and not counted: EmptyLinesPassedOver has two entries
// and a total of 30. Text after a size is ignored, but a missing or non-decimal size ends the
// session. Past2To32 adds 3000000000 twice to get 6000000000, more than 32 bits can hold, so the
// sum needs a 64-bit type.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScanListingTable,
    testing::Values(
        ListCase{"Empty", "+OK 0 messages\r\n.\r\n", Outcome::Value, 0, 0},
        ListCase{"Sum", "+OK\r\n1 10\r\n2 20\r\n3 30\r\n.\r\n", Outcome::Value, 60, 3},
        ListCase{"TextAfterSizes", "+OK\r\n1 10 octets\r\n2 20 x y\r\n.\r\n", Outcome::Value, 30, 2},
        ListCase{"EmptyLinesPassedOver", "+OK\r\n1 10\r\n\r\n2 20\r\n \r\n.\r\n", Outcome::Value, 30, 2},
        ListCase{"Past2To32", "+OK\r\n1 3000000000\r\n2 3000000000\r\n.\r\n", Outcome::Value, 6000000000, 2},
        ListCase{"SizeNotANumber", "+OK\r\n1 10\r\n2 abc\r\n.\r\n", Outcome::ProtocolError, 0, 0},
        ListCase{"NoSize", "+OK\r\n12\r\n.\r\n", Outcome::ProtocolError, 0, 0},
        ListCase{"HexSize", "+OK\r\n1 $10\r\n.\r\n", Outcome::ProtocolError, 0, 0},
        ListCase{"Refused", "-ERR no\r\n", Outcome::Refused, -1, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(POP3, MailboxSizeIsTheTotalOrMinusOne) {
    // Two "LIST" steps, because the size is not remembered: the second call asks again. The first
    // sums 5 + 6 = 11, the second is refused and gives -1, which keeps a refusal distinct from an
    // empty mailbox at 0.
    ScriptedPeer peer(
        LoggedIn().Converse({{"LIST", "+OK\r\n1 5\r\n2 6\r\n.\r\n"}, {"LIST", "-ERR busy\r\n"}}).WaitClose());
    Pop3Session pop;
    Login(pop, peer);
    EXPECT_EQ(pop.MailboxSize(), 11);
    EXPECT_EQ(pop.MailboxSize(), -1);
    pop.Disconnect();
}

struct SizeCase {
    const char* reply;
    Outcome outcome;
    // The result for an accepted reply, or -1 for a refusal; not looked at for a protocol error.
    std::int64_t size;
};

class MessageSizeTable : public testing::TestWithParam<SizeCase> {};

TEST_P(MessageSizeTable, ReadsTheSizeOfTheNamedMessage) {
    const SizeCase& c = GetParam();
    ScriptedPeer peer(LoggedIn().Converse({{"LIST 2", std::string(c.reply) + "\r\n"}}).WaitClose());
    Pop3Session pop;
    Login(pop, peer);
    if (c.outcome == Outcome::ProtocolError) {
        EXPECT_EQ(ReplyErrorOf([&] { pop.MessageSize(2); }), c.reply);
        EXPECT_FALSE(pop.Connected());
        EXPECT_EQ(peer.Received(), kLoginBytes + "LIST 2\r\n");
        return;
    }
    // Refusals take this path too. Unlike CountMessages, MessageSize reports one by returning -1,
    // and the "Quit" below shows that the session lived on.
    EXPECT_EQ(pop.MessageSize(2), c.size);
    pop.Disconnect();
    EXPECT_EQ(peer.Received(), kLoginBytes + "LIST 2\r\nQuit\r\n");
}

// The reply has to name the message asked for: "+OK 3 100" in answer to "LIST 2" is a protocol
// error, since it may belong to another request. Sizes are 64-bit, so 2147483648 and 5000000000
// pass, while the twenty nines exceed 9223372036854775807 and are refused instead of wrapping
// round.
INSTANTIATE_TEST_SUITE_P(Cases, MessageSizeTable,
                         testing::Values(SizeCase{"+OK 2 4096", Outcome::Value, 4096},
                                         SizeCase{"+OK 2 120 octets", Outcome::Value, 120},
                                         SizeCase{"+OK 2 5000000000", Outcome::Value, 5000000000},
                                         SizeCase{"+OK 2 2147483648", Outcome::Value, 2147483648},
                                         SizeCase{"-ERR no", Outcome::Refused, -1},
                                         SizeCase{"+OK 2", Outcome::ProtocolError, 0},
                                         SizeCase{"+OK", Outcome::ProtocolError, 0},
                                         SizeCase{"+OK 2 x", Outcome::ProtocolError, 0},
                                         SizeCase{"+OK 3 100", Outcome::ProtocolError, 0},
                                         SizeCase{"+OK 2 0x10", Outcome::ProtocolError, 0},
                                         SizeCase{"+OK 2 99999999999999999999", Outcome::ProtocolError, 0}));

// "UIDL": ids by number for the numbers asked for; a line that is no entry, or an id longer than
// RFC 1939 allows, ends the session.
TEST(POP3, UniqueIdsByNumber) {
    struct Case {
        const char* name;
        std::string reply;
        Outcome outcome;
        // The id of message n stands at index n - 1, with an empty string for a number the server
        // didn't list.
        std::vector<std::string> ids;
    };
    // With three ids asked for, the first case fills places 1 and 3, leaves 2 empty and drops the
    // word "more". In the second, 0 and 4 lie outside 1 to 3 and are ignored, and "2 b" holds its
    // place against the later "2 bb". The long id has 71 characters, one more than the 70 allowed.
    const std::vector<Case> cases = {
        {"listed", "+OK\r\n1 a1\r\n\r\n3 c3 more\r\n.\r\n", Outcome::Value, {"a1", "", "c3"}},
        {"others passed over, the first counts",
         "+OK\r\n0 z\r\n4 d\r\n2 b\r\n2 bb\r\n.\r\n",
         Outcome::Value,
         {"", "b", ""}},
        {"refused", "-ERR no\r\n", Outcome::Refused, {}},
        {"no id", "+OK\r\n1\r\n.\r\n", Outcome::ProtocolError, {}},
        {"no number", "+OK\r\nx a\r\n.\r\n", Outcome::ProtocolError, {}},
        {"id too long", "+OK\r\n1 " + std::string(71, 'u') + "\r\n.\r\n", Outcome::ProtocolError, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer(LoggedIn().Converse({{"UIDL", c.reply}, {"STAT", "+OK 1 2\r\n"}}).WaitClose());
        Pop3Session pop;
        Login(pop, peer);
        if (c.outcome == Outcome::ProtocolError) {
            EXPECT_THROW(pop.UniqueIds(3), ProtocolReplyError);
            EXPECT_FALSE(pop.Connected());
            continue;
        }
        const auto ids = pop.UniqueIds(3);
        ASSERT_EQ(ids.has_value(), c.outcome == Outcome::Value);
        if (ids) {
            EXPECT_THAT(*ids, ElementsAreArray(c.ids));
        }
        EXPECT_EQ(pop.CountMessages(), 1);
        pop.Disconnect();
    }
}

TEST(POP3, RefusedDeletionRaisesAndTheSessionGoesOn) {
    ScriptedPeer peer(LoggedIn().Converse({{"DELE 9", "-ERR no such message\r\n"}}).WaitClose());
    Pop3Session pop;
    Login(pop, peer);
    // A refused deletion raises, where a refused size or listing is reported in the return value,
    // so a caller cannot overlook that the message is still there.
    EXPECT_EQ(ReplyErrorOf([&] { pop.DeleteMessage(9); }), "-ERR no such message");
    EXPECT_TRUE(pop.Connected());
    pop.Disconnect();
}

struct QuitCase {
    const char* name;
    PeerScript after; // once "Quit" has arrived
    bool confirmed;
    // The server's line, or the text of the socket error when no answer came in time.
    std::string text;
};

class QuitTable : public testing::TestWithParam<QuitCase> {};

// The end of a session that deleted: the server's answer to "Quit" is read and reported.
TEST_P(QuitTable, ReadsTheReplyAndCloses) {
    const QuitCase& c = GetParam();
    PeerScript script = LoggedIn().Expect("Quit");
    // Only the Send steps of a row are copied onto the login script. A row that needs another kind
    // of step, such as a pause, has no effect until this loop handles it.
    for (const auto& step : c.after.Steps()) {
        if (step.kind == PeerScript::Step::Kind::Send) {
            script.Send(step.text);
        }
    }
    ScriptedPeer peer(script.WaitClose());
    Pop3Session pop;
    Login(pop, peer);
    // The argument bounds the wait for the answer, in milliseconds, and keeps the Silent row
    // short. Quit returns its outcome in every row, the time-out and the malformed answer
    // included, where other requests would raise.
    const brisvel::QuitOutcome outcome = pop.Quit(300);
    EXPECT_TRUE(outcome.sent);
    EXPECT_EQ(outcome.confirmed, c.confirmed);
    EXPECT_EQ(outcome.text, c.text);
    EXPECT_FALSE(pop.Connected());
    EXPECT_EQ(peer.Received(), kLoginBytes + "Quit\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QuitTable,
    testing::Values(QuitCase{"Confirmed", PeerScript().Send("+OK bye\r\n"), true, "+OK bye"},
                    QuitCase{"Refused", PeerScript().Send("-ERR some deleted messages not removed\r\n"),
                             false, "-ERR some deleted messages not removed"},
                    QuitCase{"Silent", PeerScript(), false, "Socket Error # 10060\r\nConnection timed out."},
                    QuitCase{"NoReply", PeerScript().Send("* BYE\r\n"), false, "* BYE"}),
    [](const auto& info) { return std::string(info.param.name); });

// A reply waiting unread when the deletions are to be committed: the "+OK" taken for "DELE 1"
// may have been another's, so the session closes without "Quit" and the server commits nothing.
// The waiting line is looked for in what was received and on the socket.
TEST(POP3, QuitWithAReplyWaitingClosesWithoutIt) {
    // The two places an unasked line can wait. Sent together with the "+OK", it may already sit in
    // the connection's buffer when DeleteMessage returns; sent after a pause, it is still to be
    // found on the socket.
    const std::vector<std::pair<const char*, std::function<void(PeerScript&)>>> cases = {
        {"received with the reply", [](PeerScript& s) { s.Send("+OK\r\n-ERR no such message\r\n"); }},
        {"still on the socket",
         [](PeerScript& s) { s.Send("+OK\r\n").Sleep(100).Send("-ERR no such message\r\n"); }},
    };
    for (const auto& [name, replies] : cases) {
        SCOPED_TRACE(name);
        PeerScript script = LoggedIn().Expect("DELE 1");
        replies(script);
        ScriptedPeer peer(script.WaitClose());
        Pop3Session pop;
        Login(pop, peer);
        pop.DeleteMessage(1);
        // Waits until the extra line has arrived, up to 500 rounds of 10 ms, about five seconds.
        // Without this, Quit could run before the delayed line came, find nothing waiting and send
        // its command. If the line doesn't come at all, the loop ends and the checks below fail.
        for (int i = 0; i < 500 && !pop.Connection().InputWaiting(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        const brisvel::QuitOutcome outcome = pop.Quit(300);
        EXPECT_FALSE(outcome.sent);
        EXPECT_FALSE(outcome.confirmed);
        EXPECT_EQ(outcome.text, "Сервер прислал строку, о которой его не спрашивали: -ERR no such message");
        EXPECT_FALSE(pop.Connected());
        EXPECT_EQ(peer.Received(), kLoginBytes + "DELE 1\r\n");
    }
}

// ---- FetchHeader -----------------------------------------------------------------------------

struct TopCase {
    const char* name;
    std::string reply; // after "TOP 1 0"
    // True when the server accepted the request and nothing but empty lines followed the header;
    // false for a refusal and for a reply with body text.
    bool result;
    // The header lines as recorded, in order and with the stuffed dot removed; the empty line that
    // ends the header is not among them.
    std::vector<std::string> raw;
    std::string subject;
};

class FetchHeaderTable : public testing::TestWithParam<TopCase> {};

// Every reply is read through its "." line, so the next request reads its own reply.
TEST_P(FetchHeaderTable, CapturesTheHeaderAndReadsThroughTheEnd) {
    const TopCase& c = GetParam();
    ScriptedPeer peer(LoggedIn().Converse({{"TOP 1 0", c.reply}, {"STAT", "+OK 4 40\r\n"}}).WaitClose());
    Pop3Session pop;
    Login(pop, peer);
    MailMessage msg;
    msg.Clear();
    EXPECT_EQ(pop.FetchHeader(1, msg), c.result);
    EXPECT_THAT(Lines(msg.rawHeaders), ElementsAreArray(c.raw));
    EXPECT_EQ(msg.subject, c.subject);
    // Proves that the reply was read to its end. In BodyLinesAreDrained the body holds the line
    // "+OK 9 9"; a reader that stopped at the end of the header would sooner or later take such
    // leftovers for the answer to "STAT", instead of the 4 expected here.
    EXPECT_EQ(pop.CountMessages(), 4);
    pop.Disconnect();
}

// The end of the reply is looked for before unstuffing, so ".." is a header line "." in one row
// and a body line in another, and ends the reply in neither. In the malformed subjects "=ZZ" and
// "=G1" are not hex pairs; the subject then stays as sent, and reading goes on to the closing dot.
INSTANTIATE_TEST_SUITE_P(
    Cases, FetchHeaderTable,
    testing::Values(
        TopCase{"HeaderOnly", "+OK\r\nSubject: a\r\nX: 1\r\n\r\n.\r\n", true, {"Subject: a", "X: 1"}, "a"},
        TopCase{
            "EmptyLinesBeforeTheDot", "+OK\r\nSubject: a\r\n\r\n\r\n\r\n.\r\n", true, {"Subject: a"}, "a"},
        TopCase{"BodyLinesAreDrained",
                "+OK\r\nSubject: a\r\n\r\nbody 1\r\n+OK 9 9\r\n\r\nbody 2\r\n.\r\n",
                false,
                {"Subject: a"},
                "a"},
        TopCase{
            "BodilessEndsAtTheDot", "+OK\r\nSubject: a\r\nX: 1\r\n.\r\n", true, {"Subject: a", "X: 1"}, "a"},
        TopCase{"DotStuffedLines",
                "+OK\r\n..X: y\r\nSubject: s\r\n..\r\n\r\n.\r\n",
                true,
                {".X: y", "Subject: s", "."},
                "s"},
        TopCase{
            "StuffedDotInTheBodyIsNoEnd", "+OK\r\nSubject: a\r\n\r\n..\r\n.\r\n", false, {"Subject: a"}, "a"},
        TopCase{"Refused", "-ERR no such message\r\n", false, {}, ""},
        TopCase{"MalformedQSubjectStillReadsThroughTheDot",
                "+OK\r\nContent-Type: text/plain\r\nSubject: =?ISO-8859-1?Q?a=ZZb?=\r\n\r\nbody\r\n.\r\n",
                false,
                {"Content-Type: text/plain", "Subject: =?ISO-8859-1?Q?a=ZZb?="},
                "=?ISO-8859-1?Q?a=ZZb?="},
        TopCase{"MalformedQSubjectBodiless",
                "+OK\r\nSubject: =?ISO-8859-1?Q?=G1?=\r\n.\r\n",
                true,
                {"Subject: =?ISO-8859-1?Q?=G1?="},
                "=?ISO-8859-1?Q?=G1?="}),
    [](const auto& info) { return std::string(info.param.name); });

// A server that forgot to dot-stuff: the bare "." ends the reply, and the rest of the header
// arrives where the next reply should be. That is no reply: the session ends without "Quit".
TEST(FetchHeader, UnstuffedDotMakesTheRestAProtocolError) {
    // "LIST 2" gets no answer of its own in the script: the lines left over after the first bare
    // dot are already on their way and are read in its place.
    ScriptedPeer peer(LoggedIn()
                          .Converse({{"TOP 1 0", "+OK\r\nSubject: a\r\n.\r\nX-Rest: b\r\n\r\n.\r\n"}})
                          .Expect("LIST 2")
                          .WaitClose());
    Pop3Session pop;
    Login(pop, peer);
    MailMessage msg;
    EXPECT_TRUE(pop.FetchHeader(1, msg));
    EXPECT_EQ(msg.subject, "a");
    // MessageSize sends its request before it reads, so "LIST 2" appears in the received bytes
    // although the session ends on the leftover "X-Rest: b".
    EXPECT_EQ(ReplyErrorOf([&] { pop.MessageSize(2); }), "X-Rest: b");
    EXPECT_FALSE(pop.Connected());
    EXPECT_EQ(peer.Received(), kLoginBytes + "TOP 1 0\r\nLIST 2\r\n");
}

TEST(FetchHeader, MalformedSubjectLeavesTheNextMessageInStep) {
    ScriptedPeer peer(
        LoggedIn()
            .Converse({{"TOP 1 0", "+OK\r\nContent-Type: text/plain\r\nSubject: =?ISO-8859-1?Q?=ZZ?=\r\n"
                                   "From: old@x.y\r\n\r\n.\r\n"},
                       {"LIST 2", "+OK 2 900\r\n"},
                       {"TOP 2 0", "+OK\r\nSubject: =?ISO-8859-1?Q?caf=E9?=\r\n\r\n.\r\n"}})
            .WaitClose());
    Pop3Session pop;
    Login(pop, peer);
    MailMessage msg;
    msg.Clear();
    // A value already in the field doesn't hold back the header: the undecodable subject still
    // replaces it.
    msg.subject = "before";
    EXPECT_TRUE(pop.FetchHeader(1, msg));
    EXPECT_EQ(msg.contentType, "text/plain");
    EXPECT_EQ(msg.subject, "=?ISO-8859-1?Q?=ZZ?="); // shown as sent
    EXPECT_EQ(msg.from.address, "old@x.y");         // and the later fields still set
    EXPECT_EQ(pop.MessageSize(2), 900);
    // Needed before the record is used again. Without it the first message's subject line would
    // stay in the raw headers and win over the second one's, as AppendsWithoutClear shows.
    msg.Clear();
    EXPECT_TRUE(pop.FetchHeader(2, msg));
    // The byte E9 is "é" in ISO-8859-1, so "caf=E9" decodes to this word.
    EXPECT_EQ(msg.subject, "café");
    pop.Disconnect();
    EXPECT_EQ(peer.Received(), kLoginBytes + "TOP 1 0\r\nLIST 2\r\nTOP 2 0\r\nQuit\r\n");
}

// FetchHeader adds to the record it is given and doesn't empty it. Both subject lines end up in
// the raw headers while the field keeps the first message's, so a caller reusing a record for
// another message has to clear it.
TEST(FetchHeader, AppendsWithoutClear) {
    ScriptedPeer peer(LoggedIn()
                          .Converse({{"TOP 1 0", "+OK\r\nSubject: one\r\n\r\n.\r\n"},
                                     {"TOP 2 0", "+OK\r\nSubject: two\r\n\r\n.\r\n"}})
                          .WaitClose());
    Pop3Session pop;
    Login(pop, peer);
    MailMessage msg;
    EXPECT_TRUE(pop.FetchHeader(1, msg));
    EXPECT_TRUE(pop.FetchHeader(2, msg));
    EXPECT_THAT(Lines(msg.rawHeaders), ElementsAreArray({"Subject: one", "Subject: two"}));
    EXPECT_EQ(msg.subject, "one"); // the first header of a name wins
    pop.Disconnect();
}

// The connection's end inside a header ends the session; the lines that arrived whole stay in
// the record, unapplied.
TEST(FetchHeader, CloseInTheMiddleRaisesAndKeepsWhatArrived) {
    // "X-Cut: hal" has no line end when the connection closes, so it is not a received line and
    // stays out of the record.
    ScriptedPeer peer(
        LoggedIn().Expect("TOP 1 0").Send("+OK\r\nSubject: a\r\nFrom: b@c.d\r\nX-Cut: hal").Close());
    Pop3Session pop;
    Login(pop, peer);
    MailMessage msg;
    EXPECT_THROW(pop.FetchHeader(1, msg), ConnectionClosedError);
    EXPECT_THAT(Lines(msg.rawHeaders), ElementsAreArray({"Subject: a", "From: b@c.d"}));
    // The fields are set from the raw lines only once the reply is complete, so a header that was
    // cut short leaves them as they were.
    EXPECT_EQ(msg.subject, "");
    EXPECT_FALSE(pop.Connected());
    EXPECT_THROW(pop.Disconnect(), ConnectionClosedError);
}

} // namespace
