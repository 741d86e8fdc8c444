#pragma once

#include "imap/UidSet.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace brisvel {

// One value of a response in the generic grammar: an atom (numbers and flags such as "\Seen"
// are atoms too), a string (quoted or literal, its bytes), NIL, or a parenthesised list.
struct ImapValue {
    enum class Kind { Atom, String, Nil, List };
    Kind kind = Kind::Nil;
    // The atom's characters or the string's bytes.
    std::string text;
    std::vector<ImapValue> items;

    bool operator==(const ImapValue&) const = default;
};

// A response code: "[UIDVALIDITY 3857529045]", "[ALERT]", "[COPYUID 38505 304,319 3956:3957]".
struct ImapResponseCode {
    // The code's name in capitals.
    std::string name;
    // What follows the name inside the brackets, as sent; empty when nothing does.
    std::string text;
    // UIDVALIDITY, UIDNEXT and UNSEEN (1 to 4294967295), HIGHESTMODSEQ (1 to 2^63 - 1), and the
    // UID validity of COPYUID and APPENDUID; 0 for other codes.
    std::uint64_t number = 0;
    // CAPABILITY's names in capitals; PERMANENTFLAGS's flags as sent.
    std::vector<std::string> atoms;
    // COPYUID's source and destination UIDs, APPENDUID's new UIDs (destination), as sets: the
    // order in which the server paired them is not kept.
    UidSet sourceUids;
    UidSet destinationUids;
};

// One entry of a LIST or LSUB reply.
struct ImapListEntry {
    // "\HasNoChildren", "\Trash"… as sent.
    std::vector<std::string> flags;
    // The hierarchy delimiter; none for NIL (a flat name space).
    std::optional<char> delimiter;
    // The name as sent (modified UTF-7 unless UTF-8 was enabled); "INBOX" in any letter case
    // comes as "INBOX".
    std::string name;
};

// One body part of a FETCH reply: BODY[<section>]<<origin>> (or BINARY[…]).
struct ImapBodySection {
    // "BODY" or "BINARY".
    std::string item;
    // What stands between the brackets, letters in capitals, blanks single: "", "HEADER", "1.2.MIME",
    // "HEADER.FIELDS (DATE FROM SUBJECT)" (names given as strings come as their text).
    std::string section;
    std::optional<std::uint32_t> origin;
    // The bytes; nothing for NIL.
    std::optional<std::string> bytes;
};

// An untagged FETCH reply: "* 12 FETCH (UID 3 RFC822.SIZE 4113 FLAGS (\Seen) BODY[HEADER] {…}".
struct ImapFetch {
    std::uint32_t sequence = 0;
    std::optional<std::uint32_t> uid;
    // RFC822.SIZE, 0 to 2^63 - 1.
    std::optional<std::uint64_t> size;
    std::optional<std::vector<std::string>> flags;
    // MODSEQ (RFC 7162), 1 to 2^63 - 1.
    std::optional<std::uint64_t> modseq;
    std::vector<ImapBodySection> sections;
    // Other items (ENVELOPE, INTERNALDATE, BODYSTRUCTURE, RFC822.HEADER…): the name in capitals
    // and its value.
    std::vector<std::pair<std::string, ImapValue>> others;
};

enum class ImapResponseKind {
    // "<tag> OK|NO|BAD …", the end of a command.
    Tagged,
    // "* …", data or a status the server sends at any time.
    Untagged,
    // "+ …", the server waits for the rest of a command.
    Continuation,
};

enum class ImapStatus { None, Ok, No, Bad, Bye, Preauth };

// What an untagged response carries.
enum class ImapData {
    // Tagged and continuation responses.
    None,
    // "* OK|NO|BAD|BYE|PREAUTH …": status, code and text.
    Status,
    // "* CAPABILITY …": atoms, in capitals.
    Capability,
    // "* LIST …", "* LSUB …": list.
    List,
    Lsub,
    // "* FLAGS (…)": atoms, as sent.
    Flags,
    // "* n EXISTS", "* n RECENT", "* n EXPUNGE": number.
    Exists,
    Recent,
    Expunge,
    // "* n FETCH (…)": fetch.
    Fetch,
    // "* SEARCH n…": search, and searchModseq for "(MODSEQ m)" at its end.
    Search,
    // "* VANISHED [(EARLIER)] set": vanished and earlier.
    Vanished,
    // Anything else ("* ID …", "* STATUS …", "* 3 XFOO"): name in capitals, values, and number
    // when a number came before the name.
    Other,
};

// One whole response, literals included.
struct ImapResponse {
    ImapResponseKind kind = ImapResponseKind::Untagged;
    ImapData data = ImapData::None;
    // The tag of a tagged response.
    std::string tag;
    // Tagged responses and untagged status responses.
    ImapStatus status = ImapStatus::None;
    std::optional<ImapResponseCode> code;
    // The human-readable text after the status and code, or a continuation's text (base64 for
    // an authentication step), as sent.
    std::string text;

    std::uint32_t number = 0;
    std::vector<std::string> atoms;
    std::optional<ImapListEntry> list;
    std::optional<ImapFetch> fetch;
    std::vector<std::uint32_t> search;
    std::optional<std::uint64_t> searchModseq;
    UidSet vanished;
    bool earlier = false;
    std::string name;
    std::vector<ImapValue> values;
};

} // namespace brisvel
