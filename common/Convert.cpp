/*
 * Turns text into 32-bit integers through a single parser, which checks prefix, digits and range
 * in one pass and gives nothing for text it refuses. TryStrToInt passes that result on, StrToInt
 * turns a refusal into ConvertError, and StrToIntDef turns it into the caller's fallback. No state
 * is kept between calls.
 */
#include "Convert.h"

#include "Exceptions.h"
#include "Text.h"

namespace brisvel {

namespace {

int DigitValue(char c, int base) {
    if (base == 16) {
        return HexValue(c);
    }
    return c >= '0' && c <= '9' ? c - '0' : -1;
}

// Reads text into a signed value of `bits` bits. Decimal text must fit the signed range;
// hexadecimal text may use every bit, the top one giving a negative value.
std::optional<std::int64_t> Parse(std::string_view text, int bits) {
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ') {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // behaviour: Hexadecimal integers.
    int base = 10;
    if (i < text.size() && text[i] == '$') {
        base = 16;
        ++i;
    } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    // Empty text, a bare sign, "$" or "0x" stops here, so at least one digit is required.
    if (i >= text.size()) {
        return std::nullopt;
    }
    const std::uint64_t unsignedLimit = bits == 64 ? UINT64_MAX : (std::uint64_t{1} << bits) - 1;
    const std::uint64_t signedMax = unsignedLimit >> 1;
    // A negative decimal may go one further than a positive one: in 32 bits -2147483648 fits and
    // 2147483648 does not.
    const std::uint64_t limit = base == 16 ? unsignedLimit : (negative ? signedMax + 1 : signedMax);
    std::uint64_t value = 0;
    for (; i < text.size(); ++i) {
        const int d = DigitValue(text[i], base);
        if (d < 0) {
            return std::nullopt;
        }
        // Tested before multiplying, so value never passes the limit. For "2147483648" in 32 bits,
        // 214748364 exceeds (2147483647 - 8) / 10 = 214748363, and the text is refused.
        if (value > (limit - static_cast<std::uint64_t>(d)) / static_cast<std::uint64_t>(base)) {
            return std::nullopt;
        }
        value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
    }
    if (base == 16 && value > signedMax) {
        // Two's complement of the full-width pattern: $FFFFFFFF reads as -1.
        value = value - unsignedLimit - 1;
    }
    if (negative) {
        value = ~value + 1;
    }
    std::int64_t result = static_cast<std::int64_t>(value);
    // Negating a hexadecimal pattern can leave the 32-bit range: "-$80000000" gives 2147483648
    // here, which the cast wraps to -2147483648.
    if (bits < 64) {
        result = static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
    }
    return result;
}

} // namespace

std::string NotAnIntegerMessage(std::string_view text) {
    std::string message = "'";
    message.append(text);
    message += "' is not a valid integer value";
    return message;
}

std::optional<std::int32_t> TryStrToInt(std::string_view text) {
    const auto v = Parse(text, 32);
    if (!v) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(*v);
}

std::int32_t StrToInt(std::string_view text) {
    const auto v = TryStrToInt(text);
    if (!v) {
        throw ConvertError(NotAnIntegerMessage(text));
    }
    return *v;
}

std::int32_t StrToIntDef(std::string_view text, std::int32_t fallback) {
    return TryStrToInt(text).value_or(fallback);
}

} // namespace brisvel
