// A DNS response read for its SRV records, and the records put in the order to try them.
#include "net/SrvLookup.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

using namespace brisvel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto records = ParseSrvAnswer(std::span<const unsigned char>(data, size));
    if (!records) {
        return 0;
    }
    for (const SrvRecord& record : *records) {
        // A target becomes the server field's text: a host name or ".", never more than DNS allows.
        if (record.target.empty() || record.target.size() > 253 ||
            (record.target != "." && (record.target.front() == '.' || record.target.back() == '.'))) {
            __builtin_trap();
        }
        for (const char c : record.target) {
            const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                                 c == '-' || c == '_' || c == '.';
            if (!allowed) {
                __builtin_trap();
            }
        }
    }
    // The order keeps every record once and the priorities rising, whatever the picks.
    std::uint32_t seed = size;
    const auto ordered = OrderSrvRecords(*records, [&](std::uint32_t total) {
        seed = seed * 1103515245U + 12345U;
        return total == 0 ? 0 : seed % (total + 1);
    });
    if (ordered.size() != records->size() ||
        !std::is_sorted(ordered.begin(), ordered.end(),
                        [](const SrvRecord& a, const SrvRecord& b) { return a.priority < b.priority; }) ||
        !std::is_permutation(ordered.begin(), ordered.end(), records->begin())) {
        __builtin_trap();
    }
    return 0;
}
