// Subjects as the message list shows them.
#include "mailbox/SubjectDecode.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    if (SubjectForList(input).size() > input.size()) {
        __builtin_trap(); // decoding never grows a subject
    }
    (void)DecodeBase64Text(input);
    return 0;
}
