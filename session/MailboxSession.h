#pragma once

#include "message/MailMessage.h"
#include "session/SessionSettings.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace brisvel {

// A message as one session names it, stable while the session lasts: for POP3 its number, with
// its unique id when the server gives them ("UIDL"), empty uid otherwise; for IMAP its UID in the
// selected folder (number), uid empty.
struct MessageId {
    std::int64_t number = 0;
    std::string uid;
    bool operator==(const MessageId&) const = default;
};

// What a listing finds before its rows: how many messages, and their total size (-1: unknown).
struct MailboxCount {
    std::int64_t messages = 0;
    std::int64_t totalSize = -1;
};

// One row of a listing; its header comes beside it.
struct ListedMessage {
    MessageId id;
    // The row's place in the listing: 1 for the first row listed, 2 for the next… (POP3: the
    // message number). The log's lines name the row by it.
    std::int64_t position = 0;
    // -1 when the server gave none.
    std::int64_t size = -1;
    // The header came whole and applied.
    bool headerOk = false;
};

// How a listing ended when it did not go through every message.
struct ListingEnd {
    // Without a listing of sizes, the run of refused numbers that stopped it (0 and 0: none).
    std::int64_t refusedFrom = 0;
    std::int64_t refusedTo = 0;
};

// What a folder is for, as the server marks it.
enum class FolderUse { Other, Inbox, Junk, Trash };

// A folder a session can list (IMAP); POP3 has none.
struct MailFolder {
    // UTF-8, for display.
    std::string name;
    // As the server names it, for selecting it.
    std::string wireName;
    FolderUse use = FolderUse::Other;
    bool operator==(const MailFolder&) const = default;
};

// How a deletion ended once every deletion had been accepted (POP3), or how it ended at all
// (IMAP, whose session stays open).
struct DeletionOutcome {
    // The commit was asked for (POP3: "Quit" went out; IMAP: a move or expunge was written).
    bool commitAsked = false;
    // The server confirmed it, so the messages are gone.
    bool committed = false;
    // The server's answer, or why none came.
    std::string text;
    // The session is still open and listed (IMAP): the rows of `gone` leave the list and the
    // others stay; no new listing is needed.
    bool staysOpen = false;
    // The messages the server reported gone while the deletion ran, whether asked for or not.
    std::vector<MessageId> gone;
    // The log's line on what was done (Russian, UTF-8); empty when the window words it (POP3).
    std::string report;
};

// What the mailbox window asks of a mailbox, whatever the protocol: open (connect and sign in),
// list, preview, delete (all or nothing), close, interrupt. The jobs call it on the session's
// thread; every call but Interrupt blocks until the server has answered, the connection has
// failed or a time limit has run out. Failures raise the project's exceptions (Exception and
// below); after a failure that ended the session, IsOpen says so.
class MailboxSession {
public:
    virtual ~MailboxSession() = default;

    // The server, the user, the password or the access token and what is known of its TLS, for
    // every later Open. A session that finds the server offering TLS remembers it for its later
    // Opens and tells settings.tlsOffered. A token refused at Open raises TokenRefusedError.
    virtual void Configure(const SessionSettings& settings) = 0;
    // Where the lines for the log go that the session has while connecting (Russian); called on
    // the session's thread.
    virtual void SetNoticeHandler(std::function<void(const std::string& text)> onNotice) = 0;
    // Connects and signs in. After a failure, FailureReason says why, in Russian.
    virtual void Open() = 0;
    virtual const std::string& FailureReason() const noexcept = 0;
    virtual bool IsOpen() const noexcept = 0;

    // onCount once with what the mailbox holds, then onMessage for each message in order as its
    // reply comes (the header record is valid during the call). When onMessage returns false,
    // the listing stops and the session stays open.
    virtual ListingEnd
    List(const std::function<void(const MailboxCount&)>& onCount,
         const std::function<bool(const ListedMessage&, const MailMessage&)>& onMessage) = 0;
    // The header and the first `lines` lines of the body as the server sent them, joined by
    // CR LF. A refusal raises and leaves the session open.
    virtual std::string Preview(const MessageId& id, int lines) = 0;
    // Deletes the messages all or nothing, then commits and ends the session. With
    // `countFirst`, a server that now counts fewer messages than there are ids, or fewer than
    // the highest number, deletes nothing (StaleListingError). A refusal, a failure or a
    // `mayCommit` that answers false ends the session without the commit, so nothing is
    // deleted; a refusal or a failure also raises.
    virtual DeletionOutcome Delete(const std::vector<MessageId>& ids, bool countFirst,
                                   const std::function<bool()>& mayCommit) = 0;
    // Ends the session without waiting for the server and without committing anything.
    virtual void Close() noexcept = 0;
    // Ends the session without a word to the server, so that nothing asked of it is committed
    // (for a job that fails halfway in an unknown state).
    virtual void Abort() noexcept = 0;
    // Whether a deletion leaves the session open with its rows (IMAP), so that the window keeps
    // the list and drops only the rows reported gone, instead of listing anew (POP3).
    virtual bool StaysOpenAfterDeletion() const noexcept { return false; }
    // The folders found by the last Open, the inbox, junk and trash first; none for POP3.
    virtual std::vector<MailFolder> Folders() const { return {}; }
    // The folder listed (wire name); empty for POP3.
    virtual std::string SelectedFolder() const { return {}; }
    // Lists another folder from now on (wire name): selected at once when the session is open,
    // and by every later Open. A refusal raises and leaves the session open without a folder.
    virtual void SelectFolder(const std::string& wireName) { static_cast<void>(wireName); }
    // From any thread, at any moment: every wait ends at once with InterruptedError; the
    // request stays for the object's life.
    virtual void Interrupt() noexcept = 0;
    virtual bool Interrupted() const noexcept = 0;
};

} // namespace brisvel
