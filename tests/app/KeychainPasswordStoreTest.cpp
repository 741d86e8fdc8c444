#include "app/KeychainPasswordStore.h"
#include "tests/support/keyring/KeyringGTest.h"

#include <QCoreApplication>
#include <QString>
#include <QStringList>
#include <chrono>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

using namespace brisvel;
using namespace std::chrono_literals;

namespace {

struct Account {
    const char* server;
    const char* user;
};

QString Text(const char* utf8) {
    return QString::fromUtf8(utf8);
}

std::optional<std::string> Utf8(const std::optional<QString>& text) {
    if (!text) {
        return std::nullopt;
    }
    return text->toStdString();
}

// The password as it could land in a file: UTF-8 (how QtKeychain hands it over), UTF-16, and
// each longer run of ASCII in it, which a settings file keeps as it is while escaping the rest.
std::vector<std::string> Encodings(const QString& password) {
    const QByteArray utf8 = password.toUtf8();
    const auto* utf16 = reinterpret_cast<const char*>(password.utf16());
    std::vector<std::string> result = {std::string(utf8.constData(), static_cast<std::size_t>(utf8.size())),
                                       std::string(utf16, static_cast<std::size_t>(password.size()) * 2)};
    std::string run;
    for (const char c : std::string(utf8.constData(), static_cast<std::size_t>(utf8.size())) + '\x80') {
        if (c >= ' ' && c <= '~') {
            run += c;
            continue;
        }
        if (run.size() >= 6) {
            result.push_back(run);
        }
        run.clear();
    }
    return result;
}

// The files under the keyring's folder (HOME, the XDG folders, the daemons' logs) that hold the
// password in any of its encodings; the keyring's own file is encrypted and so included.
std::vector<std::string> FilesHolding(const TestKeyring& keyring, const QString& password) {
    std::vector<std::string> files;
    for (const auto& bytes : Encodings(password)) {
        for (auto& file : keyring.FilesContaining(bytes)) {
            files.push_back(std::move(file));
        }
    }
    return files;
}

// Each test uses accounts of its own, so that the tests sharing the process's keyring never meet.
class KeychainPasswordStoreTest : public testing::Test {
protected:
    void SetUp() override {
        BRISVEL_SKIP_WITHOUT_KEYRING(TestKeyring::Setup::Keyring);
        keyring_ = &TestKeyring::Shared();
    }

    TestKeyring* keyring_ = nullptr;
};

TEST_F(KeychainPasswordStoreTest, StoresReadsBackReplacesAndRemovesAPassword) {
    const QString server = Text("imaps://imap.example.org");
    const QString user = Text("lifecycle@example.org");
    const QString first = Text("Пароль-7Qx!zW9 \"quoted\" ünïcødé");
    const QString second = Text("second-3Hf%@=secret");

    KeychainPasswordStore store;
    ASSERT_TRUE(store.Available());
    EXPECT_EQ(Utf8(store.Read(server, user)), std::nullopt);

    ASSERT_TRUE(store.Write(server, user, first));
    EXPECT_EQ(Utf8(store.Read(server, user)), first.toStdString());
    // What the next start of the program finds.
    EXPECT_EQ(Utf8(KeychainPasswordStore().Read(server, user)), first.toStdString());

    ASSERT_TRUE(store.Write(server, user, second));
    EXPECT_EQ(Utf8(KeychainPasswordStore().Read(server, user)), second.toStdString());

    // Neither password is on disk in the clear: not in HOME, not in the keyring's own file.
    EXPECT_FALSE(keyring_->Files().empty());
    bool keyringFile = false;
    for (const auto& file : keyring_->Files()) {
        keyringFile = keyringFile || file.ends_with(".keyring");
    }
    EXPECT_TRUE(keyringFile) << "the test keyring keeps no file";
    for (const QString& password : {first, second}) {
        EXPECT_EQ(FilesHolding(*keyring_, password), std::vector<std::string>{}) << password.toStdString();
    }

    store.Remove(server, user);
    EXPECT_EQ(Utf8(store.Read(server, user)), std::nullopt);
    EXPECT_EQ(Utf8(KeychainPasswordStore().Read(server, user)), std::nullopt);
    // Forgetting what is not there is no error.
    store.Remove(server, user);
    EXPECT_EQ(Utf8(store.Read(server, user)), std::nullopt);
}

TEST_F(KeychainPasswordStoreTest, KeepsAccountsApart) {
    // Accounts that share a server or a user, and pairs whose server and user would run together
    // into the same text if joined carelessly.
    const std::vector<Account> accounts = {
        {"pop.example.org", "ann"},
        {"pop.example.org", "bob"},
        {"imap.example.org", "ann"},
        {"c", "a@b"},
        {"b@c", "a"},
        {"b%40c", "a"},
        {"c", "a%40b"},
        {"", "a@c"},
        {"a@c", ""},
    };
    KeychainPasswordStore store;
    ASSERT_TRUE(store.Available());
    auto passwordOf = [](std::size_t i) { return QStringLiteral("password-%1").arg(i); };
    for (std::size_t i = 0; i < accounts.size(); ++i) {
        ASSERT_TRUE(store.Write(Text(accounts[i].server), Text(accounts[i].user), passwordOf(i)));
    }
    for (std::size_t i = 0; i < accounts.size(); ++i) {
        EXPECT_EQ(Utf8(store.Read(Text(accounts[i].server), Text(accounts[i].user))),
                  passwordOf(i).toStdString())
            << accounts[i].server << " / " << accounts[i].user;
    }

    // Forgetting one leaves the others.
    store.Remove(Text(accounts[0].server), Text(accounts[0].user));
    EXPECT_EQ(Utf8(store.Read(Text(accounts[0].server), Text(accounts[0].user))), std::nullopt);
    for (std::size_t i = 1; i < accounts.size(); ++i) {
        EXPECT_EQ(Utf8(store.Read(Text(accounts[i].server), Text(accounts[i].user))),
                  passwordOf(i).toStdString())
            << accounts[i].server << " / " << accounts[i].user;
        store.Remove(Text(accounts[i].server), Text(accounts[i].user));
    }
}

// Refresh tokens live beside the passwords in keys of their own: a password entry whose text
// would read like a token's key, or tokens whose provider and account would run together, never
// answer for one another.
TEST_F(KeychainPasswordStoreTest, KeepsRefreshTokensApartFromPasswordsAndFromEachOther) {
    KeychainPasswordStore store;
    ASSERT_TRUE(store.Available());
    ASSERT_TRUE(store.Write(Text("gmail.com"), Text("oauth2:gmail:ann"), Text("the password")));
    const std::vector<Account> tokens = {{"gmail", "ann@gmail.com"}, {"a:b", "c"}, {"a", "b:c"}, {"a%3Ab", "c"}};
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        ASSERT_TRUE(store.WriteRefreshToken(Text(tokens[i].server), Text(tokens[i].user), QStringLiteral("rt-%1").arg(i)));
    }
    EXPECT_EQ(Utf8(store.Read(Text("gmail.com"), Text("oauth2:gmail:ann"))), "the password");
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        EXPECT_EQ(Utf8(KeychainPasswordStore().ReadRefreshToken(Text(tokens[i].server), Text(tokens[i].user))),
                  QStringLiteral("rt-%1").arg(i).toStdString())
            << tokens[i].server << " / " << tokens[i].user;
    }
    EXPECT_EQ(Utf8(store.ReadRefreshToken(Text("gmail"), Text("ann"))), std::nullopt);

    store.RemoveRefreshToken(Text("gmail"), Text("ann@gmail.com"));
    EXPECT_EQ(Utf8(store.ReadRefreshToken(Text("gmail"), Text("ann@gmail.com"))), std::nullopt);
    EXPECT_EQ(Utf8(store.Read(Text("gmail.com"), Text("oauth2:gmail:ann"))), "the password");
    store.Remove(Text("gmail.com"), Text("oauth2:gmail:ann"));
    for (const Account& token : tokens) {
        store.RemoveRefreshToken(Text(token.server), Text(token.user));
    }
}

