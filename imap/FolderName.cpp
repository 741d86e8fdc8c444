/*
 * Converts folder names between UTF-8 and IMAP's modified UTF-7, where printable ASCII stands for
 * itself, "&" is written "&-", and other characters travel as UTF-16 in base64 between "&" and
 * "-". Encoding checks the input with CodePoints, gathers UTF-16 units into a run and writes it
 * with AppendBase64. Decoding hands each run to DecodeRun, which appends UTF-8 through AppendUtf8.
 * A name that is refused gives no result at all, not a partial one.
 */
#include "imap/FolderName.h"

#include "common/Text.h"

#include <cstdint>
#include <vector>

namespace brisvel {

namespace {

// The last character is "," where ordinary base64 has "/"; DecodeRun passes it to Base64Value so
// that both directions agree.
constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+,";

bool PrintableAscii(std::uint32_t c) {
    return c >= 0x20 && c <= 0x7e;
}

// The code points of valid UTF-8; nothing for anything else.
std::optional<std::vector<std::uint32_t>> CodePoints(std::string_view utf8) {
    std::vector<std::uint32_t> points;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        std::size_t length = 0;
        std::uint32_t point = 0;
        // The smallest code point that needs this length. The bytes e0 80 80 pass the continuation
        // test but give 0, below 0x800, and are refused as overlong.
        std::uint32_t least = 0;
        if (lead < 0x80) {
            length = 1;
            point = lead;
        } else if (lead >= 0xc2 && lead <= 0xdf) {
            length = 2;
            point = lead & 0x1f;
            least = 0x80;
        } else if (lead >= 0xe0 && lead <= 0xef) {
            length = 3;
            point = lead & 0x0f;
            least = 0x800;
        } else if (lead >= 0xf0 && lead <= 0xf4) {
            length = 4;
            point = lead & 0x07;
            least = 0x10000;
        } else {
            return std::nullopt;
        }
        if (utf8.size() - i < length) {
            return std::nullopt;
        }
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(utf8[i + k]);
            if ((next & 0xc0) != 0x80) {
                return std::nullopt;
            }
            point = (point << 6) | (next & 0x3f);
        }
        // Also refuses ed a0 80, which gives the surrogate 0xd800, and f4 90 80 80, which gives
        // 0x110000.
        if (point < least || point > 0x10ffff || (point >= 0xd800 && point <= 0xdfff)) {
            return std::nullopt;
        }
        points.push_back(point);
        i += length;
    }
    return points;
}

