// A message preview from whatever a server returns for "TOP n k": the header fields and the text
// must come out as valid UTF-8 without line-end CRs or control characters other than the tab,
// and within the bounds of what the preview window is given.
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

// Composed as the preview window shows it: within the bytes and lines, no line too long.
bool WithinBounds(const brisvel::MessagePreview& preview) {
    std::string text;
    for (const auto& [name, value] : preview.fields)
        text += name + ": " + value + "\n";
    text += "\n" + preview.text;
    if (text.size() > brisvel::kPreviewMaxBytes - brisvel::kPreviewNoticeRoom)
        return false;
    std::size_t lines = 1;
    std::size_t run = 0;
    for (const char c : text) {
        if (c == '\n') {
            ++lines;
            run = 0;
        } else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80 && ++run > brisvel::kPreviewMaxLine) {
            return false;
        }
    }
    return lines <= brisvel::kPreviewMaxLines - brisvel::kPreviewNoticeLines;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const brisvel::MessagePreview preview = brisvel::PreviewMessage(input, static_cast<std::int64_t>(size));
    if (!IsCleanUtf8(preview.text, true) || preview.contentType.empty() ||
        (!preview.isText && !preview.text.empty()) || !WithinBounds(preview)) {
        __builtin_trap();
    }
    for (const auto& [name, value] : preview.fields) {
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
