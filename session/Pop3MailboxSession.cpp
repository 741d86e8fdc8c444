#include "session/Pop3MailboxSession.h"

#include "session/SessionExceptions.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <string>

namespace brisvel {

void Pop3MailboxSession::Configure(const SessionSettings& settings) {
    pop3_.userId = settings.user;
    pop3_.password = settings.oauth2 ? std::string() : settings.password;
    pop3_.oauth2 = settings.oauth2;
    pop3_.accessToken = settings.oauth2 ? settings.accessToken : std::string();
    pop3_.host = settings.server;
    pop3_.port = settings.port;
    if (settings.lookup) {
        pop3_.lookup = settings.lookup;
    }
    pop3_.tlsOfferedBefore = pop3_.tlsOfferedBefore || settings.tlsOfferedBefore;
    tlsOffered_ = settings.tlsOffered;
}

void Pop3MailboxSession::Open() {
    try {
        pop3_.Connect();
    } catch (const Exception&) {
        NoteTlsOffered();
        throw;
    }
    NoteTlsOffered();
}

void Pop3MailboxSession::NoteTlsOffered() {
    if (!pop3_.TlsOffered()) {
        return;
    }
    pop3_.tlsOfferedBefore = true;
    if (tlsOffered_) {
        tlsOffered_->store(true);
    }
}

ListingEnd
Pop3MailboxSession::List(const std::function<void(const MailboxCount&)>& onCount,
                         const std::function<bool(const ListedMessage&, const MailMessage&)>& onMessage) {
    const std::int32_t count = pop3_.CountMessages();
    const std::optional<ScanTotals> listing = pop3_.ScanListing();
    onCount({count, listing ? listing->total : -1});
    ListingEnd end;
    if (count <= 0) {
        return end;
    }
    // Rows only for messages the listing named. Without a listing, only for those the server
    // answered for: a false count must not make rows out of refusals.
    const std::int64_t last = listing ? std::min<std::int64_t>(count, listing->entries) : count;
    std::vector<std::string> uids;
    if (uidsAsked_ && pop3_.ListsUids()) {
        if (auto found = pop3_.UniqueIds(last)) {
            uids = std::move(*found);
        }
    }
    std::int64_t refusedInARow = 0;
    pop3_.ListHeaders(1, last, [&](const ListedHeader& listed, const MailMessage& message) {
        if (!listing && listed.size < 0 && !listed.headerSent) {
            if (++refusedInARow < kMostRefusedInARow) {
                return true;
            }
            end.refusedFrom = listed.number - refusedInARow + 1;
            end.refusedTo = listed.number;
            return false;
        }
        refusedInARow = 0;
        ListedMessage row;
        row.id.number = listed.number;
        row.position = listed.number;
        if (static_cast<std::size_t>(listed.number) <= uids.size()) {
            row.id.uid = uids[static_cast<std::size_t>(listed.number - 1)];
        }
        row.size = listed.size;
        row.headerOk = listed.headerOk;
        return onMessage(row, message);
    });
    return end;
}

DeletionOutcome Pop3MailboxSession::Delete(const std::vector<MessageId>& ids, bool countFirst,
                                           const std::function<bool()>& mayCommit) {
    std::vector<std::int64_t> numbers;
    numbers.reserve(ids.size());
    for (const MessageId& id : ids) {
        numbers.push_back(id.number);
    }
    std::sort(numbers.begin(), numbers.end());
    // The server deletes only at "Quit": after any failure the session ends without it, so that
    // either every deletion asked for happens or none.
    try {
        if (countFirst) {
            // A server that now counts fewer messages than were listed has lost some of them,
            // and its numbers may stand for other messages than the rows.
            const std::int64_t count = pop3_.CountMessages();
            if (count < static_cast<std::int64_t>(numbers.size()) ||
                (!numbers.empty() && numbers.back() > count)) {
                throw StaleListingError(count, static_cast<std::int64_t>(numbers.size()));
            }
        }
        pop3_.DeleteMessages(numbers);
    } catch (const Exception&) {
        pop3_.Abort();
        throw;
    }
    if (mayCommit && !mayCommit()) {
        pop3_.Abort();
        return {};
    }
    const QuitOutcome quit = pop3_.Quit();
    DeletionOutcome outcome;
    outcome.commitAsked = quit.sent;
    outcome.committed = quit.confirmed;
    outcome.text = quit.text;
    return outcome;
}

void Pop3MailboxSession::Close() noexcept {
    try {
        if (pop3_.Connected()) {
            pop3_.Disconnect();
        }
    } catch (const std::exception&) {
        // The connection is closed either way.
    }
}

} // namespace brisvel
