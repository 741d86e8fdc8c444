/*
 * Runs OAuthAccess through whole sign-ins against a local authorization server and checks two
 * things: which tokens come back and how the server was asked for them. Each test builds an
 * OAuthAccess through the fixture, waits for its answer in Ask, then compares the server's
 * counters with the refresh token in the keyring. Server behaviour such as expiry, revocation or
 * denial is switched through its control URL before the request it should affect. A new
 * OAuthAccess on the same account stands for a program restart, since only the stored refresh
 * token can carry over.
 */
#include "app/OAuthAccess.h"
#include "app/KeychainPasswordStore.h"
#include "tests/support/keyring/KeyringGTest.h"
#include "tests/support/oauth/TestAuthorizationServer.h"

#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>

using namespace brisvel;
using namespace std::chrono_literals;

namespace {

struct Answer {
    std::optional<QString> accessToken;
    std::optional<OAuthFailure> failure;
    QString reason;
};

// Turns the asynchronous signals into a return value by spinning a local event loop until Ready,
// Failed or the timeout quits it. After a timeout both optionals are empty, which the EXPECT
// reports without ending the test, so callers still assert on accessToken before they dereference
// it.
Answer Ask(OAuthAccess& access, bool afterRefusal = false) {
    Answer answer;
    QEventLoop loop;
    const auto ready = QObject::connect(&access, &OAuthAccess::Ready, &loop, [&](const QString& token) {
        answer.accessToken = token;
        loop.quit();
    });
    const auto failed = QObject::connect(&access, &OAuthAccess::Failed, &loop,
                                         [&](OAuthFailure failure, const QString& reason) {
                                             answer.failure = failure;
                                             answer.reason = reason;
                                             loop.quit();
                                         });
    QTimer::singleShot(60s, &loop, &QEventLoop::quit);
    if (afterRefusal) {
        access.StartAfterRefusal();
    } else {
        access.Start();
    }
    loop.exec();
    // The lambdas hold references to the locals above, and the same OAuthAccess may be asked
    // again, so the connections end with this call.
    QObject::disconnect(ready);
    QObject::disconnect(failed);
    EXPECT_TRUE(answer.accessToken || answer.failure) << "no answer within a minute";
    return answer;
}

// The refresh tokens in the keyring of the test's desktop (HOME, XDG folders) under a provider and
// an account of each test's own.
class OAuthAccessTest : public testing::Test {
protected:
    void SetUp() override {
        BRISVEL_SKIP_WITHOUT_KEYRING(TestKeyring::Setup::Keyring);
        keyring_ = &TestKeyring::Shared();
        store_ = std::make_shared<KeychainPasswordStore>();
        ASSERT_TRUE(store_->Available());
        // Emplaced here rather than initialised as a member, because members are constructed
        // before SetUp runs.
        browser_.emplace(TestAuthorizationServer::BrowserEnvironment());
    }

    std::unique_ptr<OAuthAccess> NewAccess(const QString& account,
                                           std::shared_ptr<PasswordStore> store) const {
        OAuthClient client{QUrl(QString::fromStdString(server_.Url("/authorize"))),
                           QUrl(QString::fromStdString(server_.Url("/token"))), QStringLiteral("mail"),
                           QString::fromLatin1(TestAuthorizationServer::kClientId), QString()};
        auto access =
            std::make_unique<OAuthAccess>(client, QStringLiteral("testmail"), account, std::move(store));
        // Shorter than the 60 seconds Ask waits, so the browser limit runs out before the loop
        // gives up.
        access->browserTimeLimit = 20s;
        return access;
    }
    // The fixture, and with it the server, is built anew for each test, so counts start afresh. A
    // missing key reads as 0.
    int Count(const char* what) const {
        return QJsonDocument::fromJson(QByteArray::fromStdString(server_.Get("/stats")))
            .object()
            .value(QLatin1String(what))
            .toInt();
    }
    std::optional<QString> Stored(const QString& account) const {
        return store_->ReadRefreshToken(QStringLiteral("testmail"), account);
    }

