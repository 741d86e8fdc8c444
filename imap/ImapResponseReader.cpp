/*
 * Turns the lines and literals a server sends into whole ImapResponse values. PushLine stores a
 * line; when the line ends by announcing a literal it returns nothing, PushLiteral takes the
 * announced bytes, and the next PushLine goes on with the same response. Once a line announces no
 * literal, Parser walks over the stored lines by recursive descent, putting literal i where line i
 * ends, and the reader is emptied for the next response. Sizes are checked while the pieces
 * arrive, the grammar only when the response is whole. Broken grammar raises ImapProtocolError, an
 * exceeded limit LimitExceededError, and both leave the reader empty.
 */
#include "imap/ImapResponseReader.h"

#include "common/OnUnwind.h"

#include "common/Text.h"
#include "imap/ImapExceptions.h"

#include <exception>
#include <limits>
#include <stdexcept>

namespace brisvel {

namespace {

// The upper bound of message numbers and UIDs. Number32 relies on it: a value that passed this
// bound fits its cast to 32 bits.
constexpr std::uint64_t kMaxNumber = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint64_t kMaxNumber64 = std::numeric_limits<std::int64_t>::max();
constexpr std::size_t kMaxShownLine = 1000;

// Takes an int, as Peek gives -1 at the end of a line; that value is no digit, so loops over
// digits stop there by themselves.
bool IsDigit(int c) {
    return c >= '0' && c <= '9';
}

// Bytes that end an atom in the generic grammar: the specials that start or end other values,
// controls and 8-bit bytes. "[", "]", "\", "%" and "*" stay inside, as flags ("\*"), mailbox
// patterns and section keys have them.
bool EndsAtom(int c) {
    // The negative case is Peek's end of line, so an atom never runs over into the line after a
    // literal.
    return c < 0 || c <= 0x20 || c >= 0x7f || c == '(' || c == ')' || c == '{' || c == '"';
}

// Must list the same words as StatusOf: Untagged asks here whether a response is a status and
// takes the value from there, so a word known only here would come out as ImapStatus::None.
bool IsStatus(std::string_view word) {
    return SameText(word, "OK") || SameText(word, "NO") || SameText(word, "BAD") || SameText(word, "BYE") ||
           SameText(word, "PREAUTH");
}

ImapStatus StatusOf(std::string_view word) {
    if (SameText(word, "OK")) {
        return ImapStatus::Ok;
    }
    if (SameText(word, "NO")) {
        return ImapStatus::No;
    }
    if (SameText(word, "BAD")) {
        return ImapStatus::Bad;
    }
    if (SameText(word, "BYE")) {
        return ImapStatus::Bye;
    }
    if (SameText(word, "PREAUTH")) {
        return ImapStatus::Preauth;
    }
    return ImapStatus::None;
}

// Data responses may carry literals; status and continuation responses are text to their end.
bool MayCarryLiterals(std::string_view firstLine) {
    // Tagged and continuation lines do not start with "* ", so a text of theirs that happens to
    // end in "{5}" does not make the reader wait for bytes.
    if (!firstLine.starts_with("* ")) {
        return false;
    }
    const std::string_view rest = firstLine.substr(2);
    // For "* 12 FETCH ..." the word is "12", so literals are allowed; for "* OK done {3}" it is
    // "OK", so they are not. Without a second blank ("* BYE") the whole rest is the word.
    return !IsStatus(rest.substr(0, rest.find(' ')));
}

// The size of the literal announced at the end of a line ("{n}", "{n+}", "~{n}"), outside any
// quoted string; nothing when the line does not end with one.
std::optional<std::uint64_t> TrailingLiteral(std::string_view line) {
    if (line.empty() || line.back() != '}') {
        return std::nullopt;
    }
    // Follows the quotes from the start of the line, skipping the byte after a backslash, so that
    // \" does not close a string. A line whose last quote is still open ends inside a string, and
    // its "}" announces nothing.
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (quoted && line[i] == '\\') {
            ++i;
        } else if (line[i] == '"') {
            quoted = !quoted;
        }
    }
    if (quoted) {
        return std::nullopt;
    }
    const std::size_t open = line.rfind('{');
    if (open == std::string_view::npos) {
        return std::nullopt;
    }
    // Leaves out both braces: for "BODY[] {12}" the brace opens at 7 of 11 characters, so 2
    // characters are taken from 8 on, "12". A "~" before the brace needs no handling here.
    std::string_view digits = line.substr(open + 1, line.size() - open - 2);
    if (digits.ends_with('+')) {
        digits.remove_suffix(1);
    }
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    std::uint64_t size = 0;
    for (const char c : digits) {
        size = size * 10 + static_cast<std::uint64_t>(c - '0');
        // Checked after each digit, so size is within the limit before every multiplication and a
        // long row of digits cannot overflow it.
        if (size > ImapResponseReader::kMaxLiteralBytes) {
            throw LimitExceededError(LiteralTooLargeMessage);
        }
    }
    return size;
}

// Recursive descent over one whole response: its lines, each but the last ending with a literal
// whose bytes are literals[i]. Also used on the text inside a response code (one line, no
// literal).
class Parser {
public:
    Parser(std::vector<std::string_view> lines, std::vector<std::string>* literals, std::string_view shown)
        : lines_(std::move(lines)), literals_(literals), shown_(shown) {}

