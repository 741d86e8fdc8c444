#pragma once

#include <string>
#include <string_view>

namespace brisvel {

// The folder part of the server field ("imaps://host/Spam%20box" gives "Spam%20box") as UTF-8:
// "%XX" escapes undone, other bytes kept. Raises FolderNameError (Russian) for a "%" not followed
// by two hexadecimal digits, a result that is not valid UTF-8, or one holding NUL, CR or LF.
// A pure function: any thread.
std::string DecodeTypedFolder(std::string_view typed);

} // namespace brisvel
