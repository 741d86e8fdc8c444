// Pop3Session against a real Dovecot: the listing road, deletions committed by "Quit" and only by it,
// a refused login. Runs with TZ=MSK-3 so that the expected local dates hold.
#include "message/MailMessage.h"
#include "net/NetExceptions.h"
#include "pop3/Pop3Session.h"
#include "tests/fixtures/FixtureMail.h"
#include "tests/support/dovecot/DovecotGTest.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace brisvel;

namespace {

using brisvel::ProtocolReplyError;
using brisvel::Pop3Session;
using Clock = std::chrono::steady_clock;

struct Seeded {
    FixtureMail expected;
    std::string content;
};

class POP3Dovecot : public ::testing::Test {
protected:
    void SetUp() override {
        BRISVEL_SKIP_WITHOUT_DOVECOT();
        server_ = std::make_unique<DovecotServer>();
        for (const FixtureMail& mail : kFixtureMail) {
            Seed(mail, ReadWholeFile(DovecotServer::FixtureMailDir() + "/" + mail.file));
        }
        Seed(kLargeMail, LargeMessage());
        server_->Start();
    }

    void Seed(const FixtureMail& mail, std::string content) {
        server_->AddMessage(mail.file, content);
        seeded_.push_back({mail, std::move(content)});
    }

    void Login(Pop3Session& pop, const std::string& password) {
        pop.host = "pop3://" + server_->Address();
        pop.port = server_->Port();
        pop.userId = server_->User();
        pop.password = password;
        pop.Connect();
    }
    void Login(Pop3Session& pop) { Login(pop, server_->Password()); }

    // Dovecot expunges after it has read "Quit", which the client sends without waiting for the
    // reply: wait (bounded) until the maildir shows the expected count.
    std::vector<std::string> WaitForRemaining(std::size_t count) {
        auto deadline = Clock::now() + std::chrono::seconds(10);
        auto remaining = server_->RemainingMessages();
        while (remaining.size() != count && Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            remaining = server_->RemainingMessages();
        }
        return remaining;
    }

    std::vector<std::string> Labels() const {
        std::vector<std::string> labels;
        for (const auto& s : seeded_) {
            labels.push_back(s.expected.file);
        }
        return labels;
    }

