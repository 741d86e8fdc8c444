// The IMAP session over real TLS: implicit TLS carries the login and a listing, and a server
// whose certificate cannot be verified gets neither the user name nor the password.
#include "imap/ImapSession.h"
#include "message/MailMessage.h"
#include "net/NetExceptions.h"
#include "tests/support/peer/TlsPeer.h"
#include "tests/support/tls/TlsTestSuite.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace brisvel;
using testing::HasSubstr;
using testing::IsEmpty;

// Each test starts a TlsPeer with its own certificate and script, hands the peer's port to
// Prepare, and only then opens session_. Notices the session gives are gathered in notices_ in the
// order they come.
class ImapTls : public TlsTestSuite {
protected:
    void Prepare(int port) {
        session_.host = "127.0.0.1";
        session_.port = port;
        session_.implicitTls = true;
        session_.userId = "alice";
        session_.password = "secret";
        session_.connectTimeoutMs = 5000;
        session_.readTimeoutMs = 5000;
        session_.onNotice = [this](const std::string& text) { notices_.push_back(text); };
    }

    ImapSession session_;
    std::vector<std::string> notices_;
};

TEST_F(ImapTls, ImplicitTlsLogsInListsAndLogsOut) {
    // The script runs in step with the client. The numbered tags pin both the commands and their
    // order, so an extra command before LOGIN would shift every tag after it.
    TlsPeer peer(Serving(pki_->Good()), [](TlsPeer::Side& side) {
        side.Send("* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] ready\r\n");
        side.Expect("a1 LOGIN alice secret");
        // UIDPLUS is named here and not in the greeting, so the later HasCapability check passes
        // only if the session takes up the list in the login reply.
        side.Send("a1 OK [CAPABILITY IMAP4rev1 MOVE UIDPLUS] in\r\n");
        side.Expect("a2 SELECT INBOX");
        side.Send("* 1 EXISTS\r\n* OK [UIDVALIDITY 5] ok\r\na2 OK selected\r\n");
        side.Expect("a3 UID FETCH 1:* (UID RFC822.SIZE BODY.PEEK[HEADER.FIELDS (DATE FROM SUBJECT X-SPAM-FLAG "
                    "X-SPAM-STATUS X-SPAM AUTHENTICATION-RESULTS)])");
        // The literal's {15} counts "Subject: hi" (11 octets) and two CRLFs (4). A change to the
        // subject needs a new count.
        side.Send("* 1 FETCH (UID 4 RFC822.SIZE 321 BODY[HEADER.FIELDS (DATE FROM SUBJECT)] {15}\r\n"
                  "Subject: hi\r\n\r\n)\r\na3 OK done\r\n");
        side.Expect("a4 LOGOUT");
        side.Send("* BYE bye\r\na4 OK done\r\n");
        side.CloseWithoutNotify();
    });
    Prepare(peer.Port());
    session_.Open();
    EXPECT_TRUE(session_.Protected());
    EXPECT_TRUE(session_.TlsOffered());
    EXPECT_TRUE(session_.HasCapability("uidplus"));
    // Comparing the whole vector demands exactly one notice, and ties the test to a TLS 1.3
    // handshake.
    EXPECT_EQ(notices_, std::vector<std::string>{"Соединение защищено (TLS 1.3)"});
    session_.Select("INBOX");
    std::vector<std::string> subjects;
    session_.List({}, [&subjects](const ImapListedMessage& listed, const MailMessage& message) {
        EXPECT_EQ(listed.uid, 4u);
        EXPECT_EQ(listed.size, 321);
        subjects.push_back(message.subject);
        return true;
    });
    // This also proves that the callback ran exactly once. Without it, the checks inside the
    // callback would pass unnoticed if no message were listed.
    EXPECT_EQ(subjects, std::vector<std::string>{"hi"});
    session_.Logout();
    EXPECT_FALSE(session_.IsOpen());
    EXPECT_THAT(peer.Failures(), IsEmpty());
}

TEST_F(ImapTls, UnverifiedCertificateGetsNoCredentials) {
    TlsPeer peer(Serving(pki_->WrongHost()), [](TlsPeer::Side& side) { side.Send("* OK ready\r\n"); });
    Prepare(peer.Port());
    EXPECT_THROW(session_.Open(), TlsError);
    EXPECT_FALSE(session_.IsOpen());
    // The reason is checked as well as the exception type, so that another TLS failure cannot pass
    // for a certificate of the wrong host.
    EXPECT_THAT(session_.FailureReason(), HasSubstr("сертификат выдан на другой адрес"));
    EXPECT_THAT(notices_, IsEmpty());
}

} // namespace
