// A message preview from whatever a server returns for "TOP n k": the header fields and the text
// must come out as valid UTF-8 without line-end CRs or control characters other than the tab.
#include "message/MessagePreview.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <glib.h>

namespace {

bool IsCleanUtf8(const std::string& text, bool linesAllowed) {
    if (!g_utf8_validate_len(text.data(), static_cast<gsize>(text.size()), nullptr))
        return false;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == '\r' || (byte < 32 && byte != '\t' && !(linesAllowed && byte == '\n')))
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const brisvel::MessagePreview preview = brisvel::PreviewMessage(input, static_cast<std::int64_t>(size));
    if (!IsCleanUtf8(preview.Text, true) || preview.ContentType.empty() ||
        (!preview.IsText && !preview.Text.empty())) {
        __builtin_trap();
    }
    for (const auto& [name, value] : preview.Fields) {
        if (!IsCleanUtf8(value, false))
            __builtin_trap();
    }
    // The same bytes as an HTML part alone.
    if (!g_utf8_validate_len(input.data(), static_cast<gsize>(input.size()), nullptr))
        return 0;
    const std::string text = brisvel::HtmlToPlainText(input);
    if (!g_utf8_validate_len(text.data(), static_cast<gsize>(text.size()), nullptr))
        __builtin_trap();
    return 0;
}
