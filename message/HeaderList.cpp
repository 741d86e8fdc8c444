#include "message/HeaderList.h"

#include "common/Text.h"

namespace brisvel {

std::size_t HeaderList::NameLength(const std::string& line) const {
    const std::size_t pos = line.find(':');
    return pos == std::string::npos ? 0 : pos;
}

std::string HeaderList::NameAt(int index) const {
    const std::string& line = (*this)[index];
    const std::string_view name(line.data(), NameLength(line));
    return UpperCase(name);
}

int HeaderList::IndexOfHeader(std::string_view name) const {
    // Compares the name in place: letter case plays no part in the comparison, so upper-casing
    // a copy of every line first would change nothing but the cost.
    for (int i = 0; i < Count(); ++i) {
        const std::string& line = lines_[static_cast<std::size_t>(i)];
        if (SameText(std::string_view(line.data(), NameLength(line)), name)) {
            return i;
        }
    }
    return -1;
}

std::string HeaderList::ValueAt(int index) const {
    if (index < 0 || index >= Count()) {
        return {};
    }
    const std::string& line = lines_[static_cast<std::size_t>(index)];
    // The name and the one character after it (the colon) go; a line without a name loses its
    // first character.
    const std::size_t skip = NameLength(line) + 1;
    std::string value = skip < line.size() ? line.substr(skip) : std::string();
    if (joinContinuations) {
        for (std::size_t i = static_cast<std::size_t>(index) + 1; i < lines_.size(); ++i) {
            const std::string& next = lines_[i];
            if (next.empty() || (next[0] != ' ' && next[0] != '\t')) {
                break;
            }
            const std::string text = TrimLeft(next);
            if (!value.empty() && value.back() != ' ' && value.back() != '\t') {
                value += ' ';
            }
            value += text;
        }
    }
    return TrimLeft(value);
}

std::string HeaderList::HeaderValue(std::string_view name) const {
    return ValueAt(IndexOfHeader(name));
}

} // namespace brisvel
