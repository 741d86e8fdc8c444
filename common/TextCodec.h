#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace brisvel {

// Bytes as text, the one rule for every place that shows bytes whose charset nobody declared
// (the server's lines, raw header bytes, an undeclared message body, the settings file): UTF-8
// when all of them are valid UTF-8, else Windows-1251, the code page the program's texts were
// written in. Byte 0x98, which Windows-1251 leaves undefined, becomes U+0098, the control
// character of the same number, as Windows reads it. Everything here gives valid UTF-8 and never
// throws on the text.
// behaviour: Text shown from bytes.

// The size of the valid UTF-8 sequence that starts at `at`, or 0 when none does (a byte that
// cannot lead one, an overlong form, a surrogate, a code point above U+10FFFF, a sequence cut
// short by the end). NUL is a character like any other.
std::size_t Utf8SequenceAt(std::string_view text, std::size_t at);

bool IsValidUtf8(std::string_view bytes);

// Every byte as its Windows-1251 character.
std::string Windows1251ToUtf8(std::string_view bytes);

// Whole texts: as they are when valid UTF-8, else Windows-1251.
std::string BytesToUtf8(std::string_view bytes);

// For texts that were cut to a byte count (list columns, log lines): a UTF-8 sequence cut in its
// middle at the very end is dropped when the rest is valid UTF-8; otherwise the whole text is
// read as Windows-1251, where every byte is a whole character.
std::string CutBytesToUtf8(std::string_view bytes);

// For text declared to be UTF-8 (or converted to it) that may not be: valid sequences stay, and
// each byte that starts none becomes U+FFFD.
std::string ReplaceInvalidUtf8(std::string_view text);

} // namespace brisvel