    ImapResponse Response();
    // The parts of a response code, from the text between its brackets.
    ImapResponseCode Code();

private:
    // Shows the start of the response's first line, even when the fault lies in a later line or
    // inside a response code, whose parser is given the same text.
    [[noreturn]] void Fail(const std::string& what) const {
        std::string line(shown_.substr(0, kMaxShownLine));
        throw ImapProtocolError("Malformed IMAP response: " + what + ": " + line);
    }

    std::string_view Line() const { return lines_[line_]; }
    // The next byte of the current line, or -1 at its end.
    int Peek() const { return at_ < Line().size() ? static_cast<unsigned char>(Line()[at_]) : -1; }
    bool Take(char c) {
        if (Peek() == c) {
            // Advances only over a byte that Peek has shown, which keeps at_ from passing the end
            // of the line.
            ++at_;
            return true;
        }
        return false;
    }
    void Expect(char c, const char* what) {
        if (!Take(c)) {
            Fail(std::string("expected ") + what);
        }
    }
    // One blank, and any more that a sloppy server puts.
    void Space() {
        Expect(' ', "a blank");
        while (Take(' ')) {
        }
    }
    // The end of the response, blanks after the last value allowed.
    bool AtEnd() const {
        // A literal not yet read means that line_ is not the last line, so leftover literals count
        // as unexpected text too. Loops that ask this before Space also accept blanks at the end
        // of the line.
        return line_ + 1 == lines_.size() && Line().find_first_not_of(' ', at_) == std::string_view::npos;
    }
    void ExpectEnd() {
        if (!AtEnd()) {
            Fail("unexpected text after the response");
        }
    }
    // The rest of the current line, which must be the last.
    std::string Rest() {
        if (line_ + 1 != lines_.size()) {
            Fail("a literal in text");
        }
        std::string rest(Line().substr(at_));
        at_ = Line().size();
        return rest;
    }

    // With stopAtBracket the atom ends before "[", so "BODY[HEADER]" gives "BODY" and leaves the
    // section to be read. Without it brackets belong to the atom. An empty atom is refused, so
    // callers that loop over atoms move forward each time.
    std::string Atom(bool stopAtBracket = false) {
        const std::size_t begin = at_;
        while (!EndsAtom(Peek()) && !(stopAtBracket && Peek() == '[')) {
            ++at_;
        }
        if (at_ == begin) {
            Fail("expected an atom");
        }
        return std::string(Line().substr(begin, at_ - begin));
    }

    std::uint64_t Number(std::uint64_t least, std::uint64_t most) {
        if (!IsDigit(Peek())) {
            Fail("expected a number");
        }
        std::uint64_t value = 0;
        while (IsDigit(Peek())) {
            const auto digit = static_cast<std::uint64_t>(Peek() - '0');
            // Tests before multiplying, so value cannot overflow. With most 4294967295 and value
            // 429496729, digit 5 gives a bound of 429496729 and passes, while digit 6 gives
            // 429496728 and fails.
            if (value > (most - digit) / 10) {
                Fail("a number out of range");
            }
            value = value * 10 + digit;
            ++at_;
        }
        // The number must end here: "12ab" is refused rather than read as 12. "]" and ">" are let
        // through because they close what surrounds a number, as in the origin "<0>"; the caller
        // checks for them.
        if (!EndsAtom(Peek()) && Peek() != ']' && Peek() != '>') {
            Fail("expected a number");
        }
        if (value < least) {
            Fail("a number out of range");
        }
        return value;
    }
    std::uint32_t Number32(std::uint64_t least) {
        return static_cast<std::uint32_t>(Number(least, kMaxNumber));
    }

