#pragma once

// The server field's folder (DecodeTypedFolder) is read in common/, below the server field's parser.
#include "common/TypedFolder.h"

#include <optional>
#include <string>
#include <string_view>

namespace brisvel {

// Folder names between UTF-8, as the program holds them, and the form IMAP uses. Pure
// functions: any thread.

// True for valid UTF-8: no overlong form, no surrogate, nothing beyond U+10FFFF.
bool IsUtf8(std::string_view text);

// UTF-8 as modified UTF-7 (RFC 3501 5.1.3): printable ASCII stands for itself ("&" as "&-"),
// every other character goes as UTF-16 in base64 with "," for "/", between "&" and "-".
// Nothing for text that is not valid UTF-8 (overlong forms, surrogates and code points beyond
// U+10FFFF included) or that holds NUL.
std::optional<std::string> EncodeModifiedUtf7(std::string_view utf8);

// A folder name as a server sends it in modified UTF-7, as UTF-8. Nothing when it is not modified
// UTF-7: a byte outside printable ASCII, "&" without its closing "-", a base64 run that does not
// make whole UTF-16 units or leaves bits that are not zero, a surrogate without its partner, an
// encoded NUL, or an encoded printable ASCII character (which must stand for itself).
std::optional<std::string> DecodeModifiedUtf7(std::string_view name);

} // namespace brisvel
