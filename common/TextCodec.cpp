#include "common/TextCodec.h"

#include <array>

namespace brisvel {

namespace {

// Windows-1251, bytes 0x80 to 0xFF. 0x98 is undefined in the code page; Windows maps it to the
// C1 control of the same number, and so does every path here.
// behaviour: Text shown from bytes.
constexpr std::array<char16_t, 128> kHighHalf = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, // 80
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F, // 88
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, // 90
    0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, // 98
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7, // A0
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407, // A8
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7, // B0
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457, // B8
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417, // C0
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F, // C8
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427, // D0
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F, // D8
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437, // E0
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F, // E8
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447, // F0
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F, // F8
};

constexpr std::string_view kReplacement = "\xEF\xBF\xBD"; // U+FFFD

// Length of the UTF-8 sequence a lead byte starts, 0 for a byte that cannot start one.
std::size_t SequenceLength(unsigned char lead) {
    if (lead < 0x80) {
        return 1;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
        return 2;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        return 4;
    }
    return 0;
}

// Whether the second byte of a sequence fits its lead byte (the ranges that rule out overlong
// forms, surrogates and code points above U+10FFFF).
bool SecondByteFits(unsigned char lead, unsigned char second) {
    if ((second & 0xC0) != 0x80) {
        return false;
    }
    switch (lead) {
    case 0xE0:
        return second >= 0xA0;
    case 0xED:
        return second <= 0x9F;
    case 0xF0:
        return second >= 0x90;
    case 0xF4:
        return second <= 0x8F;
    default:
        return true;
    }
}

// Whether the `present` bytes from `at` (fewer than or as many as the lead announces) could begin
// a valid sequence.
bool ContinuationsFit(std::string_view s, std::size_t at, std::size_t present) {
    const auto lead = static_cast<unsigned char>(s[at]);
    for (std::size_t k = 1; k < present; ++k) {
        const auto b = static_cast<unsigned char>(s[at + k]);
        if (k == 1 ? !SecondByteFits(lead, b) : (b & 0xC0) != 0x80) {
            return false;
        }
    }
    return true;
}

// Where a UTF-8 sequence cut short at the end of the text begins, or the text's size when the
// end is not such a cut.
std::size_t CutTailStart(std::string_view s) {
    const std::size_t size = s.size();
    // A cut sequence is a lead byte followed by fewer continuation bytes than it announces.
    for (std::size_t present = 1; present <= 3 && present <= size; ++present) {
        const std::size_t at = size - present;
        const auto lead = static_cast<unsigned char>(s[at]);
        if ((lead & 0xC0) == 0x80) {
            continue;
        }
        if (SequenceLength(lead) <= present || !ContinuationsFit(s, at, present)) {
            return size;
        }
        return at;
    }
    return size;
}

void AppendUtf8(char16_t c, std::string& out) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

} // namespace

std::size_t Utf8SequenceAt(std::string_view text, std::size_t at) {
    if (at >= text.size()) {
        return 0;
    }
    const std::size_t n = SequenceLength(static_cast<unsigned char>(text[at]));
    if (n == 0 || n > text.size() - at || !ContinuationsFit(text, at, n)) {
        return 0;
    }
    return n;
}

bool IsValidUtf8(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        const std::size_t n = Utf8SequenceAt(bytes, i);
        if (n == 0) {
            return false;
        }
        i += n;
    }
    return true;
}

std::string Windows1251ToUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        AppendUtf8(b < 0x80 ? static_cast<char16_t>(b) : kHighHalf[b - 0x80], out);
    }
    return out;
}

std::string BytesToUtf8(std::string_view bytes) {
    if (IsValidUtf8(bytes)) {
        return std::string(bytes);
    }
    return Windows1251ToUtf8(bytes);
}

std::string CutBytesToUtf8(std::string_view bytes) {
    if (IsValidUtf8(bytes)) {
        return std::string(bytes);
    }
    const std::size_t keep = CutTailStart(bytes);
    if (keep < bytes.size() && IsValidUtf8(bytes.substr(0, keep))) {
        return std::string(bytes.substr(0, keep));
    }
    return Windows1251ToUtf8(bytes);
}

std::string ReplaceInvalidUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t n = Utf8SequenceAt(text, i);
        if (n == 0) {
            out += kReplacement;
            ++i;
        } else {
            out.append(text.substr(i, n));
            i += n;
        }
    }
    return out;
}

} // namespace brisvel
