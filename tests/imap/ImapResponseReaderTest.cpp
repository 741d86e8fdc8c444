// The IMAP response reader: what servers send (Dovecot, Gmail and Outlook styles, the RFCs'
// examples), literals given whole or byte by byte, malformed responses and the limits.
#include "imap/ImapResponseReader.h"
#include "imap/ImapExceptions.h"

#include <algorithm>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

using brisvel::ImapBodySection;
using brisvel::ImapData;
using brisvel::ImapProtocolError;
using brisvel::ImapResponse;
using brisvel::ImapResponseKind;
using brisvel::ImapResponseReader;
using brisvel::ImapStatus;
using brisvel::ImapValue;
using brisvel::LimitExceededError;
using Strings = std::vector<std::string>;
using namespace std::string_literals;

// A server's byte stream as a line connection hands it over: lines without CR LF, and bytes as
// they come, at most `chunk` at a time.
class StreamSource {
public:
    // Keeps a view and copies nothing, so the text passed in must outlive the source. The default
    // chunk is the largest size_t, which sets no limit on a read.
    explicit StreamSource(std::string_view stream,
                          std::size_t chunk = std::numeric_limits<std::size_t>::max())
        : rest_(stream), chunk_(chunk) {}

    // Cuts the stream at the next LF and steps past it. If no LF is left, this counts as the
    // server hanging up, even when some bytes remain: "abc" without a line end throws instead of
    // returning "abc".
    std::string ReadLine() {
        const std::size_t end = rest_.find('\n');
        if (end == std::string_view::npos) {
            throw brisvel::ConnectionClosedError();
        }
        std::string line(rest_.substr(0, end));
        rest_.remove_prefix(end + 1);
        // One CR goes with the LF, so "abc\r\n" gives "abc" and a bare "\r\n" gives an empty line.
        // The empty check comes first because back() on an empty string is undefined.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        return line;
    }

    // Throws when nothing is left and otherwise gives what it has, which may be less than asked
    // for; a caller has to go on asking until its literal is full. With chunk 3 and a request for
    // 5 bytes of "abcdefg" it returns "abc", and the request for the remaining 2 returns "de".
    std::string ReadBytes(std::size_t most) {
        if (rest_.empty()) {
            throw brisvel::ConnectionClosedError();
        }
        const std::size_t n = std::min({most, chunk_, rest_.size()});
        std::string bytes(rest_.substr(0, n));
        rest_.remove_prefix(n);
        return bytes;
    }

    bool Done() const { return rest_.empty(); }

private:
    // The part of the stream not yet handed out. Lines and bytes are both taken from its front, so
    // a literal's bytes start right after the line that announced them.
    std::string_view rest_;
    std::size_t chunk_;
};

// Reads responses until the stream is used up, all with the same reader, so state left behind by
// one response would disturb the next. The chunk size limits how many literal bytes arrive at
// once; lines come whole whatever its value.
std::vector<ImapResponse> ReadAll(std::string_view stream,
                                  std::size_t chunk = std::numeric_limits<std::size_t>::max()) {
    ImapResponseReader reader;
    StreamSource source(stream, chunk);
    std::vector<ImapResponse> responses;
    while (!source.Done()) {
        responses.push_back(brisvel::ReadImapResponse(reader, source));
    }
    // A reader still waiting for literal bytes here would mean that a response was returned before
    // its end.
    EXPECT_FALSE(reader.WantsLiteral());
    return responses;
}

// For streams that hold exactly one response. A stray line would be read as a second response and
// fail the count, so this also proves that the first one took all its bytes.
ImapResponse ReadOne(std::string_view stream) {
    auto responses = ReadAll(stream);
    EXPECT_EQ(responses.size(), 1u);
    // The count above is a non-fatal check, since a function with a return value can't use ASSERT.
    // The empty case therefore needs its own answer, because front() on an empty vector is
    // undefined.
    return responses.empty() ? ImapResponse{} : std::move(responses.front());
}

