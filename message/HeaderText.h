#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace brisvel {

// Header text as a person reads it, always as UTF-8. Every encoded word ("=?charset?B|Q?text?=")
// is decoded and converted from its charset; blanks between two adjacent encoded words go, any
// other blank stays. A word that is malformed, or in a charset the system cannot convert, stays
// as it was sent. Bytes outside encoded words are read as UTF-8 when all of them are valid UTF-8,
// else as Windows-1251 (common/TextCodec.h). Control characters show as blanks. Never throws on the text.
//
// Use it on unstructured text (a subject) and on the display name or comment of an address after
// the address has been parsed, never on the address itself.
std::string DecodeHeaderText(std::string_view value);

// Raw header bytes as UTF-8 with no encoded word decoded (for an address proper): UTF-8 when
// valid, else Windows-1251, control characters as blanks.
std::string RawHeaderTextToUtf8(std::string_view value);

// Whether a charset name, in any spelling GMime knows, is Windows-1251: declared Windows-1251 is
// read by the core's own table (common/TextCodec.h) like undeclared bytes, not by iconv.
bool IsWindows1251Charset(const char* charset);

// Sets GMime up, once per process and from any thread: its charset names serve every conversion
// of message text.
void EnsureGMime();

// The first `maxChars` characters of a UTF-8 text, never cutting one in two. A byte that starts
// no valid UTF-8 sequence counts as one character, as it shows in Windows-1251.
std::string CutToCharacters(std::string_view text, std::size_t maxChars);

} // namespace brisvel
