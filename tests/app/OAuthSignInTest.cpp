#include "app/LoopbackReplyHandler.h"
#include "app/OAuthSignIn.h"
#include "app/Pkce.h"
#include "tests/support/keyring/TestKeyring.h"
#include "tests/support/oauth/TestAuthorizationServer.h"

#include <QEventLoop>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpSocket>
#include <QElapsedTimer>
#include <QTimer>
#include <QUrlQuery>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace brisvel;
using namespace std::chrono_literals;

namespace {

// Every message Qt and the program write while a test runs, to look for secrets in.
std::vector<std::string>* messages = nullptr;

void KeepMessage(QtMsgType, const QMessageLogContext&, const QString& text) {
    if (messages != nullptr) {
        messages->push_back(text.toStdString());
    }
}

struct Outcome {
    std::optional<OAuthTokens> tokens;
    std::optional<OAuthFailure> failure;
    QString reason;
    bool browserOpened = false;
};

// Runs one sign-in or refresh to its end (or fails the test after a minute).
Outcome RunToEnd(OAuthSignIn& signIn, const std::function<void()>& start) {
    Outcome outcome;
    QEventLoop loop;
    QObject::connect(&signIn, &OAuthSignIn::BrowserOpened, &loop,
                     [&outcome] { outcome.browserOpened = true; });
    QObject::connect(&signIn, &OAuthSignIn::Succeeded, &loop, [&](const OAuthTokens& tokens) {
        outcome.tokens = tokens;
        loop.quit();
    });
    QObject::connect(&signIn, &OAuthSignIn::Failed, &loop, [&](OAuthFailure failure, const QString& reason) {
        outcome.failure = failure;
        outcome.reason = reason;
        loop.quit();
    });
    QTimer::singleShot(60s, &loop, &QEventLoop::quit);
    start();
    if (!outcome.tokens && !outcome.failure) {
        loop.exec();
    }
    EXPECT_TRUE(outcome.tokens || outcome.failure) << "neither tokens nor a failure within a minute";
    return outcome;
}

QJsonObject Json(const std::string& text) {
    return QJsonDocument::fromJson(QByteArray::fromStdString(text)).object();
}

// Whether something accepts a TCP connection at the address and port.
bool Accepts(const QHostAddress& address, quint16 port) {
    QTcpSocket socket;
    socket.connectToHost(address, port);
    return socket.waitForConnected(3000);
}

class OAuthSignInTest : public testing::Test {
protected:
    void SetUp() override {
        kept_.clear();
        messages = &kept_;
        previous_ = qInstallMessageHandler(KeepMessage);
        browser_.emplace(TestAuthorizationServer::BrowserEnvironment());
    }
    void TearDown() override {
        qInstallMessageHandler(previous_);
        messages = nullptr;
    }

    OAuthClient Client() const {
        return {QUrl(QString::fromStdString(server_.Url("/authorize"))),
                QUrl(QString::fromStdString(server_.Url("/token"))), QStringLiteral("mail offline"),
                QString::fromLatin1(TestAuthorizationServer::kClientId), QString()};
    }
    QJsonObject Stats() const { return Json(server_.Get("/stats")); }

    // The tokens in no message written meanwhile.
    void ExpectNotInMessages(const QString& secret) const {
        ASSERT_FALSE(secret.isEmpty());
        for (const std::string& message : kept_) {
            EXPECT_EQ(message.find(secret.toStdString()), std::string::npos) << message;
        }
    }

