#include "app/AccountList.h"

#include "common/Text.h"

#include <algorithm>

namespace brisvel {

namespace {

// Sections looked at for their numbers, valid or not, so that a new one never takes the name of
// one already there; far more than the accounts kept, and still bounded.
constexpr std::size_t kMostSections = 20 * AccountList::kMostAccounts;
constexpr long kHighestNumber = 1000000;

// The number after the prefix; 0 when the rest is not a number of at most kHighestNumber.
long SectionNumber(std::string_view name) {
    const std::string_view digits = name.substr(AccountList::kSectionPrefix.size());
    if (digits.empty() || digits.size() > 7) {
        return 0;
    }
    long number = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') {
            return 0;
        }
        number = number * 10 + (c - '0');
    }
    return number <= kHighestNumber ? number : 0;
}

// The value as the file must hold it to read back the same: quoted when blanks at its ends or a
// pair of enclosing quotes would otherwise be taken off.
std::string Stored(const std::string& value) {
    const auto blank = [](char c) { return static_cast<unsigned char>(c) <= 32; };
    const bool quoted =
        value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front();
    if (!value.empty() && (blank(value.front()) || blank(value.back()) || quoted)) {
        return '"' + value + '"';
    }
    return value;
}

const std::string* Value(const IniSection& section, std::string_view key) {
    for (const auto& [name, value] : section.entries) {
        if (SameText(name, key)) {
            return &value;
        }
    }
    return nullptr;
}

} // namespace

void AccountList::Load(const IniFile& file) {
    accounts_.clear();
    sections_.clear();
    erased_.clear();
    highestNumber_ = 0;
    for (const IniSection& section : file.ReadSections(kSectionPrefix, kMostSections)) {
        highestNumber_ = std::max(highestNumber_, SectionNumber(section.name));
        const std::string* server = Value(section, "Server");
        const std::string* user = Value(section, "User");
        if (server == nullptr || user == nullptr || Trim(*server).empty() || Trim(*user).empty()) {
            continue;
        }
        const Account account{*server, *user};
        if (accounts_.size() < kMostAccounts && !Contains(account)) {
            accounts_.push_back(account);
            sections_.push_back(section.name);
        }
    }
}

bool AccountList::Contains(const Account& account) const {
    return std::find(accounts_.begin(), accounts_.end(), account) != accounts_.end();
}

std::optional<Account> AccountList::Remember(const Account& account) {
    if (Contains(account)) {
        return std::nullopt;
    }
    accounts_.push_back(account);
    sections_.emplace_back();
    if (accounts_.size() <= kMostAccounts) {
        return std::nullopt;
    }
    Account oldest = accounts_.front();
    Forget(oldest);
    return oldest;
}

bool AccountList::Forget(const Account& account) {
    const auto found = std::find(accounts_.begin(), accounts_.end(), account);
    if (found == accounts_.end()) {
        return false;
    }
    const auto index = found - accounts_.begin();
    if (!sections_[static_cast<std::size_t>(index)].empty()) {
        erased_.push_back(sections_[static_cast<std::size_t>(index)]);
    }
    accounts_.erase(found);
    sections_.erase(sections_.begin() + index);
    return true;
}

void AccountList::Save(IniFile& file) {
    while (!erased_.empty()) {
        file.EraseSection(erased_.back());
        erased_.pop_back();
    }
    for (std::size_t i = 0; i < accounts_.size(); ++i) {
        if (!sections_[i].empty()) {
            continue;
        }
        const std::string section = std::string(kSectionPrefix) + std::to_string(highestNumber_ + 1);
        file.WriteString(section, "Server", Stored(accounts_[i].server));
        file.WriteString(section, "User", Stored(accounts_[i].user));
        ++highestNumber_;
        sections_[i] = section;
    }
}

} // namespace brisvel