TEST_F(KeychainPasswordStoreTest, AKeyringThatStopsAnsweringCountsAsUnavailable) {
    const QString server = Text("pop.example.org");
    const QString user = Text("hung");
    KeychainPasswordStore earlier(1000ms);
    ASSERT_TRUE(earlier.Available());

    keyring_->Pause();
    // One that asked before the keyring hung waits once, then stops asking.
    EXPECT_FALSE(earlier.Write(server, user, Text("never-answered")));
    EXPECT_FALSE(earlier.Available());
    EXPECT_EQ(Utf8(earlier.Read(server, user)), std::nullopt);
    // One asking now finds it unavailable.
    KeychainPasswordStore later(1000ms);
    EXPECT_FALSE(later.Available());
    EXPECT_FALSE(later.UnavailableReason().isEmpty());
    keyring_->Resume();

    // Answering again, the keyring is found again. The abandoned write ends first, since QtKeychain
    // runs one job at a time: whatever it left is removed here, and the job itself goes with the
    // deletions it posted.
    KeychainPasswordStore afterwards;
    ASSERT_TRUE(afterwards.Available());
    afterwards.Remove(server, user);
    EXPECT_EQ(Utf8(afterwards.Read(server, user)), std::nullopt);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Without a Secret Service nothing is stored, and nothing lands in a file instead.
TEST(KeychainPasswordStoreWithoutKeyringTest, StoresNothingAnywhere) {
    for (const auto setup : {TestKeyring::Setup::NoBus, TestKeyring::Setup::BusWithoutKeyring}) {
        SCOPED_TRACE(setup == TestKeyring::Setup::NoBus ? "no session bus"
                                                        : "a bus without a Secret Service");
        BRISVEL_SKIP_WITHOUT_KEYRING(setup);
        TestKeyring empty(setup);
        const ScopedEnvironment environment(empty.Environment());
        const QString server = Text("pop.example.org");
        const QString user = Text("nobody");
        const QString password = Text("nowhere-9Kd!Пароль");

        KeychainPasswordStore store(1000ms);
        EXPECT_FALSE(store.Available());
        EXPECT_FALSE(store.UnavailableReason().isEmpty());
        EXPECT_FALSE(store.Write(server, user, password));
        EXPECT_EQ(Utf8(store.Read(server, user)), std::nullopt);
        store.Remove(server, user);
        EXPECT_EQ(FilesHolding(empty, password), std::vector<std::string>{});
    }
}

} // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    // The keyring's jobs answer through the event loop.
    QCoreApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
