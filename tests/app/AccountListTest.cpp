// The accounts that logged in, as the settings file keeps them beside the last one's fields.
#include "app/AccountList.h"
#include "app/IniFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdlib.h>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace brisvel;

namespace {

// Checks how the list of accounts is read from and written to a settings file, on real files and
// mostly down to the byte. Each test has a directory of its own, made before it and removed after
// it. A test puts bytes in the file, loads them through an IniFile, changes the list with Remember
// or Forget, and saves; then it compares the raw contents or reads the file afresh. Changes stay
// in memory until Save.
class AccountFile : public ::testing::Test {
protected:
    AccountFile() {
        std::string pattern = (fs::temp_directory_path() / "brisvel-accounts-XXXXXX").string();
        // mkdtemp writes the name it chose over the six X's, so it needs the string's own writable
        // buffer.
        dir_ = ::mkdtemp(pattern.data());
        path_ = dir_ / "Brisvel.ini";
    }
    ~AccountFile() override {
        std::error_code ignored;
        // The overload with an error code does not throw for a failed removal; an exception
        // leaving a destructor would end the whole test program.
        fs::remove_all(dir_, ignored);
    }

    // Binary mode keeps CR and LF as given. The temporary stream closes at the end of the
    // statement, so the bytes are in the file before the next line runs.
    void Put(const std::string& bytes) const { std::ofstream(path_, std::ios::binary) << bytes; }
    // No value means there is no file, which differs from an empty string for an empty one.
    std::optional<std::string> Contents() const {
        std::ifstream in(path_, std::ios::binary);
        if (!in) {
            return std::nullopt;
        }
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Goes through a new IniFile and a new list, so it sees what is on disk and nothing the test
    // still holds in memory.
    std::vector<Account> Reread() const {
        AccountList list;
        list.Load(IniFile(path_.string()));
        return list.Accounts();
    }

    fs::path dir_;
    fs::path path_;
};

const Account kYandex{"imaps://imap.yandex.ru", "me@yandex.ru"};
const Account kGmail{"imaps://imap.gmail.com", "me@gmail.com"};
const Account kWork{"pop.example.org:1110", "Иван"};
// Blanks and quotes at the ends are the account's own: the file quotes them so they read back.
const Account kOdd{" pop.example.org ", "'q'"};

// A file without account sections has to stay as it is until there is an account to add: its one
// login is not turned into a list entry, and Save has nothing to write.
TEST_F(AccountFile, AnOldSingleAccountFileIsNeitherReadAsAccountsNorWritten) {
    const std::string old =
        "; mine\r\n[]\r\nPOP3=pop.example.org\r\nPOP3User=ivan\r\n\r\n[Other]\r\nPOP3User=x\r\n";
    Put(old);
    IniFile file(path_.string());
    AccountList list;
    list.Load(file);
    EXPECT_TRUE(list.Accounts().empty());
    // Equal contents would not show a rewrite with the same bytes; the time of the last write
    // does.
    const auto before = fs::last_write_time(path_);
    list.Save(file);
    EXPECT_EQ(Contents(), old);
    EXPECT_EQ(fs::last_write_time(path_), before);
    // Nor is a missing file made.
    fs::remove(path_);
    list.Save(file);
    EXPECT_FALSE(fs::exists(path_));
}

// Remember returns the account it pushed out, so no value here means that nothing was lost.
TEST_F(AccountFile, AccountsRoundTripAfterTheDesignedSectionWhichStaysAsItWas) {
    Put("[]\nPOP3=imaps://imap.yandex.ru\nPOP3User=me@yandex.ru\n");
    IniFile file(path_.string());
    AccountList list;
    list.Load(file);
    EXPECT_EQ(list.Remember(kYandex), std::nullopt);
    EXPECT_EQ(list.Remember(kWork), std::nullopt);
    EXPECT_EQ(list.Remember(kYandex), std::nullopt); // known: neither twice nor moved
    EXPECT_EQ(list.Remember(kOdd), std::nullopt);
    list.Save(file);
    // New sections go to the end, numbered in the order remembered, and the first one stays byte
    // for byte. Blanks and quotes at the ends of a value would be lost on reading, so those values
    // are put in double quotes.
    EXPECT_EQ(Contents(), "[]\nPOP3=imaps://imap.yandex.ru\nPOP3User=me@yandex.ru\n"
                          "[Account 1]\nServer=imaps://imap.yandex.ru\nUser=me@yandex.ru\n"
                          "[Account 2]\nServer=pop.example.org:1110\nUser=\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD\n"
                          "[Account 3]\nServer=\" pop.example.org \"\nUser=\"'q'\"\n");
    EXPECT_EQ(Reread(), (std::vector<Account>{kYandex, kWork, kOdd}));
    // A second Save with nothing new writes nothing.
    const auto before = fs::last_write_time(path_);
    list.Save(file);
    EXPECT_EQ(fs::last_write_time(path_), before);
}

TEST_F(AccountFile, AForgottenAccountIsGoneAndTheRestOfTheFileStays) {
    Put("[]\r\nPOP3=a\r\n[Account 1]\r\nServer=imaps://imap.yandex.ru\r\nUser=me@yandex.ru\r\n"
        "; a note\r\n\r\n[Account 2]\r\nServer=imaps://imap.gmail.com\r\nUser=me@gmail.com\r\n"
        "[Servers offering TLS]\r\nimap.gmail.com=yes\r\n");
    IniFile file(path_.string());
    AccountList list;
    list.Load(file);
    ASSERT_EQ(list.Accounts(), (std::vector<Account>{kYandex, kGmail}));
    // False for an account that is not in the list, which is left unchanged.
    EXPECT_FALSE(list.Forget(kWork));
    EXPECT_TRUE(list.Forget(kYandex));
    list.Save(file);
    // A section goes with everything up to the next header, so the note and the blank line under
    // it leave too. The other account keeps its number 2, and the section after it stays.
    EXPECT_EQ(Contents(),
              "[]\r\nPOP3=a\r\n[Account 2]\r\nServer=imaps://imap.gmail.com\r\nUser=me@gmail.com\r\n"
              "[Servers offering TLS]\r\nimap.gmail.com=yes\r\n");
    EXPECT_EQ(Reread(), std::vector<Account>{kGmail});
    // Remembered again, it takes a new number rather than one a hand may still hold.
    list.Remember(kYandex);
    list.Save(file);
    // The highest number left is 2, so the new section is 3 although 1 is free. It also stands
    // last in the file, which is why the order read back is Gmail, then Yandex.
    EXPECT_EQ(file.ReadString("Account 3", "User", ""), "me@yandex.ru");
    EXPECT_EQ(Reread(), (std::vector<Account>{kGmail, kYandex}));
}

// Two of the seven sections give an account. Names of sections and keys match in any case, and of
// two equal names the first counts, so SERVER wins over the later Server. "Account x" is taken
// although x is no number; "Accounts" is not an account section.
TEST_F(AccountFile, HandEditedSectionsAreReadAsFarAsTheyMakeSense) {
    Put("[account 7]\nuser=me@yandex.ru\nSERVER=imaps://imap.yandex.ru\nServer=other\n"
        "[Account 2]\nServer=imaps://imap.yandex.ru\nUser=me@yandex.ru\n" // the same account again
        "[Account 3]\nServer=pop.example.org\n"                           // no user
        "[Account 4]\nServer=\nUser=x\n"                                  // no server
        "[Account 7]\nServer=imaps://imap.gmail.com\nUser=me@gmail.com\n" // a name used before
        "[Account x]\nServer=pop.example.org:1110\nUser=\"Иван\"\n"
        "[Accounts]\nServer=s\nUser=u\n");
    IniFile file(path_.string());
    AccountList list;
    list.Load(file);
    EXPECT_EQ(list.Accounts(), (std::vector<Account>{kYandex, kWork}));
    // The next number follows the highest one in the file.
    list.Remember(kGmail);
    list.Save(file);
    // The highest number is 7, from the section in small letters, so the next is 8.
    EXPECT_EQ(file.ReadString("Account 8", "Server", ""), "imaps://imap.gmail.com");
}

TEST_F(AccountFile, AtMostFiftyAccountsTheOldestLeavingFirst) {
    IniFile file(path_.string());
    AccountList list;
    list.Load(file);
    const auto account = [](int i) { return Account{"pop" + std::to_string(i) + ".example.org", "u"}; };
    for (int i = 1; i <= 50; ++i) {
        EXPECT_EQ(list.Remember(account(i)), std::nullopt) << i;
    }
    list.Save(file);
    // The list is full at 50, so the 51st account pushes out the one remembered first and returns
    // it to the caller.
    EXPECT_EQ(list.Remember(account(51)), account(1));
    EXPECT_EQ(list.Remember(account(52)), account(2));
    list.Save(file);
    const std::vector<Account> kept = Reread();
    ASSERT_EQ(kept.size(), AccountList::kMostAccounts);
    EXPECT_EQ(kept.front(), account(3));
    EXPECT_EQ(kept.back(), account(52));
    // The default comes back when the key is missing, so this shows that the section of a
    // pushed-out account left the file too.
    EXPECT_EQ(file.ReadString("Account 1", "Server", "gone"), "gone");
    // A file holding more (by hand) gives the first fifty.
    for (int i = 60; i < 70; ++i) {
        // Ten sections added past the list make 60 in the file. They stand after the fifty saved
        // ones, so reading must give those fifty again.
        file.WriteString("Account " + std::to_string(i), "Server", account(i).server);
        file.WriteString("Account " + std::to_string(i), "User", "u");
    }
    EXPECT_EQ(Reread(), kept);
}

TEST_F(AccountFile, ASettingsFileThatCannotBeUsedGivesNoAccountsAndRaisesOnSave) {
    std::string large = "[Account 1]\nServer=s\nUser=u\n";
    // Newlines fill the file to one byte over the limit. The account at its start is well formed,
    // so an empty list can come just from the size.
    large.resize(IniFile::kMaxFileBytes + 1, '\n');
    Put(large);
    IniFile file(path_.string());
    AccountList list;
    list.Load(file);
    EXPECT_TRUE(list.Accounts().empty());
    // Without a new account Save would have nothing to write and so no reason to throw.
    list.Remember(kGmail);
    EXPECT_THROW(list.Save(file), SettingsFileTooLarge);
    // The refused save must leave the file as it was, not cut short or replaced by the new account
    // alone.
    EXPECT_EQ(Contents(), large);
}

} // namespace
