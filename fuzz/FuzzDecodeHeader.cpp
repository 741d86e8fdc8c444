// Encoded-word decoding of any header value, and the ISO-2022-JP converter on its own.
#include "common/Exceptions.h"
#include "message/HeaderDecode.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    try {
        const std::string decoded = DecodeHeaderValue(input);
        if (decoded.size() > input.size()) {
            __builtin_trap(); // decoding never grows a value
        }
    } catch (const EConvertError&) {
        // A malformed "=XX" in a Q word.
    }
    if (JisToShiftJis(input).size() > input.size()) {
        __builtin_trap();
    }
    return 0;
}