    std::unique_ptr<DovecotServer> server_;
    std::vector<Seeded> seeded_;
};

void ExpectFields(const MailMessage& msg, const FixtureMail& want) {
    EXPECT_EQ(msg.subject, want.subject);
    EXPECT_EQ(msg.from.Text(), want.fromText);
    EXPECT_EQ(msg.from.name, want.fromName);
    EXPECT_EQ(msg.from.address, want.fromAddress);
    EXPECT_EQ(FormatDateTime("dd.mm.yyyy hh:mm:ss", msg.date), want.date);
    EXPECT_EQ(msg.messageId, want.messageId);
    EXPECT_EQ(msg.recipients.Count(), want.recipients);
    EXPECT_EQ(msg.contentType, want.contentType);
}

// The whole listing road, as the mailbox window walks it: every size as the server counts it
// (CR LF line ends), every header's fields, the malformed subject not putting the session out
// of step, the bodiless message's reply ending at its "." line.
TEST_F(POP3Dovecot, ListsEveryMessageWithItsHeaderFields) {
    Pop3Session pop;
    MailMessage msg;
    const auto start = Clock::now();
    Login(pop);
    ASSERT_TRUE(pop.Connected());
    ASSERT_EQ(pop.CountMessages(), static_cast<std::int32_t>(seeded_.size()));
    std::int64_t total = 0;
    for (const auto& s : seeded_) {
        total += static_cast<std::int64_t>(Pop3Size(s.content));
    }
    EXPECT_EQ(pop.MailboxSize(), total);
    for (std::size_t i = 0; i < seeded_.size(); ++i) {
        const FixtureMail& want = seeded_[i].expected;
        SCOPED_TRACE(want.file);
        const auto number = static_cast<std::int32_t>(i + 1);
        EXPECT_EQ(pop.MessageSize(number), static_cast<std::int64_t>(Pop3Size(seeded_[i].content)));
        msg.Clear();
        EXPECT_EQ(pop.FetchHeader(number, msg), want.fetchSucceeds);
        ExpectFields(msg, want);
        if (std::string(want.file) == "folded-headers.eml") {
            EXPECT_EQ(msg.priority, MessagePriority::Highest);
            ASSERT_EQ(msg.replyTo.Count(), 1);
            EXPECT_EQ(msg.replyTo.Items(0).name, "=?ISO-8859-1?Q?R=E9ponses?=");
            EXPECT_EQ(msg.sender.name, "=?ISO-8859-1?Q?Bureau_G=E9n=E9ral?=");
            EXPECT_EQ(msg.receiptRecipient.address, "priya.sharma@example.in");
            ASSERT_EQ(msg.ccList.Count(), 1);
            EXPECT_EQ(msg.ccList.Items(0).address, "dave@example.net");
            ASSERT_EQ(msg.recipients.Count(), 3);
            EXPECT_EQ(msg.recipients.Items(1).name, "Bob, the builder");
        }
        if (std::string(want.file) == "koi8-r.eml") {
            EXPECT_EQ(msg.organization, "=?KOI8-R?B?7+/vIPLPzcHby8E=?=");
        }
    }
    pop.Disconnect();
    EXPECT_FALSE(pop.Connected());
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("[ figures  ] listed %zu messages (%lld octets) in %.3f s\n", seeded_.size(),
                static_cast<long long>(total), seconds);
    EXPECT_EQ(server_->RemainingMessages(), Labels());
}

// Deletions are committed by "Quit": a session opened right after it, as the mailbox window
// does, lists what is left in order, and the maildir has lost exactly those files.
TEST_F(POP3Dovecot, DeletionsTakeEffectAtQuit) {
    const std::vector<std::int32_t> doomed = {2, 7, 10, static_cast<std::int32_t>(seeded_.size())};
    const auto start = Clock::now();
    {
        Pop3Session pop;
        Login(pop);
        for (std::int32_t number : doomed) {
            pop.DeleteMessage(number);
        }
        // Dovecot confirms the commit.
        const brisvel::QuitOutcome quit = pop.Quit();
        EXPECT_TRUE(quit.confirmed) << quit.text;
    }
    std::vector<std::string> expected;
    std::vector<const Seeded*> left;
    for (std::size_t i = 0; i < seeded_.size(); ++i) {
        if (std::find(doomed.begin(), doomed.end(), static_cast<std::int32_t>(i + 1)) == doomed.end()) {
            expected.push_back(seeded_[i].expected.file);
            left.push_back(&seeded_[i]);
        }
    }
    Pop3Session pop;
    MailMessage msg;
    Login(pop);
    ASSERT_EQ(pop.CountMessages(), static_cast<std::int32_t>(left.size()));
    for (std::size_t i = 0; i < left.size(); ++i) {
        SCOPED_TRACE(left[i]->expected.file);
        const auto number = static_cast<std::int32_t>(i + 1);
        EXPECT_EQ(pop.MessageSize(number), static_cast<std::int64_t>(Pop3Size(left[i]->content)));
        msg.Clear();
        EXPECT_EQ(pop.FetchHeader(number, msg), left[i]->expected.fetchSucceeds);
        EXPECT_EQ(msg.subject, left[i]->expected.subject);
    }
    pop.Disconnect();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_EQ(WaitForRemaining(expected.size()), expected);
    std::printf("[ figures  ] deleted %zu of %zu messages, relisted %zu, in %.3f s\n", doomed.size(),
                seeded_.size(), left.size(), seconds);
}

// A session that ends without "Quit" (the socket simply closed) leaves every message, whatever
// it deleted.
TEST_F(POP3Dovecot, DeletionsWithoutQuitLeaveEveryMessage) {
    {
        auto pop = std::make_unique<Pop3Session>();
        Login(*pop);
        pop->DeleteMessage(1);
        pop->DeleteMessage(3);
        pop->Abort();
        EXPECT_FALSE(pop->Connected());
    }
    Pop3Session pop;
    Login(pop);
    EXPECT_EQ(pop.CountMessages(), static_cast<std::int32_t>(seeded_.size()));
    pop.Disconnect();
    EXPECT_EQ(server_->RemainingMessages(), Labels());
}

// A refused login: one attempt (Dovecot delays each refusal), the server's line as the message,
// the socket closed, nothing deleted.
TEST_F(POP3Dovecot, WrongPasswordRaisesWithServerLine) {
    Pop3Session pop;
    try {
        Login(pop, "not-the-password");
        FAIL() << "login succeeded";
    } catch (const ProtocolReplyError& e) {
        EXPECT_EQ(e.Message(), "-ERR [AUTH] Authentication failed.");
    }
    EXPECT_FALSE(pop.Connected());
    // The component is reusable after a refused login.
    Login(pop);
    EXPECT_EQ(pop.CountMessages(), static_cast<std::int32_t>(seeded_.size()));
    pop.Disconnect();
}

// Dovecot lists PIPELINING: the listing written ahead of its replies gives what the
// one-at-a-time listing gives, row for row.
TEST_F(POP3Dovecot, PipelinedListingMatchesTheSerialOne) {
    struct Row {
        std::int64_t size;
        std::vector<std::string> header;
        bool ok;
        bool operator==(const Row&) const = default;
    };
    const auto list = [this](bool pipelined) {
        Pop3Session pop;
        Login(pop);
        if (pipelined) {
            // The form with a port asks "CAPA"; "pop3://" does not.
            pop.Disconnect();
            pop.host = server_->Address() + ":" + std::to_string(server_->Port());
            pop.Connect();
        }
        EXPECT_EQ(pop.Pipelining(), pipelined);
        std::vector<Row> rows;
        pop.FetchHeaders(1, static_cast<std::int64_t>(seeded_.size()),
                         [&rows](std::int64_t number, std::int64_t size, const MailMessage& msg, bool ok) {
                             EXPECT_EQ(number, static_cast<std::int64_t>(rows.size()) + 1);
                             rows.push_back({size, msg.rawHeaders.Lines(), ok});
                         });
        pop.Disconnect();
        return rows;
    };
    const std::vector<Row> serial = list(false);
    const std::vector<Row> pipelined = list(true);
    ASSERT_EQ(serial.size(), seeded_.size());
    for (std::size_t i = 0; i < seeded_.size(); ++i) {
        SCOPED_TRACE(seeded_[i].expected.file);
        EXPECT_EQ(serial[i].size, static_cast<std::int64_t>(Pop3Size(seeded_[i].content)));
        EXPECT_EQ(serial[i].ok, seeded_[i].expected.fetchSucceeds);
    }
    EXPECT_TRUE(serial == pipelined);
    EXPECT_EQ(server_->RemainingMessages(), Labels());
}

// A pipelined deletion committed by "Quit" deletes exactly the messages named.
TEST_F(POP3Dovecot, PipelinedDeletionThenQuitDeletesExactlyThose) {
    const std::vector<std::int64_t> doomed = {static_cast<std::int64_t>(seeded_.size()), 1, 4, 5};
    {
        Pop3Session pop;
        pop.host = server_->Address() + ":" + std::to_string(server_->Port());
        pop.userId = server_->User();
        pop.password = server_->Password();
        pop.Connect();
        ASSERT_TRUE(pop.Pipelining());
        pop.DeleteMessages(doomed);
        const brisvel::QuitOutcome quit = pop.Quit();
        EXPECT_TRUE(quit.confirmed) << quit.text;
    }
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < seeded_.size(); ++i) {
        if (std::find(doomed.begin(), doomed.end(), static_cast<std::int64_t>(i + 1)) == doomed.end()) {
            expected.push_back(seeded_[i].expected.file);
        }
    }
    EXPECT_EQ(WaitForRemaining(expected.size()), expected);
}

TEST(POP3DovecotEmpty, EmptyMailboxCountsAndSizesZero) {
    BRISVEL_SKIP_WITHOUT_DOVECOT();
    DovecotServer server;
    server.Start();
    Pop3Session pop;
    pop.host = "pop3://" + server.Address();
    pop.port = server.Port();
    pop.userId = server.User();
    pop.password = server.Password();
    pop.Connect();
    EXPECT_EQ(pop.CountMessages(), 0);
    EXPECT_EQ(pop.MailboxSize(), 0);
    EXPECT_EQ(pop.MessageSize(1), -1);
    pop.Disconnect();
}

} // namespace
