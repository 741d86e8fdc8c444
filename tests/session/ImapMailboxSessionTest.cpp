// The mailbox session over IMAP against Dovecot's IMAP server, with a second client (RawImap)
// that checks the folders' flags and UIDs behind it or changes them as another mail program would.
#include "session/ImapMailboxSession.h"
#include "imap/ImapSession.h"
#include "net/NetExceptions.h"
#include "session/MailboxSessionFactory.h"
#include "tests/support/dovecot/DovecotGTest.h"
#include "tests/support/dovecot/RawImap.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace brisvel;
using testing::ElementsAre;
using testing::IsEmpty;
using Flags = std::map<std::uint32_t, std::vector<std::string>>;

std::string Message(const std::string& subject) {
    return "From: Sender <sender@example.org>\r\nDate: Mon, 1 Jan 2024 10:00:00 +0000\r\nSubject: " +
           subject + "\r\n\r\nThe body of " + subject + ".\r\n";
}

// A server whose inbox holds m1..m<count> (UIDs 1..count).
void Seed(DovecotServer& server, int count) {
    for (int i = 1; i <= count; ++i) {
        server.AddMessage("m" + std::to_string(i), Message("m" + std::to_string(i)));
    }
}

DovecotServer::Options ImapOptions(const std::string& trash = "Trash") {
    DovecotServer::Options options;
    options.imap = true;
    options.trashFolder = trash;
    return options;
}

struct Opened {
    ImapSession imap;
    ImapMailboxSession session{imap};
    std::vector<std::string> notices;
};

void Open(Opened& opened, const DovecotServer& server, const std::string& folder = {}) {
    SessionSettings settings;
    settings.server = "imap://" + server.Address() + ":" + std::to_string(server.ImapPort()) + folder;
    settings.user = server.User();
    settings.password = server.Password();
    opened.imap.readTimeoutMs = 10000;
    opened.session.Configure(settings);
    opened.session.SetNoticeHandler([&opened](const std::string& text) { opened.notices.push_back(text); });
    opened.session.Open();
}

