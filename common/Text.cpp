/*
 * Byte-level text helpers: trimming, ASCII case folding, splitting off tokens and lines, and
 * base64 in both directions. The case functions share one pair of letter folders, and the trimming
 * functions share one test for blanks. FetchToken and TakeLine shorten the caller's text as they
 * go, so a caller can loop on them until it is empty. Base64Value and HexValue give -1 for a byte
 * that is no digit, which the decoders built on them turn into a refusal.
 */
#include "Text.h"

#include <algorithm>
#include <cstdint>

namespace brisvel {

namespace {

bool IsBlank(char c) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed, and would be
    // trimmed as blanks.
    return static_cast<unsigned char>(c) <= 32;
}

char Upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

std::string TrimLeft(std::string_view s) {
    std::size_t b = 0;
    while (b < s.size() && IsBlank(s[b])) {
        ++b;
    }
    return std::string(s.substr(b));
}

std::string Trim(std::string_view s) {
    std::size_t b = 0;
    while (b < s.size() && IsBlank(s[b])) {
        ++b;
    }
    std::size_t e = s.size();
    while (e > b && IsBlank(s[e - 1])) {
        --e;
    }
    return std::string(s.substr(b, e - b));
}

std::string OneLine(std::string_view text) {
    std::string line;
    line.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r' && text[i] != '\n') {
            line += text[i];
            continue;
        }
        // CR LF counts as one break, so its LF is skipped before the test for the end of the text:
        // "a\r\nb\r\n" gives "a b".
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            ++i;
        }
        if (i + 1 < text.size()) {
            line += ' ';
        }
    }
    return line;
}

std::string UpperCase(std::string_view s) {
    std::string r(s);
    for (char& c : r) {
        c = Upper(c);
    }
    return r;
}

std::string LowerCase(std::string_view s) {
    std::string r(s);
    for (char& c : r) {
        c = Lower(c);
    }
    return r;
}

bool SameText(std::string_view a, std::string_view b) {
    // Folding never changes a text's length, so different sizes settle the answer.
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (Upper(a[i]) != Upper(b[i])) {
            return false;
        }
    }
    return true;
}

std::string FetchToken(std::string& input, std::string_view delim, bool remove) {
    // Plain byte search: the system's code page is single-byte.
    const std::size_t pos = delim.empty() ? std::string::npos : input.find(delim);
    // An empty delimiter counts as not found. The whole input is then the token, and with remove
    // the input ends up empty, just as it does after "a," split at a comma.
    if (pos == std::string::npos) {
        std::string token = input;
        if (remove) {
            input.clear();
        }
        return token;
    }
    std::string token = input.substr(0, pos);
    if (remove) {
        input.erase(0, pos + delim.size());
    }
    return token;
}

int IndexInArray(std::string_view text, std::span<const std::string_view> items, bool exact) {
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (exact ? text == items[i] : SameText(text, items[i])) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

std::string_view TakeLine(std::string_view& text) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // The case without LF is handled apart because npos + 1 wraps to 0: nothing would be removed,
    // and a caller looping until the text is empty would never finish.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    return line;
}

int Base64Value(char c, char digit63) {
    if (c >= 'A' && c <= 'Z') {
        return c - 'A';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 26;
    }
    if (c >= '0' && c <= '9') {
        return c - '0' + 52;
    }
    if (c == '+') {
        return 62;
    }
    if (c == digit63) {
        return 63;
    }
    return -1;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

std::string Base64Encode(std::string_view bytes) {
    static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Rounds up to whole groups of three: 4 bytes reserve (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
        // Up to three bytes are packed from the top of 24 bits, and missing ones stay zero. The
        // single byte "M" (77) gives the digits 19 and 16, then two pads: "TQ==".
        std::uint32_t group = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
        if (n > 1) {
            group |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
        }
        if (n > 2) {
            group |= static_cast<unsigned char>(bytes[i + 2]);
        }
        out += kDigits[(group >> 18) & 63];
        out += kDigits[(group >> 12) & 63];
        out += n > 1 ? kDigits[(group >> 6) & 63] : '=';
        out += n > 2 ? kDigits[group & 63] : '=';
    }
    return out;
}

std::optional<std::string> Base64Decode(std::string_view text) {
    // At most two '=', and only where they complete the last group.
    std::size_t padding = 0;
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') {
        ++padding;
    }
    // Padded text must come to whole groups of four before the pads are removed; "TQ=" is refused,
    // while "TQ" without pads is accepted.
    if (padding > 0 && text.size() % 4 != 0) {
        return std::nullopt;
    }
    text.remove_suffix(padding);
    // One digit left over carries only 6 bits, too few for a byte.
    if (text.size() % 4 == 1) {
        return std::nullopt;
    }
    std::string out;
    out.reserve(text.size() / 4 * 3 + 2);
    std::uint32_t bits = 0;
    int count = 0;
    for (const char c : text) {
        const int value = Base64Value(c, '/');
        if (value < 0) {
            return std::nullopt;
        }
        bits = (bits << 6) | static_cast<std::uint32_t>(value);
        count += 6;
        // At most 6 bits wait between digits, so each digit completes at most one byte. For "TQ",
        // the 12 bits of 19 and 16 give 77 ("M"), and the last 4 bits are not written. Older bits
        // shifted off the top of the word have already been output.
        if (count >= 8) {
            count -= 8;
            out += static_cast<char>((bits >> count) & 0xff);
        }
    }
    return out;
}

} // namespace brisvel
