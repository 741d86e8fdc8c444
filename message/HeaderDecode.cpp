/*
 * Turns an encoded word of a header value into bytes. The word is cut at its question marks into
 * charset, encoding letter and payload; the payload goes through the Q or the base64 decoder, and
 * the result is converted to Shift_JIS when the charset is ISO-2022-JP. Bytes in other charsets
 * are returned as decoded, with no charset label.
 */
#include "message/HeaderDecode.h"

#include "common/Convert.h"
#include "common/Exceptions.h"
#include "common/Text.h"

#include <cstdint>

namespace {

constexpr std::string_view kBase64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Drops everything up to and including the first "?"; a text without one stays as it is.
void DropThroughQuestionMark(std::string_view& text) {
    const std::size_t pos = text.find('?');
    if (pos != std::string_view::npos) {
        text.remove_prefix(pos + 1);
    }
}

std::string DecodeQ(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '_') {
            out += ' ';
            ++i;
        } else if (c == '=' && text.size() - i > 2) {
            // StrToInt raises the conversion error for a pair that is not two hex digits.
            const std::int32_t byte = StrToInt("$" + std::string(text.substr(i + 1, 2)));
            // Two hex digits fit one byte: "=E9" is read as "$E9" and adds the byte 0xE9.
            out += static_cast<char>(static_cast<std::uint8_t>(byte));
            i += 3;
        } else {
            // Any other character, and an "=" cut short by the end of the word, stand for
            // themselves.
            out += c;
            ++i;
        }
    }
    return out;
}

std::string DecodeBase64(std::string_view text) {
    std::string out;
    out.reserve(text.size() / 4 * 3);
    // Only whole groups of four are decoded; one to three characters left at the end add nothing.
    for (std::size_t i = 0; i + 4 <= text.size(); i += 4) {
        const auto x1 = static_cast<unsigned>(Base64CharValue(static_cast<unsigned char>(text[i])));
        const auto x2 = static_cast<unsigned>(Base64CharValue(static_cast<unsigned char>(text[i + 1])));
        const auto x3 = static_cast<unsigned>(Base64CharValue(static_cast<unsigned char>(text[i + 2])));
        const auto x4 = static_cast<unsigned>(Base64CharValue(static_cast<unsigned char>(text[i + 3])));
        out += static_cast<char>((x1 * 4 + x2 / 16) % 256);
        // Padding is tested on the text because "=" has the value 0, just like "A". "TWFu" gives
        // "Man", while "TQ==" stops after "M".
        if (text[i + 2] == '=') {
            continue;
        }
        out += static_cast<char>((x2 * 16 + x3 / 4) % 256);
        if (text[i + 3] == '=') {
            continue;
        }
        out += static_cast<char>((x3 * 64 + x4) % 256);
    }
    return out;
}

} // namespace

int Base64CharValue(unsigned char ch) {
    const std::size_t pos = kBase64Alphabet.find(static_cast<char>(ch));
    return pos == std::string_view::npos ? 0 : static_cast<int>(pos);
}

std::string DecodeHeaderValue(std::string_view value) {
    // The upper-cased copy serves only this search; decoding works on the value itself, where
    // letter case matters to base64.
    if (UpperCase(value).find("=?ISO") == std::string::npos) {
        return std::string(value);
    }
    std::string_view rest = value;
    DropThroughQuestionMark(rest);

    std::string_view charset;
    const std::size_t charsetEnd = rest.find('?');
    if (charsetEnd != std::string_view::npos) {
        charset = rest.substr(0, charsetEnd);
        rest.remove_prefix(charsetEnd + 1);
    }

    // The letter is read before the next cut removes it. In "=?ISO-8859-1?Q?a=E9?=" the charset is
    // "ISO-8859-1", the letter "Q" and the payload "a=E9".
    const char encoding = rest.empty() ? '\0' : rest.front();
    DropThroughQuestionMark(rest);

    const std::size_t wordEnd = rest.find("?=");
    if (wordEnd != std::string_view::npos) {
        rest = rest.substr(0, wordEnd);
    }

    // Any letter other than Q, or none at all, selects base64.
    std::string decoded = encoding == 'Q' || encoding == 'q' ? DecodeQ(rest) : DecodeBase64(rest);
    if (SameText(charset, "ISO-2022-JP")) {
        return JisToShiftJis(decoded);
    }
    return decoded;
}

std::string JisToShiftJis(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool doubleByte = false;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b == 0x1B) {
            // A complete escape takes three bytes and is never copied; one that is neither "$B"
            // nor "(B" leaves the mode unchanged.
            if (i + 2 < text.size()) {
                const std::string_view pair = text.substr(i + 1, 2);
                if (pair == "$B") {
                    doubleByte = true;
                } else if (pair == "(B") {
                    doubleByte = false;
                }
                i += 3;
            } else {
                ++i;
            }
            continue;
        }
        if (!doubleByte) {
            out += static_cast<char>(b);
            ++i;
            continue;
        }
        if (i + 1 >= text.size()) {
            break; // a lone last byte has no partner
        }
        // Signed, so that a zero byte divides like the original integer arithmetic: -1 div 2 = 0.
        const int j1 = b;
        const int j2 = static_cast<unsigned char>(text[i + 1]);
        // Two JIS rows share one lead byte. The larger offset from 0x5F on skips the lead bytes
        // 0xA0 to 0xDF: 0x5E gives 0x9F, 0x5F gives 0xE0.
        const int s1 = (j1 - 1) / 2 + (j1 < 0x5F ? 0x71 : 0xB1);
        int s2 = 0;
        if (j1 % 2 == 1) {
            // Odd rows take the lower trail bytes, stepping over 0x7F from 0x60 on; even rows take
            // the upper ones. So 0x25 0x22 becomes 0x83 0x41, and 0x24 0x22 becomes 0x82 0xA0.
            s2 = j2 + (j2 < 0x60 ? 0x1F : 0x20);
        } else {
            s2 = j2 + 0x7E;
        }
        out += static_cast<char>(s1 % 256);
        out += static_cast<char>(s2 % 256);
        i += 2;
    }
    return out;
}
