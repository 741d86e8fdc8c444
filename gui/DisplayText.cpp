#include "gui/DisplayText.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace brisvel {

namespace {

// Windows-1251, bytes 0x80 to 0xFF. 0x98 is unassigned in the code page; Windows maps it to the
// C1 control of the same number, and so do we.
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

// Length of the UTF-8 sequence a lead byte starts, 0 for a byte that cannot start one.
std::size_t SequenceLength(unsigned char lead) {
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF)
        return 2;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 3;
    if (lead >= 0xF0 && lead <= 0xF4)
        return 4;
    return 0;
}

// Whether the second byte of a sequence fits its lead byte (the ranges that rule out overlong
// forms, surrogates and code points above U+10FFFF).
bool SecondByteFits(unsigned char lead, unsigned char second) {
    if ((second & 0xC0) != 0x80)
        return false;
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

// Where a UTF-8 sequence cut short at the end of the text begins, or the text's size when the
// end is not such a cut.
std::size_t CutTailStart(const std::string& s) {
    const std::size_t size = s.size();
    // A cut sequence is a lead byte followed by fewer continuation bytes than it announces.
    for (std::size_t present = 1; present <= 3 && present <= size; ++present) {
        const std::size_t at = size - present;
        const auto lead = static_cast<unsigned char>(s[at]);
        if ((lead & 0xC0) == 0x80)
            continue;
        if (SequenceLength(lead) <= present)
            return size;
        for (std::size_t k = 1; k < present; ++k) {
            const auto b = static_cast<unsigned char>(s[at + k]);
            if (k == 1 ? !SecondByteFits(lead, b) : (b & 0xC0) != 0x80)
                return size;
        }
        return at;
    }
    return size;
}

} // namespace

bool IsValidUtf8(const std::string& bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        const std::size_t n = SequenceLength(static_cast<unsigned char>(bytes[i]));
        if (n == 0 || i + n > bytes.size())
            return false;
        const auto lead = static_cast<unsigned char>(bytes[i]);
        for (std::size_t k = 1; k < n; ++k) {
            const auto b = static_cast<unsigned char>(bytes[i + k]);
            if (k == 1 ? !SecondByteFits(lead, b) : (b & 0xC0) != 0x80)
                return false;
        }
        i += n;
    }
    return true;
}

QString Windows1251ToDisplay(const std::string& bytes) {
    QString out;
    out.reserve(static_cast<qsizetype>(bytes.size()));
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        out.append(b < 0x80 ? QChar(static_cast<char16_t>(b)) : QChar(kHighHalf[b - 0x80]));
    }
    return out;
}

QString BytesToDisplay(const std::string& bytes) {
    if (IsValidUtf8(bytes))
        return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
    return Windows1251ToDisplay(bytes);
}

QString CutBytesToDisplay(const std::string& bytes) {
    if (IsValidUtf8(bytes))
        return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
    const std::size_t keep = CutTailStart(bytes);
    if (keep < bytes.size()) {
        const std::string head = bytes.substr(0, keep);
        if (IsValidUtf8(head))
            return QString::fromUtf8(head.data(), static_cast<qsizetype>(head.size()));
    }
    return Windows1251ToDisplay(bytes);
}

std::string TypedToBytes(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    return std::string(utf8.constData(), static_cast<std::size_t>(utf8.size()));
}

} // namespace brisvel
