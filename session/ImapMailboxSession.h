#pragma once

#include "imap/ImapSession.h"
#include "session/MailboxSession.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace brisvel {

// The mailbox session over IMAP, for one folder at a time: it drives an ImapSession that its
// caller owns (or one of its own). The server field gives the road (imaps://: implicit TLS;
// imap://: STARTTLS when listed), the port and the folder listed first ("INBOX" when none is
// typed); SelectFolder changes it. Open connects, logs in, reads the folders ("LIST") and selects
// the folder. Ids are UIDs. A deletion moves the checked messages to the folder marked \Trash
// when the server lists MOVE, else flags and expunges only them (ImapDeletion); the session
// stays open afterwards and reports the UIDs the server said are gone, so that the rows of those
// alone leave the list.
class ImapMailboxSession final : public MailboxSession {
public:
    explicit ImapMailboxSession(ImapSession& imap) noexcept : imap_(imap) {}
    // Over an IMAP session of its own.
    explicit ImapMailboxSession(std::unique_ptr<ImapSession> owned) noexcept
        : owned_(std::move(owned)), imap_(*owned_) {}

    // Reads nothing yet: the server field is parsed by Open, which reports a wrong one.
    void Configure(const SessionSettings& settings) override;
    void SetNoticeHandler(std::function<void(const std::string& text)> onNotice) override {
        imap_.onNotice = std::move(onNotice);
    }
    // Connects and logs in, lists the folders and selects the chosen one. A folder the server
    // refuses to select ends the session; FailureReason names it.
    void Open() override;
    const std::string& FailureReason() const noexcept override { return failureReason_; }
    bool IsOpen() const noexcept override { return imap_.IsOpen(); }
    // One "UID FETCH" of the selected folder: the count (total size unknown), then the rows as
    // they arrive, numbered by their place.
    ListingEnd List(const std::function<void(const MailboxCount&)>& onCount,
                    const std::function<bool(const ListedMessage&, const MailMessage&)>& onMessage) override;
    // The header and the body's first 16 KiB, whatever `lines`; no flag changes.
    std::string Preview(const MessageId& id, int lines) override;
    // The checked UIDs leave the folder, and no other (`countFirst` has no meaning here: UIDs
    // do not shift). Raises, after undoing its flags, for a failure before the move or expunge
    // was written; the session is then over. After that nothing raises: the outcome says what
    // went (gone, report) and whether the session is still open. A `mayCommit` that answers
    // false undoes the flags without waiting and closes the session; nothing is deleted.
    DeletionOutcome Delete(const std::vector<MessageId>& ids, bool countFirst,
                           const std::function<bool()>& mayCommit) override;
    // "LOGOUT" when the session is open and not stopped, else closes at once; never raises.
    void Close() noexcept override;
    void Abort() noexcept override { imap_.Close(); }
    void Interrupt() noexcept override { imap_.Interrupt(); }
    bool Interrupted() const noexcept override { return imap_.Interrupted(); }

    bool StaysOpenAfterDeletion() const noexcept override { return true; }
    std::vector<MailFolder> Folders() const override { return folders_; }
    std::string SelectedFolder() const override;
    void SelectFolder(const std::string& wireName) override;

private:
    void NoteTlsOffered();
    void Select(const std::string& wireName);
    // Keeps what the session reported gone since the last call for the next deletion's report.
    void NoteExpunged();

    std::unique_ptr<ImapSession> owned_;
    ImapSession& imap_;
    std::string server_;
    std::shared_ptr<std::atomic<bool>> tlsOffered_;
    std::string failureReason_;
    // The typed folder (wire name) and the one chosen since, which wins.
    std::string typedFolder_;
    std::string chosenFolder_;
    std::vector<MailFolder> folders_;
    // Reported gone outside a deletion, not yet told to the window.
    std::vector<std::uint32_t> goneBefore_;
};

} // namespace brisvel
