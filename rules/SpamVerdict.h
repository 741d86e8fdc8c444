#pragma once

#include "message/HeaderList.h"

#include <cstddef>
#include <string>

namespace brisvel {

// What the receiving server's filters said about a message, read from its header, and which
// header said it (for the tooltip of the row's mark).
struct SpamVerdict {
    // The most of a header's value a verdict keeps.
    static constexpr std::size_t kMaxValueBytes = 200;

    bool spam = false;
    // The header's name as the message spells it; empty when not spam.
    std::string headerName;
    // Its value, continuation lines joined, runs of blanks and tabs made one blank, and cut to
    // kMaxValueBytes (never inside a UTF-8 sequence); the bytes as sent, not decoded.
    std::string headerValue;
    // True when headerValue was cut.
    bool valueCut = false;
};

// The verdict of a message's raw header lines. The first header of a name counts, as for the
// message record's fields; a filter replaces the headers of its own name that a sender forged.
// In this order, the first that applies decides:
// - "X-Spam-Flag: YES" (SpamAssassin);
// - "X-Spam-Status:" whose first word is "Yes" ("Yes, score=7.1 required=5.0 …", SpamAssassin);
// - "X-Spam: Yes" (Rspamd's header for its "add header" action);
// - the receiving server's "Authentication-Results" (RFC 8601): "dmarc=fail", or SPF and DKIM
//   both failing. Those headers are the topmost one and the ones below it with the same
//   authentication server id (or, as Microsoft writes them, none), down to the next "Received"
//   header: a receiving server puts its results above what it received, so that anything a
//   sender wrote lies below a "Received" line and does not count. A method fails when it has a
//   "fail" result and no "pass" (several DKIM signatures give several results); "softfail",
//   "none", "neutral" and the error results are not failures. Methods and results are read in
//   any letter case, comments in parentheses and quoted strings skipped.
// "Yes" and "YES" are read in any letter case. Never raises; any thread; linear in the header's
// size. Reads continuation lines whatever the list's joinContinuations says.
SpamVerdict ReadSpamVerdict(const HeaderList& headers);

} // namespace brisvel
