/*
 * Drives a TPOP3 client against a scripted server and checks what each call returns or raises,
 * which bytes the client sent and how far it read into a reply. The script fixes the server's
 * lines in advance; Login connects as user x, and the test then makes its calls in the order of
 * the script. The tables for LIST and TOP put a marker line behind the reply and read on with
 * ReadLine to see where the call stopped. A refusal gives -1 for sizes and false for headers,
 * while the login, CountMessages and DeleteMessage raise EProtocolReplyError.
 */
#include "pop3/POP3.h"
#include "common/Exceptions.h"
#include "message/MailMessage.h"
#include "tests/support/peer/ScriptedPeer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

namespace {

using testing::ElementsAreArray;
using testing::IsEmpty;

// Expected bytes of a successful login. Tests put it before their own commands, since the peer's
// record starts with the connection; it has to stay in step with Login and LoggedIn.
const std::string kLoginBytes = "USER x\r\nPASS y\r\n";

// Greeting and a successful USER/PASS login for the user x with password y.
PeerScript LoggedIn(const std::string& greeting = "+OK ready\r\n") {
    // The script ends open, so a test can add its commands and, where the client is to close
    // first, WaitClose. The greeting can be varied because its case does not matter: +ok in small
    // letters is accepted too.
    return PeerScript().Send(greeting).Converse({{"USER x", "+OK\r\n"}, {"PASS y", "+OK logged in\r\n"}});
}

void Login(TPOP3& pop, const ScriptedPeer& peer) {
    pop.Host = ScriptedPeer::Host();
    pop.Port = peer.Port();
    pop.UserId = "x";
    pop.Password = "y";
    pop.Connect();
}

std::vector<std::string> Lines(const THeaderList& list) {
    std::vector<std::string> out;
    for (int i = 0; i < list.Count(); ++i) {
        out.push_back(list[i]);
    }
    return out;
}

TEST(POP3, DefaultsAndNeverConnectedDisconnect) {
    TPOP3 pop;
    EXPECT_EQ(pop.Port, 110);
    EXPECT_TRUE(pop.UseNagle);
    EXPECT_EQ(pop.RecvBufferSize(), 32768);
    EXPECT_EQ(pop.Host, "");
    EXPECT_FALSE(pop.Connected());
    try {
        // Disconnect on a component that never connected raises instead of doing nothing. Tests
        // below lean on this: a final Disconnect without an exception shows that the session was
        // still open.
        pop.Disconnect();
        FAIL() << "no exception";
    } catch (const EConnClosedGracefully& e) {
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
    TPOP3 pop;
    Login(pop, peer);
    EXPECT_TRUE(pop.Connected());
    EXPECT_EQ(pop.CountMessages(), 3);
    // The sum of the listing, 100 + 200 + 300, and not the 12345 of the STAT reply; the two differ
    // here, which shows where the figure comes from.
    EXPECT_EQ(pop.MailboxSize(), 600);
    EXPECT_EQ(pop.MessageSize(3), 300);
    TMailMessage msg;
    EXPECT_TRUE(pop.FetchHeader(3, msg));
    EXPECT_EQ(msg.Subject, "hello");
    EXPECT_EQ(msg.From.Address, "a@b.c");
    EXPECT_TRUE(pop.DeleteMessage(2));
    pop.Disconnect();
    EXPECT_FALSE(pop.Connected());
    EXPECT_EQ(peer.Received(), kLoginBytes + "STAT\r\nLIST\r\nLIST 3\r\nTOP 3 0\r\nDELE 2\r\nQuit\r\n");
    EXPECT_TRUE(peer.ClientClosed());
    EXPECT_THAT(peer.Failures(), IsEmpty());
}

TEST(POP3, ConnectOnAnOpenSessionRaisesAndKeepsIt) {
    ScriptedPeer peer(LoggedIn("+ok small letters\r\n").Converse({{"STAT", "+OK 1 5\r\n"}}).WaitClose());
    TPOP3 pop;
    Login(pop, peer);
    // The refusal comes before anything is written: the bytes checked at the end hold one login
    // only. The open session keeps working, as the STAT after it shows.
    EXPECT_THROW(pop.Connect(), EAlreadyConnected);
    EXPECT_EQ(pop.CountMessages(), 1);
    pop.Disconnect();
    EXPECT_EQ(peer.Received(), kLoginBytes + "STAT\r\nQuit\r\n");
}

struct LoginCase {
    const char* name;
    PeerScript script;
    std::string sent;
    std::string message;
};

class LoginFailureTable : public testing::TestWithParam<LoginCase> {};

TEST_P(LoginFailureTable, SendsQuitClosesAndRaisesTheServerLine) {
    const LoginCase& c = GetParam();
    // The case is const, so its script is copied before WaitClose is added. With that step the
    // peer waits for the client to close, which ClientClosed then confirms.
    ScriptedPeer peer(PeerScript(c.script).WaitClose());
    TPOP3 pop;
    try {
        Login(pop, peer);
        FAIL() << "no exception";
    } catch (const EProtocolReplyError& e) {
        EXPECT_EQ(e.Message(), c.message);
        // POP3 replies carry no numeric code, only +OK or -ERR, so the number stays 0 and the
        // whole server line serves as the message.
        EXPECT_EQ(e.ReplyNumber, 0);
    }
    EXPECT_FALSE(pop.Connected());
    EXPECT_EQ(peer.Received(), c.sent);
    EXPECT_TRUE(peer.ClientClosed());
    EXPECT_THAT(peer.Failures(), IsEmpty());
}

// Refusals at each step of the login. The bytes sent show that the client stops at the refused
// step: after a bad greeting no USER goes out, after a refused USER no PASS. A greeting of another
// protocol counts as a refusal although it is not -ERR.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoginFailureTable,
    testing::Values(
        LoginCase{"Greeting", PeerScript().Send("-ERR busy\r\n"), "Quit\r\n", "-ERR busy"},
        LoginCase{"GarbageGreeting", PeerScript().Send("* OK IMAP4rev1\r\n"), "Quit\r\n", "* OK IMAP4rev1"},
        LoginCase{"User", PeerScript().Send("+OK\r\n").Converse({{"USER x", "-ERR who?\r\n"}}),
                  "USER x\r\nQuit\r\n", "-ERR who?"},
        LoginCase{"Pass",
                  PeerScript().Send("+OK\r\n").Converse(
                      {{"USER x", "+OK\r\n"}, {"PASS y", "-ERR [AUTH] Authentication failed.\r\n"}}),
                  kLoginBytes + "Quit\r\n", "-ERR [AUTH] Authentication failed."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(POP3, RefusedConnectionRaisesTheSocketErrorAndStaysClosed) {
    TPOP3 pop;
    pop.Host = "localhost";
    pop.Port = ScriptedPeer::UnusedPort();
    try {
        pop.Connect();
        FAIL() << "no exception";
    } catch (const ESocketError& e) {
        // Not the failure of the "Quit" that the cleanup could not deliver.
        EXPECT_EQ(e.ErrorNumber, 10061);
    }
    EXPECT_FALSE(pop.Connected());
    EXPECT_FALSE(pop.SocketHandle.SocketOpen);
}

TEST(POP3, ClosedDuringLoginRaisesTheClose) {
    ScriptedPeer peer(PeerScript().Send("+OK\r\n").Expect("USER x").Close());
    TPOP3 pop;
    // The "Quit" of the cleanup may or may not reach a socket the peer has half closed; either
    // way the caller sees a network exception and the component ends closed.
    EXPECT_THROW(Login(pop, peer), ENetException);
    EXPECT_FALSE(pop.Connected());
}

// The error field picks the outcome: null means that count is expected, "protocol" means a refusal
// by the server, and other text is the exact message of the conversion error.
struct CountCase {
    const char* reply;
    std::int32_t count; // when no error
    const char* error;  // EConvertError message, or "protocol" for EProtocolReplyError
};

class CountMessagesTable : public testing::TestWithParam<CountCase> {};

TEST_P(CountMessagesTable, ReadsTheCountOrRaises) {
    const CountCase& c = GetParam();
    ScriptedPeer peer(LoggedIn().Converse({{"STAT", std::string(c.reply) + "\r\n"}}).WaitClose());
    TPOP3 pop;
    Login(pop, peer);
    if (c.error == nullptr) {
        EXPECT_EQ(pop.CountMessages(), c.count);
    } else if (std::string(c.error) == "protocol") {
        EXPECT_THROW(pop.CountMessages(), EProtocolReplyError);
    } else {
        try {
            pop.CountMessages();
            FAIL() << "no exception";
        } catch (const EConvertError& e) {
            EXPECT_EQ(e.Message(), c.error);
        }
    }
    // Reached after errors as well: neither a refused STAT nor a count that cannot be converted
    // closes the session, or this Disconnect would raise.
    pop.Disconnect();
}

// The count is the text between the status and the next blank, and that blank is required: "+OK 7"
// has none after the 7, so an empty text is converted and the conversion fails. 2147483648 is one
// more than a signed 32-bit integer holds.
INSTANTIATE_TEST_SUITE_P(
    Cases, CountMessagesTable,
    testing::Values(CountCase{"+OK 3 12345", 3, nullptr}, CountCase{"+OK 0 0", 0, nullptr},
                    CountCase{"+ok 12 1 extra", 12, nullptr},
                    CountCase{"+OK 7", 0, "'' is not a valid integer value"},
                    CountCase{"+OK", 0, "'' is not a valid integer value"},
                    CountCase{"+OK x 1", 0, "'x' is not a valid integer value"},
                    CountCase{"+OK 2147483648 1", 0, "'2147483648' is not a valid integer value"},
                    CountCase{"-ERR locked", 0, "protocol"}));

struct ListCase {
    const char* name;
    std::string reply; // after the "LIST" command
    std::int64_t total;
    std::string after; // the next line the connection reads ("" when nothing is left)
};

class MailboxSizeTable : public testing::TestWithParam<ListCase> {};

TEST_P(MailboxSizeTable, SumsTheListingOrGivesMinusOne) {
    const ListCase& c = GetParam();
    // END follows the listing as if it were the next reply; reading it back shows that MailboxSize
    // took the listing and nothing beyond it.
    ScriptedPeer peer(LoggedIn().Converse({{"LIST", c.reply + "END\r\n"}}).WaitClose());
    TPOP3 pop;
    Login(pop, peer);
    EXPECT_EQ(pop.MailboxSize(), c.total);
    EXPECT_EQ(pop.ReadLine(), c.after.empty() ? "END" : c.after);
    pop.Disconnect();
}

// The size is the text after the message number and its blank, or the whole line if it has no
// blank; text that is not a number adds 0. In NotNumbersCountZero only the first line counts, as
// abc, a 30 with a trailing blank and an empty text add nothing. An empty line ends the sum as a
// dot does, which leaves "2 20" unread.
INSTANTIATE_TEST_SUITE_P(
    Cases, MailboxSizeTable,
    testing::Values(ListCase{"Empty", "+OK 0 messages\r\n.\r\n", 0, ""},
                    ListCase{"Sum", "+OK\r\n1 10\r\n2 20\r\n3 30\r\n.\r\n", 60, ""},
                    ListCase{"NotNumbersCountZero", "+OK\r\n1 10\r\n2 abc\r\n3 30 \r\n4 \r\n.\r\n", 10, ""},
                    ListCase{"NoSpaceTakesTheWholeLine", "+OK\r\n12\r\n.\r\n", 12, ""},
                    ListCase{"EmptyLineEndsTheSum", "+OK\r\n1 10\r\n\r\n2 20\r\n.\r\n", 10, "2 20"},
                    ListCase{"Past2To32", "+OK\r\n1 3000000000\r\n2 3000000000\r\n.\r\n", 6000000000, ""},
                    ListCase{"Refused", "-ERR no\r\n", -1, ""}),
    [](const auto& info) { return std::string(info.param.name); });

struct SizeCase {
    const char* reply;
    std::int64_t size;
};

class MessageSizeTable : public testing::TestWithParam<SizeCase> {};

TEST_P(MessageSizeTable, ReadsTheSizeOrGivesMinusOne) {
    ScriptedPeer peer(LoggedIn().Converse({{"LIST 2", std::string(GetParam().reply) + "\r\n"}}).WaitClose());
    TPOP3 pop;
    Login(pop, peer);
    EXPECT_EQ(pop.MessageSize(2), GetParam().size);
    pop.Disconnect();
    EXPECT_EQ(peer.Received(), kLoginBytes + "LIST 2\r\nQuit\r\n");
}

// As in the listing, a reply with no blank after the number gives that number: "+OK 2" yields 2.
// Unlike there, text that is not a number gives -1 and not 0, the same value as a refusal.
INSTANTIATE_TEST_SUITE_P(Cases, MessageSizeTable,
                         testing::Values(SizeCase{"+OK 2 4096", 4096}, SizeCase{"+OK 2", 2},
                                         SizeCase{"+OK", -1}, SizeCase{"+OK 2 x", -1},
                                         SizeCase{"+OK 2 5000000000", 5000000000},
                                         SizeCase{"+OK 2 2147483648", 2147483648}, SizeCase{"-ERR no", -1}));

// The client does not check the number's range; it writes the number as given and leaves the
// verdict to the server.
TEST(POP3, NegativeMessageNumberIsWrittenWithItsSign) {
    ScriptedPeer peer(LoggedIn().Converse({{"LIST -1", "-ERR\r\n"}, {"DELE -5", "-ERR\r\n"}}).WaitClose());
    TPOP3 pop;
    Login(pop, peer);
    EXPECT_EQ(pop.MessageSize(-1), -1);
    EXPECT_THROW(pop.DeleteMessage(-5), EProtocolReplyError);
    pop.Disconnect();
    EXPECT_THAT(peer.Failures(), IsEmpty());
}

TEST(POP3, RefusedDeletionRaises) {
    ScriptedPeer peer(LoggedIn().Converse({{"DELE 9", "-ERR no such message\r\n"}}).WaitClose());
    TPOP3 pop;
    Login(pop, peer);
    try {
        pop.DeleteMessage(9);
        FAIL() << "no exception";
    } catch (const EProtocolReplyError& e) {
        EXPECT_EQ(e.Message(), "-ERR no such message");
    }
    EXPECT_TRUE(pop.Connected());
    pop.Disconnect();
}

// ---- FetchHeader -----------------------------------------------------------------------------

struct TopCase {
    const char* name;
    std::string reply; // after "TOP 1 0"
    // True if the reply ended with the header; false if the server refused or a body line came
    // after it.
    bool result;
    std::vector<std::string> raw;
    std::string subject;
    std::string next; // first line the connection reads afterwards
};

class FetchHeaderTable : public testing::TestWithParam<TopCase> {};

TEST_P(FetchHeaderTable, CapturesTheHeaderAndStopsWhereSaid) {
    const TopCase& c = GetParam();
    ScriptedPeer peer(LoggedIn().Converse({{"TOP 1 0", c.reply + "NEXT\r\n"}}).WaitClose());
    TPOP3 pop;
    Login(pop, peer);
    TMailMessage msg;
    msg.Clear();
    EXPECT_EQ(pop.FetchHeader(1, msg), c.result);
    EXPECT_THAT(Lines(msg.RawHeaders), ElementsAreArray(c.raw));
    EXPECT_EQ(msg.Subject, c.subject);
    EXPECT_EQ(pop.ReadLine(), c.next);
    pop.Disconnect();
}

// After the empty line that ends the header, further empty lines are skipped until a dot, which
// gives true, or a body line, which gives false. That one line is consumed: of "body 1" and "body
// 2" the second is read next. A doubled dot at the start of a line loses one, so "..X: y" is
// stored as ".X: y", and a line of two dots is a header line, not the end.
INSTANTIATE_TEST_SUITE_P(
    Cases, FetchHeaderTable,
    testing::Values(
        TopCase{"HeaderOnly",
                "+OK\r\nSubject: a\r\nX: 1\r\n\r\n.\r\n",
                true,
                {"Subject: a", "X: 1"},
                "a",
                "NEXT"},
        TopCase{"EmptyLinesBeforeTheDot",
                "+OK\r\nSubject: a\r\n\r\n\r\n\r\n.\r\n",
                true,
                {"Subject: a"},
                "a",
                "NEXT"},
        TopCase{"BodyLinesLeftForTheNextRequest",
                "+OK\r\nSubject: a\r\n\r\nbody 1\r\nbody 2\r\n.\r\n",
                false,
                {"Subject: a"},
                "a",
                "body 2"},
        TopCase{"BodilessEndsAtTheDot",
                "+OK\r\nSubject: a\r\nX: 1\r\n.\r\n",
                true,
                {"Subject: a", "X: 1"},
                "a",
                "NEXT"},
        TopCase{"DotStuffedLines",
                "+OK\r\n..X: y\r\nSubject: s\r\n..\r\n\r\n.\r\n",
                true,
                {".X: y", "Subject: s", "."},
                "s",
                "NEXT"},
        TopCase{"Refused", "-ERR no such message\r\n", false, {}, "", "NEXT"},
        // A malformed word fails nothing: the subject shows as sent and the reply ends as any other.
        TopCase{"MalformedQSubjectWithABody",
                "+OK\r\nContent-Type: text/plain\r\nSubject: =?ISO-8859-1?Q?a=ZZb?=\r\n\r\nbody\r\n.\r\n",
                false,
                {"Content-Type: text/plain", "Subject: =?ISO-8859-1?Q?a=ZZb?="},
                "=?ISO-8859-1?Q?a=ZZb?=",
                "."},
        TopCase{"MalformedQSubjectBodiless",
                "+OK\r\nSubject: =?ISO-8859-1?Q?=G1?=\r\n.\r\n",
                true,
                {"Subject: =?ISO-8859-1?Q?=G1?="},
                "=?ISO-8859-1?Q?=G1?=",
                "NEXT"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FetchHeader, MalformedSubjectLeavesTheNextMessageInStep) {
    ScriptedPeer peer(
        LoggedIn()
            .Converse({{"TOP 1 0", "+OK\r\nContent-Type: text/plain\r\nSubject: =?ISO-8859-1?Q?=ZZ?=\r\n"
                                   "From: old@x.y\r\n\r\n.\r\n"},
                       {"LIST 2", "+OK 2 900\r\n"},
                       {"TOP 2 0", "+OK\r\nSubject: =?ISO-8859-1?Q?caf=E9?=\r\n\r\n.\r\n"}})
            .WaitClose());
    TPOP3 pop;
    Login(pop, peer);
    TMailMessage msg;
    msg.Clear();
    msg.Subject = "before";
    EXPECT_TRUE(pop.FetchHeader(1, msg));
    EXPECT_EQ(msg.ContentType, "text/plain");
    EXPECT_EQ(msg.Subject, "=?ISO-8859-1?Q?=ZZ?="); // shown as sent
    EXPECT_EQ(msg.From.Address, "old@x.y");         // and the later fields still set
    // The answer belongs to LIST 2 only if the reply before it was read to its dot; a leftover
    // line would be taken for this one.
    EXPECT_EQ(pop.MessageSize(2), 900);
    msg.Clear();
    EXPECT_TRUE(pop.FetchHeader(2, msg));
    EXPECT_EQ(msg.Subject, "café");
    pop.Disconnect();
    EXPECT_EQ(peer.Received(), kLoginBytes + "TOP 1 0\r\nLIST 2\r\nTOP 2 0\r\nQuit\r\n");
}

TEST(FetchHeader, AppendsWithoutClear) {
    ScriptedPeer peer(LoggedIn()
                          .Converse({{"TOP 1 0", "+OK\r\nSubject: one\r\n\r\n.\r\n"},
                                     {"TOP 2 0", "+OK\r\nSubject: two\r\n\r\n.\r\n"}})
                          .WaitClose());
    TPOP3 pop;
    Login(pop, peer);
    TMailMessage msg;
    EXPECT_TRUE(pop.FetchHeader(1, msg));
    // No Clear between the two calls: the second header's lines are added behind the first's, so a
    // caller that wants one message in the record has to clear it first.
    EXPECT_TRUE(pop.FetchHeader(2, msg));
    EXPECT_THAT(Lines(msg.RawHeaders), ElementsAreArray({"Subject: one", "Subject: two"}));
    EXPECT_EQ(msg.Subject, "one"); // the first header of a name wins
    pop.Disconnect();
}

TEST(FetchHeader, CloseInTheMiddleKeepsWhatArrived) {
    ScriptedPeer peer(
        LoggedIn().Expect("TOP 1 0").Send("+OK\r\nSubject: a\r\nFrom: b@c.d\r\nX-Cut: hal").Close());
    TPOP3 pop;
    Login(pop, peer);
    TMailMessage msg;
    // The loss is reported by false, not by an exception, the same result as for a header followed
    // by a body, so a caller has to ask Connected to tell them apart. The unfinished X-Cut line is
    // not stored.
    EXPECT_FALSE(pop.FetchHeader(1, msg));
    EXPECT_THAT(Lines(msg.RawHeaders), ElementsAreArray({"Subject: a", "From: b@c.d"}));
    // The cut line reads as an empty line, which ends the header: what arrived is applied.
    EXPECT_EQ(msg.Subject, "a");
    EXPECT_FALSE(pop.Connected());
    EXPECT_THROW(pop.Disconnect(), EConnClosedGracefully);
}

} // namespace
