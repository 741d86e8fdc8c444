/*
 * Picks the protocol by parsing the server field and builds the session that owns its connection
 * object.
 */
#include "session/MailboxSessionFactory.h"

#include "common/Exceptions.h"
#include "imap/ImapSession.h"
#include "pop3/Pop3Session.h"
#include "pop3/ServerAddress.h"
#include "session/ImapMailboxSession.h"
#include "session/Pop3MailboxSession.h"

namespace brisvel {

namespace {

bool NamesImap(const std::string& server) {
    try {
        return ParseServerAddress(server).protocol == MailProtocol::Imap;
    } catch (const Exception&) {
        // The parse error is dropped here because the POP3 session made instead gets the same
        // field through Configure and connects with it in Open.
        return false;
    }
}

} // namespace

std::unique_ptr<MailboxSession> MakeMailboxSession(const std::string& server) {
    if (NamesImap(server)) {
        return std::make_unique<ImapMailboxSession>(std::make_unique<ImapSession>());
    }
    auto pop3 = std::make_unique<Pop3Session>();
    pop3->SetName("POP3");
    auto session = std::make_unique<Pop3MailboxSession>(std::move(pop3));
    session->SetUidsAsked(false);
    return session;
}

} // namespace brisvel
