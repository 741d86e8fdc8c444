#pragma once

#include "app/IniFile.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brisvel {

// A mailbox a person has logged in to: the server as the session used it and the user name as
// typed. Never its password.
struct Account {
    std::string server;
    std::string user;

    bool operator==(const Account&) const = default;
};

// The accounts that logged in successfully, oldest first, as the settings file keeps them beside
// the last one's fields in "[]": a section each, "[Account n]" with "Server=" and "User=".
// Changes stay in memory until Save, since the file is written only when the login window closes.
class AccountList {
public:
    static constexpr std::size_t kMostAccounts = 50;
    static constexpr std::string_view kSectionPrefix = "Account ";

    // Reads the accounts from the file's sections, in the file's order: at most kMostAccounts,
    // skipping a section without a user name or an empty one, and an account already read.
    void Load(const IniFile& file);

    const std::vector<Account>& Accounts() const noexcept { return accounts_; }
    bool Contains(const Account& account) const;

    // An account that has just logged in joins the end of the list unless it is there. When
    // that makes more than kMostAccounts, the oldest one leaves and is returned, so that what is
    // kept of it elsewhere (its password) can go too.
    std::optional<Account> Remember(const Account& account);
    // Drops the account; false when it is not in the list.
    bool Forget(const Account& account);

    // Writes what changed since Load or the last Save: the sections of forgotten accounts are
    // erased and each new account gets a section numbered after the highest one in the file.
    // Nothing is written when nothing changed. Raises what IniFile raises.
    void Save(IniFile& file);

private:
    std::vector<Account> accounts_;
    // The section each account has in the file, by the same index; empty when not written yet.
    std::vector<std::string> sections_;
    std::vector<std::string> erased_;
    long highestNumber_ = 0;
};

} // namespace brisvel
