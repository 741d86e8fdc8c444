// Arbitrary header blocks: every line's name and value, lookups by name, and the whole header
// application of a message record.
#include "common/Exceptions.h"
#include "fuzz/FuzzLines.h"
#include "message/HeaderList.h"
#include "message/MailMessage.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

using namespace brisvel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    MailMessage msg;
    ForEachFuzzLine(input, [&msg](std::string line) { msg.rawHeaders.Add(std::move(line)); });
    const HeaderList& list = msg.rawHeaders;
    for (int i = 0; i < list.Count(); ++i) {
        const std::string name = list.NameAt(i);
        const std::string value = list.ValueAt(i);
        // Checked on the first lines only, so that a block of many lines stays cheap per run.
        if (i < 8 && list.IndexOfHeader(name) > i) {
            __builtin_trap(); // a line's own name must be found at or before it
        }
        (void)value;
    }
    for (const char* name : {"Subject", "From", "Date", "", "X-Priority"}) {
        (void)list.HeaderValue(name);
    }
    try {
        msg.ApplyHeaders();
    } catch (const ConvertError&) {
        // A malformed Q word: the one failure header application may raise here.
    }
    msg.Clear();
    return 0;
}
