#pragma once

#include "imap/ImapCommandBuilder.h"
#include "imap/ImapResponse.h"

#include <functional>

namespace brisvel {

// What a job over an open IMAP session (a deletion, a folder listing) needs of it: commands
// built with the session's tags and argument forms, run one at a time to their tagged reply.
// The session that implements it keeps its own bookkeeping of untagged responses (EXISTS,
// EXPUNGE, VANISHED, an ALERT, a changed UIDVALIDITY, BYE) before a job sees them. Called on the
// session's thread only.
class ImapCommandRunner {
public:
    virtual ~ImapCommandRunner() = default;

    // The builder whose tags and forms suit this server now.
    virtual ImapCommandBuilder& Commands() = 0;
    // Writes the command (awaiting "+" between its pieces), hands every untagged response that
    // comes before its tagged reply to onUntagged, and returns the tagged reply (OK, NO or BAD:
    // the caller decides). Raises ImapProtocolError for a tagged reply with another tag,
    // ConnectionClosedError for BYE or a closed connection, SocketError, LimitExceededError and
    // InterruptedError as the connection does; after any of them the session is over.
    virtual ImapResponse Run(const ImapCommandText& command,
                             const std::function<void(const ImapResponse&)>& onUntagged) = 0;
    // Writes a command without a literal and without waiting for anything (the last words of a
    // stopped job: its reply is never read). Raises as writing does.
    virtual void Send(const ImapCommandText& command) = 0;
};

} // namespace brisvel