    std::string Quoted() {
        Expect('"', "a quoted string");
        std::string text;
        for (;;) {
            const int c = Peek();
            // Peek gives -1 at the end of the line, so a string left open fails here instead of
            // running on into the next line. Longer strings belong in literals.
            if (c < 0 || c == '\r') {
                Fail("an unterminated quoted string");
            }
            ++at_;
            if (c == '"') {
                return text;
            }
            if (c == '\\') {
                const int escaped = Peek();
                // Only the quote and the backslash may be escaped. At the end of the line escaped
                // is -1, which fails here as well.
                if (escaped != '"' && escaped != '\\') {
                    Fail("a bad escape in a quoted string");
                }
                ++at_;
                text += static_cast<char>(escaped);
            } else {
                text += static_cast<char>(c);
            }
        }
    }

    // Reads the announcement again and then hands out the bytes that were collected for it.
    // TakeLine has already read and limited the size, so the digits are only skipped.
    std::string Literal() {
        Take('~');
        Expect('{', "a literal");
        while (IsDigit(Peek())) {
            ++at_;
        }
        Take('+');
        Expect('}', "a literal's closing brace");
        // literals_ is null inside a response code, where no literal can stand. The index test
        // also guards the step to the next line: line i has a literal only when line i + 1
        // follows.
        if (at_ != Line().size() || literals_ == nullptr || line_ >= literals_->size()) {
            Fail("a literal's size not at the end of its line");
        }
        std::string bytes = std::move((*literals_)[line_]);
        ++line_;
        at_ = 0;
        return bytes;
    }

    // "~" alone is an atom's ("~peter/mail"); "~{" starts a binary literal.
    bool StartsString() const {
        return Peek() == '"' || Peek() == '{' || (Peek() == '~' && Line().substr(at_ + 1).starts_with('{'));
    }
    std::string String() { return Peek() == '"' ? Quoted() : Literal(); }
    std::string AString() { return StartsString() ? String() : Atom(); }
    std::optional<std::string> NString() {
        if (StartsString()) {
            return String();
        }
        // Only a bare NIL means no value; a quoted "NIL" has been returned above as a string of
        // three bytes.
        if (!SameText(Atom(), "NIL")) {
            Fail("expected a string or NIL");
        }
        return std::nullopt;
    }

    ImapValue Value(std::size_t depth) {
        ImapValue value;
        if (Peek() == '(') {
            // Bounds the recursion, and with it the stack, whatever the server nests. The
            // outermost list has depth 0, so kMaxDepth lists inside one another still pass.
            if (depth >= ImapResponseReader::kMaxDepth) {
                throw LimitExceededError(NestedTooDeepMessage);
            }
            ++at_;
            value.kind = ImapValue::Kind::List;
            while (!Take(')')) {
                // Address lists and multipart body structures put lists side by side: "(…)(…)".
                if (!value.items.empty() &&
                    !(value.items.back().kind == ImapValue::Kind::List && Peek() == '(')) {
                    Space();
                }
                value.items.push_back(Value(depth + 1));
            }
        } else if (StartsString()) {
            value.kind = ImapValue::Kind::String;
            value.text = String();
        } else {
            value.text = Atom();
            // Decided for atoms only, so a string whose text is "NIL" keeps the kind String.
            value.kind = SameText(value.text, "NIL") ? ImapValue::Kind::Nil : ImapValue::Kind::Atom;
        }
        return value;
    }

    // "(" [flag *(SP flag)] ")"
    std::vector<std::string> Flags() {
        Expect('(', "a list of flags");
        std::vector<std::string> flags;
        while (!Take(')')) {
            if (!flags.empty()) {
                Space();
            }
            flags.push_back(Atom());
        }
        return flags;
    }

    // Atom keeps digits, ",", ":" and "*" together, so a set such as "304,319:321" reaches
    // UidSet::Parse as one piece.
    UidSet Set() {
        const auto set = UidSet::Parse(Atom());
        if (!set) {
            Fail("a bad UID set");
        }
        return *set;
    }

