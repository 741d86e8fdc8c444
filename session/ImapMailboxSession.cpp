/*
 * Turns the mailbox window's requests into calls on one ImapSession, and its answers into folders,
 * rows and deletion outcomes. Configure stores the settings; Open parses the address, connects,
 * arranges the folders and selects one, and List, Preview and Delete then work on that selection.
 * Expunge reports collected by the ImapSession are drained into goneBefore_ after a listing or a
 * preview, and Delete hands them out with its own results, so that a message that vanished between
 * deletions still leaves the rows. Selecting a folder or starting a listing discards them.
 */
#include "session/ImapMailboxSession.h"

#include "common/Text.h"
#include "imap/FolderName.h"
#include "imap/ImapDeletion.h"
#include "imap/UidSet.h"
#include "net/NetExceptions.h"
#include "pop3/ServerAddress.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace brisvel {

namespace {

bool IsInbox(const std::string& wireName) {
    return SameText(wireName, "INBOX");
}

// The folders that can be listed, the inbox, the junk and the trash folder first, the rest in
// the server's order.
std::vector<MailFolder> Arrange(const std::vector<ImapFolder>& found) {
    // One slot each for inbox, junk and trash, in that order; an empty wireName marks a slot
    // nobody has claimed.
    std::vector<MailFolder> first(3);
    std::vector<MailFolder> rest;
    for (const ImapFolder& folder : found) {
        if (!folder.selectable) {
            continue;
        }
        MailFolder entry{folder.name, folder.wireName, FolderUse::Other};
        std::size_t slot = 3;
        if (IsInbox(folder.wireName)) {
            entry.use = FolderUse::Inbox;
            slot = 0;
        } else if (folder.specialUse == ImapSpecialUse::Junk) {
            entry.use = FolderUse::Junk;
            slot = 1;
        } else if (folder.specialUse == ImapSpecialUse::Trash) {
            entry.use = FolderUse::Trash;
            slot = 2;
        }
        // The first folder with a use keeps the slot; a later one goes to the rest as Other, so
        // each special use occurs at most once. Found as Work, Spam (junk), INBOX, Old (junk), the
        // result is INBOX, Spam, Work, Old.
        if (slot < 3 && first[slot].wireName.empty()) {
            first[slot] = std::move(entry);
        } else {
            entry.use = FolderUse::Other;
            rest.push_back(std::move(entry));
        }
    }
    std::erase_if(first, [](const MailFolder& folder) { return folder.wireName.empty(); });
    first.insert(first.end(), rest.begin(), rest.end());
    return first;
}

} // namespace

void ImapMailboxSession::Configure(const SessionSettings& settings) {
    server_ = settings.server;
    imap_.userId = settings.user;
    imap_.password = settings.oauth2 ? std::string() : settings.password;
    imap_.oauth2 = settings.oauth2;
    imap_.accessToken = settings.oauth2 ? settings.accessToken : std::string();
    // Without a lookup in the settings, the one the session already has stays in use.
    if (settings.lookup) {
        imap_.lookup = settings.lookup;
    }
    // Once true this stays true: configuring again with false must not make the session forget
    // that the server offered TLS.
    imap_.tlsOfferedBefore = imap_.tlsOfferedBefore || settings.tlsOfferedBefore;
    tlsOffered_ = settings.tlsOffered;
}

void ImapMailboxSession::Open() {
    failureReason_.clear();
    folders_.clear();
    goneBefore_.clear();
    try {
        const ServerAddress address = ParseServerAddress(server_);
        // Raised inside this try so that the handler below records the reason, as it does for a
        // field that does not parse.
        if (address.protocol != MailProtocol::Imap) {
            throw ServerAddressError("Адрес «" + Trim(server_) + "» ведёт к серверу POP3, а не IMAP");
        }
        imap_.host = address.host;
        imap_.port = address.port;
        imap_.implicitTls = address.form == ServerForm::ImplicitTls;
        // The parser took only UTF-8 without NUL, which always has a wire form.
        typedFolder_ = EncodeModifiedUtf7(address.folder).value_or(address.folder);
    } catch (const Exception& e) {
        failureReason_ = e.Message();
        throw;
    }
    try {
        imap_.Open();
    } catch (const Exception&) {
        // The offer may have been seen before the failure, so it is noted on this path too.
        NoteTlsOffered();
        failureReason_ = imap_.FailureReason();
        throw;
    }
    NoteTlsOffered();
    std::string folder = chosenFolder_.empty() ? typedFolder_ : chosenFolder_;
    try {
        folders_ = Arrange(imap_.Folders());
        Select(folder);
    } catch (const Exception& e) {
        // Tested before the exception's type, so that a stop is reported as a stop whatever error
        // it surfaced as. The caller still gets the original exception.
        if (imap_.Interrupted()) {
            failureReason_ = InterruptedError().Message();
        } else if (dynamic_cast<const ProtocolReplyError*>(&e) != nullptr) {
            failureReason_ = "Сервер не открыл папку «" + DecodeModifiedUtf7(folder).value_or(folder) +
                             "»: " + e.Message();
        } else {
            failureReason_ = e.Message();
        }
        Close();
        throw;
    }
}

void ImapMailboxSession::NoteTlsOffered() {
    if (!imap_.TlsOffered()) {
        return;
    }
    imap_.tlsOfferedBefore = true;
    if (tlsOffered_) {
        tlsOffered_->store(true);
    }
}

std::string ImapMailboxSession::SelectedFolder() const {
    if (imap_.Selection()) {
        return imap_.Selection()->folder;
    }
    return chosenFolder_.empty() ? typedFolder_ : chosenFolder_;
}

