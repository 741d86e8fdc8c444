/*
 * Drives real Dovecot servers through raw POP3 and IMAP sessions and compares what the protocol
 * says with what the maildirs on disk hold. A test sets options and seeds messages as it needs,
 * starts the server, talks to the port the server object reports, and may then ask that object
 * which messages remain. Deletions are committed at QUIT or EXPUNGE, not when a message is marked,
 * so the disk is checked after the session. The IMAP tests also cover both address families, the
 * TLS ports and folders beside the inbox.
 */
#include "net/TlsTransport.h"
#include "tests/support/dovecot/DovecotGTest.h"
#include "tests/support/dovecot/RawImap.h"
#include "tests/support/dovecot/RawPop3.h"
#include "tests/support/tls/TestCertificates.h"
#include "tests/support/tls/TransportLines.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <map>
#include <netdb.h>
#include <set>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Two header lines, a blank line and one body line. TOP n 0 therefore gives three lines, with the
// subject at index 1, which is what tells the seeded messages apart.
std::string Message(const std::string& subject) {
    return "From: someone@example.org\nSubject: " + subject + "\n\nbody of " + subject + "\n";
}

// Has to be the first use of a fresh connection, since it reads the greeting before it sends
// anything. The ASSERT_ macros need a void function and return from this helper alone, not from
// the test that called it.
void Login(RawPop3& pop, const DovecotServer& server) {
    ASSERT_EQ(pop.ReadLine().substr(0, 3), "+OK");
    ASSERT_EQ(pop.Command("USER " + server.User()).substr(0, 3), "+OK");
    ASSERT_EQ(pop.Command("PASS " + server.Password()).substr(0, 3), "+OK");
}

// The server lists the messages in the order added, commits deletions at QUIT only, and the
// on-disk helper sees both.
TEST(DovecotServer, ListsInOrderAddedAndCommitsDeletionsAtQuit) {
    BRISVEL_SKIP_WITHOUT_DOVECOT();
    DovecotServer server;
    // Twelve messages make listing order and text order differ: sorted as text, m10 would come
    // before m2.
    for (int i = 1; i <= 12; ++i) {
        server.AddMessage("m" + std::to_string(i), Message("s" + std::to_string(i)));
    }
    server.Start();
    {
        RawPop3 pop(server.Address(), server.Port());
        Login(pop, server);
        EXPECT_EQ(pop.Command("STAT").substr(0, 6), "+OK 12");
        for (int i = 1; i <= 12; ++i) {
            ASSERT_EQ(pop.Command("TOP " + std::to_string(i) + " 0").substr(0, 3), "+OK");
            auto lines = pop.ReadMultiLine();
            ASSERT_EQ(lines.size(), 3u);
            EXPECT_EQ(lines[1], "Subject: s" + std::to_string(i));
        }
        EXPECT_EQ(pop.Command("DELE 2").substr(0, 3), "+OK");
        // Closed without QUIT: nothing is deleted.
    }
    EXPECT_EQ(server.RemainingMessages().size(), 12u);
    {
        RawPop3 pop(server.Address(), server.Port());
        Login(pop, server);
        EXPECT_EQ(pop.Command("DELE 2").substr(0, 3), "+OK");
        // Message numbers stay fixed within a POP3 session, so after DELE 2 the number 12 still
        // means m12 and not a message that moved down.
        EXPECT_EQ(pop.Command("DELE 12").substr(0, 3), "+OK");
        EXPECT_EQ(pop.Command("QUIT").substr(0, 3), "+OK");
    }
    const std::vector<std::string> expected = {"m1", "m3", "m4", "m5", "m6", "m7", "m8", "m9", "m10", "m11"};
    EXPECT_EQ(server.RemainingMessages(), expected);
}

TEST(DovecotServer, TakesUserPasswordAndFixtureFiles) {
    BRISVEL_SKIP_WITHOUT_DOVECOT();
    DovecotServer::Options options;
    options.user = "bob";
    // PASS takes the rest of the line as the password, so the blank has to survive both the
    // command and the server's user file.
    options.password = "p@ss word";
    DovecotServer server(options);
    server.AddMessageFile("plain-ascii.eml");
    server.Start();
    RawPop3 pop(server.Address(), server.Port());
    ASSERT_EQ(pop.ReadLine(), "+OK Dovecot (Debian) ready.");
    EXPECT_EQ(pop.Command("USER bob").substr(0, 3), "+OK");
    EXPECT_EQ(pop.Command("PASS p@ss word").substr(0, 3), "+OK");
    // The blank after the 1 is part of the match, so counts such as 10 or 12 do not pass.
    EXPECT_EQ(pop.Command("STAT").substr(0, 6), "+OK 1 ");
    EXPECT_EQ(server.AddedMessages(), std::vector<std::string>{"plain-ascii.eml"});
}

