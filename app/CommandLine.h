#pragma once

#include <optional>
#include <ostream>

namespace brisvel {

// Answers the options a terminal user expects before any window or display is needed:
// "--help"/"-h" and "--version" write their text to `out` and give exit code 0; an unknown
// option or a stray argument writes a short error to `err` and gives exit code 2. Qt's own
// options (such as "-platform offscreen" or "-style=fusion") are accepted and left in argv for
// the application object. Returns no value when the program should go on and open its window.
std::optional<int> AnswerCommandLine(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

} // namespace brisvel
