#include "app/OAuthSignIn.h"

#include "app/LoopbackReplyHandler.h"
#include "app/Pkce.h"

#include <QDesktopServices>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QOAuth2AuthorizationCodeFlow>
#include <QOAuthOobReplyHandler>
#include <QProcess>
#include <QTimer>
#include <mutex>

namespace brisvel {

namespace {

// An error answer is read this far at most: the endpoint's JSON is a few hundred bytes.
constexpr qint64 kMaxErrorAnswer = 64 * 1024;
// The server's own words in a log line, cut to this many characters.
constexpr qsizetype kMaxServerText = 200;
// How long a closed redirect listener lives on to finish the page it is sending.
constexpr std::chrono::milliseconds kListenerGrace{1000};

// A token endpoint's whole answer, tokens included, is a few kilobytes; Qt would read any length
// into memory (and write an unreadable one to its warnings), so a longer one is cut off.
constexpr qint64 kMaxTokenAnswer = 256 * 1024;
const char* const kTooLongProperty = "brisvelTooLong";

// Aborts every answer that grows (or announces itself) past kMaxTokenAnswer.
class BoundedNetworkAccessManager : public QNetworkAccessManager {
public:
    using QNetworkAccessManager::QNetworkAccessManager;

protected:
    QNetworkReply* createRequest(Operation operation, const QNetworkRequest& request,
                                 QIODevice* outgoingData) override {
        QNetworkReply* reply = QNetworkAccessManager::createRequest(operation, request, outgoingData);
        // Without a bound on its buffer the reply takes in the whole answer before saying a word.
        reply->setReadBufferSize(kMaxTokenAnswer + 1);
        const auto cutOff = [reply](qint64 length) {
            if (length > kMaxTokenAnswer && reply->isRunning()) {
                reply->setProperty(kTooLongProperty, true);
                reply->abort();
            }
        };
        connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, cutOff] {
            cutOff(reply->header(QNetworkRequest::ContentLengthHeader).toLongLong());
        });
        connect(reply, &QNetworkReply::downloadProgress, reply,
                [cutOff](qint64 received, qint64) { cutOff(received); });
        return reply;
    }
};

// Qt's reply handler writes a token answer it cannot read into its warnings, whatever tokens it
// holds; its warnings are not let through.
void SilenceReplyHandler() {
    static QLoggingCategory::CategoryFilter previous = nullptr;
    static std::once_flag once;
    std::call_once(once, [] {
        previous = QLoggingCategory::installFilter([](QLoggingCategory* category) {
            if (previous != nullptr) {
                previous(category);
            }
            if (qstrcmp(category->categoryName(), "qt.networkauth.replyhandler") == 0) {
                for (const QtMsgType type : {QtDebugMsg, QtInfoMsg, QtWarningMsg, QtCriticalMsg}) {
                    category->setEnabled(type, false);
                }
            }
        });
    });
}

QString ServerText(QString text) {
    text = text.simplified();
    if (text.size() > kMaxServerText) {
        text = text.left(kMaxServerText) + QStringLiteral("…");
    }
    return text;
}

// "error: description", as the endpoint or the redirect named them.
QString ErrorText(const QString& error, const QString& description) {
    QString text = ServerText(error);
    if (!description.isEmpty()) {
        text += QStringLiteral(": ") + ServerText(description);
    }
    return text;
}

// The desktop's URL handler; a platform without one (offscreen, some minimal ones) leaves it to
// xdg-open, which the desktop's handler runs on X11 and Wayland anyway. The address holds no
// secret: the state and the challenge are meant to be seen.
bool OpenInDesktopBrowser(const QUrl& url) {
    return QDesktopServices::openUrl(url) ||
           QProcess::startDetached(QStringLiteral("xdg-open"), {url.toString(QUrl::FullyEncoded)});
}

QString Seconds(std::chrono::milliseconds time) {
    return QString::number((time.count() + 999) / 1000);
}

} // namespace

OAuthSignIn::OAuthSignIn(OAuthClient client, QObject* parent) : QObject(parent), client_(std::move(client)) {
    SilenceReplyHandler();
}

