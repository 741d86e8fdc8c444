#pragma once

#include <QDateTime>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QUrl>
#include <chrono>
#include <functional>

class QNetworkAccessManager;
class QNetworkReply;
class QOAuth2AuthorizationCodeFlow;
class QOAuthOobReplyHandler;
class QTimer;

namespace brisvel {

class LoopbackReplyHandler;

// A provider's sign-in as a desktop client registered with it knows it.
struct OAuthClient {
    QUrl authorizationUrl;
    QUrl tokenUrl;
    QString scope; // the scopes, separated by blanks
    QString clientId;
    QString clientSecret; // empty unless the provider gave one (Google's desktop clients)
};

// What a sign-in or a refresh gives. Secrets: never log or show the tokens.
struct OAuthTokens {
    QString accessToken;
    QString refreshToken; // empty when the answer carried none (a refresh at Google keeps the old)
    QDateTime expiresAt;  // invalid when the server did not say
};

// Why a sign-in or a refresh ended without tokens.
enum class OAuthFailure {
    Stopped,       // Stop was called
    TimedOut,      // the browser step or a token request took longer than its limit
    Denied,        // the person (or the provider) refused consent on the authorization page
    WrongRedirect, // a redirect without a code, or with a state other than the one sent
    Refused,       // the token endpoint refused the code, the verifier or the refresh token
    Failed,        // anything else: no listener, no browser, the network, a malformed answer
};

// One OAuth2 authorization-code sign-in (RFC 6749 with the loopback redirect of RFC 8252 and
// PKCE S256 of RFC 7636), or one refresh, through Qt's QOAuth2AuthorizationCodeFlow. Qt 6.4 lacks
// parts of it, added here: the redirect listener (LoopbackReplyHandler, not Qt's) binds 127.0.0.1
// only, on a free port, and bounds what a connection may send and how long it may wait; the verifier and its challenge; a state from the system's random source that a
// redirect must carry back (Qt ignores a wrong one silently: here it ends the sign-in); time
// limits on both steps; a bound of 256 KB on the token endpoint's answer, which Qt would read
// whole into memory; and the refusals of the token endpoint, which Qt drops.
//
// Window thread only (its QObjects live there). One operation per object; Succeeded or Failed is
// emitted exactly once, after which the object may be deleted. Tokens reach only Succeeded: no
// log line, box or file.
class OAuthSignIn : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kBrowserTimeLimit = std::chrono::minutes(5);
    static constexpr std::chrono::milliseconds kTokenTimeLimit = std::chrono::seconds(30);

    explicit OAuthSignIn(OAuthClient client, QObject* parent = nullptr);
    ~OAuthSignIn() override;

    // How long the browser step (from opening the page to the redirect) may take.
    std::chrono::milliseconds browserTimeLimit = kBrowserTimeLimit;
    // How long one request to the token endpoint may take.
    std::chrono::milliseconds tokenTimeLimit = kTokenTimeLimit;
    // How long a connection to the redirect listener may take to send its request.
    std::chrono::milliseconds redirectHeadTimeLimit = std::chrono::seconds(10);
    // Opens the authorization page; when empty, QDesktopServices::openUrl, else xdg-open (which
    // honours BROWSER). False when no browser could be started.
    std::function<bool(const QUrl&)> openBrowser;

    // Listens for the redirect on 127.0.0.1 (a free port), opens the authorization page in the
    // browser, and on a redirect with a code and the right state asks the token endpoint for the
    // tokens with the verifier.
    void StartInBrowser();
    // Asks the token endpoint for a new access token with a refresh token.
    void StartRefresh(const QString& refreshToken);
    // Ends the operation at once with OAuthFailure::Stopped; nothing when it has ended.
    void Stop();

    // The redirect listener's address and port while the browser step waits; null and 0 otherwise.
    QHostAddress ListenerAddress() const;
    quint16 ListenerPort() const;

signals:
    // The page is open in the browser, waiting for the person.
    void BrowserOpened();
    void Succeeded(const brisvel::OAuthTokens& tokens);
    // `reason` is Russian, for the log; it holds no secret.
    void Failed(brisvel::OAuthFailure failure, const QString& reason);

private:
    void MakeFlow(QOAuthOobReplyHandler* handler);
    void OnRedirect(const QVariantMap& values);
    void OnTokenReply(QNetworkReply* reply);
    void OnGranted();
    void StartTokenTimer();
    void Succeed();
    void Fail(OAuthFailure failure, const QString& reason);
    void TearDown();

    OAuthClient client_;
    QNetworkAccessManager* network_ = nullptr;
    QOAuth2AuthorizationCodeFlow* flow_ = nullptr;
    LoopbackReplyHandler* listener_ = nullptr;
    QOAuthOobReplyHandler* refreshHandler_ = nullptr;
    QTimer* timer_ = nullptr;
    QByteArray verifier_;
    QByteArray state_;
    QString code_; // the redirect's code, until the token request has it
    bool started_ = false;
    bool ended_ = false;
    bool redirected_ = false;
};

} // namespace brisvel
