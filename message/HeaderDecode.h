#pragma once

#include <string>
#include <string_view>

// Decodes the first encoded word of a header value that holds "=?ISO" (any letter case), in
// the Q or the base64 form, turning ISO-2022-JP into Shift_JIS; any other value comes back
// unchanged. A malformed "=XX" in the Q form raises EConvertError "'$XX' is not a valid integer
// value"; an "=" with fewer than two characters left in the word stands for itself.
std::string DecodeHeaderValue(std::string_view value);

// Position of the character in the base64 alphabet, 0 for any character outside it.
int Base64CharValue(unsigned char ch);

// ISO-2022-JP text (ASCII runs and escape-switched JIS X 0208 runs) to Shift_JIS bytes.
std::string JisToShiftJis(std::string_view text);