// Checks how a status line is split into tag, status, optional bracketed code and text. A bracket
// counts as a code when it comes first after the status; in the Exchange greeting it stands at the
// end and stays part of the text.
TEST(ImapResponseReader, StatusResponses) {
    const struct {
        const char* line;
        ImapResponseKind kind;
        const char* tag;
        ImapStatus status;
        const char* code; // nullptr: none
        // Compared when a code is expected; in rows whose code is nullptr the empty string is a
        // filler.
        const char* codeText;
        const char* text;
    } cases[] = {
        // Dovecot
        {"* OK [CAPABILITY IMAP4rev1 SASL-IR LOGIN-REFERRALS ID ENABLE IDLE LITERAL+ STARTTLS AUTH=PLAIN] "
         "Dovecot (Debian) ready.",
         ImapResponseKind::Untagged, "", ImapStatus::Ok, "CAPABILITY",
         "IMAP4rev1 SASL-IR LOGIN-REFERRALS ID ENABLE IDLE LITERAL+ STARTTLS AUTH=PLAIN",
         "Dovecot (Debian) ready."},
        {"a2 NO [AUTHENTICATIONFAILED] Authentication failed.", ImapResponseKind::Tagged, "a2",
         ImapStatus::No, "AUTHENTICATIONFAILED", "", "Authentication failed."},
        {"a3 BAD Error in IMAP command FOO: Unknown command.", ImapResponseKind::Tagged, "a3",
         ImapStatus::Bad, nullptr, "", "Error in IMAP command FOO: Unknown command."},
        {"a4 OK [READ-WRITE] Select completed (0.001 + 0.000 secs).", ImapResponseKind::Tagged, "a4",
         ImapStatus::Ok, "READ-WRITE", "", "Select completed (0.001 + 0.000 secs)."},
        {"a5 NO [TRYCREATE] Mailbox doesn't exist: Junk", ImapResponseKind::Tagged, "a5", ImapStatus::No,
         "TRYCREATE", "", "Mailbox doesn't exist: Junk"},
        {"* BYE Logging out", ImapResponseKind::Untagged, "", ImapStatus::Bye, nullptr, "", "Logging out"},
        // Gmail
        {"* OK Gimap ready for requests from 192.0.2.1 h12mb1234567abc", ImapResponseKind::Untagged, "",
         ImapStatus::Ok, nullptr, "", "Gimap ready for requests from 192.0.2.1 h12mb1234567abc"},
        {"a6 OK alice@example.org authenticated (Success)", ImapResponseKind::Tagged, "a6", ImapStatus::Ok,
         nullptr, "", "alice@example.org authenticated (Success)"},
        // Outlook
        {"* OK The Microsoft Exchange IMAP4 service is ready. [TQBXADIAUABSADAAMQBDAEEAMAAwADEA]",
         ImapResponseKind::Untagged, "", ImapStatus::Ok, nullptr, "",
         "The Microsoft Exchange IMAP4 service is ready. [TQBXADIAUABSADAAMQBDAEEAMAAwADEA]"},
        {"a7 NO AUTHENTICATE failed.", ImapResponseKind::Tagged, "a7", ImapStatus::No, nullptr, "",
         "AUTHENTICATE failed."},
        // The RFCs' examples and odd corners
        {"* PREAUTH IMAP4rev1 server logged in as Smith", ImapResponseKind::Untagged, "", ImapStatus::Preauth,
         nullptr, "", "IMAP4rev1 server logged in as Smith"},
        {"* NO [ALERT] System shutdown in 10 minutes", ImapResponseKind::Untagged, "", ImapStatus::No,
         "ALERT", "", "System shutdown in 10 minutes"},
        {"* OK [x-Unknown some [args] hi", ImapResponseKind::Untagged, "", ImapStatus::Ok, "X-UNKNOWN",
         "some [args", "hi"},
        {"* OK [BADCHARSET (UTF-8 \"US-ASCII\")] charsets", ImapResponseKind::Untagged, "", ImapStatus::Ok,
         "BADCHARSET", "(UTF-8 \"US-ASCII\")", "charsets"},
        {"A.b]c ok done", ImapResponseKind::Tagged, "A.b]c", ImapStatus::Ok, nullptr, "", "done"},
        {"a8 OK", ImapResponseKind::Tagged, "a8", ImapStatus::Ok, nullptr, "", ""},
        {"* OK [ALERT]", ImapResponseKind::Untagged, "", ImapStatus::Ok, "ALERT", "", ""},
        {"* bye  two  blanks", ImapResponseKind::Untagged, "", ImapStatus::Bye, nullptr, "", "two  blanks"},
        // Status text is text to its end: no literal follows it.
        {"* OK text ending {5}", ImapResponseKind::Untagged, "", ImapStatus::Ok, nullptr, "",
         "text ending {5}"},
        {"a9 NO quota {5}", ImapResponseKind::Tagged, "a9", ImapStatus::No, nullptr, "", "quota {5}"},
        {"* OK Привет, \xff\"", ImapResponseKind::Untagged, "", ImapStatus::Ok, nullptr, "",
         "Привет, \xff\""},
        // Continuation requests: text or base64, as sent.
        {"+ idling", ImapResponseKind::Continuation, "", ImapStatus::None, nullptr, "", "idling"},
        {"+", ImapResponseKind::Continuation, "", ImapStatus::None, nullptr, "", ""},
        {"+ ", ImapResponseKind::Continuation, "", ImapStatus::None, nullptr, "", ""},
        {"+ eyJzdGF0dXMiOiI0MDAiLCJzY2hlbWVzIjoiQmVhcmVyIn0=", ImapResponseKind::Continuation, "",
         ImapStatus::None, nullptr, "", "eyJzdGF0dXMiOiI0MDAiLCJzY2hlbWVzIjoiQmVhcmVyIn0="},
        {"+ Ready for literal data {5}", ImapResponseKind::Continuation, "", ImapStatus::None, nullptr, "",
         "Ready for literal data {5}"},
    };
    for (const auto& c : cases) {
        // Puts the row's input into the failure message, since the checks below are shared by the
        // whole table.
        SCOPED_TRACE(c.line);
        const ImapResponse r = ReadOne(std::string(c.line) + "\r\n");
        EXPECT_EQ(r.kind, c.kind);
        EXPECT_EQ(r.tag, c.tag);
        EXPECT_EQ(r.status, c.status);
        // The expected data kind follows from the response kind: an untagged row must report
        // Status, while tagged responses and continuation requests carry no data.
        EXPECT_EQ(r.data, c.kind == ImapResponseKind::Untagged ? ImapData::Status : ImapData::None);
        // Has to stop the test on a mismatch: if a code were parsed where none is expected, the
        // comparison below would build a string comparison on a null pointer.
        ASSERT_EQ(r.code.has_value(), c.code != nullptr);
        if (r.code) {
            // Code names are expected in capitals whatever the server sent: "x-Unknown" is
            // reported as "X-UNKNOWN".
            EXPECT_EQ(r.code->name, c.code);
            // The code's text runs to the first closing bracket and keeps its case. In "[x-Unknown
            // some [args] hi" that gives "some [args", and an opening bracket inside has no
            // meaning of its own.
            EXPECT_EQ(r.code->text, c.codeText);
        }
        // Blanks before the text are dropped but those inside it stay: "* bye  two  blanks" gives
        // "two  blanks". Bytes that aren't valid UTF-8 pass through unchanged.
        EXPECT_EQ(r.text, c.text);
    }
}

