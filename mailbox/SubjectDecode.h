#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// A subject as the message list shows it: one that begins with "=?" and holds "?B?" has the
// text after that "?B?", up to its last two characters, decoded as base64 bytes whatever its
// character set; any other subject is shown unchanged.
std::string SubjectForList(std::string_view subject);

// Decodes group by group from the first character; a group that would start at the last
// character is not taken.
std::string DecodeBase64Text(std::string_view text);

// One to three bytes of a group of up to four characters; nothing is validated, a character
// outside the alphabet enters with the value 255.
std::string DecodeBase64Quad(std::string_view group);

// Position in the base64 alphabet, 255 for any other character ("=" included).
std::uint8_t Base64Value(unsigned char ch);
