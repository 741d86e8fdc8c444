// Date header values to local time, and the result formatted as the message list shows it.
#include "message/DateTime.h"
#include "message/InternetDate.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

using namespace brisvel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const DateTime local = InternetDateToLocal(input);
    // Year 1 to 9999, moved by a written zone of up to a day and a local offset of up to
    // 14 hours either way.
    if (!std::isfinite(local) || local < -693595.0 || local > 2958468.0) {
        __builtin_trap();
    }
    if (FormatDateTime("dd.mm.yyyy hh:mm:ss", local).size() < 19) {
        __builtin_trap();
    }
    std::string rest(input);
    (void)ParseInternetDate(rest);
    (void)ParseZoneOffset(input);
    return 0;
}
