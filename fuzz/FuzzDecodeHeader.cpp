// Header text decoding, raw bytes to UTF-8, and addresses parsed and then decoded the way header
// application does it.
#include "message/EmailAddress.h"
#include "message/HeaderText.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <glib.h>

using namespace brisvel;

namespace {

void RequireUtf8(const std::string& text) {
    if (!g_utf8_validate_len(text.data(), static_cast<gsize>(text.size()), nullptr)) {
        __builtin_trap(); // the window relies on getting UTF-8 whatever the server sent
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    RequireUtf8(brisvel::DecodeHeaderText(input));
    RequireUtf8(brisvel::RawHeaderTextToUtf8(input));

    EmailAddressList list;
    list.ParseList(input);
    for (int i = 0; i < list.Count(); ++i) {
        EmailAddress& item = list.Items(i);
        item.name = brisvel::DecodeHeaderText(item.name);
        item.address = brisvel::RawHeaderTextToUtf8(item.address);
        RequireUtf8(item.Text());
    }
    return 0;
}
