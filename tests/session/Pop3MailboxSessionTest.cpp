// The mailbox session over POP3 against scripted servers: the exact bytes of a listing with its
// ids, of deletions all or nothing, of a preview and of closing.
#include "session/Pop3MailboxSession.h"
#include "net/NetExceptions.h"
#include "session/SessionExceptions.h"
#include "tests/support/peer/ScriptedPeer.h"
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
using testing::IsEmpty;

// Folds the two arguments of a listing callback into one value, so that one matcher checks number,
// id, size and subject together. The defaulted equality compares all four fields.
struct Row {
    std::int64_t number;
    std::string uid;
    std::int64_t size;
    std::string subject;
    bool operator==(const Row&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in Row's namespace;
// without it a failed match would not show the fields in readable form.
void PrintTo(const Row& row, std::ostream* out) {
    *out << "{" << row.number << ", \"" << row.uid << "\", " << row.size << ", \"" << row.subject << "\"}";
}

void Prepare(Pop3Session& pop, const std::string& scheme, const ScriptedPeer& peer) {
    pop.host = scheme + ScriptedPeer::Host() + ":" + std::to_string(peer.Port());
    pop.userId = "x";
    pop.password = "y";
    pop.readTimeoutMs = 5000;
}

struct Listed {
    MailboxCount count;
    std::vector<Row> rows;
    ListingEnd end;
};

// Both callbacks write into the local result through references, so the rows and the count are
// complete only once List has returned.
Listed ListAll(MailboxSession& session) {
    Listed listed;
    listed.end =
        session.List([&](const MailboxCount& count) { listed.count = count; },
                     [&](const ListedMessage& row, const MailMessage& message) {
                         listed.rows.push_back({row.id.number, row.id.uid, row.size, message.subject});
                         return true;
                     });
    return listed;
}

// The two replies agree with each other: 100 and 200 add up to the 300 of "STAT", which the test
// expects as the total size.
const std::vector<std::pair<std::string, std::string>> kTwoMessages = {
    {"STAT", "+OK 2 300\r\n"},
    {"LIST", "+OK\r\n1 100\r\n2 200\r\n.\r\n"},
};

// Each number costs two commands, "LIST n" for the size and "TOP n 0" for the headers without any
// body line, and they must come in this order.
const std::vector<std::pair<std::string, std::string>> kHeaders = {
    {"LIST 1", "+OK 1 100\r\n"},
    {"TOP 1 0", "+OK\r\nSubject: one\r\n\r\n.\r\n"},
    {"LIST 2", "+OK 2 200\r\n"},
    {"TOP 2 0", "+OK\r\nSubject: two\r\n\r\n.\r\n"},
};

// Ids are numbers, with the server's unique ids when its "CAPA" lists UIDL; a refused "UIDL"
// leaves numbers alone, pop3:// asks neither "CAPA" nor "UIDL", and a session told not to ask
// sends no "UIDL" even when it is listed.
TEST(Pop3MailboxSession, ListsRowsWithStableIds) {
    // The uids are matched to the rows by position, uids[0] for message 1 and uids[1] for message
    // 2, so each case needs two entries even when both are empty.
    struct Case {
        const char* name;
        const char* scheme;
        std::vector<std::pair<std::string, std::string>> login;
        std::vector<std::pair<std::string, std::string>> uidl;
        std::vector<std::string> uids;
        bool uidsAsked = true;
    };
    // The first "UIDL" reply is out of order and names a message 7 that is not in the mailbox: ids
    // must be joined by number, not by position, and 7 must make no row. In the refused case only
    // the "CAPA" before the login lists UIDL, and the command is still expected.
    const std::vector<Case> cases = {
        {"UIDL listed",
         "",
         {{"CAPA", "+OK\r\nUIDL\r\n.\r\n"},
          {"USER x", "+OK\r\n"},
          {"PASS y", "+OK\r\n"},
          {"CAPA", "+OK\r\nUIDL\r\n.\r\n"}},
         {{"UIDL", "+OK\r\n2 QhdPYR:00WBw1Ph7x7\r\n1 whqtswO00WBw418f9t5JxYwZ\r\n7 other\r\n.\r\n"}},
         {"whqtswO00WBw418f9t5JxYwZ", "QhdPYR:00WBw1Ph7x7"}},
        {"UIDL refused",
         "",
         {{"CAPA", "+OK\r\nUIDL\r\n.\r\n"},
          {"USER x", "+OK\r\n"},
          {"PASS y", "+OK\r\n"},
          {"CAPA", "+OK\r\n.\r\n"}},
         {{"UIDL", "-ERR not now\r\n"}},
         {"", ""}},
        {"UIDL not listed",
         "",
         {{"CAPA", "+OK\r\n.\r\n"}, {"USER x", "+OK\r\n"}, {"PASS y", "+OK\r\n"}, {"CAPA", "+OK\r\n.\r\n"}},
         {},
         {"", ""}},
        {"pop3://", "pop3://", {{"USER x", "+OK\r\n"}, {"PASS y", "+OK\r\n"}}, {}, {"", ""}},
        {"UIDL listed, not asked",
         "",
         {{"CAPA", "+OK\r\nUIDL\r\n.\r\n"},
          {"USER x", "+OK\r\n"},
          {"PASS y", "+OK\r\n"},
          {"CAPA", "+OK\r\nUIDL\r\n.\r\n"}},
         {},
         {"", ""},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The order of the steps is part of what is tested: greeting, login, "STAT" and "LIST",
        // ids, headers, "Quit". An empty uidl list adds no step, so an unwanted "UIDL" would
        // arrive where "LIST 1" is expected.
        ScriptedPeer peer(PeerScript()
                              .Send("+OK ready\r\n")
                              .Converse(c.login)
                              .Converse(kTwoMessages)
                              .Converse(c.uidl)
                              .Converse(kHeaders)
                              .Expect("Quit")
                              .WaitClose());
        Pop3Session pop;
        Prepare(pop, c.scheme, peer);
        Pop3MailboxSession session(pop);
        session.SetUidsAsked(c.uidsAsked);
        session.Open();
        const Listed listed = ListAll(session);
        EXPECT_EQ(listed.count.messages, 2);
        EXPECT_EQ(listed.count.totalSize, 300);
        EXPECT_THAT(listed.rows, ElementsAre(Row{1, c.uids[0], 100, "one"}, Row{2, c.uids[1], 200, "two"}));
        // Zero stands for a listing that was not stopped by a run of refusals; the next test shows
        // the other outcome.
        EXPECT_EQ(listed.end.refusedFrom, 0);
        // The last steps of the script, "Quit" and the end of the connection, take place only
        // through this call, so the peer's failures are read after it.
        session.Close();
        EXPECT_FALSE(session.IsOpen());
        EXPECT_THAT(peer.Failures(), IsEmpty());
    }
}

// Without "LIST", numbers the server refuses make no rows, and a long run of them stops the
// listing; the session stays open.
TEST(Pop3MailboxSession, RefusedNumbersWithoutAListingStopTheListing) {
    // The server's lambda counts through a reference, so the counter is declared before the
    // transport and outlives it.
    std::size_t commands = 0;
    auto server = std::make_unique<InMemoryTransport>(
        "+OK ready\r\n", [&commands](InMemoryTransport& t, const std::string& line) {
            ++commands;
            if (line == "STAT") {
                // "STAT" promises far more messages than the listing may try, so that only the run
                // of refusals can end it early. "LIST" without a number falls through to the
                // "-ERR" at the end.
                t.Queue("+OK 100000 1\r\n");
            } else if (line == "TOP 2 0") {
                t.Queue("+OK\r\nSubject: two\r\n\r\n.\r\n");
            } else if (line == "LIST 2") {
                t.Queue("+OK 2 20\r\n");
            } else if (line.starts_with("USER") || line.starts_with("PASS")) {
                t.Queue("+OK\r\n");
            } else {
                t.Queue("-ERR no\r\n");
            }
        });
    auto transports = std::make_shared<InMemoryTransportFactory>();
    transports->Add(std::move(server));
    Pop3Session pop;
    pop.UseTransports(transports);
    // With this scheme no "CAPA" is sent, which keeps the login at the two commands counted below.
    pop.host = "pop3://127.0.0.1";
    pop.userId = "x";
    pop.password = "y";
    Pop3MailboxSession session(pop);
    session.Open();
    const Listed listed = ListAll(session);
    EXPECT_EQ(listed.count.messages, 100000);
    // "STAT" answered with a size of 1, yet the expected total is -1: the session must not pass on
    // the server's figure here.
    EXPECT_EQ(listed.count.totalSize, -1);
    EXPECT_THAT(listed.rows, ElementsAre(Row{2, "", 20, "two"}));
    // Number 1 is refused and 2 makes a row, which starts the run afresh; the refusals from 3 to
    // 1002 are then 1,000 in a row. Were number 1 still counted, the run would be full at 1001.
    EXPECT_EQ(listed.end.refusedFrom, 3);
    EXPECT_EQ(listed.end.refusedTo, 1002);
    // login, "STAT", "LIST", then two commands for each of 1,002 numbers
    EXPECT_EQ(commands, 2u + 2u + 2u * 1002u);
    EXPECT_TRUE(session.IsOpen());
}

// All or nothing: "DELE" in ascending order and "Quit" only when every one was accepted; a
// refusal, a stale count or a stop before the commit ends the session without "Quit".
TEST(Pop3MailboxSession, DeletesAllOrNothing) {
    // The sent field holds the bytes expected after the login only; the login is the same for
    // every case and is put in front when the bytes are compared.
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> exchanges;
        bool countFirst;
        bool mayCommit;
        std::string sent;
        const char* error; // nullptr: none
        bool committed;
    };
    const std::vector<Case> cases = {
        {"accepted",
         {{"DELE 1", "+OK\r\n"}, {"DELE 3", "+OK\r\n"}, {"Quit", "+OK bye\r\n"}},
         false,
         true,
         "DELE 1\r\nDELE 3\r\nQuit\r\n",
         nullptr,
         true},
        {"refused",
         {{"DELE 1", "+OK\r\n"}, {"DELE 3", "-ERR gone\r\n"}},
         false,
         true,
         "DELE 1\r\nDELE 3\r\n",
         "-ERR gone",
         false},
        {"stopped before the commit",
         {{"DELE 1", "+OK\r\n"}, {"DELE 3", "+OK\r\n"}},
         false,
         false,
         "DELE 1\r\nDELE 3\r\n",
         nullptr,
         false},
        {"count checked first",
         {{"STAT", "+OK 3 30\r\n"}, {"DELE 1", "+OK\r\n"}, {"DELE 3", "+OK\r\n"}, {"Quit", "+OK bye\r\n"}},
         true,
         true,
         "STAT\r\nDELE 1\r\nDELE 3\r\nQuit\r\n",
         nullptr,
         true},
        {"stale count", {{"STAT", "+OK 2 20\r\n"}}, true, true, "STAT\r\n", "Список писем устарел.", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The script itself expects no "Quit": a case that commits has it among its exchanges, and
        // in the others the connection must end without it.
        ScriptedPeer peer(PeerScript()
                              .Send("+OK ready\r\n")
                              .Converse({{"USER x", "+OK\r\n"}, {"PASS y", "+OK\r\n"}})
                              .Converse(c.exchanges)
                              .WaitClose());
        Pop3Session pop;
        Prepare(pop, "pop3://", peer);
        Pop3MailboxSession session(pop);
        session.Open();
        // Given in descending order on purpose, since "DELE 1" must still come first. The highest
        // number is 3, so a "STAT" of 3 messages passes the count check and one of 2 is stale.
        const std::vector<MessageId> ids = {{3, "c"}, {1, "a"}};
        try {
            const DeletionOutcome outcome = session.Delete(ids, c.countFirst, [&c] { return c.mayCommit; });
            // Reached only when Delete returned normally, so a case that expects an error fails
            // here.
            EXPECT_EQ(c.error, nullptr);
            EXPECT_EQ(outcome.committed, c.committed);
            // One expected value serves both fields because each "Quit" in the table gets an
            // "+OK"; a commit that is asked for but left unanswered is not among the cases.
            EXPECT_EQ(outcome.commitAsked, c.committed);
        } catch (const Exception& e) {
            // ASSERT and not EXPECT: it leaves the test, so the null pointer never reaches the
            // string comparison below.
            ASSERT_NE(c.error, nullptr) << e.Message();
            EXPECT_EQ(e.Message(), c.error);
        }
        EXPECT_FALSE(session.IsOpen());
        // The whole stream is compared, so a surplus command fails as surely as a missing one.
        EXPECT_EQ(peer.Received(), "USER x\r\nPASS y\r\n" + c.sent);
        EXPECT_THAT(peer.Failures(), IsEmpty());
    }
}

TEST(Pop3MailboxSession, PreviewAndCloseKeepTheSessionsBytes) {
    ScriptedPeer peer(PeerScript()
                          .Send("+OK ready\r\n")
                          .Converse({{"USER x", "+OK\r\n"},
                                     {"PASS y", "+OK\r\n"},
                                     {"TOP 2 20", "+OK\r\nSubject: hi\r\n\r\n..dot\r\n.\r\n"},
                                     {"TOP 9 20", "-ERR no such message\r\n"}})
                          .Expect("Quit")
                          .WaitClose());
    Pop3Session pop;
    Prepare(pop, "pop3://", peer);
    Pop3MailboxSession session(pop);
    session.Open();
    // The server's "..dot" loses the dot that POP3 puts before a line starting with one, and
    // neither the closing "." line nor the line break before it is part of the preview.
    EXPECT_EQ(session.Preview({2, "b"}, 20), "Subject: hi\r\n\r\n.dot");
    EXPECT_THROW(session.Preview({9, ""}, 20), ProtocolReplyError);
    EXPECT_TRUE(session.IsOpen());
    session.Close();
    // A second Close must be harmless: the bytes compared below hold a single "Quit".
    session.Close();
    EXPECT_FALSE(session.IsOpen());
    EXPECT_EQ(peer.Received(), "USER x\r\nPASS y\r\nTOP 2 20\r\nTOP 9 20\r\nQuit\r\n");
    EXPECT_THAT(peer.Failures(), IsEmpty());
}

} // namespace
