#include "mailbox/SubjectDecode.h"

namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t kOutside = 255;

} // namespace

std::uint8_t Base64Value(unsigned char ch) {
    const std::size_t pos = kAlphabet.find(static_cast<char>(ch));
    return pos == std::string_view::npos ? kOutside : static_cast<std::uint8_t>(pos);
}

std::string DecodeBase64Quad(std::string_view group) {
    // A missing character enters as one outside the alphabet (never as "=").
    const auto value = [&group](std::size_t i) {
        return i < group.size() ? Base64Value(static_cast<unsigned char>(group[i])) : kOutside;
    };
    const auto at = [&group](std::size_t i) { return i < group.size() ? group[i] : '\0'; };
    const unsigned x1 = value(0);
    const unsigned x2 = value(1);
    const unsigned x3 = value(2);
    const unsigned x4 = value(3);
    const char y1 = static_cast<char>(((x1 * 4) % 256) | (x2 / 16));
    const char y2 = static_cast<char>(((x2 * 16) % 256) | (x3 / 4));
    const char y3 = static_cast<char>(((x3 * 64) % 256) | x4);
    if (group.size() <= 2) {
        // A final pair carries two bytes at most; no third byte is made up for it.
        return std::string{y1, y2};
    }
    if (at(3) != '=') {
        return std::string{y1, y2, y3};
    }
    if (at(2) == '=') {
        return std::string{y1};
    }
    return std::string{y1, y2};
}

std::string DecodeBase64Text(std::string_view text) {
    std::string out;
    // Groups start at the first character and every fourth after it, while that start is not
    // the last character.
    for (std::size_t q = 0; q + 1 < text.size(); q += 4) {
        out += DecodeBase64Quad(text.substr(q, 4));
    }
    return out;
}

std::string SubjectForList(std::string_view subject) {
    const std::size_t marker = subject.find("?B?");
    if (marker == std::string_view::npos || !subject.starts_with("=?")) {
        return std::string(subject);
    }
    // From right after the "?B?" up to, not including, the last two characters.
    const std::size_t start = marker + 3;
    if (subject.size() < start + 2) {
        return {};
    }
    return DecodeBase64Text(subject.substr(start, subject.size() - 2 - start));
}
