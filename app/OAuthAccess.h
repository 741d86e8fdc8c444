#pragma once

#include "app/OAuthSignIn.h"
#include "app/PasswordStore.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>

namespace brisvel {

// The access token of one OAuth2 account for its sessions: the one in hand while it is good for
// another minute, else a new one from the refresh token kept in the desktop's keyring, else a
// sign-in in the browser. A refresh token the server refuses is forgotten (from the keyring too)
// and the browser asked instead; a new refresh token replaces the stored one. Without a keyring
// nothing is stored: the refresh token lives only as long as this object, and the next start of
// the program signs in in the browser again.
//
// Window thread only. One request at a time: Ready or Failed ends each Start; a Start while one
// runs is ignored. Tokens reach only Ready: no log line, box or file.
class OAuthAccess : public QObject {
    Q_OBJECT

public:
    // `provider` is the provider table's section name, `account` the address signed in with; the
    // keyring's entry is kept under both. `store` may be null: nothing is stored then.
    OAuthAccess(OAuthClient client, QString provider, QString account, std::shared_ptr<PasswordStore> store,
                QObject* parent = nullptr);
    ~OAuthAccess() override;

    // Handed to each sign-in (see OAuthSignIn).
    std::chrono::milliseconds browserTimeLimit = OAuthSignIn::kBrowserTimeLimit;
    std::chrono::milliseconds tokenTimeLimit = OAuthSignIn::kTokenTimeLimit;
    std::function<bool(const QUrl&)> openBrowser;

    // Gets an access token for a session.
    void Start();
    // The server refused the access token Ready gave: drops it and gets another as Start does,
    // without using the one in hand.
    void StartAfterRefusal();
    // Ends a request at once with OAuthFailure::Stopped.
    void Stop();
    bool Running() const { return running_; }

signals:
    // The browser step began: the log says so (it may take the person a while).
    void BrowserOpened();
    void Ready(const QString& accessToken);
    void Failed(brisvel::OAuthFailure failure, const QString& reason);

private:
    void Refresh(const QString& refreshToken);
    void SignInInBrowser();
    OAuthSignIn* NewSignIn();
    void Keep(const OAuthTokens& tokens);

    OAuthClient client_;
    QString provider_;
    QString account_;
    std::shared_ptr<PasswordStore> store_;
    QPointer<OAuthSignIn> signIn_;
    QString accessToken_;
    QDateTime expiresAt_;
    QString refreshToken_;
    bool running_ = false;
};

} // namespace brisvel
