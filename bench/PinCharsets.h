#pragma once

// With BRISVEL_BENCH_PIN_CHARSETS=1 in the environment, opens a converter from each charset the
// benchmark mailbox uses and keeps it for the process's life. glibc loads a charset's module on
// the first converter and unloads it when the last one closes; held open, the per-word
// converters of the header decoder find their module loaded. Shows what keeping converters
// would save; off by default, so that the figures are the program's own.
#include <cstdlib>
#include <cstring>
#include <iconv.h>
#include <initializer_list>

namespace brisvel_bench {

inline bool PinCharsets() {
    const char* pin = std::getenv("BRISVEL_BENCH_PIN_CHARSETS");
    if (pin == nullptr || std::strcmp(pin, "1") != 0)
        return false;
    for (const char* charset : {"ISO-2022-JP", "ISO-8859-1", "ISO-8859-2", "KOI8-R", "KOI8-U", "UTF-8", "WINDOWS-1251"})
        (void)iconv_open("UTF-8", charset);
    return true;
}

} // namespace brisvel_bench