// Nothing of the server outlives the object: not its master process, not its directory.
TEST(DovecotServer, DestructorStopsServerAndRemovesDirectory) {
    BRISVEL_SKIP_WITHOUT_DOVECOT();
    std::string dir;
    int port = 0;
    {
        // The inner scope runs the destructor before the checks; directory and port are copied out
        // because the object can no longer be asked.
        DovecotServer server;
        server.Start();
        dir = server.Directory();
        port = server.Port();
        // Shows that the directory was in use while the server ran, so its absence below means
        // removal and not a path that never existed.
        ASSERT_TRUE(std::filesystem::exists(dir + "/run/master.pid"));
    }
    EXPECT_FALSE(std::filesystem::exists(dir));
    EXPECT_THROW(RawPop3("127.0.0.1", port), std::runtime_error);
}

TEST(DovecotServer, FixedPortTakenReportsFailure) {
    BRISVEL_SKIP_WITHOUT_DOVECOT();
    DovecotServer first;
    first.Start();
    DovecotServer::Options options;
    // The first server is still listening while the second starts, so the port is certain to be
    // taken.
    options.port = first.Port();
    DovecotServer second(options);
    EXPECT_THROW(second.Start(), std::runtime_error);
    EXPECT_FALSE(second.Running());
}

// A connected socket to a loopback address of either family.
int ConnectTo(const std::string& address, int port) {
    addrinfo hints{};
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(address.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) {
        throw std::runtime_error("not an address: " + address);
    }
    const int fd = ::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool connected = fd >= 0 && ::connect(fd, found->ai_addr, found->ai_addrlen) == 0;
    // Saved at once, because freeaddrinfo and close may change errno before the message is built.
    const int err = errno;
    ::freeaddrinfo(found);
    if (!connected) {
        if (fd >= 0) {
            ::close(fd);
        }
        throw std::runtime_error(std::string("connect: ") + std::strerror(err));
    }
    return fd;
}

// The IMAP ports of each configuration, over either family, greet with the capabilities a client
// decides its road by (STARTTLS only on the plain port of a TLS server), and the inbox namespace
// lists the special-use folders asked for and no others.
TEST(DovecotImap, PortsGreetAndListTheFoldersAsConfigured) {
    BRISVEL_SKIP_WITHOUT_DOVECOT_IMAP();
    TestCertificates pki;
    const struct {
        const char* address;
        bool tls;
        bool specialFolders;
    } cases[] = {
        {"127.0.0.1", false, true},
        {"127.0.0.1", true, false},
        {"::1", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.address) + (c.tls ? " TLS" : " plain") +
                     (c.specialFolders ? ", Trash and Junk" : ", no special folders"));
        DovecotServer::Options options;
        options.imap = true;
        options.address = c.address;
        if (c.tls) {
            options.tlsCertFile = pki.Good().cert;
            options.tlsKeyFile = pki.Good().key;
        }
        if (!c.specialFolders) {
            options.trashFolder.clear();
            options.junkFolder.clear();
        }
        DovecotServer server(options);
        server.Start();
        ASSERT_NE(server.ImapPort(), 0);
        EXPECT_EQ(server.ImapTlsPort() != 0, c.tls);
        // The set drops duplicates. With TLS four different ports remain; without it both TLS
        // ports are 0 and collapse into one entry, which leaves the POP3 port, the IMAP port and
        // 0, so three.
        EXPECT_EQ(
            std::set<int>({server.Port(), server.TlsPort(), server.ImapPort(), server.ImapTlsPort()}).size(),
            c.tls ? 4u : 3u);

        RawImap imap(server.Address(), server.ImapPort());
        EXPECT_THAT(imap.Greeting(), testing::StartsWith("* OK [CAPABILITY IMAP4rev1 "));
        EXPECT_THAT(imap.Greeting(), testing::EndsWith("] Dovecot (Debian) ready."));
        EXPECT_THAT(imap.Greeting(), testing::HasSubstr(" AUTH=PLAIN"));
        EXPECT_EQ(imap.Greeting().find(" STARTTLS ") != std::string::npos, c.tls);
        imap.Login(server.User(), server.Password());
        // Asked again after the login, because an IMAP server may announce more capabilities to a
        // signed-in user than in its greeting.
        const RawImap::Reply capability = imap.Command("CAPABILITY");
        ASSERT_EQ(capability.untagged.size(), 1u);
        for (const char* name : {" MOVE", " UIDPLUS", " LITERAL+"}) {
            EXPECT_THAT(capability.untagged[0], testing::HasSubstr(name));
        }
        // Dovecot lists the extension only when some folder has a special use.
        EXPECT_EQ(capability.untagged[0].find(" SPECIAL-USE") != std::string::npos, c.specialFolders);
        std::vector<std::string> expected = {R"(* LIST (\HasNoChildren) "/" INBOX)"};
        if (c.specialFolders) {
            expected.push_back(R"(* LIST (\HasNoChildren \Trash) "/" Trash)");
            expected.push_back(R"(* LIST (\HasNoChildren \Junk) "/" Junk)");
        }
        EXPECT_THAT(imap.Command(R"(LIST "" "*")").untagged, testing::UnorderedElementsAreArray(expected));
        imap.Logout();

        if (c.tls) {
            pki.TrustOnlyThisCa();
            // On the implicit-TLS port the handshake comes first and the greeting arrives inside
            // the encrypted stream. The name handed over is localhost, although the socket goes to
            // a numeric address.
            brisvel::TlsTransport tls(ConnectTo(server.Address(), server.ImapTlsPort()));
            tls.Handshake("localhost", 10000);
            TransportLines lines(tls);
            const std::string greeting = lines.ReadLine();
            EXPECT_THAT(greeting, testing::StartsWith("* OK [CAPABILITY IMAP4rev1 "));
            EXPECT_THAT(greeting, testing::Not(testing::HasSubstr("STARTTLS")));
            EXPECT_THAT(lines.Command("a LOGOUT"), testing::StartsWith("* BYE"));
        }
    }
}

