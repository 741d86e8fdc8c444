/*
 * Assembles one command at a time as pieces of wire bytes plus a parallel log line. Start opens
 * the command with a fresh tag, Raw and the two argument methods append to the last piece, and
 * Finish closes it and hands it over. Argument picks the form of each value, and a literal that
 * must wait for the server opens a new piece, which later words then extend.
 */
#include "imap/ImapCommandBuilder.h"

#include "common/Text.h"
#include "imap/FolderName.h"
#include "net/NetExceptions.h"

#include <stdexcept>

namespace brisvel {

namespace {

// ATOM-CHAR of RFC 3501: CHAR but atom-specials ("(", ")", "{", SP, CTL, "%", "*", '"', "\",
// "]").
bool AtomChar(char c) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7f) {
        return false;
    }
    switch (c) {
    case '(':
    case ')':
    case '{':
    case '%':
    case '*':
    case '"':
    case '\\':
    case ']':
        return false;
    default:
        return true;
    }
}

bool Atom(std::string_view value) {
    // The bare word NIL would be read as the null value, so it goes quoted; an empty value becomes
    // "" the same way.
    if (value.empty() || SameText(value, "NIL")) {
        return false;
    }
    for (const char c : value) {
        if (!AtomChar(c)) {
            return false;
        }
    }
    return true;
}

bool Quotable(std::string_view value, bool utf8) {
    bool eightBit = false;
    for (const char c : value) {
        if (c == '\r' || c == '\n' || c == '\0') {
            return false;
        }
        // Without the cast, a signed char would never reach 0x80 and 8-bit text would pass as
        // 7-bit.
        eightBit = eightBit || static_cast<unsigned char>(c) >= 0x80;
    }
    return !eightBit || (utf8 && IsUtf8(value));
}

std::string Quoted(std::string_view value) {
    std::string out = "\"";
    for (const char c : value) {
        if (c == '\\' || c == '"') {
            out += '\\';
        }
        out += c;
    }
    out += '"';
    return out;
}

void CheckWords(std::string_view words) {
    // The explicit length 3 keeps the NUL in the search set; a plain literal would end before it.
    if (words.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) {
        throw UnsafeArgumentError();
    }
}

} // namespace

ImapServerFacts ImapServerFacts::FromCapabilities(const std::vector<std::string>& capabilities) {
    ImapServerFacts facts;
    for (const std::string& name : capabilities) {
        facts.literalPlus = facts.literalPlus || SameText(name, "LITERAL+");
        facts.literalMinus = facts.literalMinus || SameText(name, "LITERAL-");
    }
    return facts;
}

ImapCommandBuilder& ImapCommandBuilder::Start(std::string_view words) {
    // Checked before anything changes, so refused words use up no tag and leave an unfinished
    // command intact.
    CheckWords(words);
    current_ = ImapCommandText{};
    current_.tag = "a" + std::to_string(++counter_);
    current_.pieces.push_back(current_.tag + " " + std::string(words));
    current_.logText = current_.pieces.back();
    started_ = true;
    return *this;
}

ImapCommandBuilder& ImapCommandBuilder::Raw(std::string_view words) {
    if (!started_) {
        throw std::logic_error("ImapCommandBuilder::Raw before Start");
    }
    CheckWords(words);
    current_.pieces.back() += " " + std::string(words);
    current_.logText += " " + std::string(words);
    return *this;
}

ImapCommandBuilder& ImapCommandBuilder::String(std::string_view value) {
    Argument(value, false);
    return *this;
}

ImapCommandBuilder& ImapCommandBuilder::Secret(std::string_view value) {
    Argument(value, true);
    return *this;
}

void ImapCommandBuilder::Argument(std::string_view value, bool secret) {
    if (!started_) {
        throw std::logic_error("ImapCommandBuilder argument before Start");
    }
    if (value.find('\0') != std::string_view::npos) {
        throw UnsafeArgumentError();
    }
    // This reference points into the vector, so adding a piece must stay the last step that
    // follows its use.
    std::string& piece = current_.pieces.back();
    if (Atom(value) || Quotable(value, facts_.utf8)) {
        const std::string form = Atom(value) ? std::string(value) : Quoted(value);
        piece += " " + form;
        current_.logText += secret ? " ***" : " " + form;
        return;
    }
    // With LITERAL- alone, 4096 bytes give "{4096+}" and stay in this piece, while 4097 give
    // "{4097}" and start another.
    const bool nonSynchronizing =
        facts_.literalPlus || (facts_.literalMinus && value.size() <= ImapServerFacts::kLiteralMinusBytes);
    const std::string marker = "{" + std::to_string(value.size()) + (nonSynchronizing ? "+}" : "}");
    piece += " " + marker + "\r\n";
    // A secret's literal marker is masked too, so the log does not show its length.
    current_.logText += secret ? " ***" : " " + marker;
    if (nonSynchronizing) {
        piece += value;
    } else {
        current_.pieces.emplace_back(value);
    }
}

ImapCommandText ImapCommandBuilder::Finish() {
    if (!started_) {
        throw std::logic_error("ImapCommandBuilder::Finish before Start");
    }
    current_.pieces.back() += "\r\n";
    // Forces a new Start, which replaces the moved-from command before anything is appended.
    started_ = false;
    return std::move(current_);
}

} // namespace brisvel