    void StatusText(ImapResponse& response);
    void ListEntry(ImapResponse& response);
    void Fetch(ImapResponse& response);
    void FetchItem(ImapFetch& fetch, const std::string& item);
    ImapBodySection Section(std::string item);
    void Search(ImapResponse& response);
    void Vanished(ImapResponse& response);
    // A response the reader has no type for: its values as they stand, to the end of the line.
    void OtherValues(ImapResponse& response);
    void Untagged(ImapResponse& response);

    // Views into text owned by the caller, which must keep it unchanged while the parser runs.
    std::vector<std::string_view> lines_;
    std::vector<std::string>* literals_;
    std::string_view shown_;
    // The reading position: the line, and the byte within it. Only Literal moves to another line,
    // and it starts that one at byte 0.
    std::size_t line_ = 0;
    std::size_t at_ = 0;
};

ImapResponse Parser::Response() {
    ImapResponse response;
    if (Take('+')) {
        response.kind = ImapResponseKind::Continuation;
        // The blank is optional, so a bare "+" is a continuation with an empty text.
        Take(' ');
        response.text = Rest();
        return response;
    }
    if (Take('*')) {
        response.kind = ImapResponseKind::Untagged;
        Space();
        Untagged(response);
        return response;
    }
    response.kind = ImapResponseKind::Tagged;
    response.tag = Atom();
    // Atom has already stopped at parentheses, braces, quotes and controls; these are the
    // remaining characters it lets through that a tag may not hold.
    if (response.tag.find_first_of("+%*\\") != std::string::npos) {
        Fail("a bad tag");
    }
    Space();
    const std::string status = Atom();
    response.status = StatusOf(status);
    // StatusOf gives None for an unknown word, so this refuses such words along with BYE and
    // PREAUTH, which only come untagged.
    if (response.status != ImapStatus::Ok && response.status != ImapStatus::No &&
        response.status != ImapStatus::Bad) {
        Fail("a tagged response that is not OK, NO or BAD");
    }
    StatusText(response);
    return response;
}

// resp-text: ["[" code "]"] [text], after a blank when anything follows.
void Parser::StatusText(ImapResponse& response) {
    if (at_ == Line().size()) {
        return;
    }
    Space();
    if (Peek() == '[') {
        // The first "]" closes the code. In "* OK [UIDNEXT 4392] Predicted" a parser of its own
        // gets "UIDNEXT 4392", so reading the code cannot run past the bracket, and "Predicted"
        // becomes the text.
        const std::size_t close = Line().find(']', at_);
        if (close == std::string_view::npos) {
            Fail("an unterminated response code");
        }
        response.code = Parser({Line().substr(at_ + 1, close - at_ - 1)}, nullptr, shown_).Code();
        at_ = close + 1;
        // Nothing need follow the code, but text that does must be set off by a blank. One blank
        // is taken; further ones stay in the text.
        if (at_ < Line().size()) {
            Expect(' ', "a blank after the response code");
        }
    }
    response.text = Rest();
}

ImapResponseCode Parser::Code() {
    ImapResponseCode code;
    code.name = UpperCase(Atom(true));
    const std::string& name = code.name;
    // The codes whose value is parsed into fields. One of these without a value, or with something
    // after it, is an error; any other code keeps its text unparsed.
    const bool typed = name == "UIDVALIDITY" || name == "UIDNEXT" || name == "UNSEEN" ||
                       name == "HIGHESTMODSEQ" || name == "CAPABILITY" || name == "PERMANENTFLAGS" ||
                       name == "COPYUID" || name == "APPENDUID";
    if (at_ == Line().size()) {
        if (typed) {
            Fail("a response code without its value");
        }
        return code;
    }
    Expect(' ', "a blank after the response code's name");
    // Kept for typed codes too, before their value is read; at_ stays put, so the branches below
    // parse the same characters.
    code.text = std::string(Line().substr(at_));
    if (name == "UIDVALIDITY" || name == "UIDNEXT" || name == "UNSEEN") {
        code.number = Number32(1);
    } else if (name == "HIGHESTMODSEQ") {
        code.number = Number(1, kMaxNumber64);
    } else if (name == "CAPABILITY") {
        while (!AtEnd()) {
            if (!code.atoms.empty()) {
                Space();
            }
            code.atoms.push_back(UpperCase(Atom()));
        }
    } else if (name == "PERMANENTFLAGS") {
        code.atoms = Flags();
    } else if (name == "COPYUID") {
        code.number = Number32(1);
        Space();
        code.sourceUids = Set();
        Space();
        code.destinationUids = Set();
    } else if (name == "APPENDUID") {
        code.number = Number32(1);
        Space();
        code.destinationUids = Set();
    } else {
        // Returns before ExpectEnd, as the value of an unknown code is not read and at_ still
        // stands at its start.
        return code;
    }
    ExpectEnd();
    return code;
}

void Parser::Untagged(ImapResponse& response) {
    if (IsDigit(Peek())) {
        // Zero is allowed at first, since an empty folder reports "* 0 EXISTS"; EXPUNGE and FETCH
        // name a message and refuse it below.
        response.number = Number32(0);
        Space();
        response.name = UpperCase(Atom());
        if (response.name == "EXISTS" || response.name == "RECENT") {
            response.data = response.name == "EXISTS" ? ImapData::Exists : ImapData::Recent;
        } else if (response.name == "EXPUNGE" || response.name == "FETCH") {
            if (response.number == 0) {
                Fail("a message number of 0");
            }
            if (response.name == "EXPUNGE") {
                response.data = ImapData::Expunge;
            } else {
                // Fetch checks the end of the response itself and sets data, so nothing is left to
                // do here.
                Fetch(response);
                return;
            }
        } else {
            OtherValues(response);
        }
        ExpectEnd();
        return;
    }
    // Tests the first byte only, so that names such as "X-FOO" pass while a flag or a bracket in
    // the name's place is refused.
    if (!((Peek() >= 'A' && Peek() <= 'Z') || (Peek() >= 'a' && Peek() <= 'z'))) {
        Fail("expected the name of a response");
    }
    response.name = UpperCase(Atom());
    const std::string& name = response.name;
    if (IsStatus(name)) {
        response.data = ImapData::Status;
        response.status = StatusOf(name);
        StatusText(response);
        // The text of a status runs to the end of the line, so there is nothing for ExpectEnd to
        // check.
        return;
    }
    if (name == "CAPABILITY") {
        response.data = ImapData::Capability;
        while (!AtEnd()) {
            Space();
            response.atoms.push_back(UpperCase(Atom()));
        }
    } else if (name == "LIST" || name == "LSUB") {
        response.data = name == "LIST" ? ImapData::List : ImapData::Lsub;
        ListEntry(response);
    } else if (name == "FLAGS") {
        response.data = ImapData::Flags;
        Space();
        response.atoms = Flags();
    } else if (name == "SEARCH") {
        Search(response);
    } else if (name == "VANISHED") {
        Vanished(response);
    } else {
        OtherValues(response);
    }
    // Each branch has read its own part; whatever it left over, apart from blanks, makes the
    // response malformed.
    ExpectEnd();
}

// "(" flags ")" SP (quoted delimiter / NIL) SP mailbox [SP extended data]
void Parser::ListEntry(ImapResponse& response) {
    ImapListEntry entry;
    Space();
    entry.flags = Flags();
    Space();
    if (Peek() == '"') {
        const std::string delimiter = Quoted();
        // Counted after Quoted has removed the escape, so a backslash sent as "\\" within the
        // quotes counts as one character. An empty string is refused; a flat name space is told by
        // NIL.
        if (delimiter.size() != 1) {
            Fail("a hierarchy delimiter that is not one character");
        }
        entry.delimiter = delimiter[0];
    } else if (!SameText(Atom(), "NIL")) {
        Fail("expected a hierarchy delimiter or NIL");
    }
    Space();
    entry.name = AString();
    if (SameText(entry.name, "INBOX")) {
        entry.name = "INBOX";
    }
    if (!AtEnd()) {
        Space();
        // Extended data is read to get past it, with any literals it holds, and is then dropped.
        // One value is accepted; a second one fails at ExpectEnd in Untagged.
        Value(0);
    }
    response.list = std::move(entry);
}

void Parser::Fetch(ImapResponse& response) {
    response.data = ImapData::Fetch;
    ImapFetch fetch;
    fetch.sequence = response.number;
    Space();
    Expect('(', "the FETCH items' list");
    for (;;) {
        // At least one item is required: for "()" Atom finds nothing before the parenthesis and
        // fails.
        const std::string item = UpperCase(Atom(true));
        if (Peek() == '[') {
            // Only a bracket leads here. "BODY" followed by a blank is a body structure and goes
            // through FetchItem into others.
            if (item != "BODY" && item != "BINARY") {
                Fail("a section after " + item);
            }
            fetch.sections.push_back(Section(item));
        } else {
            Space();
            FetchItem(fetch, item);
        }
        if (Take(')')) {
            break;
        }
        Space();
    }
    ExpectEnd();
    response.fetch = std::move(fetch);
}

void Parser::FetchItem(ImapFetch& fetch, const std::string& item) {
    if (item == "UID") {
        // An item sent twice in one FETCH keeps its last value, as each assignment replaces the
        // one before; sections and others keep every entry.
        fetch.uid = Number32(1);
    } else if (item == "RFC822.SIZE") {
        fetch.size = Number(0, kMaxNumber64);
    } else if (item == "FLAGS") {
        fetch.flags = Flags();
    } else if (item == "MODSEQ") {
        Expect('(', "MODSEQ's value");
        fetch.modseq = Number(1, kMaxNumber64);
        Expect(')', "the end of MODSEQ's value");
    } else {
        fetch.others.emplace_back(item, Value(0));
    }
}

// "[" section "]" ["<" origin ">"] SP nstring, the item's name read already.
ImapBodySection Parser::Section(std::string item) {
    ImapBodySection section;
    section.item = std::move(item);
    Expect('[', "a section");
    std::size_t begin = at_;
    // Stops before the blank of a header field list or the closing bracket, so key holds only part
    // numbers and a keyword, for example "1.2.MIME".
    while (IsDigit(Peek()) || Peek() == '.' || (Peek() >= 'A' && Peek() <= 'Z') ||
           (Peek() >= 'a' && Peek() <= 'z')) {
        ++at_;
    }
    const std::string key = UpperCase(Line().substr(begin, at_ - begin));
    // Part numbers first ("1.2"), then at most one of the message text's keywords.
    std::size_t keyword = 0;
    // Each turn checks one part number and moves keyword past its dot. For "1.2.MIME" keyword goes
    // 0, 2, 4 and leaves "MIME"; for "1.2" it ends at 3, the key's size, and leaves an empty text.
    while (keyword < key.size() && IsDigit(key[keyword])) {
        const std::size_t dot = key.find('.', keyword);
        const std::size_t end = dot == std::string::npos ? key.size() : dot;
        // A part starts at 1 and has no leading zero. The search for a non-digit finds one before
        // end in "1A", which is refused; in "1.2" it finds the dot itself, which is not before
        // end.
        if (key[keyword] == '0' || key.find_first_not_of("0123456789", keyword) < end) {
            Fail("a bad section part");
        }
        keyword = dot == std::string::npos ? key.size() : dot + 1;
        // A dot must be followed by something, so "1." is refused.
        if (dot != std::string::npos && keyword == key.size()) {
            Fail("a bad section part");
        }
    }
    const std::string text = key.substr(keyword);
    const bool fields = text == "HEADER.FIELDS" || text == "HEADER.FIELDS.NOT";
    // MIME describes a numbered part, so it needs part numbers before it; the other keywords may
    // also stand alone.
    if (!(text.empty() || text == "HEADER" || text == "TEXT" || fields || (text == "MIME" && keyword > 0))) {
        Fail("a bad section");
    }
    section.section = key;
    if (fields) {
        Space();
        Expect('(', "the header fields' list");
        // Rebuilds the list in one form: "(Date  From)" becomes "HEADER.FIELDS (DATE FROM)",
        // whichever blanks, letter case or string form the server used.
        section.section += " (";
        bool first = true;
        while (!Take(')')) {
            if (!first) {
                Space();
                section.section += ' ';
            }
            first = false;
            section.section += UpperCase(AString());
        }
        if (first) {
            Fail("an empty header fields' list");
        }
        section.section += ')';
    }
    Expect(']', "the end of the section");
    if (Take('<')) {
        section.origin = Number32(0);
        Expect('>', "the end of the origin");
    }
    Space();
    section.bytes = NString();
    return section;
}

// "SEARCH" *(SP nz-number) [SP "(" "MODSEQ" SP mod-sequence-value ")"]
void Parser::Search(ImapResponse& response) {
    response.data = ImapData::Search;
    // A bare "* SEARCH" is a valid answer and leaves search empty: nothing matched.
    while (!AtEnd()) {
        Space();
        if (Take('(')) {
            if (!SameText(Atom(), "MODSEQ")) {
                Fail("expected MODSEQ");
            }
            Space();
            response.searchModseq = Number(1, kMaxNumber64);
            Expect(')', "the end of MODSEQ");
            // MODSEQ comes last; the ExpectEnd in Untagged refuses further numbers after it.
            return;
        }
        response.search.push_back(Number32(1));
    }
}

// "VANISHED" [SP "(EARLIER)"] SP known-uids
void Parser::OtherValues(ImapResponse& response) {
    response.data = ImapData::Other;
    while (!AtEnd()) {
        Space();
        response.values.push_back(Value(0));
    }
}

void Parser::Vanished(ImapResponse& response) {
    response.data = ImapData::Vanished;
    Space();
    if (Take('(')) {
        if (!SameText(Atom(), "EARLIER")) {
            Fail("expected EARLIER");
        }
        Expect(')', "the end of (EARLIER)");
        response.earlier = true;
        Space();
    }
    response.vanished = Set();
}

} // namespace

