#pragma once

#include "imap/ImapCommandRunner.h"
#include "imap/UidSet.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <vector>

namespace brisvel {

// What a deletion is asked to do, and what the server and the folder allow.
struct ImapDeletionRequest {
    // The checked messages: nothing outside this set is ever flagged, moved or expunged.
    UidSet checked;
    // The server lists MOVE (RFC 6851) and UIDPLUS (RFC 4315).
    bool move = false;
    bool uidPlus = false;
    // The selected folder's name and that of the folder marked \Trash, both as sent on the wire;
    // trash is empty when no such folder other than the selected one is known.
    std::string folder;
    std::string trash;
    // The selected folder is the Trash: deletion there is permanent.
    bool inTrash = false;
};

// How the checked messages leave the folder.
enum class ImapDeletionWay {
    // Nothing was asked (an empty set).
    None,
    // "UID MOVE" to the Trash.
    Move,
    // "UID STORE … +FLAGS.SILENT (\Deleted)", then "UID EXPUNGE" of the same UIDs.
    UidExpunge,
    // "UID SEARCH DELETED" to make sure no other message carries \Deleted, then "UID STORE" and a
    // plain "EXPUNGE".
    Expunge,
};

struct ImapDeletionResult {
    ImapDeletionWay way = ImapDeletionWay::None;
    // A "UID MOVE" or "EXPUNGE" was written (or about to be when a stop or failure came): from
    // then on nothing is undone, and the window closes on a stop as after a commit.
    bool committed = false;
    // Every UID the server reported gone while the job ran (EXPUNGE through the sequence
    // numbers, VANISHED, COPYUID's source set, or a MOVE part acknowledged without any of them),
    // whether checked or not: exactly the rows that leave the list.
    UidSet gone;
    // How many checked messages went (moved or deleted), and the checked UIDs still in the folder
    // as far as the server said.
    std::uint64_t done = 0;
    UidSet remaining;
    // Flags of this job that a refused "-FLAGS" left in place.
    UidSet stillFlagged;
    // Messages outside the set that carried \Deleted (the plain EXPUNGE's road), as the search
    // found them or a FETCH since showed them: their number stopped the deletion.
    std::uint64_t foreignDeleted = 0;
    // mayCommit answered false, or a stop came after the commit.
    bool stopped = false;
    // The session is over (a stop or a failure after the commit); failure holds the error.
    bool sessionEnded = false;
    std::exception_ptr failure;
    // The text of the server's refusal, as sent (bytes, not necessarily UTF-8).
    std::string serverText;
    // One line for the log, Russian, UTF-8: how many messages were deleted or moved where, or why
    // none were.
    std::string text;
};

// Deletes the checked messages of the selected folder, over an open session, and only them:
//   1. with MOVE and a Trash other than the folder: "UID MOVE <set> <trash>";
//   2. else with UIDPLUS: "UID STORE <set> +FLAGS.SILENT (\Deleted)", then "UID EXPUNGE <set>";
//   3. else "UID SEARCH DELETED" first; when any message outside the set carries \Deleted, a
//      plain "EXPUNGE" would take it too, so nothing is done; else the STORE, then "EXPUNGE",
//      unless a FETCH since the search showed \Deleted on a message outside the set (or on one
//      whose UID is not known): then the flags come off again and nothing is expunged.
//      (Another client may still flag a message unannounced between the search and the expunge;
//      only UIDPLUS closes that gap.)
// In the Trash itself only 2 and 3 apply. A set whose command would pass
// UidSet::kMaxCommandOctets goes in several commands, each with a part, lowest UIDs first.
//
// A "NO" or "BAD" to a STORE or MOVE, or to an expunge, ends the job: what it flagged and was
// not expunged is unflagged again ("-FLAGS.SILENT", waited for; in the plain road without the
// UIDs the search found flagged already, in the UIDPLUS road with them, as nothing tells them
// apart there), and the result counts what earlier parts moved or deleted. `mayCommit` is asked
// once, just before the first MOVE or EXPUNGE; false unflags with Runner::Send (not waited for)
// and deletes nothing.
//
// Untagged responses keep `uidsBySequence` current (the UID of message n at index n - 1, 0 for
// one not known): EXPUNGE and VANISHED take theirs out, a FETCH with a UID sets its own. Messages
// that arrive (EXISTS) are not added: they come after every message of the map and shift none,
// and an EXPUNGE beyond the map names no known UID. The map is left current also when Run raises.
//
// Raises what the runner raises (UnsafeArgumentError for a Trash name holding NUL) as long as
// nothing was committed, after trying to unflag what it flagged with Send; the session is then
// over. After the commit nothing is raised: a stop or a failure sets sessionEnded with what
// the server reported until then. Runs on the session's thread, as the runner; one Run per
// object.
class ImapDeletion {
public:
    ImapDeletion(ImapCommandRunner& runner, std::vector<std::uint32_t>& uidsBySequence)
        : runner_(runner), uidsBySequence_(uidsBySequence) {}

    ImapDeletionResult Run(const ImapDeletionRequest& request, const std::function<bool()>& mayCommit);

private:
    ImapCommandRunner& runner_;
    std::vector<std::uint32_t>& uidsBySequence_;
};

} // namespace brisvel