// Does not check the point: DecodeRun passes only single units outside the surrogate range or the
// value of a complete pair.
void AppendUtf8(std::string& out, std::uint32_t point) {
    if (point < 0x80) {
        out += static_cast<char>(point);
    } else if (point < 0x800) {
        out += static_cast<char>(0xc0 | (point >> 6));
        out += static_cast<char>(0x80 | (point & 0x3f));
    } else if (point < 0x10000) {
        out += static_cast<char>(0xe0 | (point >> 12));
        out += static_cast<char>(0x80 | ((point >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (point & 0x3f));
    } else {
        out += static_cast<char>(0xf0 | (point >> 18));
        out += static_cast<char>(0x80 | ((point >> 12) & 0x3f));
        out += static_cast<char>(0x80 | ((point >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (point & 0x3f));
    }
}

// UTF-16 units as modified base64, without the "&" and "-" around them.
void AppendBase64(std::string& out, const std::vector<std::uint16_t>& units) {
    std::uint32_t bits = 0;
    int count = 0;
    for (const std::uint16_t unit : units) {
        // At most 4 bits are left over from the unit before, so no more than 20 are held here.
        bits = (bits << 16) | unit;
        count += 16;
        while (count >= 6) {
            count -= 6;
            out += kBase64[(bits >> count) & 0x3f];
        }
        bits &= (1u << count) - 1;
    }
    if (count > 0) {
        // Pads the last 2 or 4 bits with zeros on the right. U+0439 splits into 000001, 000011 and
        // 1001, the last becoming 100100, which gives "BDk".
        out += kBase64[(bits << (6 - count)) & 0x3f];
    }
}

// One base64 run (between "&" and "-", not empty) as UTF-8 appended to out; false when it is not
// a valid one.
bool DecodeRun(std::string_view run, std::string& out) {
    std::uint32_t bits = 0;
    int count = 0;
    std::uint32_t high = 0; // a high surrogate waiting for its low one
    for (const char c : run) {
        const int value = Base64Value(c, kBase64[63]);
        if (value < 0) {
            return false;
        }
        bits = (bits << 6) | static_cast<std::uint32_t>(value);
        count += 6;
        if (count < 16) {
            continue;
        }
        count -= 16;
        const std::uint32_t unit = (bits >> count) & 0xffff;
        bits &= (1u << count) - 1;
        // A high surrogate must be followed at once by a low one: 0xd83d and 0xde00 combine to
        // 0x1f600.
        if (high != 0) {
            if (unit < 0xdc00 || unit > 0xdfff) {
                return false;
            }
            AppendUtf8(out, 0x10000 + ((high - 0xd800) << 10) + (unit - 0xdc00));
            high = 0;
        } else if (unit >= 0xd800 && unit <= 0xdbff) {
            high = unit;
        } else if (unit >= 0xdc00 && unit <= 0xdfff) {
            return false;
        } else if (unit == 0 || PrintableAscii(unit)) {
            return false;
        } else {
            AppendUtf8(out, unit);
        }
    }
    // What is left must be padding: fewer than six bits, all zero, and no surrogate half.
    return high == 0 && count < 6 && bits == 0;
}

} // namespace

bool IsUtf8(std::string_view text) {
    return CodePoints(text).has_value();
}

std::optional<std::string> EncodeModifiedUtf7(std::string_view utf8) {
    const auto points = CodePoints(utf8);
    if (!points) {
        return std::nullopt;
    }
    std::string out;
    std::vector<std::uint16_t> run;
    // Neighbouring characters outside printable ASCII share one run, which must be written before
    // the next ASCII character to keep the order, and once more at the end. An empty run writes
    // nothing, since "&-" would read as "&".
    const auto flush = [&] {
        if (!run.empty()) {
            out += '&';
            AppendBase64(out, run);
            out += '-';
            run.clear();
        }
    };
    for (const std::uint32_t point : *points) {
        // CodePoints accepts NUL as valid UTF-8, so it has to be refused here.
        if (point == 0) {
            return std::nullopt;
        }
        if (PrintableAscii(point)) {
            flush();
            out += point == '&' ? "&-" : std::string(1, static_cast<char>(point));
        } else if (point >= 0x10000) {
            run.push_back(static_cast<std::uint16_t>(0xd800 + ((point - 0x10000) >> 10)));
            run.push_back(static_cast<std::uint16_t>(0xdc00 + ((point - 0x10000) & 0x3ff)));
        } else {
            run.push_back(static_cast<std::uint16_t>(point));
        }
    }
    flush();
    return out;
}

std::optional<std::string> DecodeModifiedUtf7(std::string_view name) {
    std::string out;
    for (std::size_t i = 0; i < name.size();) {
        const char c = name[i];
        if (!PrintableAscii(static_cast<unsigned char>(c))) {
            return std::nullopt;
        }
        if (c != '&') {
            out += c;
            ++i;
            continue;
        }
        // "-" is not in the base64 alphabet, so the first one after "&" ends the run.
        const std::size_t end = name.find('-', i + 1);
        if (end == std::string_view::npos) {
            return std::nullopt;
        }
        if (end == i + 1) {
            out += '&';
        } else if (!DecodeRun(name.substr(i + 1, end - i - 1), out)) {
            return std::nullopt;
        }
        i = end + 1;
    }
    return out;
}

} // namespace brisvel