OAuthSignIn::~OAuthSignIn() {
    if (!ended_) {
        ended_ = true;
        TearDown();
    }
}

QHostAddress OAuthSignIn::ListenerAddress() const {
    if (listener_ == nullptr || !listener_->IsListening()) {
        return {};
    }
    return QHostAddress(QHostAddress::LocalHost);
}

quint16 OAuthSignIn::ListenerPort() const {
    if (listener_ == nullptr || !listener_->IsListening()) {
        return 0;
    }
    return listener_->Port();
}

void OAuthSignIn::MakeFlow(QOAuthOobReplyHandler* handler) {
    network_ = new BoundedNetworkAccessManager(this);
    network_->setTransferTimeout(static_cast<int>(tokenTimeLimit.count()));
    // Qt's reply handler drops a refused token request without a word: the refusal is read here.
    connect(network_, &QNetworkAccessManager::finished, this, &OAuthSignIn::OnTokenReply);

    flow_ = new QOAuth2AuthorizationCodeFlow(client_.authorizationUrl, client_.tokenUrl, network_, this);
    flow_->setClientIdentifier(client_.clientId);
    flow_->setClientIdentifierSharedKey(client_.clientSecret);
    flow_->setScope(client_.scope);
    flow_->setState(QString::fromLatin1(state_));
    flow_->setReplyHandler(handler);
    flow_->setModifyParametersFunction(
        [this](QAbstractOAuth::Stage stage, QMultiMap<QString, QVariant>* parameters) {
            if (client_.clientSecret.isEmpty()) {
                // A public client has no secret; Microsoft refuses an empty one.
                parameters->remove(QStringLiteral("client_secret"));
            }
            switch (stage) {
            case QAbstractOAuth::Stage::RequestingAuthorization:
                parameters->replace(QStringLiteral("state"), QString::fromLatin1(state_));
                parameters->replace(QStringLiteral("code_challenge"),
                                    QString::fromLatin1(CodeChallenge(verifier_)));
                parameters->replace(QStringLiteral("code_challenge_method"), QStringLiteral("S256"));
                break;
            case QAbstractOAuth::Stage::RequestingAccessToken:
                // Qt 6.4 decodes the redirect's code once more and encodes it again in a way the
                // form then garbles (a code such as Google's "4/0A…" would arrive as "4%2F0A…", and
                // "+" or "%41" in one changed). The form takes its values percent-encoded as they are.
                parameters->replace(QStringLiteral("code"),
                                    QString::fromLatin1(QUrl::toPercentEncoding(code_)));
                if (listener_ != nullptr) {
                    parameters->replace(QStringLiteral("redirect_uri"),
                                        QString::fromLatin1(QUrl::toPercentEncoding(listener_->callback())));
                }
                parameters->replace(QStringLiteral("code_verifier"), QString::fromLatin1(verifier_));
                StartTokenTimer();
                break;
            case QAbstractOAuth::Stage::RefreshingAccessToken:
                // A refresh names no redirect; Qt adds its handler's anyway.
                parameters->remove(QStringLiteral("redirect_uri"));
                StartTokenTimer();
                break;
            case QAbstractOAuth::Stage::RequestingTemporaryCredentials:
                break;
            }
        });
    connect(flow_, &QAbstractOAuth::granted, this, &OAuthSignIn::OnGranted);
    connect(flow_, &QAbstractOAuth2::error, this,
            [this](const QString& error, const QString& description, const QUrl&) {
                if (!redirected_) {
                    Fail(OAuthFailure::Denied, QStringLiteral("Вход не разрешён на странице входа: ") +
                                                   ErrorText(error, description));
                } else {
                    Fail(error == QLatin1String("invalid_grant") ? OAuthFailure::Refused
                                                                 : OAuthFailure::Failed,
                         QStringLiteral("Сервер входа отказал: ") + ErrorText(error, description));
                }
            });
    connect(flow_, &QAbstractOAuth::requestFailed, this, [this](QAbstractOAuth::Error) {
        Fail(OAuthFailure::Failed, QStringLiteral("Запрос к серверу входа не удался."));
    });
}