    TestAuthorizationServer server_;
    // Set after the shared keyring has set its desktop.
    std::optional<ScopedEnvironment> browser_;
    std::vector<std::string> kept_;
    QtMessageHandler previous_ = nullptr;
};

TEST(PkceTest, VerifierChallengeAndState) {
    // The example of RFC 7636, appendix B.
    EXPECT_EQ(CodeChallenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk").toStdString(),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
    const QByteArray allowed = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~";
    for (const QByteArray& made : {NewCodeVerifier(), NewState()}) {
        EXPECT_GE(made.size(), 43);
        EXPECT_LE(made.size(), 128);
        for (const char c : made) {
            EXPECT_TRUE(allowed.contains(c)) << made.toStdString();
        }
    }
    EXPECT_NE(NewCodeVerifier(), NewCodeVerifier());
    EXPECT_NE(NewState(), NewState());
}

TEST_F(OAuthSignInTest, SignsInThroughTheBrowserAndRefreshesWithoutIt) {
    OAuthSignIn signIn(Client());
    const Outcome first = RunToEnd(signIn, [&] { signIn.StartInBrowser(); });
    ASSERT_TRUE(first.tokens) << first.reason.toStdString();
    EXPECT_TRUE(first.browserOpened);
    EXPECT_TRUE(first.tokens->accessToken.startsWith(QLatin1String("at-")));
    EXPECT_TRUE(first.tokens->refreshToken.startsWith(QLatin1String("rt-")));
    EXPECT_NEAR(static_cast<double>(QDateTime::currentDateTime().secsTo(first.tokens->expiresAt)), 3600, 60);

    // What the authorization request carried: the loopback redirect, a challenge, a long state.
    const QJsonObject asked = Stats().value(QStringLiteral("last_authorize")).toObject();
    EXPECT_EQ(asked.value(QStringLiteral("code_challenge_method")).toString(), QStringLiteral("S256"));
    EXPECT_TRUE(asked.value(QStringLiteral("redirect_uri"))
                    .toString()
                    .startsWith(QLatin1String("http://127.0.0.1:")));
    EXPECT_GE(asked.value(QStringLiteral("state")).toString().size(), 43);
    EXPECT_EQ(asked.value(QStringLiteral("scope")).toString(), QStringLiteral("mail offline"));
    // A public client sends no secret, not even an empty one.
    const QJsonArray keys = Stats().value(QStringLiteral("last_token_keys")).toArray();
    EXPECT_TRUE(keys.contains(QStringLiteral("code_verifier")));
    EXPECT_FALSE(keys.contains(QStringLiteral("client_secret")));

    // An expired access token is replaced with the refresh token, without the browser; a server
    // that hands out a new refresh token has it kept, one that does not leaves the old one.
    for (const bool rotate : {false, true}) {
        SCOPED_TRACE(rotate ? "rotating" : "keeping");
        server_.Get(rotate ? "/control?rotate=1" : "/control?rotate=0");
        OAuthSignIn refresh(Client());
        const Outcome again = RunToEnd(refresh, [&] { refresh.StartRefresh(first.tokens->refreshToken); });
        ASSERT_TRUE(again.tokens) << again.reason.toStdString();
        EXPECT_FALSE(again.browserOpened);
        EXPECT_NE(again.tokens->accessToken, first.tokens->accessToken);
        EXPECT_EQ(again.tokens->refreshToken != first.tokens->refreshToken, rotate);
        ExpectNotInMessages(again.tokens->accessToken);
        ExpectNotInMessages(again.tokens->refreshToken);
        if (rotate) {
            const QJsonArray refreshKeys = Stats().value(QStringLiteral("last_token_keys")).toArray();
            EXPECT_FALSE(refreshKeys.contains(QStringLiteral("redirect_uri")));
        }
    }
    EXPECT_EQ(Stats().value(QStringLiteral("authorize")).toInt(), 1);
    EXPECT_EQ(Stats().value(QStringLiteral("token_refresh")).toInt(), 2);
    ExpectNotInMessages(first.tokens->accessToken);
    ExpectNotInMessages(first.tokens->refreshToken);
}

TEST_F(OAuthSignInTest, ListensOnLoopbackOnlyAndStopsAtOnce) {
    OAuthSignIn signIn(Client());
    QUrl page;
    signIn.openBrowser = [&page](const QUrl& url) {
        page = url;
        return true;
    };
    std::optional<OAuthFailure> failure;
    QObject::connect(&signIn, &OAuthSignIn::Failed,
                     [&failure](OAuthFailure why, const QString&) { failure = why; });
    signIn.StartInBrowser();
    ASSERT_TRUE(page.isValid());
    const quint16 port = signIn.ListenerPort();
    ASSERT_NE(port, 0);
    EXPECT_EQ(signIn.ListenerAddress(), QHostAddress(QHostAddress::LocalHost));
    EXPECT_EQ(QUrlQuery(page).queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded),
              QStringLiteral("http://127.0.0.1:%1/").arg(port));
    EXPECT_TRUE(Accepts(QHostAddress(QStringLiteral("127.0.0.1")), port));
    // Another loopback address reaches a socket bound to every interface, not one bound to 127.0.0.1.
    EXPECT_FALSE(Accepts(QHostAddress(QStringLiteral("127.0.0.2")), port));
    EXPECT_FALSE(Accepts(QHostAddress(QStringLiteral("::1")), port));

    signIn.Stop();
    EXPECT_EQ(failure, OAuthFailure::Stopped);
    EXPECT_EQ(signIn.ListenerPort(), 0);
    QCoreApplication::processEvents();
    EXPECT_FALSE(Accepts(QHostAddress(QStringLiteral("127.0.0.1")), port));
}

struct FailureCase {
    const char* name;
    const char* control; // the server's mode, or empty
    bool refresh;        // a refresh with a revoked token instead of the browser step
    bool noBrowser;      // the browser never answers
    bool browserFails;   // no browser can be started
    int tokenDelayMs;    // the token endpoint answers this late
    OAuthFailure expected;
};

class OAuthSignInFailureTest : public OAuthSignInTest, public testing::WithParamInterface<FailureCase> {};

TEST_P(OAuthSignInFailureTest, EndsWithoutTokens) {
    const FailureCase& c = GetParam();
    if (*c.control != '\0') {
        server_.Get(c.control);
    }
    QString refreshToken = QStringLiteral("rt-never-issued");
    if (c.refresh) {
        OAuthSignIn first(Client());
        const Outcome signedIn = RunToEnd(first, [&] { first.StartInBrowser(); });
        ASSERT_TRUE(signedIn.tokens) << signedIn.reason.toStdString();
        refreshToken = signedIn.tokens->refreshToken;
        server_.Get("/control?revoke=all");
    }
    if (c.tokenDelayMs > 0) {
        server_.Get("/control?token_delay=" + std::to_string(c.tokenDelayMs / 1000.0));
    }
    OAuthSignIn signIn(Client());
    signIn.browserTimeLimit = 500ms;
    if (c.tokenDelayMs > 0) {
        signIn.browserTimeLimit = 20s;
        signIn.tokenTimeLimit = 300ms;
    }
    if (c.noBrowser || c.browserFails) {
        signIn.openBrowser = [&c](const QUrl&) { return !c.browserFails; };
    }
    const Outcome outcome = RunToEnd(signIn, [&] {
        if (c.refresh) {
            signIn.StartRefresh(refreshToken);
        } else {
            signIn.StartInBrowser();
        }
    });
    EXPECT_FALSE(outcome.tokens);
    EXPECT_EQ(outcome.failure, c.expected) << outcome.reason.toStdString();
    EXPECT_FALSE(outcome.reason.isEmpty());
    for (const std::string& message : kept_) {
        EXPECT_EQ(message.find("access_token"), std::string::npos) << message;
    }
    if (c.refresh) {
        ExpectNotInMessages(refreshToken);
        EXPECT_FALSE(outcome.reason.contains(refreshToken));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OAuthSignInFailureTest,
    testing::Values(
        FailureCase{"ConsentDenied", "/control?deny=1", false, false, false, 0, OAuthFailure::Denied},
        FailureCase{"WrongState", "/control?state=wrong", false, false, false, 0,
                    OAuthFailure::WrongRedirect},
        FailureCase{"WrongVerifier", "/control?tamper_challenge=1", false, false, false, 0,
                    OAuthFailure::Refused},
        FailureCase{"RevokedRefreshToken", "", true, false, false, 0, OAuthFailure::Refused},
        FailureCase{"BrowserStepTimesOut", "", false, true, false, 0, OAuthFailure::TimedOut},
        FailureCase{"TokenRequestTimesOut", "", false, false, false, 2000, OAuthFailure::TimedOut},
        FailureCase{"NoBrowser", "", false, false, true, 0, OAuthFailure::Failed},
        // Tokens behind 8 MB of padding: an answer that long is cut off, not read into memory.
        FailureCase{"OverlongTokenAnswer", "/control?padding=8000000", false, false, false, 0,
                    OAuthFailure::Failed},
        // Tokens in an answer that is not JSON: none taken, and Qt's warning does not write them out.
        FailureCase{"UnreadableTokenAnswer", "/control?broken=1", false, false, false, 0, OAuthFailure::Failed}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// What comes on a connection until the other side closes it (5 s at most).
QByteArray ReadToClose(QTcpSocket& socket) {
    QByteArray answer;
    QElapsedTimer clock;
    clock.start();
    while (socket.state() == QAbstractSocket::ConnectedState && clock.elapsed() < 5000) {
        socket.waitForReadyRead(50);
        answer += socket.readAll();
    }
    return answer + socket.readAll();
}

// A raw request to the listener; its whole answer once it closes the connection.
QByteArray Exchange(quint16 port, const QByteArray& request) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    if (!socket.waitForConnected(3000)) {
        return {};
    }
    socket.write(request);
    return ReadToClose(socket);
}

TEST(LoopbackReplyHandlerTest, DecodesTheRedirectOnceAndAnswersWithThePage) {
    LoopbackReplyHandler handler;
    handler.SetCallbackText(QStringLiteral("Brisvel получил ответ. Окно браузера можно закрыть."));
    ASSERT_TRUE(handler.IsListening());
    EXPECT_EQ(handler.callback(), QStringLiteral("http://127.0.0.1:%1/").arg(handler.Port()));
    std::optional<QVariantMap> received;
    QObject::connect(&handler, &QAbstractOAuthReplyHandler::callbackReceived,
                     [&received](const QVariantMap& values) { received = values; });
    const quint16 port = handler.Port();
    // The request comes from another thread: the listener needs this one's event loop until the
    // page has gone out.
    QEventLoop loop;
    QTimer::singleShot(10s, &loop, &QEventLoop::quit);
    QByteArray answer;
    std::thread browser([&] {
        answer = Exchange(port, "GET /?code=4%2Fa%2Bb%25c%2541+d&state=s-1&error_description="
                                "The+user%20declined+%D0%B2%D1%85%D0%BE%D0%B4&bad=%zz%4 HTTP/1.1\r\n"
                                "Host: 127.0.0.1\r\n\r\n");
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    browser.join();
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 200 OK\r\n")) << answer.toStdString();
    EXPECT_TRUE(answer.contains("Brisvel получил ответ. Окно браузера можно закрыть.")) << answer.toStdString();
    ASSERT_TRUE(received);
    EXPECT_EQ(received->value(QStringLiteral("code")).toString(), QStringLiteral("4/a+b%c%41 d"));
    EXPECT_EQ(received->value(QStringLiteral("state")).toString(), QStringLiteral("s-1"));
    EXPECT_EQ(received->value(QStringLiteral("error_description")).toString(),
              QStringLiteral("The user declined вход"));
    EXPECT_EQ(received->value(QStringLiteral("bad")).toString(), QStringLiteral("%zz%4"));
    // One redirect only; the same redirect URI for the token request after it.
    EXPECT_FALSE(handler.IsListening());
    EXPECT_EQ(handler.Port(), 0);
    EXPECT_EQ(handler.callback(), QStringLiteral("http://127.0.0.1:%1/").arg(port));
}

// What reaches the listener ahead of the browser's redirect; the sign-in completes all the same.
struct HostileCase {
    const char* name;
    QByteArray request;  // sent on one connection (with "<state>" replaced by the real state)
    int idleConnections; // opened and left silent before it
    bool expectAnswer;   // the listener answers (400, 404, 405) before closing, rather than only closing
};

// On another thread (the listener needs the test's event loop): the hostile request, checked to
// be dropped, then the real browser.
void SendThenBrowse(const HostileCase& c, const QUrl& page, quint16 port) {
    std::vector<std::unique_ptr<QTcpSocket>> idle;
    for (int i = 0; i < c.idleConnections; ++i) {
        idle.push_back(std::make_unique<QTcpSocket>());
        idle.back()->connectToHost(QHostAddress(QHostAddress::LocalHost), port);
        ASSERT_TRUE(idle.back()->waitForConnected(3000));
        idle.back()->write("GET /?");
        idle.back()->waitForBytesWritten(1000);
    }
    QTcpSocket socket;
    socket.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    ASSERT_TRUE(socket.waitForConnected(3000));
    QByteArray request = c.request;
    request.replace("<state>", QUrlQuery(page).queryItemValue(QStringLiteral("state")).toLatin1());
    socket.write(request);
    // Far less than the 30 s limit where idle connections fill the listener: closed at once.
    const QByteArray answer = ReadToClose(socket);
    EXPECT_NE(socket.state(), QAbstractSocket::ConnectedState);
    if (c.expectAnswer) {
        EXPECT_TRUE(answer.startsWith("HTTP/1.1 4")) << answer.left(100).toStdString();
    }
    EXPECT_FALSE(answer.contains("200 OK"));
    idle.clear();
    // The redirect from the real browser after it.
    QProcess::startDetached(QStringLiteral("xdg-open"), {page.toString(QUrl::FullyEncoded)});
}

class LoopbackListenerTest : public OAuthSignInTest, public testing::WithParamInterface<HostileCase> {};

TEST_P(LoopbackListenerTest, DropsItAndStillTakesTheRedirect) {
    const HostileCase& c = GetParam();
    OAuthSignIn signIn(Client());
    signIn.redirectHeadTimeLimit = c.idleConnections > 0 ? 30s : 500ms;
    QUrl page;
    signIn.openBrowser = [&page](const QUrl& url) {
        page = url;
        return true;
    };
    std::thread hostile;
    const Outcome outcome = RunToEnd(signIn, [&] {
        signIn.StartInBrowser();
        ASSERT_TRUE(page.isValid());
        hostile = std::thread([&c, &page, port = signIn.ListenerPort()] { SendThenBrowse(c, page, port); });
    });
    if (hostile.joinable()) {
        hostile.join();
    }
    ASSERT_TRUE(outcome.tokens) << outcome.reason.toStdString();
    EXPECT_EQ(Stats().value(QStringLiteral("token_code")).toInt(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LoopbackListenerTest,
    testing::Values(
        // A request line longer than 8 KiB, never ended.
        HostileCase{"OverlongRequestLine", "GET /?state=<state>&code=" + QByteArray(9000, 'A'), 0, true},
        // Header lines past 8 KiB before the blank line.
        HostileCase{"OverlongHeaders",
                    "GET /?code=x&state=<state> HTTP/1.1\r\n" +
                        QByteArray("X-Filler: ").append(QByteArray(1000, 'B')).append("\r\n").repeated(9) +
                        "\r\n",
                    0, true},
        // Half a request, then silence: closed after the (shortened) time limit.
        HostileCase{"IdleConnection", "GET /?code=x&state=<state> HTTP/1.1\r\nHost: 127.0.0.1\r\n", 0, false},
        // Eight connections open already: a ninth is closed as soon as it comes.
        HostileCase{"NinthConnection", "GET /", 8, false},
        // Not the redirect, though it carries the right state: no code from it is used.
        HostileCase{"Post", "POST /?code=bogus&state=<state> HTTP/1.1\r\nContent-Length: 0\r\n\r\n", 0, true},
        HostileCase{"OtherPath", "GET /favicon.ico?code=bogus&state=<state> HTTP/1.1\r\n\r\n", 0, true},
        HostileCase{"NotHttp", "code=bogus&state=<state>\r\n\r\n", 0, true}),
    [](const testing::TestParamInfo<HostileCase>& info) { return std::string(info.param.name); });

} // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    // The desktop's URL handler needs a GUI application; the tests run on the offscreen platform,
    // also when CTest lists them without the test script's environment.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QGuiApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