// A folder's flags by UID as a fresh client sees them. A stopped deletion's unflagging is written
// and not waited for, so the server may take a moment to act on it: read again until the flags
// are as expected or five seconds have gone.
Flags FlagsSeen(const DovecotServer& server, const std::string& folder, const Flags& expected) {
    Flags flags;
    for (int attempt = 0; attempt < 50; ++attempt) {
        RawImap raw(server.Address(), server.ImapPort());
        raw.Login(server.User(), server.Password());
        raw.Select(folder, true);
        flags = raw.Flags();
        raw.Logout();
        if (flags == expected) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return flags;
}

std::vector<std::uint32_t> UidsSeen(const DovecotServer& server, const std::string& folder) {
    RawImap raw(server.Address(), server.ImapPort());
    raw.Login(server.User(), server.Password());
    raw.Select(folder, true);
    std::vector<std::uint32_t> uids = raw.Uids();
    raw.Logout();
    return uids;
}

struct Row {
    std::int64_t uid;
    std::int64_t position;
    std::string subject;
    bool operator==(const Row&) const = default;
};

void PrintTo(const Row& row, std::ostream* out) {
    *out << "{" << row.uid << ", " << row.position << ", \"" << row.subject << "\"}";
}

std::vector<Row> ListAll(MailboxSession& session, std::int64_t* count = nullptr) {
    std::vector<Row> rows;
    session.List(
        [&](const MailboxCount& found) {
            if (count != nullptr) {
                *count = found.messages;
            }
        },
        [&](const ListedMessage& row, const MailMessage& message) {
            rows.push_back({row.id.number, row.position, message.subject});
            return true;
        });
    return rows;
}

std::vector<MessageId> Ids(const std::vector<std::int64_t>& uids) {
    std::vector<MessageId> ids;
    for (const std::int64_t uid : uids) {
        ids.push_back(MessageId{uid, {}});
    }
    return ids;
}

std::vector<std::int64_t> Numbers(const std::vector<MessageId>& ids) {
    std::vector<std::int64_t> numbers;
    for (const MessageId& id : ids) {
        numbers.push_back(id.number);
    }
    return numbers;
}

// The folders come inbox, junk, trash first; the typed folder (percent-encoded UTF-8) is the one
// listed, by UID with the rows' places; listing and previewing leave every flag as it was.
TEST(ImapMailboxSession, ListsTheTypedFolderAndPreviewsWithoutMarkingRead) {
    BRISVEL_SKIP_WITHOUT_DOVECOT_IMAP();
    DovecotServer server(ImapOptions());
    Seed(server, 3);
    const std::string spam = "&BCEEPwQwBDw-"; // "Спам"
    server.AddMessageTo(spam, "s1", Message("junk one"));
    server.AddMessageTo(spam, "s2", Message("junk two"));
    server.AddMessageTo("Archive", "a1", Message("kept"));
    server.Start();

    struct Case {
        const char* field;
        std::vector<Row> rows;
        std::string selected;
    };
    const Case cases[] = {
        {"", {{1, 1, "m1"}, {2, 2, "m2"}, {3, 3, "m3"}}, "INBOX"},
        {"/%D0%A1%D0%BF%D0%B0%D0%BC", {{1, 1, "junk one"}, {2, 2, "junk two"}}, spam},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        Opened opened;
        Open(opened, server, c.field);
        EXPECT_THAT(opened.notices, testing::Contains(testing::HasSubstr("незашифрованным")));
        const std::vector<MailFolder> folders = opened.session.Folders();
        ASSERT_GE(folders.size(), 4u);
        EXPECT_EQ(folders[0], (MailFolder{"INBOX", "INBOX", FolderUse::Inbox}));
        EXPECT_EQ(folders[1], (MailFolder{"Junk", "Junk", FolderUse::Junk}));
        EXPECT_EQ(folders[2], (MailFolder{"Trash", "Trash", FolderUse::Trash}));
        EXPECT_THAT(folders, testing::Contains(MailFolder{"Спам", spam, FolderUse::Other}));
        EXPECT_EQ(opened.session.SelectedFolder(), c.selected);
        std::int64_t count = -1;
        EXPECT_EQ(ListAll(opened.session, &count), c.rows);
        EXPECT_EQ(count, static_cast<std::int64_t>(c.rows.size()));

        const std::string preview = opened.session.Preview(MessageId{2, {}}, 20);
        EXPECT_THAT(preview, testing::HasSubstr("\r\n\r\nThe body of "));
        opened.session.Close();
        EXPECT_FALSE(opened.session.IsOpen());

        RawImap raw(server.Address(), server.ImapPort());
        raw.Login(server.User(), server.Password());
        raw.Select(c.selected, true);
        for (const auto& [uid, flags] : raw.Flags()) {
            EXPECT_THAT(flags, IsEmpty()) << "UID " << uid;
        }
        raw.Logout();
    }

    // Another folder chosen on the open session is listed from then on.
    Opened opened;
    Open(opened, server);
    opened.session.SelectFolder("Archive");
    EXPECT_THAT(ListAll(opened.session), ElementsAre(Row{1, 1, "kept"}));
    EXPECT_THROW(opened.session.SelectFolder("Nowhere"), ProtocolReplyError);
    EXPECT_TRUE(opened.session.IsOpen());
}

// Deleting the checked messages moves them to the Trash where there is one, else flags and
// expunges only them; the other messages stay unflagged (another client's \Deleted one too), the
// session stays open, and the outcome names exactly the messages that went. A stop before the
// move or expunge leaves every message and no flag, and ends the session.
TEST(ImapMailboxSession, DeletesOnlyTheCheckedMessages) {
    BRISVEL_SKIP_WITHOUT_DOVECOT_IMAP();
    struct Case {
        const char* name;
        std::string trash;
        bool mayCommit;
        std::vector<std::int64_t> left;
        std::vector<std::int64_t> gone;
        std::size_t inTrash;
        const char* report;
    };
    const Case cases[] = {
        {"move to the Trash", "Trash", true, {1, 3, 5}, {2, 4}, 2, "Перемещено в папку «Trash» писем: 2"},
        {"no Trash: UID EXPUNGE", "", true, {1, 3, 5}, {2, 4}, 0, "Удалено писем: 2"},
        {"stopped before the move", "Trash", false, {1, 2, 3, 4, 5}, {}, 0, "Удаление прервано"},
        {"stopped before the expunge", "", false, {1, 2, 3, 4, 5}, {}, 0, "Удаление прервано"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DovecotServer server(ImapOptions(c.trash));
        Seed(server, 5);
        server.Start();
        RawImap other(server.Address(), server.ImapPort());
        other.Login(server.User(), server.Password());
        other.Select("INBOX");

        Opened opened;
        Open(opened, server);
        ASSERT_EQ(ListAll(opened.session).size(), 5u);
        // Another mail program's pending deletion, which ours must leave pending.
        other.Store("5", "+FLAGS (\\Deleted)");
        const DeletionOutcome outcome =
            opened.session.Delete(Ids({2, 4}), false, [&c] { return c.mayCommit; });
        EXPECT_THAT(outcome.report, testing::StartsWith(c.report));
        EXPECT_EQ(Numbers(outcome.gone), c.gone);
        EXPECT_EQ(outcome.staysOpen, c.mayCommit);
        EXPECT_EQ(opened.session.IsOpen(), c.mayCommit);

        Flags expected;
        for (const std::int64_t uid : c.left) {
            expected[static_cast<std::uint32_t>(uid)] =
                uid == 5 ? std::vector<std::string>{"\\Deleted"} : std::vector<std::string>{};
        }
        other.Logout();
        EXPECT_EQ(FlagsSeen(server, "INBOX", expected), expected);
        if (!c.trash.empty()) {
            EXPECT_EQ(UidsSeen(server, c.trash).size(), c.inTrash);
        }
    }
}

// Another client's expunge during the session shifts the sequence numbers but not the rows: the
// deletion still takes the checked messages alone, and the outcome names the other client's
// message as gone too, so that its row leaves the list as well.
TEST(ImapMailboxSession, AnotherClientsExpungeKeepsTheRowsRight) {
    BRISVEL_SKIP_WITHOUT_DOVECOT_IMAP();
    for (const std::string trash : {"Trash", ""}) {
        SCOPED_TRACE(trash);
        DovecotServer server(ImapOptions(trash));
        Seed(server, 6);
        server.Start();
        Opened opened;
        Open(opened, server);
        ASSERT_EQ(ListAll(opened.session).size(), 6u);

        RawImap other(server.Address(), server.ImapPort());
        other.Login(server.User(), server.Password());
        other.Select("INBOX");
        other.Store("1,3", "+FLAGS (\\Deleted)");
        other.Expunge();
        // The session hears of it while previewing, before the deletion.
        EXPECT_THAT(opened.session.Preview(MessageId{6, {}}, 20), testing::HasSubstr("m6"));

        const DeletionOutcome outcome = opened.session.Delete(Ids({4, 5}), false, {});
        EXPECT_EQ(Numbers(outcome.gone), (std::vector<std::int64_t>{1, 3, 4, 5}));
        EXPECT_TRUE(outcome.staysOpen);
        other.Logout();
        EXPECT_EQ(UidsSeen(server, "INBOX"), (std::vector<std::uint32_t>{2, 6}));
    }
}

// The factory picks the protocol by the field alone; only the IMAP session keeps its rows after
// deleting.
TEST(MailboxSessionFactory, PicksTheSessionByTheServerField) {
    const std::pair<const char*, bool> cases[] = {
        {"imaps://imap.example.org", true}, {"IMAP://imap.example.org:1143/Spam", true},
        {"pop.example.org", false},         {"pop3s://pop.example.org", false},
        {"imap://bad/%zz", false},          {"", false},
    };
    for (const auto& [field, imap] : cases) {
        EXPECT_EQ(MakeMailboxSession(field)->StaysOpenAfterDeletion(), imap) << field;
    }
}

} // namespace