void OAuthSignIn::StartInBrowser() {
    if (started_) {
        return;
    }
    started_ = true;
    verifier_ = NewCodeVerifier();
    state_ = NewState();
    listener_ = new LoopbackReplyHandler(this);
    listener_->headTimeLimit = redirectHeadTimeLimit;
    if (!listener_->IsListening()) {
        Fail(OAuthFailure::Failed,
             QStringLiteral("Не могу принять ответ браузера: не открывается порт на 127.0.0.1."));
        return;
    }
    listener_->SetCallbackText(QStringLiteral("Brisvel получил ответ. Окно браузера можно закрыть."));
    connect(listener_, &QAbstractOAuthReplyHandler::callbackReceived, this, &OAuthSignIn::OnRedirect);
    MakeFlow(listener_);
    connect(flow_, &QAbstractOAuth::authorizeWithBrowser, this, [this](const QUrl& url) {
        const bool opened = openBrowser ? openBrowser(url) : OpenInDesktopBrowser(url);
        if (!opened) {
            Fail(OAuthFailure::Failed, QStringLiteral("Не удалось открыть браузер для входа."));
            return;
        }
        emit BrowserOpened();
    });

    // behaviour: «Остановить» during a sign-in.
    timer_ = new QTimer(this);
    timer_->setSingleShot(true);
    connect(timer_, &QTimer::timeout, this, [this] {
        if (!redirected_) {
            Fail(OAuthFailure::TimedOut,
                 QStringLiteral("Вход через браузер не завершён за %1 с: ожидание прекращено.")
                     .arg(Seconds(browserTimeLimit)));
        } else {
            Fail(OAuthFailure::TimedOut,
                 QStringLiteral("Сервер входа не ответил за %1 с.").arg(Seconds(tokenTimeLimit)));
        }
    });
    timer_->start(browserTimeLimit);
    flow_->grant();
}

void OAuthSignIn::StartRefresh(const QString& refreshToken) {
    if (started_) {
        return;
    }
    started_ = true;
    if (refreshToken.isEmpty()) {
        Fail(OAuthFailure::Refused, QStringLiteral("Нет токена обновления."));
        return;
    }
    redirected_ = true;
    refreshHandler_ = new QOAuthOobReplyHandler(this);
    MakeFlow(refreshHandler_);
    flow_->setRefreshToken(refreshToken);
    timer_ = new QTimer(this);
    timer_->setSingleShot(true);
    connect(timer_, &QTimer::timeout, this, [this] {
        Fail(OAuthFailure::TimedOut,
             QStringLiteral("Сервер входа не ответил за %1 с.").arg(Seconds(tokenTimeLimit)));
    });
    StartTokenTimer();
    flow_->refreshAccessToken();
}

void OAuthSignIn::Stop() {
    Fail(OAuthFailure::Stopped, QStringLiteral("Вход прерван."));
}

void OAuthSignIn::StartTokenTimer() {
    if (timer_ != nullptr && !ended_) {
        timer_->start(tokenTimeLimit);
    }
}

void OAuthSignIn::OnRedirect(const QVariantMap& values) {
    if (ended_ || redirected_) {
        return;
    }
    redirected_ = true;
    // The listener has closed itself: it takes one redirect only.
    const QString error = values.value(QStringLiteral("error")).toString();
    if (values.value(QStringLiteral("state")).toString() != QString::fromLatin1(state_)) {
        // Not the answer to this request: its code must not be used.
        Fail(OAuthFailure::WrongRedirect,
             QStringLiteral("Ответ браузера не к этому входу (другое значение state): отклонён."));
        return;
    }
    if (!error.isEmpty()) {
        const QString description = values.value(QStringLiteral("error_description")).toString();
        Fail(OAuthFailure::Denied,
             QStringLiteral("Вход не разрешён на странице входа: ") + ErrorText(error, description));
        return;
    }
    code_ = values.value(QStringLiteral("code")).toString();
    if (code_.isEmpty()) {
        Fail(OAuthFailure::WrongRedirect, QStringLiteral("В ответе браузера нет кода входа."));
        return;
    }
    // The flow asks for the tokens now; the token request's limit replaces the browser's.
    StartTokenTimer();
}

