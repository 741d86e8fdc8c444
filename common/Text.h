#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace brisvel {

// Byte-string helpers. The system's 8-bit code page is single-byte (Windows-1251), so
// searching for a separator is a plain byte search everywhere.

// Removes every byte up to and including 32 (blanks, tabs, other control bytes).
std::string Trim(std::string_view s);
std::string TrimLeft(std::string_view s);

// The text on one line: each line break (CR LF, CR or LF) becomes a blank, except one that ends
// the text, which goes.
std::string OneLine(std::string_view text);

// Change only the letters a to z / A to Z.
std::string UpperCase(std::string_view s);
std::string LowerCase(std::string_view s);

// Comparison without regard to letter case. The user's locale is taken to fold only the ASCII
// letters: header names and reply codes are ASCII, and this keeps the result independent of
// the machine's locale settings.
bool SameText(std::string_view a, std::string_view b);

// The text before the first occurrence of the delimiter (the whole input when there is none);
// with `remove`, that text and the delimiter leave the input.
std::string FetchToken(std::string& input, std::string_view delim, bool remove = true);

// 0-based position of the first item equal to the text (byte for byte when exact, otherwise
// without regard to letter case); -1 when none.
int IndexInArray(std::string_view text, std::span<const std::string_view> items, bool exact);

// Takes the first line off `text` and returns it without its end (LF, or CR LF); a last line
// needs no end. Looping while `text` is not empty therefore yields no line after a final LF.
std::string_view TakeLine(std::string_view& text);

// The value (0 to 63) of a base64 digit, whose digit for 63 is `digit63` ('/' in MIME, ',' in
// IMAP folder names); -1 for any other byte.
int Base64Value(char c, char digit63);

// MIME base64 ('+' and '/', padded with '='), without line breaks.
std::string Base64Encode(std::string_view bytes);
// The bytes of MIME base64 text: digits in groups of four, the last one padded with '=' or not;
// nothing for any other byte (blanks and line breaks included) or a group that cannot end.
std::optional<std::string> Base64Decode(std::string_view text);

// The value (0 to 15) of a hexadecimal digit in either letter case; -1 for any other byte.
int HexValue(char c);

} // namespace brisvel
