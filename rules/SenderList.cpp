/*
 * Keeps a sender list as its text lines and answers lookups from two sets derived from them.
 * EntryOf alone decides whether a line is an entry, for edits, lookups and indexing alike. The
 * lines are the source: a change to them must be followed by Index, or Has and Matches answer from
 * the old list.
 */
#include "rules/SenderList.h"

#include "common/Text.h"

namespace brisvel {

namespace {

bool IsComment(std::string_view trimmed) {
    return trimmed.empty() || trimmed.front() == '#' || trimmed.front() == ';';
}

} // namespace

std::string SenderList::EntryOf(std::string_view line) {
    std::string entry = Trim(line);
    if (entry.empty() || entry.size() > kMaxEntryBytes || entry.front() == '#' || entry.front() == ';' ||
        entry.front() == '[') {
        return {};
    }
    // The cast keeps UTF-8 bytes above 0x7F, which are negative where char is signed, from being
    // refused as control bytes.
    for (const char c : entry) {
        // Blanks, tabs and control bytes would make two words or break the line.
        if (static_cast<unsigned char>(c) <= 32 || c == 0x7F) {
            return {};
        }
    }
    const std::size_t at = entry.rfind('@');
    const bool domain = entry.front() == '@';
    // Refuses "example.org", "user@", a lone "@" and "@a@b"; "a@b@c" passes, its domain being "c".
    if (at == std::string::npos || at + 1 == entry.size() || (domain && at != 0)) {
        return {};
    }
    return entry;
}

std::string SenderList::AddressEntry(std::string_view address) {
    const std::string entry = EntryOf(address);
    // Comparing with the untrimmed address refuses one with blanks around it, so DomainEntry can
    // cut the address itself.
    return !entry.empty() && entry.front() != '@' && entry == address ? entry : std::string();
}

std::string SenderList::DomainEntry(std::string_view address) {
    if (AddressEntry(address).empty()) {
        return {};
    }
    return std::string(address.substr(address.rfind('@')));
}

void SenderList::SetText(std::string_view text) {
    lines_.clear();
    while (!text.empty()) {
        lines_.emplace_back(TakeLine(text));
    }
    Index();
}

std::string SenderList::Text() const {
    std::string text;
    for (const std::string& line : lines_) {
        text += line;
        text += '\n';
    }
    return text;
}

std::vector<std::size_t> SenderList::IgnoredLines() const {
    std::vector<std::size_t> ignored;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        if (!IsComment(Trim(lines_[i])) && EntryOf(lines_[i]).empty()) {
            ignored.push_back(i);
        }
    }
    return ignored;
}

bool SenderList::Has(std::string_view entry) const {
    const std::string valid = EntryOf(entry);
    if (valid.empty()) {
        return false;
    }
    const std::string key = LowerCase(valid);
    return key.front() == '@' ? domains_.contains(key.substr(1)) : addresses_.contains(key);
}

bool SenderList::Add(std::string_view entry) {
    const std::string valid = EntryOf(entry);
    if (valid.empty() || Has(valid)) {
        return false;
    }
    // The line keeps the entry's letter case; only the index holds it lowered.
    lines_.push_back(valid);
    Index();
    return true;
}

bool SenderList::Remove(std::string_view entry) {
    const std::string valid = EntryOf(entry);
    if (valid.empty()) {
        return false;
    }
    const auto before = lines_.size();
    std::erase_if(lines_, [&valid](const std::string& line) {
        const std::string held = EntryOf(line);
        return !held.empty() && SameText(held, valid);
    });
    if (lines_.size() == before) {
        return false;
    }
    Index();
    return true;
}

bool SenderList::Matches(std::string_view address) const {
    const std::size_t at = address.rfind('@');
    if (at == std::string_view::npos) {
        return false;
    }
    const std::string lower = LowerCase(address);
    return addresses_.contains(lower) || domains_.contains(lower.substr(at + 1));
}

// Rebuilds both sets from nothing, so removed lines leave no key behind and duplicate lines share
// one.
void SenderList::Index() {
    addresses_.clear();
    domains_.clear();
    for (const std::string& line : lines_) {
        const std::string entry = EntryOf(line);
        if (entry.empty()) {
            continue;
        }
        const std::string key = LowerCase(entry);
        if (key.front() == '@') {
            domains_.insert(key.substr(1));
        } else {
            addresses_.insert(key);
        }
    }
}

} // namespace brisvel