std::optional<ImapResponse> ImapResponseReader::PushLine(std::string_view line) {
    // Checked before the guard below exists, so this misuse by a caller leaves the response being
    // read as it was.
    if (WantsLiteral()) {
        throw std::logic_error("ImapResponseReader::PushLine while a literal is wanted");
    }
    // Whatever ends the reading of a line early (a refusal, no memory) leaves the reader empty.
    const OnUnwind reset([this] { Reset(); });
    return TakeLine(line);
}

std::optional<ImapResponse> ImapResponseReader::TakeLine(std::string_view line) {
    if (line.size() > kMaxLineLength) {
        throw LimitExceededError(LineTooLongMessage);
    }
    // A NUL is refused in lines only; PushLiteral lets a literal's bytes through as they are.
    if (line.find('\0') != std::string_view::npos) {
        throw ImapProtocolError("Malformed IMAP response: a NUL byte: " +
                                std::string(line.substr(0, kMaxShownLine)));
    }
    // total_ already holds the full size of each announced literal, so lines and literals share
    // one limit.
    if (total_ + line.size() > kMaxResponseBytes) {
        throw LimitExceededError(ResponseTooLargeMessage);
    }
    // Decided by the first line for the whole response: the lines after a literal do not start
    // with "* " and could not tell.
    if (lines_.empty()) {
        literalsAllowed_ = MayCarryLiterals(line);
    }
    lines_.emplace_back(line);
    total_ += line.size();
    if (literalsAllowed_) {
        if (const auto size = TrailingLiteral(line)) {
            if (literals_.size() == kMaxLiterals) {
                throw LimitExceededError(TooManyLiteralsMessage);
            }
            if (total_ + *size > kMaxResponseBytes) {
                throw LimitExceededError(ResponseTooLargeMessage);
            }
            // An entry is added even for "{0}", which has no bytes to push; otherwise the literals
            // would no longer match their lines by index.
            literals_.emplace_back();
            literalLeft_ = static_cast<std::size_t>(*size);
            // The literal is charged when announced, so a response that would grow too large is
            // refused before its bytes are collected.
            total_ += literalLeft_;
            return std::nullopt;
        }
    }
    std::vector<std::string_view> lines(lines_.begin(), lines_.end());
    ImapResponse response = Parser(std::move(lines), &literals_, lines_.front()).Response();
    // Only now may the lines go, since the parser reads them through views; the response owns its
    // strings, with the literals moved into it.
    Reset();
    return response;
}

void ImapResponseReader::PushLiteral(std::string_view bytes) {
    // With no literal wanted literalLeft_ is 0, so any call ends here and back() is not reached on
    // an empty list. Bytes may come in several pieces, but not beyond the announced size.
    if (bytes.empty() || bytes.size() > literalLeft_) {
        throw std::logic_error("ImapResponseReader::PushLiteral beyond the wanted literal");
    }
    literals_.back().append(bytes);
    literalLeft_ -= bytes.size();
}

// Also runs while an exception unwinds out of PushLine, so it must not throw.
void ImapResponseReader::Reset() noexcept {
    lines_.clear();
    literals_.clear();
    literalsAllowed_ = false;
    literalLeft_ = 0;
    total_ = 0;
}

} // namespace brisvel
