#pragma once

#include <QString>

#include <optional>

namespace brisvel {

// Where remembered passwords (and the refresh tokens of OAuth2 sign-ins) live: the desktop's keyring, never a file. Window thread only;
// each call waits at most a few seconds for the keyring.
class PasswordStore {
public:
    virtual ~PasswordStore() = default;
    // The keyring answers; when false the check box is disabled and nothing is stored.
    virtual bool Available() = 0;
    // Why it is unavailable, in Russian, for the check box's tooltip.
    virtual QString UnavailableReason() const = 0;
    virtual std::optional<QString> Read(const QString& server, const QString& user) = 0;
    virtual bool Write(const QString& server, const QString& user, const QString& password) = 0;
    virtual void Remove(const QString& server, const QString& user) = 0;

    // The refresh token of an OAuth2 sign-in, one per provider (the provider table's section name)
    // and account, in a key space of its own: no password entry ever answers for it. The same
    // rules as the passwords': never a file, a log line or a box.
    virtual std::optional<QString> ReadRefreshToken(const QString& provider, const QString& account) = 0;
    virtual bool WriteRefreshToken(const QString& provider, const QString& account, const QString& token) = 0;
    virtual void RemoveRefreshToken(const QString& provider, const QString& account) = 0;
};

} // namespace brisvel
