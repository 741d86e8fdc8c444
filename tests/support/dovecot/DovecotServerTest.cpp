#include "tests/support/dovecot/DovecotGTest.h"
#include "tests/support/dovecot/RawPop3.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>

namespace {

std::string Message(const std::string& subject) {
    return "From: someone@example.org\nSubject: " + subject + "\n\nbody of " + subject + "\n";
}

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
    options.password = "p@ss word";
    DovecotServer server(options);
    server.AddMessageFile("plain-ascii.eml");
    server.Start();
    RawPop3 pop(server.Address(), server.Port());
    ASSERT_EQ(pop.ReadLine(), "+OK Dovecot (Debian) ready.");
    EXPECT_EQ(pop.Command("USER bob").substr(0, 3), "+OK");
    EXPECT_EQ(pop.Command("PASS p@ss word").substr(0, 3), "+OK");
    EXPECT_EQ(pop.Command("STAT").substr(0, 6), "+OK 1 ");
    EXPECT_EQ(server.AddedMessages(), std::vector<std::string>{"plain-ascii.eml"});
}

// Nothing of the server outlives the object: not its master process, not its directory.
TEST(DovecotServer, DestructorStopsServerAndRemovesDirectory) {
    BRISVEL_SKIP_WITHOUT_DOVECOT();
    std::string dir;
    int port = 0;
    {
        DovecotServer server;
        server.Start();
        dir = server.Directory();
        port = server.Port();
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
    options.port = first.Port();
    DovecotServer second(options);
    EXPECT_THROW(second.Start(), std::runtime_error);
    EXPECT_FALSE(second.Running());
}

} // namespace
