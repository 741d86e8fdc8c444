#include "message/EmailAddress.h"

#include "common/Text.h"

namespace brisvel {

namespace {

// Calls `emit` with each trimmed, non-empty item of a comma-separated text. A comma ends an
// item unless exactly one double quote has been seen in it so far.
template <typename Emit> void SplitItems(std::string_view text, Emit emit) {
    std::size_t start = 0;
    int quotes = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size()) {
            if (text[i] == '"') {
                ++quotes;
                continue;
            }
            if (text[i] != ',' || quotes == 1) {
                continue;
            }
        }
        std::string item = Trim(text.substr(start, i - start));
        if (!item.empty()) {
            emit(std::move(item));
        }
        start = i + 1;
        quotes = 0;
    }
}

bool IsQuotePair(char front, char back) {
    return front == back && (front == '"' || front == '\'');
}

} // namespace

std::string EmailAddress::Text() const {
    if (name.empty() || UpperCase(address) == name) {
        return address;
    }
    return name + " <" + address + ">";
}

void EmailAddress::SetText(std::string_view value) {
    address.clear();
    name.clear();
    if (!value.empty() && value.back() == '>') {
        const std::size_t open = value.find('<');
        if (open != std::string_view::npos) {
            address = Trim(value.substr(open + 1, value.size() - 1 - (open + 1)));
            name = Trim(value.substr(0, open));
        }
    } else if (!value.empty() && value.back() == ')') {
        const std::size_t open = value.find('(');
        if (open != std::string_view::npos) {
            name = Trim(value.substr(open + 1, value.size() - 1 - (open + 1)));
            address = Trim(value.substr(0, open));
        }
    } else {
        address = std::string(value);
    }
    // Nested pairs all go; cut once at the end so a long run of quotes stays linear.
    std::size_t first = 0;
    std::size_t last = name.size();
    while (last - first > 1 && IsQuotePair(name[first], name[last - 1])) {
        ++first;
        --last;
    }
    if (first > 0) {
        name = name.substr(first, last - first);
    }
}

EmailAddress& EmailAddressList::Add() {
    items_.push_back(std::make_unique<EmailAddress>());
    return *items_.back();
}

void EmailAddressList::ParseList(std::string_view text) {
    Clear();
    SplitItems(text, [this](std::string item) { Add().SetText(item); });
}

void SplitCommaList(std::vector<std::string>& lines, std::string_view text) {
    lines.clear();
    SplitItems(text, [&lines](std::string item) { lines.push_back(std::move(item)); });
}

} // namespace brisvel
