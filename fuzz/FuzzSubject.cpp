// Subjects as the message list shows them: decoded, then cut to the column's 100 characters.
#include "message/HeaderText.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <glib.h>

using namespace brisvel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::string decoded = brisvel::DecodeHeaderText(input);
    const std::string cut = brisvel::CutToCharacters(decoded, 100);
    if (!g_utf8_validate_len(cut.data(), static_cast<gsize>(cut.size()), nullptr) ||
        g_utf8_strlen(cut.data(), static_cast<gssize>(cut.size())) > 100 ||
        decoded.compare(0, cut.size(), cut) != 0) {
        __builtin_trap(); // whole characters of the decoded text, no more than 100
    }
    // Any bytes at all: the cut keeps a prefix and never grows.
    const std::string rawCut = brisvel::CutToCharacters(input, 7);
    if (rawCut.size() > input.size() || input.compare(0, rawCut.size(), rawCut) != 0) {
        __builtin_trap();
    }
    return 0;
}
