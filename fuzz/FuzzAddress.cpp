// Address text in both directions, comma lists, and the list that Newsgroups uses.
#include "message/EmailAddress.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

using namespace brisvel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    EmailAddress item;
    item.SetText(input);
    const std::string text = item.Text();
    EmailAddress again;
    again.SetText(text);
    (void)again.Text();

    EmailAddressList list;
    list.ParseList(input);
    for (int i = 0; i < list.Count(); ++i) {
        (void)list.Items(i).Text();
    }
    std::vector<std::string> lines;
    SplitCommaList(lines, input);
    if (static_cast<int>(lines.size()) != list.Count()) {
        __builtin_trap(); // both follow the same splitting rule
    }
    return 0;
}
