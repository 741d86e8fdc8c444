#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brisvel {

// The one integer reader of the system. An integer is: leading spaces, an optional sign, then
// either decimal digits or hexadecimal digits after "$" or "0x", making up the whole text and
// fitting the target width. Where callers speak of "decimal" text, the hexadecimal forms are
// accepted as well, as the runtime's converter always did.
std::optional<std::int32_t> TryStrToInt(std::string_view text);

// Raising forms: ConvertError "'%s' is not a valid integer value" with the text.
std::int32_t StrToInt(std::string_view text);

// Forms with a default for text that is not an integer.
std::int32_t StrToIntDef(std::string_view text, std::int32_t fallback);

// The conversion error's message for a text.
std::string NotAnIntegerMessage(std::string_view text);

} // namespace brisvel