// Checks the codes whose argument is parsed further. Every row states all four fields, so a value
// that lands in the wrong field fails as well as a missing one.
TEST(ImapResponseReader, ResponseCodesWithValues) {
    const struct {
        const char* line;
        // Zero where the code has no number. It needs 64 bits for HIGHESTMODSEQ, whose largest
        // accepted value here is 9223372036854775807, while UIDVALIDITY goes up to 4294967295.
        std::uint64_t number;
        // Holds the flags of PERMANENTFLAGS as sent and the names of CAPABILITY in capitals, so
        // "literal+" is expected as "LITERAL+".
        Strings atoms;
        // COPYUID fills both sets, the first with the UIDs in the old mailbox and the second with
        // the new ones. APPENDUID has a single UID, which goes into the destination and leaves the
        // source empty.
        const char* source;
        const char* destination;
    } cases[] = {
        {"* OK [UIDVALIDITY 3857529045] UIDs valid", 3857529045u, {}, "", ""},
        {"* OK [UIDVALIDITY 4294967295] UIDs valid", 4294967295u, {}, "", ""},
        {"* OK [UIDNEXT 4392] Predicted next UID", 4392, {}, "", ""},
        {"* OK [UNSEEN 12] Message 12 is first unseen", 12, {}, "", ""},
        {"* OK [HIGHESTMODSEQ 9223372036854775807] Highest", 9223372036854775807u, {}, "", ""},
        {"* OK [PERMANENTFLAGS (\\Deleted \\Seen \\*)] Limited", 0, {"\\Deleted", "\\Seen", "\\*"}, "", ""},
        {"* OK [PERMANENTFLAGS ()] No permanent flags permitted", 0, {}, "", ""},
        {"a1 OK [CAPABILITY IMAP4rev1 literal+ Move UIDPLUS] Logged in",
         0,
         {"IMAP4REV1", "LITERAL+", "MOVE", "UIDPLUS"},
         "",
         ""},
        {"a2 OK [COPYUID 38505 304,319:320 3956:3958] Done", 38505, {}, "304,319:320", "3956:3958"},
        {"* OK [COPYUID 1 5:3 10,12,11] Moved UIDs.", 1, {}, "3:5", "10:12"},
        {"a3 OK [APPENDUID 38505 3955] APPEND completed", 38505, {}, "", "3955"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const ImapResponse r = ReadOne(std::string(c.line) + "\r\n");
        // The fields below are read through the optional, so the test can't go on without a code.
        ASSERT_TRUE(r.code.has_value());
        EXPECT_EQ(r.code->number, c.number);
        EXPECT_EQ(r.code->atoms, c.atoms);
        // Text() shows the set in normal form, not as it was sent: "5:3" comes back as "3:5", and
        // "10,12,11" is sorted and joined to "10:12".
        EXPECT_EQ(r.code->sourceUids.Text(), c.source);
        EXPECT_EQ(r.code->destinationUids.Text(), c.destination);
    }
}

// Checks the untagged data made of a number or a plain list of words. Keywords are matched in any
// case, as "* 0 exists" shows, and zero is a valid count for EXISTS.
TEST(ImapResponseReader, UntaggedData) {
    const struct {
        const char* stream;
        ImapData data;
        // The message number or count in front of the keyword, zero for responses without one. The
        // largest 32-bit value, 4294967295, must still fit.
        std::uint32_t number;
        Strings atoms;
    } cases[] = {
        {"* CAPABILITY IMAP4rev1 literal+ AUTH=PLAIN AUTH=XOAUTH2\r\n",
         ImapData::Capability,
         0,
         {"IMAP4REV1", "LITERAL+", "AUTH=PLAIN", "AUTH=XOAUTH2"}},
        {"* CAPABILITY\r\n", ImapData::Capability, 0, {}},
        {"* FLAGS (\\Answered \\Flagged \\Deleted \\Seen \\Draft $Forwarded)\r\n",
         ImapData::Flags,
         0,
         {"\\Answered", "\\Flagged", "\\Deleted", "\\Seen", "\\Draft", "$Forwarded"}},
        {"* FLAGS ()\r\n", ImapData::Flags, 0, {}},
        {"* 23 EXISTS\r\n", ImapData::Exists, 23, {}},
        {"* 0 exists\r\n", ImapData::Exists, 0, {}},
        {"* 4294967295 EXISTS\r\n", ImapData::Exists, 4294967295u, {}},
        {"* 5 RECENT\r\n", ImapData::Recent, 5, {}},
        {"* 44 EXPUNGE\r\n", ImapData::Expunge, 44, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stream);
        const ImapResponse r = ReadOne(c.stream);
        EXPECT_EQ(r.kind, ImapResponseKind::Untagged);
        EXPECT_EQ(r.data, c.data);
        EXPECT_EQ(r.number, c.number);
        // Capabilities are compared in capitals, flags with their case unchanged: "$Forwarded"
        // stays as it is.
        EXPECT_EQ(r.atoms, c.atoms);
    }
}

// Checks the mailbox entries of LIST and LSUB, with names given as atoms, quoted strings and a
// literal. Extended data after the name, as in the row with "CHILDINFO", must not make the entry
// fail.
TEST(ImapResponseReader, ListEntries) {
    const struct {
        const char* stream;
        ImapData data;
        Strings flags;
        // Empty when the server sends NIL, meaning there is no hierarchy. A backslash delimiter
        // arrives escaped: two backslashes between the quotes stand for one character.
        std::optional<char> delimiter;
        // INBOX in any case is expected as "INBOX", since that name is case-insensitive in IMAP.
        // Other names stay as sent, and those in modified UTF-7 such as
        // "~peter/mail/&U,BTFw-/&ZeVnLIqe-" aren't decoded at this level.
        std::string name;
    } cases[] = {
        {"* LIST (\\HasNoChildren) \"/\" INBOX\r\n", ImapData::List, {"\\HasNoChildren"}, '/', "INBOX"},
        {"* LIST (\\HasNoChildren) \"/\" inbox\r\n", ImapData::List, {"\\HasNoChildren"}, '/', "INBOX"},
        {"* LIST (\\HasNoChildren \\Trash) \"/\" Trash\r\n",
         ImapData::List,
         {"\\HasNoChildren", "\\Trash"},
         '/',
         "Trash"},
        {"* LIST (\\All \\HasNoChildren) \"/\" \"[Gmail]/All Mail\"\r\n",
         ImapData::List,
         {"\\All", "\\HasNoChildren"},
         '/',
         "[Gmail]/All Mail"},
        {"* LIST (\\HasNoChildren) \"/\" &BB4EQgQ,BEAEMAQyBDsENQQ9BD0ESwQ1-\r\n",
         ImapData::List,
         {"\\HasNoChildren"},
         '/',
         "&BB4EQgQ,BEAEMAQyBDsENQQ9BD0ESwQ1-"},
        {"* LIST (\\Noselect) NIL \"\"\r\n", ImapData::List, {"\\Noselect"}, std::nullopt, ""},
        {"* LIST () \"/\" ~peter/mail/&U,BTFw-/&ZeVnLIqe-\r\n",
         ImapData::List,
         {},
         '/',
         "~peter/mail/&U,BTFw-/&ZeVnLIqe-"},
        {"* LIST () \"\\\\\" Work\r\n", ImapData::List, {}, '\\', "Work"},
        {"* LIST () \".\" {9}\r\nSpam \"box\r\n", ImapData::List, {}, '.', "Spam \"box"},
        {"* LIST (\\Subscribed) \"/\" \"Archive\" (\"CHILDINFO\" (\"SUBSCRIBED\"))\r\n",
         ImapData::List,
         {"\\Subscribed"},
         '/',
         "Archive"},
        {"* LSUB () \"/\" Sent\r\n", ImapData::Lsub, {}, '/', "Sent"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stream);
        const ImapResponse r = ReadOne(c.stream);
        EXPECT_EQ(r.data, c.data);
        ASSERT_TRUE(r.list.has_value());
        EXPECT_EQ(r.list->flags, c.flags);
        EXPECT_EQ(r.list->delimiter, c.delimiter);
        EXPECT_EQ(r.list->name, c.name);
    }
}

// Checks both kinds of response that carry message numbers. All fields are compared in every row,
// so a SEARCH must leave the vanished set empty and a VANISHED must leave the search result empty.
TEST(ImapResponseReader, SearchAndVanished) {
    const struct {
        const char* line;
        ImapData data;
        // The numbers in the order they were sent. "* SEARCH" alone is a valid empty result, and a
        // blank after the last number is accepted.
        std::vector<std::uint32_t> search;
        // Present when the result ends with a parenthesised MODSEQ. It is optional and not zero by
        // default, because zero is refused as a MODSEQ.
        std::optional<std::uint64_t> modseq;
        const char* vanished;
        bool earlier;
    } cases[] = {
        {"* SEARCH", ImapData::Search, {}, std::nullopt, "", false},
        {"* SEARCH 2 3 6", ImapData::Search, {2, 3, 6}, std::nullopt, "", false},
        {"* SEARCH 1 2 ", ImapData::Search, {1, 2}, std::nullopt, "", false},
        {"* SEARCH 4294967295", ImapData::Search, {4294967295u}, std::nullopt, "", false},
        {"* SEARCH 2 5 6 7 11 (MODSEQ 917162500)", ImapData::Search, {2, 5, 6, 7, 11}, 917162500u, "", false},
        {"* VANISHED (EARLIER) 41,43:116,118,120:211,214:540",
         ImapData::Vanished,
         {},
         std::nullopt,
         "41,43:116,118,120:211,214:540",
         true},
        {"* VANISHED 405,407,410,425", ImapData::Vanished, {}, std::nullopt, "405,407,410,425", false},
        {"* vanished (earlier) 3:1", ImapData::Vanished, {}, std::nullopt, "1:3", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const ImapResponse r = ReadOne(std::string(c.line) + "\r\n");
        EXPECT_EQ(r.data, c.data);
        EXPECT_EQ(r.search, c.search);
        EXPECT_EQ(r.searchModseq, c.modseq);
        // A reversed range is put in order here too: "3:1" is reported as "1:3".
        EXPECT_EQ(r.vanished.Text(), c.vanished);
        // Tells the answer to a question about past changes from a removal happening now. The word
        // EARLIER is matched in any case.
        EXPECT_EQ(r.earlier, c.earlier);
    }
}

ImapValue Atom(const char* text) {
    return {ImapValue::Kind::Atom, text, {}};
}
// Quoted strings and literals both end up as this kind, so the tree doesn't show which form the
// server used. The text is a C string, so an expected value can't hold a NUL byte.
ImapValue Str(const char* text) {
    return {ImapValue::Kind::String, text, {}};
}
// NIL has a kind of its own, which keeps it apart from an empty string, and the expected value
// also carries the text "NIL".
ImapValue Nil() {
    return {ImapValue::Kind::Nil, "NIL", {}};
}
// Nests to any shape, and List({}) is the empty list "()".
ImapValue List(std::vector<ImapValue> items) {
    return {ImapValue::Kind::List, "", std::move(items)};
}

// Checks responses that have no fields of their own: the reader reports them as Other and keeps
// what follows the name as a tree of values in the order sent. A literal may stand in the middle,
// as in the XFOO row, where the list after "b\na" belongs to the same response.
TEST(ImapResponseReader, OtherDataKeepsItsValues) {
    const struct {
        const char* stream;
        const char* name;
        // The number in front of the name, 3 for "* 3 XFOO", or zero if there is none.
        std::uint32_t number;
        std::vector<ImapValue> values;
    } cases[] = {
        {"* ID (\"name\" \"Dovecot\" \"version\" NIL)\r\n",
         "ID",
         0,
         {List({Str("name"), Str("Dovecot"), Str("version"), Nil()})}},
        {"* STATUS blurdybloop (MESSAGES 231 UIDNEXT 44292)\r\n",
         "STATUS",
         0,
         {Atom("blurdybloop"), List({Atom("MESSAGES"), Atom("231"), Atom("UIDNEXT"), Atom("44292")})}},
        {"* ENABLED CONDSTORE\r\n", "ENABLED", 0, {Atom("CONDSTORE")}},
        {"* NAMESPACE ((\"\" \"/\")) NIL NIL\r\n",
         "NAMESPACE",
         0,
         {List({List({Str(""), Str("/")})}), Nil(), Nil()}},
        {"* 3 XFOO bar {3}\r\nb\na ()\r\n", "XFOO", 3, {Atom("bar"), Str("b\na"), List({})}},
        {"* XLIST \"a\\\\b\" ~{2}\r\n\x01\x02\r\n", "XLIST", 0, {Str("a\\b"), Str("\x01\x02")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stream);
        const ImapResponse r = ReadOne(c.stream);
        EXPECT_EQ(r.data, ImapData::Other);
        EXPECT_EQ(r.name, c.name);
        EXPECT_EQ(r.number, c.number);
        EXPECT_EQ(r.values, c.values);
    }
}

// The subject holds braces and a closing parenthesis on purpose. Inside a literal these are plain
// bytes, and a reader that looked for syntax there would end the response too early.
const char kHeader[] = "Date: Mon, 7 Feb 1994 21:52:25 -0800\r\n"
                       "From: Fred Foobar <foobar@Blurdybloop.example>\r\n"
                       "Subject: afternoon {meeting})\r\n"
                       "\r\n";

// Puts the size in front of the bytes, so "abc" becomes "{3}", CR LF, "abc". No line end is added
// after the bytes, because the response's own line goes on right there.
std::string Literal(std::string_view bytes) {
    return "{" + std::to_string(bytes.size()) + "}\r\n" + std::string(bytes);
}

// Checks the items of a FETCH in whatever order servers send them, including items that follow a
// literal. What the reader knows goes into its own field, and an item it has no field for is kept
// under its name.
TEST(ImapResponseReader, FetchResponses) {
    const std::string header = kHeader;
    struct Expected {
        // A std::string and not a char pointer, since one row holds a NUL byte inside a binary
        // literal. That row's "s" suffix keeps the full length, where a plain C string would end
        // at the NUL.
        std::string stream;
        std::uint32_t sequence;
        // Empty means the server didn't send the item. A server may answer with part of the items,
        // so absence has to stay distinct from a value.
        std::optional<std::uint32_t> uid;
        std::optional<std::uint64_t> size;
        // An empty list and no list are different answers: "FLAGS ()" says the message has no
        // flags, while a missing FLAGS says nothing about them.
        std::optional<Strings> flags;
        std::optional<std::uint64_t> modseq;
        std::vector<ImapBodySection> sections;
        // Names of the remaining items in order. BODY without brackets belongs here, as in the row
        // for message 12, while BODY with brackets is a section.
        Strings others;
    };
    const Expected cases[] = {
        // Dovecot, as the listing asks it
        {"* 1 FETCH (UID 7 RFC822.SIZE 1854 BODY[HEADER.FIELDS (DATE FROM SUBJECT)] " + Literal(header) +
             ")\r\n",
         1,
         7,
         1854,
         std::nullopt,
         std::nullopt,
         {{"BODY", "HEADER.FIELDS (DATE FROM SUBJECT)", std::nullopt, header}},
         {}},
        // Gmail: its own items, quoted field names, MODSEQ after the literal
        {"* 2 FETCH (X-GM-MSGID 1278455344230334865 UID 12 FLAGS (\\Seen) RFC822.SIZE 44827 "
         "BODY[HEADER.FIELDS (\"Date\" \"From\")] " +
             Literal(header) + " MODSEQ (12121231000))\r\n",
         2,
         12,
         44827,
         Strings{"\\Seen"},
         12121231000u,
         {{"BODY", "HEADER.FIELDS (DATE FROM)", std::nullopt, header}},
         {"X-GM-MSGID"}},
        // Outlook: empty flags, an empty literal, the closing parenthesis on a line of its own
        {"* 3 FETCH (UID 45 RFC822.SIZE 3088 FLAGS () BODY[HEADER.FIELDS (DATE FROM SUBJECT)] {0}\r\n)\r\n",
         3,
         45,
         3088,
         Strings{},
         std::nullopt,
         {{"BODY", "HEADER.FIELDS (DATE FROM SUBJECT)", std::nullopt, ""}},
         {}},
        // Names in small letters, a section of NIL
        {"* 4 fetch (uid 9 rfc822.size 0 flags (\\Seen $Junk) body[header] NIL)\r\n",
         4,
         9,
         0,
         Strings{"\\Seen", "$Junk"},
         std::nullopt,
         {{"BODY", "HEADER", std::nullopt, std::nullopt}},
         {}},
        // Several sections, origins, a quoted section, a binary literal with NUL bytes
        {"* 5 FETCH (BODY[1.2.MIME] {3}\r\nabc BODY[TEXT]<0> {2}\r\nxy BODY[] \"a\\\"b\" BINARY[1] ~{3}\r\n"
         "\0\r\n)\r\n"s,
         5,
         std::nullopt,
         std::nullopt,
         std::nullopt,
         std::nullopt,
         {{"BODY", "1.2.MIME", std::nullopt, "abc"},
          {"BODY", "TEXT", 0, "xy"},
          {"BODY", "", std::nullopt, "a\"b"},
          {"BINARY", "1", std::nullopt, std::string("\0\r\n", 3)}},
         {}},
        {"* 6 FETCH (BODY[HEADER.FIELDS.NOT (Received)]<4294967295> \"\" BODY[2.header] {1}\r\n) UID 1)\r\n",
         6,
         1,
         std::nullopt,
         std::nullopt,
         std::nullopt,
         {{"BODY", "HEADER.FIELDS.NOT (RECEIVED)", 4294967295u, ""}, {"BODY", "2.HEADER", std::nullopt, ")"}},
         {}},
        // The RFC's example of the other items
        {"* 12 FETCH (FLAGS (\\Seen) INTERNALDATE \"17-Jul-1996 02:44:25 -0700\" RFC822.SIZE 4286 ENVELOPE "
         "(\"Wed, 17 Jul 1996 02:23:25 -0700 (PDT)\" \"IMAP4rev1 WG mtg summary and minutes\" ((\"Terry "
         "Gray\" NIL "
         "\"gray\" \"cac.washington.edu\")) NIL NIL NIL NIL NIL \"<B27397-0100000@cac.washington.edu>\") "
         "BODY "
         "(\"TEXT\" \"PLAIN\" (\"CHARSET\" \"US-ASCII\") NIL NIL \"7BIT\" 3028 92))\r\n",
         12,
         std::nullopt,
         4286,
         Strings{"\\Seen"},
         std::nullopt,
         {},
         {"INTERNALDATE", "ENVELOPE", "BODY"}},
        {"* 7 FETCH (RFC822.SIZE 9223372036854775807 UID 4294967295 MODSEQ (1))\r\n",
         7,
         4294967295u,
         9223372036854775807u,
         std::nullopt,
         1,
         {},
         {}},
    };
    for (const auto& c : cases) {
        // The first 60 characters identify the row without printing the whole header literal.
        SCOPED_TRACE(c.stream.substr(0, 60));
        // Every row runs twice, with literals handed over whole and then one byte at a time. The
        // result must be the same, however the network splits the data.
        for (const std::size_t chunk : {std::numeric_limits<std::size_t>::max(), std::size_t{1}}) {
            const auto responses = ReadAll(c.stream, chunk);
            ASSERT_EQ(responses.size(), 1u);
            const ImapResponse& r = responses[0];
            EXPECT_EQ(r.data, ImapData::Fetch);
            ASSERT_TRUE(r.fetch.has_value());
            EXPECT_EQ(r.fetch->sequence, c.sequence);
            EXPECT_EQ(r.fetch->uid, c.uid);
            EXPECT_EQ(r.fetch->size, c.size);
            EXPECT_EQ(r.fetch->flags, c.flags);
            EXPECT_EQ(r.fetch->modseq, c.modseq);
            // Must stop on a mismatch, since the loop indexes both lists by the expected count.
            ASSERT_EQ(r.fetch->sections.size(), c.sections.size());
            for (std::size_t i = 0; i < c.sections.size(); ++i) {
                EXPECT_EQ(r.fetch->sections[i].item, c.sections[i].item);
                // Section names are expected in one form, in capitals and without quotes, so they
                // can be compared with what was asked: HEADER.FIELDS ("Date" "From") becomes
                // "HEADER.FIELDS (DATE FROM)".
                EXPECT_EQ(r.fetch->sections[i].section, c.sections[i].section);
                // An origin of zero differs from none: "BODY[TEXT]<0>" gives 0, "BODY[TEXT]" would
                // give an empty optional.
                EXPECT_EQ(r.fetch->sections[i].origin, c.sections[i].origin);
                // NIL gives an empty optional, while "{0}" and a pair of quotes give an empty
                // string.
                EXPECT_EQ(r.fetch->sections[i].bytes, c.sections[i].bytes);
            }
            Strings others;
            for (const auto& [name, value] : r.fetch->others) {
                others.push_back(name);
            }
            EXPECT_EQ(others, c.others);
        }
    }
}

// The subject is a literal of 7 bytes, "Sub", CR LF and "j)". Its parenthesis must not close the
// envelope's list, and the list has to go on correctly on the line after the bytes.
TEST(ImapResponseReader, EnvelopeValuesKeepTheirShape) {
    // Addresses and the parts of a multipart body follow each other without a blank.
    const ImapResponse r =
        ReadOne("* 1 FETCH (ENVELOPE (\"date\" {7}\r\nSub\r\nj) ((NIL NIL \"a\" \"b.c\")"
                "(\"D\" NIL \"d\" \"e.f\")) NIL) BODYSTRUCTURE ((\"TEXT\" \"PLAIN\" NIL NIL NIL "
                "\"7BIT\" 1 1)(\"IMAGE\" \"PNG\" NIL NIL NIL \"BASE64\" 2) \"MIXED\"))\r\n");
    ASSERT_TRUE(r.fetch.has_value());
    ASSERT_EQ(r.fetch->others.size(), 2u);
    // Compares the whole tree. The two addresses must come out as two lists within one, though
    // there is no blank between them.
    EXPECT_EQ(r.fetch->others[0].second, List({Str("date"), Str("Sub\r\nj)"),
                                               List({List({Nil(), Nil(), Str("a"), Str("b.c")}),
                                                     List({Str("D"), Nil(), Str("d"), Str("e.f")})}),
                                               Nil()}));
    const ImapValue& body = r.fetch->others[1].second;
    // Two body parts and the subtype after them; parts run together by mistake would change this
    // count.
    ASSERT_EQ(body.items.size(), 3u);
    EXPECT_EQ(body.items[1].items[1], Str("PNG"));
    EXPECT_EQ(body.items[2], Str("MIXED"));
    // Only lists stand side by side.
    EXPECT_THROW(ReadOne("* 1 FETCH (ENVELOPE (\"a\"\"b\"))\r\n"), ImapProtocolError);
    EXPECT_THROW(ReadOne("* 1 FETCH (ENVELOPE (a(b)))\r\n"), ImapProtocolError);
}

// A listing as Dovecot sends it: responses one after another, each read whole and no further.
TEST(ImapResponseReader, ResponsesInARow) {
    const std::string stream = "* 1 FETCH (UID 5 RFC822.SIZE 10 BODY[HEADER] {4}\r\nA: b)\r\n"
                               "* 2 FETCH (UID 6 RFC822.SIZE 11 BODY[HEADER] {6}\r\nA: {2})\r\n"
                               "* 3 EXPUNGE\r\n"
                               "a3 OK Fetch completed (0.001 + 0.000 secs).\r\n";
    // A chunk of 3 splits the 4-byte literal into 3 and 1 and the 6-byte one into 3 and 3, so it
    // covers both an uneven and an even end.
    for (const std::size_t chunk :
         {std::numeric_limits<std::size_t>::max(), std::size_t{1}, std::size_t{3}}) {
        const auto responses = ReadAll(stream, chunk);
        // The count shows that no response swallowed the start of the next and that none was cut
        // in two.
        ASSERT_EQ(responses.size(), 4u);
        EXPECT_EQ(responses[0].fetch->sections[0].bytes, "A: b");
        EXPECT_EQ(responses[1].fetch->uid, 6u);
        // "{2}" inside the literal is bytes, and the line after the literal ends the response.
        EXPECT_EQ(responses[1].fetch->sections[0].bytes, "A: {2}");
        EXPECT_EQ(responses[2].data, ImapData::Expunge);
        EXPECT_EQ(responses[3].tag, "a3");
    }
}

// Walks through the order of calls the reader expects: a line, then all bytes of the literal it
// announced, then the next line, until PushLine returns a response. Calls out of this order are
// the caller's mistake and throw logic_error, not a protocol error.
TEST(ImapResponseReader, WantsExactlyTheLiteral) {
    ImapResponseReader reader;
    EXPECT_FALSE(reader.WantsLiteral());
    // An empty result means the response isn't complete yet, here because the line ends by
    // announcing 5 bytes.
    EXPECT_EQ(reader.PushLine("* 1 FETCH (BODY[] {5}"), std::nullopt);
    EXPECT_TRUE(reader.WantsLiteral());
    EXPECT_EQ(reader.LiteralRemaining(), 5u);
    // The refused call must leave the reader as it was: the literal still wants its 5 bytes, so
    // "ab" below brings it down to 3.
    EXPECT_THROW(reader.PushLine(")"), std::logic_error);
    reader.PushLiteral("ab");
    EXPECT_EQ(reader.LiteralRemaining(), 3u);
    // Four bytes where 3 are wanted are refused as a whole. None are kept, or the 3 bytes pushed
    // below would no longer fit.
    EXPECT_THROW(reader.PushLiteral("cdef"), std::logic_error);
    // Nothing handed over would leave a caller's loop waiting for ever.
    EXPECT_THROW(reader.PushLiteral(""), std::logic_error);
    // These 3 bytes complete the literal. The CR LF counts as content like any other byte.
    reader.PushLiteral("c\r\n");
    EXPECT_FALSE(reader.WantsLiteral());
    // With the literal full, more bytes are out of order until a line announces the next one.
    EXPECT_THROW(reader.PushLiteral("x"), std::logic_error);
    const auto r = reader.PushLine(")");
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->fetch->sections[0].bytes, "abc\r\n");
    // An empty literal is never waited for.
    EXPECT_EQ(reader.PushLine("* 2 FETCH (BODY[] {0}"), std::nullopt);
    EXPECT_FALSE(reader.WantsLiteral());
    EXPECT_TRUE(reader.PushLine(")").has_value());
}

// Each case is a single line that must be refused at once. Many sit one step past a limit accepted
// by the tests above, such as 4294967296 for a UIDVALIDITY or 9223372036854775808 for a size;
// others lack a bracket, a blank or a value.
TEST(ImapResponseReader, MalformedResponsesAreRefused) {
    const char* const cases[] = {
        "",
        " ",
        "*",
        "* ",
        "*OK",
        "a1",
        "a1 ",
        "a1 FOO done",
        "a1 BYE done",
        "a1 PREAUTH done",
        "a1 EXISTS",
        "a+1 OK done",
        "a*1 OK done",
        "a\\1 OK done",
        "(a OK done",
        "a1 OK[ALERT] x",
        "* OK [ALERT",
        "* OK [] x",
        "* OK [ ALERT] x",
        "* OK [ALERT]x",
        "* OK [UIDVALIDITY 0] x",
        "* OK [UIDVALIDITY 4294967296] x",
        "* OK [UIDVALIDITY abc] x",
        "* OK [UIDVALIDITY] x",
        "* OK [UIDVALIDITY -1] x",
        "* OK [UIDNEXT 1 2] x",
        "* OK [UNSEEN 12a] x",
        "* OK [HIGHESTMODSEQ 9223372036854775808] x",
        "* OK [HIGHESTMODSEQ 99999999999999999999999] x",
        "* OK [COPYUID 1 2:* 3] x",
        "* OK [COPYUID 1 2] x",
        "* OK [COPYUID 0 2 3] x",
        "* OK [APPENDUID 1 0] x",
        "* OK [PERMANENTFLAGS \\Seen] x",
        "* OK [PERMANENTFLAGS (\\Seen] x",
        "* 0 EXPUNGE",
        "* 0 FETCH (UID 1)",
        "* 4294967296 EXISTS",
        "* -1 EXISTS",
        "* 1a EXISTS",
        "* 1 EXISTS x",
        "* 1",
        "* 1 FETCH",
        "* 1 FETCH ()",
        "* 1 FETCH (UID 0)",
        "* 1 FETCH (UID 4294967296)",
        "* 1 FETCH (UID 1",
        "* 1 FETCH (UID 1) x",
        "* 1 FETCH (UID 1)(",
        "* 1 FETCH (UID)",
        "* 1 FETCH (UID x)",
        "* 1 FETCH (FLAGS \\Seen)",
        "* 1 FETCH (FLAGS (\\Seen)",
        "* 1 FETCH (RFC822.SIZE 9223372036854775808)",
        "* 1 FETCH (RFC822.SIZE 99999999999999999999999)",
        "* 1 FETCH (MODSEQ (0))",
        "* 1 FETCH (MODSEQ 5)",
        "* 1 FETCH (BODY[HEADER.FIELDS ()] NIL)",
        "* 1 FETCH (BODY[HEADER.FIELDS] NIL)",
        "* 1 FETCH (BODY[HEADER.FIELDS (DATE] NIL)",
        "* 1 FETCH (BODY[0] NIL)",
        "* 1 FETCH (BODY[01] NIL)",
        "* 1 FETCH (BODY[1.] NIL)",
        "* 1 FETCH (BODY[.1] NIL)",
        "* 1 FETCH (BODY[1HEADER] NIL)",
        "* 1 FETCH (BODY[FOO] NIL)",
        "* 1 FETCH (BODY[MIME] NIL)",
        "* 1 FETCH (BODY[HEADER NIL)",
        "* 1 FETCH (BODY[HEADER] foo)",
        "* 1 FETCH (BODY[HEADER]<x> NIL)",
        "* 1 FETCH (BODY[HEADER]<1 NIL)",
        "* 1 FETCH (BODY[HEADER]<4294967296> NIL)",
        "* 1 FETCH (BODY[HEADER])",
        "* 1 FETCH (UID[1] 5)",
        "* 1 FETCH (BODY[HEADER] \"abc)",
        "* 1 FETCH (BODY[HEADER] \"a\\b\")",
        "* 1 FETCH (BODY[HEADER] \"a\rb\")",
        "* 1 FETCH (BODY[] {5} )",
        "* 1 FETCH (BODY[] {x})",
        // A size inside an open quoted string announces no literal: nothing more is waited for.
        "* ID (\"a {5}",
        "* ID (\"a\\\" {5}",
        "* 1 FETCH (ENVELOPE (a b)",
        "* 1 FETCH (ENVELOPE (a b)))",
        "* 1 FETCH (ENVELOPE (a ))",
        "* LIST (\\Noselect) \"//\" x",
        "* LIST (\\Noselect) \"\" x",
        "* LIST () / x",
        "* LIST () \"/\"",
        "* LIST ()",
        "* LIST",
        "* LIST () \"/\" x y z",
        "* FLAGS \\Seen",
        "* FLAGS (\\Seen",
        "* SEARCH 0",
        "* SEARCH 1 x",
        "* SEARCH 1,2",
        "* SEARCH (MODSEQ 0)",
        "* SEARCH (FOO 1)",
        "* SEARCH (MODSEQ 5) 7",
        "* VANISHED",
        "* VANISHED (LATER) 1",
        "* VANISHED (EARLIER)",
        "* VANISHED 1:*",
        "* VANISHED 0",
        "* ID (a b",
        "* ID a)",
        "* ENABLED caf\xc3\xa9",
        "* ID \x01",
    };
    for (const char* line : cases) {
        SCOPED_TRACE(line);
        ImapResponseReader reader;
        // The line itself must throw. If a case were taken as the start of a literal, PushLine
        // would return an empty result and the test would fail.
        EXPECT_THROW(reader.PushLine(line), ImapProtocolError);
        // The reader is empty again; the session ends anyway, but nothing of the fault stays.
        EXPECT_FALSE(reader.WantsLiteral());
        // A full valid response right after the refusal proves that no part of the bad line is
        // still held.
        EXPECT_TRUE(reader.PushLine("a1 OK done").has_value());
    }
}

// Checks the text of the error, which has to quote the server's line and give the reason, but keep
// within a bounded length.
TEST(ImapResponseReader, RefusalsShowTheLine) {
    ImapResponseReader reader;
    try {
        reader.PushLine("* 1 FETCH (UID 0)");
        ADD_FAILURE() << "accepted";
    } catch (const ImapProtocolError& e) {
        EXPECT_THAT(e.what(), testing::HasSubstr("* 1 FETCH (UID 0)"));
        EXPECT_THAT(e.what(), testing::HasSubstr("out of range"));
    }
    // The line is 5017 characters long and is refused for its UID, which isn't a number. The
    // message must stay under 1100 characters, so it can't quote the line in full.
    const std::string longLine = "* 1 FETCH (UID x" + std::string(5000, 'y') + ")";
    try {
        reader.PushLine(longLine);
        ADD_FAILURE() << "accepted";
    } catch (const ImapProtocolError& e) {
        EXPECT_LT(std::string(e.what()).size(), 1100u);
    }
    // The length is given because the text has a NUL inside. Without it the string would end at "*
    // OK a", which is a valid response.
    EXPECT_THROW(reader.PushLine(std::string("* OK a\0b", 8)), ImapProtocolError);
}

// Expects the line to be refused with exactly this message. An exception of another type isn't
// caught here and fails the test, which keeps limits apart from syntax errors.
void ExpectLimit(ImapResponseReader& reader, std::string_view line, const char* message) {
    try {
        reader.PushLine(line);
        ADD_FAILURE() << "accepted";
    } catch (const LimitExceededError& e) {
        EXPECT_STREQ(e.what(), message);
    }
    // After a refusal the reader must not wait for the literal that the line announced, and
    // callers go on to use the same reader.
    EXPECT_FALSE(reader.WantsLiteral());
}

TEST(ImapResponseReader, LineAndLiteralLimits) {
    ImapResponseReader reader;
    // The prefix "* OK " takes 5 characters, so the line comes to exactly the limit. The next
    // check adds one "x" to go over it.
    const std::string text = "* OK " + std::string(ImapResponseReader::kMaxLineLength - 5, 'x');
    ASSERT_EQ(text.size(), ImapResponseReader::kMaxLineLength);
    EXPECT_TRUE(reader.PushLine(text).has_value());
    ExpectLimit(reader, text + "x", brisvel::LineTooLongMessage);

    // The largest literal is waited for; one byte more is refused before any of it is read.
    EXPECT_EQ(reader.PushLine("* 1 FETCH (BODY[] {16777216}"), std::nullopt);
    // The size is written out in the line above, so this also ties that number to the constant; if
    // the limit changes, the literal sizes in these tests must change with it.
    EXPECT_EQ(reader.LiteralRemaining(), ImapResponseReader::kMaxLiteralBytes);
    // The reader is still waiting for 16777216 bytes. Without the reset the next line would throw
    // logic_error for coming out of order, and the limit wouldn't be tested.
    reader.Reset();
    ExpectLimit(reader, "* 1 FETCH (BODY[] {16777217}", brisvel::LiteralTooLargeMessage);
    // More digits than a 64-bit number can hold. The size must be refused as too large and must
    // not wrap round to a small one.
    ExpectLimit(reader, "* 1 FETCH (BODY[] {99999999999999999999999999}", brisvel::LiteralTooLargeMessage);
    // The "~" of a binary literal doesn't get it round the limit.
    ExpectLimit(reader, "* 1 FETCH (BODY[] ~{16777217}", brisvel::LiteralTooLargeMessage);
}

TEST(ImapResponseReader, ResponseLimits) {
    // Two literals and their lines may fill the response's bytes exactly, not one byte more.
    const std::string first = "* X {16777216}";
    const std::string literal(ImapResponseReader::kMaxLiteralBytes, 'a');
    // What the response may still hold after the first line and its literal. Lines count without
    // their CR LF, as PushLine gets them.
    const std::size_t room = ImapResponseReader::kMaxResponseBytes - first.size() - literal.size();
    for (const bool over : {false, true}) {
        SCOPED_TRACE(over);
        // The line that announces the second literal counts too, and takes 11 characters: a blank,
        // two braces and 8 digits. Subtracting them makes the two lines and two literals add up to
        // the limit exactly, or to one byte more when over is set.
        const std::size_t second = room - 11 + (over ? 1 : 0);
        const std::string line = " {" + std::to_string(second) + "}";
        // Guards the 11 used above: if the size no longer had 8 digits, the sum would be off and
        // the test would miss the edge.
        ASSERT_EQ(line.size(), 11u);
        ImapResponseReader reader;
        ASSERT_EQ(reader.PushLine(first), std::nullopt);
        reader.PushLiteral(literal);
        // The refusal comes with the announcement, before any byte of the second literal is handed
        // over.
        if (over) {
            ExpectLimit(reader, line, brisvel::ResponseTooLargeMessage);
            continue;
        }
        ASSERT_EQ(reader.PushLine(line), std::nullopt);
        reader.PushLiteral(std::string(second, 'b'));
        // The empty line ends the response after the last literal and adds nothing to its size, so
        // a response that is exactly full still completes.
        const auto r = reader.PushLine("");
        ASSERT_TRUE(r.has_value());
        ASSERT_EQ(r->values.size(), 2u);
        EXPECT_EQ(r->values[1].text.size(), second);
    }

    // Literals in one response: empty ones cost next to nothing, so they are counted.
    for (const std::size_t count : {ImapResponseReader::kMaxLiterals, ImapResponseReader::kMaxLiterals + 1}) {
        SCOPED_TRACE(count);
        ImapResponseReader reader;
        ASSERT_EQ(reader.PushLine("* X {0}"), std::nullopt);
        // Starts at 1 because the line above already announced the first literal.
        for (std::size_t i = 1; i < count; ++i) {
            // True for the last literal of the longer run. All earlier ones, as many as the limit
            // allows, must have been accepted, so the refusal falls on the first one too many.
            if (i + 1 == count && count > ImapResponseReader::kMaxLiterals) {
                ExpectLimit(reader, " {0}", brisvel::TooManyLiteralsMessage);
                break;
            }
            ASSERT_EQ(reader.PushLine(" {0}"), std::nullopt);
        }
        if (count == ImapResponseReader::kMaxLiterals) {
            const auto r = reader.PushLine("");
            ASSERT_TRUE(r.has_value());
            // Each empty literal is still a value, an empty string, so the count of values equals
            // the count of literals.
            EXPECT_EQ(r->values.size(), count);
        }
    }

    // Lists nested to the limit, and one deeper.
    for (const std::size_t depth : {ImapResponseReader::kMaxDepth, ImapResponseReader::kMaxDepth + 1}) {
        ImapResponseReader reader;
        // Depth 2 gives "* X (())". The parentheses are balanced at both depths, so the nesting is
        // the one thing that can get the line refused.
        const std::string line = "* X " + std::string(depth, '(') + std::string(depth, ')');
        if (depth > ImapResponseReader::kMaxDepth) {
            ExpectLimit(reader, line, brisvel::NestedTooDeepMessage);
        } else {
            EXPECT_TRUE(reader.PushLine(line).has_value());
        }
    }
}

} // namespace
