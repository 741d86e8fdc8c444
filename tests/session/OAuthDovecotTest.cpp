// Sign-in by OAuth 2.0 access token against Dovecot, whose oauth2 password database asks a local
// introspection endpoint about the token: over POP3 and IMAP, the mailbox session signs in with a
// good token and lists the inbox; a token the endpoint does not know is refused as a token.
#include "message/MailMessage.h"
#include "net/NetExceptions.h"
#include "session/MailboxSessionFactory.h"
#include "tests/support/dovecot/DovecotGTest.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace brisvel;
using testing::HasSubstr;
using testing::Not;

const std::string kGoodToken = "ya29.good-token_1";

struct Server {
    DovecotServer dovecot;

    static DovecotServer::Options Options() {
        DovecotServer::Options options;
        options.imap = true;
        options.accessToken = kGoodToken;
        return options;
    }
    Server() : dovecot(Options()) {
        for (const char* subject : {"first", "second"}) {
            dovecot.AddMessage(subject, std::string("From: a@example.org\r\nSubject: ") + subject +
                                            "\r\n\r\nbody\r\n");
        }
        dovecot.Start();
    }
    std::string Field(bool imap) const {
        return imap ? "imap://" + dovecot.Address() + ":" + std::to_string(dovecot.ImapPort())
                    : "pop3://" + dovecot.Address() + ":" + std::to_string(dovecot.Port());
    }
};

SessionSettings TokenSettings(const Server& server, bool imap, const std::string& token) {
    SessionSettings settings;
    settings.server = server.Field(imap);
    settings.port = server.dovecot.Port();
    settings.user = server.dovecot.User();
    // Not sent: the account signs in by token.
    settings.password = server.dovecot.Password();
    settings.oauth2 = true;
    settings.accessToken = token;
    return settings;
}

TEST(OAuthDovecot, GoodTokenListsTheInboxAndABadOneIsRefusedAsAToken) {
    BRISVEL_SKIP_WITHOUT_DOVECOT_IMAP();
    Server server;
    for (const bool imap : {false, true}) {
        SCOPED_TRACE(imap ? "IMAP" : "POP3");
        {
            auto session = MakeMailboxSession(server.Field(imap));
            session->Configure(TokenSettings(server, imap, kGoodToken));
            session->Open();
            std::vector<std::string> subjects;
            session->List([](const MailboxCount&) {},
                          [&subjects](const ListedMessage&, const MailMessage& message) {
                              subjects.push_back(message.subject);
                              return true;
                          });
            EXPECT_EQ(subjects, (std::vector<std::string>{"first", "second"}));
            session->Close();
        }
        for (const std::string& token : {std::string("ya29.revoked"), server.dovecot.Password()}) {
            auto session = MakeMailboxSession(server.Field(imap));
            session->Configure(TokenSettings(server, imap, token));
            std::vector<std::string> texts;
            session->SetNoticeHandler([&texts](const std::string& text) { texts.push_back(text); });
            try {
                session->Open();
                ADD_FAILURE() << "signed in with " << token;
            } catch (const TokenRefusedError& e) {
                // Dovecot's error continuation, decoded.
                EXPECT_EQ(e.Status(), "401");
                texts.push_back(e.Message());
            }
            EXPECT_FALSE(session->IsOpen());
            EXPECT_THAT(session->FailureReason(), HasSubstr("Сервер не принял токен доступа"));
            texts.push_back(session->FailureReason());
            for (const std::string& text : texts) {
                EXPECT_THAT(text, Not(HasSubstr(token)));
            }
        }
    }
    // Every sign-in went through the endpoint: three per protocol, one of them with the good token.
    ASSERT_NE(server.dovecot.Introspection(), nullptr);
    EXPECT_EQ(server.dovecot.Introspection()->Requests(), 6u);
    EXPECT_EQ(server.dovecot.Introspection()->Accepted(), 2u);
}

// The password still signs in beside the tokens, by USER/PASS and LOGIN as before.
TEST(OAuthDovecot, PasswordStillSignsIn) {
    BRISVEL_SKIP_WITHOUT_DOVECOT_IMAP();
    Server server;
    for (const bool imap : {false, true}) {
        SCOPED_TRACE(imap ? "IMAP" : "POP3");
        auto session = MakeMailboxSession(server.Field(imap));
        SessionSettings settings = TokenSettings(server, imap, {});
        settings.oauth2 = false;
        session->Configure(settings);
        session->Open();
        EXPECT_TRUE(session->IsOpen());
        session->Close();
    }
    EXPECT_EQ(server.dovecot.Introspection()->Requests(), 0u);
}

} // namespace