    TestKeyring* keyring_ = nullptr;
    std::shared_ptr<KeychainPasswordStore> store_;
    TestAuthorizationServer server_;
    // Set after the shared keyring has set its desktop.
    std::optional<ScopedEnvironment> browser_;
};

TEST_F(OAuthAccessTest, SignsInOnceThenRefreshesFromTheKeyring) {
    const QString account = QStringLiteral("once@example.org");
    // Tokens that are stale a second after they come: every session needs a refresh.
    server_.Get("/control?expires_in=1");
    auto access = NewAccess(account, store_);
    int browserSteps = 0;
    QObject::connect(access.get(), &OAuthAccess::BrowserOpened, [&browserSteps] { ++browserSteps; });
    const Answer first = Ask(*access);
    ASSERT_TRUE(first.accessToken) << first.reason.toStdString();
    EXPECT_EQ(browserSteps, 1);
    const std::optional<QString> stored = Stored(account);
    ASSERT_TRUE(stored);

    // The next session, and the next start of the program, refresh without the browser.
    const Answer second = Ask(*access);
    ASSERT_TRUE(second.accessToken) << second.reason.toStdString();
    EXPECT_NE(*second.accessToken, *first.accessToken);
    // The temporary OAuthAccess lives until the end of the full expression, so it outlasts the
    // event loop inside Ask.
    const Answer afterRestart = Ask(*NewAccess(account, store_));
    ASSERT_TRUE(afterRestart.accessToken) << afterRestart.reason.toStdString();
    EXPECT_EQ(Count("authorize"), 1);
    // The first answer came from the browser sign-in; the second and the one after the restart
    // cost one refresh each, hence 2.
    EXPECT_EQ(Count("token_refresh"), 2);
    EXPECT_EQ(browserSteps, 1);

    // The refresh token is in the keyring and in no file of the test's desktop, clear or not.
    for (const QString& secret : {*stored, *first.accessToken, *second.accessToken}) {
        EXPECT_EQ(keyring_->FilesContaining(secret.toStdString()), std::vector<std::string>{});
    }
    store_->RemoveRefreshToken(QStringLiteral("testmail"), account);
}

TEST_F(OAuthAccessTest, AGoodAccessTokenServesAgainUntilTheServerRefusesIt) {
    const QString account = QStringLiteral("reuse@example.org");
    auto access = NewAccess(account, store_);
    const Answer first = Ask(*access);
    ASSERT_TRUE(first.accessToken) << first.reason.toStdString();
    const Answer again = Ask(*access);
    // Compares the optionals whole: the same token must come back, with no refresh counted below.
    EXPECT_EQ(again.accessToken, first.accessToken);
    EXPECT_EQ(Count("token_refresh"), 0);
    // The token has not expired by itself here, so only the refusal path makes it refresh, again
    // without a second browser step.
    const Answer refused = Ask(*access, true);
    ASSERT_TRUE(refused.accessToken) << refused.reason.toStdString();
    EXPECT_NE(*refused.accessToken, *first.accessToken);
    EXPECT_EQ(Count("token_refresh"), 1);
    EXPECT_EQ(Count("authorize"), 1);
    store_->RemoveRefreshToken(QStringLiteral("testmail"), account);
}

TEST_F(OAuthAccessTest, ARevokedRefreshTokenIsForgottenAndTheBrowserAskedAgain) {
    const QString account = QStringLiteral("revoked@example.org");
    const Answer first = Ask(*NewAccess(account, store_));
    ASSERT_TRUE(first.accessToken) << first.reason.toStdString();
    const std::optional<QString> revoked = Stored(account);
    ASSERT_TRUE(revoked);
    // Revokes on the server only. The keyring still holds the old token, so the next start has to
    // find out by itself and fall back to the browser.
    server_.Get("/control?revoke=all");

    const Answer second = Ask(*NewAccess(account, store_));
    ASSERT_TRUE(second.accessToken) << second.reason.toStdString();
    EXPECT_EQ(Count("authorize"), 2);
    const std::optional<QString> replaced = Stored(account);
    ASSERT_TRUE(replaced);
    EXPECT_NE(*replaced, *revoked);

    // Refused in the browser as well: nothing is stored and the failure says why.
    server_.Get("/control?revoke=all");
    // The second sign-in stored a working token, so it is revoked too; otherwise a refresh could
    // succeed and the denial would never be reached.
    server_.Get("/control?deny=1");
    const Answer third = Ask(*NewAccess(account, store_));
    EXPECT_FALSE(third.accessToken);
    EXPECT_EQ(third.failure, OAuthFailure::Denied);
    EXPECT_EQ(Stored(account), std::nullopt);
}

TEST_F(OAuthAccessTest, WithoutAKeyringEachStartSignsInInTheBrowser) {
    const QString account = QStringLiteral("nokeyring@example.org");
    for (int start = 1; start <= 2; ++start) {
        // A null store leaves nothing to refresh from, and the new object each round holds no
        // earlier access token, so authorize counts 1, then 2.
        const Answer answer = Ask(*NewAccess(account, nullptr));
        ASSERT_TRUE(answer.accessToken) << answer.reason.toStdString();
        EXPECT_EQ(Count("authorize"), start);
    }
    // The fixture's own store can still read the keyring, which shows that neither sign-in wrote
    // to it.
    EXPECT_EQ(Stored(account), std::nullopt);
}

} // namespace