void ImapMailboxSession::SelectFolder(const std::string& wireName) {
    // Stored before selecting, so the choice holds for the next Open even when the session is
    // closed now.
    chosenFolder_ = wireName;
    if (imap_.IsOpen()) {
        Select(wireName);
    }
}

void ImapMailboxSession::Select(const std::string& wireName) {
    // UIDs mean something only within their folder: kept across a change, an old 12 would count as
    // gone in the new folder too.
    goneBefore_.clear();
    imap_.Select(wireName);
}

ListingEnd
ImapMailboxSession::List(const std::function<void(const MailboxCount&)>& onCount,
                         const std::function<bool(const ListedMessage&, const MailMessage&)>& onMessage) {
    if (!imap_.Selection()) {
        throw ProtocolReplyError("Папка не выбрана");
    }
    // A listing starts the rows afresh: what went before it is no news to them.
    imap_.TakeExpunged();
    goneBefore_.clear();
    imap_.List(
        [&](std::uint32_t messages) {
            // The total size is passed as -1, unknown; only the number of messages is available
            // here.
            onCount({messages, -1});
        },
        [&](const ImapListedMessage& message, const MailMessage& header) {
            ListedMessage row;
            row.id.number = message.uid;
            row.position = message.position;
            row.size = message.size;
            row.headerOk = message.headerOk;
            return onMessage(row, header);
        });
    NoteExpunged();
    return {};
}

void ImapMailboxSession::NoteExpunged() {
    for (const std::uint32_t uid : imap_.TakeExpunged()) {
        goneBefore_.push_back(uid);
    }
}

std::string ImapMailboxSession::Preview(const MessageId& id, int lines) {
    static_cast<void>(lines);
    // Checked before the cast, which would wrap: 4294967297 would become UID 1 and preview another
    // message.
    if (id.number <= 0 || id.number > std::numeric_limits<std::uint32_t>::max()) {
        throw ProtocolReplyError("Нет такого письма (UID " + std::to_string(id.number) + ")");
    }
    std::string text = imap_.Preview(static_cast<std::uint32_t>(id.number));
    NoteExpunged();
    return text;
}

DeletionOutcome ImapMailboxSession::Delete(const std::vector<MessageId>& ids, bool countFirst,
                                           const std::function<bool()>& mayCommit) {
    static_cast<void>(countFirst);
    if (!imap_.IsOpen() || !imap_.Selection()) {
        throw ConnectionClosedError();
    }
    ImapDeletionResult result;
    try {
        // Drains the pending reports first, so that the filter below knows the latest messages
        // gone.
        NoteExpunged();
        // A message already reported gone is no longer in the folder to be asked for.
        const UidSet goneBefore(goneBefore_);
        UidSet checked;
        // With ids 5, 7 and 9 and 7 already reported gone, checked holds 5 and 9; 7 still reaches
        // the outcome through goneBefore_ further down.
        for (const MessageId& id : ids) {
            if (id.number > 0 && id.number <= std::numeric_limits<std::uint32_t>::max() &&
                !goneBefore.Contains(static_cast<std::uint32_t>(id.number))) {
                checked.Add(static_cast<std::uint32_t>(id.number));
            }
        }
        const ImapSelection& selection = *imap_.Selection();
        ImapDeletionRequest request;
        request.checked = std::move(checked);
        request.move = imap_.HasCapability("MOVE");
        request.uidPlus = imap_.HasCapability("UIDPLUS");
        request.folder = selection.folder;
        request.inTrash = selection.trash;
        for (const MailFolder& folder : folders_) {
            // When the trash itself is selected, no destination is set: a folder is not a target
            // for its own messages.
            if (folder.use == FolderUse::Trash && folder.wireName != selection.folder) {
                request.trash = folder.wireName;
            }
        }
        // The job reads EXPUNGE by a copy of the session's map, which both keep current.
        std::vector<std::uint32_t> sequence = imap_.UidsBySequence();
        ImapDeletion deletion(imap_, sequence);
        result = deletion.Run(request, mayCommit);
    } catch (const Exception&) {
        // Nothing was moved or expunged; the deletion has sent what undoes its flags.
        imap_.Close();
        throw;
    }
    // A run stopped before its commit also closes the session, although nothing raised.
    if (result.sessionEnded || (result.stopped && !result.committed)) {
        imap_.Close();
    }
    UidSet gone = result.gone;
    // The outcome also carries what went before this deletion, since the window has not been told
    // of it; the list is then cleared so that it is told once.
    for (const std::uint32_t uid : goneBefore_) {
        gone.Add(uid);
    }
    goneBefore_.clear();
    // What the session's own books saw go and the job's did not (an EXPUNGE it could not place).
    for (const std::uint32_t uid : imap_.TakeExpunged()) {
        gone.Add(uid);
    }
    DeletionOutcome outcome;
    outcome.commitAsked = result.committed;
    // Stricter than commitAsked: if the move or expunge was written but some messages remain, or
    // the session ended, commitAsked is true and this is false.
    outcome.committed = result.committed && !result.sessionEnded && result.remaining.Empty();
    outcome.text = result.serverText;
    outcome.report = result.text;
    // Read after the possible close above, so it tells the session's final state.
    outcome.staysOpen = imap_.IsOpen();
    for (const std::uint32_t uid : gone.Uids()) {
        outcome.gone.push_back(MessageId{uid, {}});
    }
    return outcome;
}

void ImapMailboxSession::Close() noexcept {
    if (imap_.IsOpen() && !imap_.Interrupted()) {
        imap_.Logout();
    } else {
        imap_.Close();
    }
}

} // namespace brisvel
