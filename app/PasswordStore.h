#pragma once

#include <QString>

#include <optional>

namespace brisvel {

// Where remembered passwords live: the desktop's keyring, never a file. Window thread only;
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
};

} // namespace brisvel