// Messages seeded into the inbox and other folders (nested, and named in modified UTF-7) are
// there in the order added with no flag set; a second client reads flags and UIDs, reads a header
// without marking it read, and deletes as another mail program would; the on-disk view follows.
TEST(DovecotImap, SeedsFoldersAndASecondClientReadsAndChangesThem) {
    BRISVEL_SKIP_WITHOUT_DOVECOT_IMAP();
    DovecotServer::Options options;
    options.imap = true;
    DovecotServer server(options);
    server.AddMessage("in1", Message("one"));
    server.AddMessage("in2", Message("two"));
    server.AddMessage("in3", Message("three"));
    server.AddMessageTo("Trash", "t1", Message("binned"));
    server.AddMessageTo("Archive/2024", "a1", Message("kept"));
    const std::string spam = "&BCEEPwQwBDw-"; // "Спам"
    server.AddMessageTo(spam, "s1", Message("junk one"));
    server.AddMessageTo(spam, "s2", Message("junk two"));
    server.Start();

    RawImap imap(server.Address(), server.ImapPort());
    imap.Login(server.User(), server.Password());
    EXPECT_EQ(imap.Select("Archive/2024"), 1u);
    EXPECT_EQ(imap.Select("Trash"), 1u);
    EXPECT_EQ(imap.Select(spam, true), 2u);
    EXPECT_EQ(imap.Uids(), (std::vector<std::uint32_t>{1, 2}));
    // The inbox is selected last, so the fetch, store and expunge below act on it.
    EXPECT_EQ(imap.Select("INBOX"), 3u);
    EXPECT_EQ(imap.Uids(), (std::vector<std::uint32_t>{1, 2, 3}));

    // BODY.PEEK leaves \Seen unset where BODY would set it; the empty flag list expected for UID 2
    // further down checks that.
    const RawImap::Reply header = imap.Command("UID FETCH 2 (BODY.PEEK[HEADER.FIELDS (SUBJECT)])");
    ASSERT_TRUE(header.Ok()) << header.tagged;
    ASSERT_EQ(header.untagged.size(), 1u);
    EXPECT_THAT(header.untagged[0], testing::StartsWith("* 2 FETCH ("));
    // The header comes as a literal: its size in braces, a line break, then the bytes, ending in
    // the header's own blank line before the closing parenthesis.
    EXPECT_THAT(header.untagged[0], testing::HasSubstr("}\r\nSubject: two\r\n\r\n)"));

    imap.Store("1,3", "+FLAGS (\\Deleted)");
    using Flags = std::vector<std::string>;
    const std::map<std::uint32_t, Flags> flags = {{1, {"\\Deleted"}}, {2, {}}, {3, {"\\Deleted"}}};
    EXPECT_EQ(imap.Flags(), flags);
    // Taking the mark off UID 3 leaves UID 1 as the one message EXPUNGE removes. UIDs are not
    // renumbered, so the survivors are still 2 and 3, not 1 and 2.
    imap.Store("3", "-FLAGS (\\Deleted)");
    imap.Expunge();
    EXPECT_EQ(imap.Uids(), (std::vector<std::uint32_t>{2, 3}));
    imap.Logout();

    EXPECT_EQ(server.RemainingMessages(), (std::vector<std::string>{"in2", "in3"}));
    EXPECT_EQ(server.RemainingMessagesIn(spam), (std::vector<std::string>{"s1", "s2"}));
    EXPECT_EQ(server.RemainingMessagesIn("Trash"), (std::vector<std::string>{"t1"}));
    EXPECT_EQ(server.AddedMessages(), (std::vector<std::string>{"in1", "in2", "in3"}));
}

} // namespace
