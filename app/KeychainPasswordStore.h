#pragma once

#include "app/PasswordStore.h"

#include <QString>
#include <chrono>
#include <optional>

namespace QKeychain {
class Job;
}

namespace brisvel {

// The desktop's keyring through QtKeychain (the Secret Service on Linux). Entries belong to the
// service "Brisvel", one per server and user, and one per provider and account for the refresh
// tokens of OAuth2 sign-ins. QtKeychain's plaintext fallback stays off: without a
// keyring nothing is stored at all, never in a file. The password goes only to the keyring, never
// to a log line or a box.
//
// Window thread only, with a QCoreApplication: each call runs a local event loop (user input
// excluded) until the keyring answers or the time limit passes. A keyring that does not answer
// within it counts as unavailable from then on, so that a hung keyring costs one wait, not one per
// call. A job abandoned that way is left to end alone; a write may still land later.
class KeychainPasswordStore : public PasswordStore {
public:
    static constexpr std::chrono::milliseconds kDefaultTimeLimit{5000};

    explicit KeychainPasswordStore(std::chrono::milliseconds timeLimit = kDefaultTimeLimit);

    // Asks once whether a Secret Service answers on the session bus (which starts one the bus can
    // activate), waiting at most the time limit, and keeps the answer.
    bool Available() override;
    QString UnavailableReason() const override;
    // nullopt when nothing is stored for the account, or the keyring is unavailable or fails.
    std::optional<QString> Read(const QString& server, const QString& user) override;
    // Stores or replaces the account's password; false when the keyring is unavailable or refuses
    // (a locked keyring whose prompt is cancelled, for example).
    bool Write(const QString& server, const QString& user, const QString& password) override;
    // Forgets the account's password; nothing happens when none is stored or there is no keyring.
    void Remove(const QString& server, const QString& user) override;

    std::optional<QString> ReadRefreshToken(const QString& provider, const QString& account) override;
    bool WriteRefreshToken(const QString& provider, const QString& account, const QString& token) override;
    void RemoveRefreshToken(const QString& provider, const QString& account) override;

    // The entry's key: the user and the server joined by "@", with "%" and "@" escaped in each, so
    // that two accounts never share one and the keyring's own window still shows who it is for.
    static QString Key(const QString& server, const QString& user);
    // A refresh token's key: "oauth2:<provider>:<account>", with "%", "@" and ":" escaped in each.
    // Holding no "@", it never equals a password's key, which holds exactly one.
    static QString TokenKey(const QString& provider, const QString& account);

private:
    enum class Outcome { Done, NotFound, Failed, NoAnswer };
    // Starts the job and waits for its end or the time limit. A job without an answer is switched
    // to delete itself whenever it ends, and its owner lets it go.
    Outcome Run(QKeychain::Job& job);
    std::optional<QString> ReadKey(const QString& key);
    bool WriteKey(const QString& key, const QString& secret);
    void RemoveKey(const QString& key);

    std::chrono::milliseconds timeLimit_;
    std::optional<bool> available_;
};

} // namespace brisvel