void OAuthSignIn::OnTokenReply(QNetworkReply* reply) {
    if (ended_) {
        return;
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (reply->property(kTooLongProperty).toBool()) {
        Fail(OAuthFailure::Failed,
             QStringLiteral("Сервер входа прислал слишком длинный ответ: он не прочитан."));
        return;
    }
    if (reply->error() == QNetworkReply::NoError && status.toInt() < 400) {
        // Qt reads the answer after this; one without an access token leaves its flow silent.
        QTimer::singleShot(0, this, [this] {
            Fail(OAuthFailure::Failed, QStringLiteral("Сервер входа не выдал токен доступа."));
        });
        return;
    }
    if (reply->error() == QNetworkReply::OperationCanceledError) {
        Fail(OAuthFailure::TimedOut,
             QStringLiteral("Сервер входа не ответил за %1 с.").arg(Seconds(tokenTimeLimit)));
        return;
    }
    if (!status.isValid()) {
        Fail(OAuthFailure::Failed,
             QStringLiteral("Сервер входа недоступен: ") + ServerText(reply->errorString()));
        return;
    }
    const QJsonObject answer = QJsonDocument::fromJson(reply->read(kMaxErrorAnswer)).object();
    const QString error = answer.value(QStringLiteral("error")).toString();
    const QString description = answer.value(QStringLiteral("error_description")).toString();
    if (error.isEmpty()) {
        Fail(OAuthFailure::Failed,
             QStringLiteral("Сервер входа ответил ошибкой HTTP %1.").arg(status.toInt()));
        return;
    }
    // A code, verifier or refresh token the server does not (or no longer) accept.
    Fail(error == QLatin1String("invalid_grant") ? OAuthFailure::Refused : OAuthFailure::Failed,
         QStringLiteral("Сервер входа отказал: ") + ErrorText(error, description));
}

void OAuthSignIn::OnGranted() {
    if (ended_ || flow_ == nullptr || flow_->token().isEmpty()) {
        return;
    }
    Succeed();
}

void OAuthSignIn::Succeed() {
    OAuthTokens tokens;
    tokens.accessToken = flow_->token();
    tokens.refreshToken = flow_->refreshToken();
    tokens.expiresAt = flow_->expirationAt();
    ended_ = true;
    TearDown();
    emit Succeeded(tokens);
}

void OAuthSignIn::Fail(OAuthFailure failure, const QString& reason) {
    if (ended_) {
        return;
    }
    ended_ = true;
    TearDown();
    emit Failed(failure, reason);
}

void OAuthSignIn::TearDown() {
    // Often called from inside these objects' own signals: they go once the signals return.
    // Deleting the network manager aborts a token request still running.
    for (QObject* part :
         std::initializer_list<QObject*>{timer_, flow_, listener_, refreshHandler_, network_}) {
        if (part != nullptr) {
            disconnect(part, nullptr, this, nullptr);
        }
    }
    if (timer_ != nullptr) {
        timer_->stop();
        timer_->deleteLater();
    }
    if (flow_ != nullptr) {
        flow_->deleteLater();
    }
    if (refreshHandler_ != nullptr) {
        refreshHandler_->deleteLater();
    }
    if (network_ != nullptr) {
        network_->deleteLater();
    }
    if (listener_ != nullptr) {
        // It takes no other redirect, but the page it is answering still has to reach the browser.
        listener_->Close();
        // Nor does it go with this object, which is often deleted as soon as it has ended.
        listener_->setParent(nullptr);
        QTimer::singleShot(kListenerGrace, listener_, &QObject::deleteLater);
    }
    code_.clear();
    flow_ = nullptr;
    listener_ = nullptr;
    refreshHandler_ = nullptr;
    network_ = nullptr;
    timer_ = nullptr;
}

} // namespace brisvel
