#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace brisvel {

// An input read as header lines for the targets over header blocks: split at LF with a CR before
// it dropped, and ending in one more line, empty, after a final LF (an empty input is one empty
// line), so that an empty line at the end reaches the code under test too.
template <typename Each> void ForEachFuzzLine(std::string_view input, Each&& each) {
    std::size_t start = 0;
    while (start <= input.size()) {
        std::size_t end = input.find('\n', start);
        if (end == std::string_view::npos) {
            end = input.size();
        }
        std::string line(input.substr(start, end - start));
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        each(std::move(line));
        start = end + 1;
    }
}

} // namespace brisvel
