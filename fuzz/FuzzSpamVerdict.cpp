// Arbitrary header blocks read for the server's spam verdict, and each line folded for a subject
// search: the verdict must not depend on how the list joins continuation lines, must name a header
// only when it says spam, and must keep its value within bounds; folded text must be UTF-8.
#include "fuzz/FuzzLines.h"
#include "message/HeaderList.h"
#include "rules/CaseFold.h"
#include "rules/SpamVerdict.h"

#include <glib.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

using namespace brisvel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    HeaderList headers;
    ForEachFuzzLine(input, [&headers](std::string line) {
        const std::string folded = FoldForSearch(line);
        if (folded.find('\0') != std::string::npos ||
            !g_utf8_validate_len(folded.data(), static_cast<gsize>(folded.size()), nullptr)) {
            __builtin_trap();
        }
        headers.Add(std::move(line));
    });

    const SpamVerdict verdict = ReadSpamVerdict(headers);
    headers.joinContinuations = false;
    const SpamVerdict unjoined = ReadSpamVerdict(headers);
    if (verdict.spam != unjoined.spam || verdict.headerName != unjoined.headerName ||
        verdict.headerValue != unjoined.headerValue || verdict.valueCut != unjoined.valueCut) {
        __builtin_trap();
    }
    if (!verdict.spam && (!verdict.headerName.empty() || !verdict.headerValue.empty() || verdict.valueCut)) {
        __builtin_trap();
    }
    if (verdict.spam && verdict.headerName.empty()) {
        __builtin_trap();
    }
    const std::string& value = verdict.headerValue;
    if (value.size() > SpamVerdict::kMaxValueBytes || value.find_first_of("\t\r\n") != std::string::npos ||
        value.find("  ") != std::string::npos ||
        (!value.empty() && (value.front() == ' ' || value.back() == ' '))) {
        __builtin_trap();
    }
    return 0;
}
