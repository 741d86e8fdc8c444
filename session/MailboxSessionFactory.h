#pragma once

#include "session/MailboxSession.h"

#include <memory>
#include <string>

namespace brisvel {

// The mailbox session for a server field as typed: IMAP for imaps:// and imap://, POP3 for
// everything else (a field that parses as neither is POP3's to report when it opens). The POP3
// session asks no "UIDL": its rows go by number. Any thread.
std::unique_ptr<MailboxSession> MakeMailboxSession(const std::string& server);

} // namespace brisvel
