/*
 * Gets an access token from memory, by a refresh or through the browser, in that order of
 * preference. Start picks the source; each network attempt gets its own OAuthSignIn, whose signals
 * bring the result back. running_ stays set when a refused refresh turns into a browser sign-in,
 * so both count as one request. On success Keep updates memory and the keyring before Ready goes
 * out.
 */
#include "app/OAuthAccess.h"

#include <QTimer>

namespace brisvel {

namespace {

// An access token with less left than this is refreshed first: a session must not lose it midway.
constexpr qint64 kMarginSeconds = 60;

} // namespace

OAuthAccess::OAuthAccess(OAuthClient client, QString provider, QString account,
                         std::shared_ptr<PasswordStore> store, QObject* parent)
    : QObject(parent), client_(std::move(client)), provider_(std::move(provider)),
      account_(std::move(account)), store_(std::move(store)) {}

// Ends a running sign-in without a signal while the members still exist; the QObject base would
// delete it only after they are gone.
OAuthAccess::~OAuthAccess() {
    delete signIn_.data();
}

void OAuthAccess::Start() {
    if (running_) {
        return;
    }
    running_ = true;
    // An expiry 61 seconds away passes, one 60 seconds away does not. A token without a valid
    // expiry is used until StartAfterRefusal drops it.
    const bool fresh =
        !accessToken_.isEmpty() &&
        (!expiresAt_.isValid() || QDateTime::currentDateTimeUtc().secsTo(expiresAt_) > kMarginSeconds);
    if (fresh) {
        // Ready comes after Start returns, as it does from the network.
        QTimer::singleShot(0, this, [this] {
            running_ = false;
            emit Ready(accessToken_);
        });
        return;
    }
    accessToken_.clear();
    if (refreshToken_.isEmpty() && store_ != nullptr && store_->Available()) {
        refreshToken_ = store_->ReadRefreshToken(provider_, account_).value_or(QString());
    }
    if (!refreshToken_.isEmpty()) {
        Refresh(refreshToken_);
    } else {
        SignInInBrowser();
    }
}

void OAuthAccess::StartAfterRefusal() {
    accessToken_.clear();
    Start();
}

void OAuthAccess::Stop() {
    if (signIn_ != nullptr) {
        signIn_->Stop();
    }
}

OAuthSignIn* OAuthAccess::NewSignIn() {
    auto* signIn = new OAuthSignIn(client_, this);
    signIn->browserTimeLimit = browserTimeLimit;
    signIn->tokenTimeLimit = tokenTimeLimit;
    signIn->openBrowser = openBrowser;
    signIn_ = signIn;
    connect(signIn, &OAuthSignIn::Succeeded, this, [this, signIn](const OAuthTokens& tokens) {
        signIn->deleteLater();
        Keep(tokens);
        running_ = false;
        emit Ready(accessToken_);
    });
    return signIn;
}

void OAuthAccess::Refresh(const QString& refreshToken) {
    OAuthSignIn* signIn = NewSignIn();
    connect(signIn, &OAuthSignIn::Failed, this, [this, signIn](OAuthFailure failure, const QString& reason) {
        signIn->deleteLater();
        // A timeout, network trouble or Stop says nothing about the refresh token, so it is kept
        // for the next Start.
        if (failure != OAuthFailure::Refused) {
            running_ = false;
            emit Failed(failure, reason);
            return;
        }
        // Revoked, expired or changed password: only the browser gets a new one.
        refreshToken_.clear();
        if (store_ != nullptr && store_->Available()) {
            store_->RemoveRefreshToken(provider_, account_);
        }
        SignInInBrowser();
    });
    signIn->StartRefresh(refreshToken);
}

void OAuthAccess::SignInInBrowser() {
    OAuthSignIn* signIn = NewSignIn();
    connect(signIn, &OAuthSignIn::BrowserOpened, this, &OAuthAccess::BrowserOpened);
    connect(signIn, &OAuthSignIn::Failed, this, [this, signIn](OAuthFailure failure, const QString& reason) {
        signIn->deleteLater();
        running_ = false;
        emit Failed(failure, reason);
    });
    // Failed can come from inside this call, for example when no local port opens, so the
    // connections are made first.
    signIn->StartInBrowser();
}

void OAuthAccess::Keep(const OAuthTokens& tokens) {
    accessToken_ = tokens.accessToken;
    expiresAt_ = tokens.expiresAt;
    // With an empty refresh token in the answer the old one stays; an equal one needs no second
    // write to the keyring.
    if (tokens.refreshToken.isEmpty() || tokens.refreshToken == refreshToken_) {
        return;
    }
    refreshToken_ = tokens.refreshToken;
    if (store_ != nullptr && store_->Available()) {
        store_->WriteRefreshToken(provider_, account_, refreshToken_);
    }
}

} // namespace brisvel
