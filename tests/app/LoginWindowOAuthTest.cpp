// The login window with accounts that sign in by OAuth2: a test table's row whose endpoints are
// the tests' authorization server, a real Dovecot that asks that server about the tokens (IMAP),
// the browser step through the test browser that BROWSER names, and the refresh token in a
// keyring kept in memory.
#include "accounts/ProviderTable.h"
#include "app/LoginWindow.h"
#include "app/PasswordStore.h"
#include "gui/BrisvelApplication.h"
#include "gui/Dialogs.h"
#include "mailbox/MailboxWindow.h"
#include "mailbox/MessageListModel.h"
#include "session/AccessTokenRefresher.h"
#include "session/SessionSettings.h"
#include "tests/app/ListedMailboxWatcher.h"
#include "tests/support/dovecot/DovecotServer.h"
#include "tests/support/oauth/TestAuthorizationServer.h"
#include "tests/support/tls/TestCertificates.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeView>
#include <QtTest>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

using namespace brisvel;

namespace {

// A keyring in memory: refresh tokens only (these accounts have no password).
class MemoryStore final : public PasswordStore {
public:
    std::map<std::pair<QString, QString>, QString> refreshTokens;

    bool Available() override { return true; }
    QString UnavailableReason() const override { return {}; }
    std::optional<QString> Read(const QString&, const QString&) override { return std::nullopt; }
    bool Write(const QString&, const QString&, const QString&) override { return false; }
    void Remove(const QString&, const QString&) override {}
    std::optional<QString> ReadRefreshToken(const QString& provider, const QString& account) override {
        const auto found = refreshTokens.find({provider, account});
        return found == refreshTokens.end() ? std::nullopt : std::optional<QString>(found->second);
    }
    bool WriteRefreshToken(const QString& provider, const QString& account, const QString& token) override {
        refreshTokens[{provider, account}] = token;
        return true;
    }
    void RemoveRefreshToken(const QString& provider, const QString& account) override {
        refreshTokens.erase({provider, account});
    }
};

// Passes a mailbox window's refreshes on, noting each new token for the test's secrets.
class NotingRefresher final : public AccessTokenRefresher {
public:
    NotingRefresher(std::shared_ptr<AccessTokenRefresher> inner, QStringList& tokens)
        : inner_(std::move(inner)), tokens_(tokens) {}
    void Start(Notice notice, Done done) override {
        ++started;
        inner_->Start(std::move(notice), [this, done](const std::string& token, const std::string& failure) {
            if (!token.empty()) {
                tokens_ << QString::fromStdString(token);
            }
            done(token, failure);
        });
    }
    void Stop() override { inner_->Stop(); }
    int started = 0;

private:
    std::shared_ptr<AccessTokenRefresher> inner_;
    QStringList& tokens_;
};

template <typename Control> Control* Find(const QObject& window, const char* name) {
    Control* control = window.findChild<Control*>(QString::fromLatin1(name));
    if (control == nullptr) {
        qFatal("no %s", name);
    }
    return control;
}

const char* const kUser = "alice@oauth.test";

// A row for the test domain; with `authorization` an oauth2 row pointing there.
std::string Table(const std::string& server, const TestAuthorizationServer* authorization,
                  const char* signIn = "oauth2") {
    std::string table = "[testmail]\nname = Test Mail\ndomains = oauth.test\nservers = " + server +
                        "\nsign-in = " + signIn +
                        "\nhint = Тестовая почта.\nchecked = 2026-12-16\n"
                        "source = https://example.org/help\n";
    if (authorization != nullptr) {
        // The table takes https:// endpoints only; the server listens on plain http.
        table += "oauth2-authorize = https://127.0.0.1/authorize\noauth2-token = https://127.0.0.1/token\n"
                 "oauth2-scope = mail\n";
    }
    return table;
}

// The tests' authorization server with the test browser that BROWSER names, and a Dovecot over
// TLS (IMAP and POP3) that asks that server about the tokens, holding one message.
struct SignInRig {
    TestAuthorizationServer authorization;
    TestCertificates pki;
    std::unique_ptr<DovecotServer> server;

    SignInRig() {
        authorization.Get(std::string("/control?user=") + kUser);
        for (const auto& [name, value] : TestAuthorizationServer::BrowserEnvironment()) {
            qputenv(name.c_str(), QByteArray::fromStdString(value));
        }
        pki.TrustOnlyThisCa();
        DovecotServer::Options options;
        options.tlsCertFile = pki.Good().cert;
        options.tlsKeyFile = pki.Good().key;
        options.user = kUser;
        options.imap = true;
        // Never sent: the introspection below decides.
        options.accessToken = "unused";
        options.introspectionUrl = authorization.Url("/introspect");
        server = std::make_unique<DovecotServer>(options);
        server->AddMessageFile("plain-ascii.eml");
        server->Start();
    }

    std::string Address(bool imap) const {
        return imap ? "imaps://127.0.0.1:" + std::to_string(server->ImapTlsPort())
                    : "pop3s://127.0.0.1:" + std::to_string(server->TlsPort());
    }

    // What the authorization server counted ("authorize", "token_refresh", …).
    int Stats(const char* what) {
        return QJsonDocument::fromJson(QByteArray::fromStdString(authorization.Get("/stats")))
            .object()
            .value(QLatin1String(what))
            .toInt();
    }

    // A shown login window for the test account on `address`, its OAuth2 endpoints this rig's,
    // opening its mailbox windows with `open`.
    std::unique_ptr<LoginWindow> OpenLoginWindow(std::shared_ptr<PasswordStore> store, const std::string& address,
                                                 std::function<void(SessionSettings)> open) {
        auto window = std::make_unique<LoginWindow>(std::move(store));
        window->openMailboxWindow = std::move(open);
        window->UseProviderTable(
            std::make_shared<const ProviderTable>(ProviderTable::Parse(Table(address, &authorization), "test")));
        window->oauthEndpoints = [this](QUrl& authorize, QUrl& token) {
            authorize = QUrl(QString::fromStdString(authorization.Url("/authorize")));
            token = QUrl(QString::fromStdString(authorization.Url("/token")));
        };
        window->show();
        Find<QLineEdit>(*window, "serverEdit")->clear();
        Find<QLineEdit>(*window, "userEdit")->setText(QString::fromLatin1(kUser));
        return window;
    }
};

// Runs the real mailbox window, noting the access token it was given and each refreshed one in
// `secrets`, and how many refreshes it started in `refreshes`.
void RunNotingTokens(SessionSettings settings, QStringList& secrets, int& refreshes) {
    secrets << QString::fromStdString(settings.accessToken);
    auto refresher = std::make_shared<NotingRefresher>(settings.tokenRefresher, secrets);
    settings.tokenRefresher = refresher;
    MailboxWindow mailbox(settings);
    mailbox.exec();
    refreshes += refresher->started;
}

} // namespace

class LoginWindowOAuthTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir_;
    QString oldCwd_;
    BoxPresenter oldPresenter_;
    QStringList boxes_;

    // Brisvel.ini in the working folder names the test client.
    bool WriteClientId() {
        QFile ini(dir_->path() + QStringLiteral("/Brisvel.ini"));
        return ini.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
               ini.write("[OAuth2 testmail]\nclient-id = brisvel-test-client\n") > 0;
    }

    // Where a secret shows: in one of the texts or in a file of the test's folder; empty when
    // nowhere.
    QString FirstLeak(const QStringList& secrets, const QStringList& texts) {
        for (const QString& secret : secrets) {
            if (secret.isEmpty()) {
                return QStringLiteral("an empty secret was noted");
            }
            for (const QString& text : texts) {
                if (text.contains(secret)) {
                    return QStringLiteral("a text: ") + text;
                }
            }
            QDirIterator files(dir_->path(), QDir::Files, QDirIterator::Subdirectories);
            while (files.hasNext()) {
                QFile file(files.next());
                if (!file.open(QIODevice::ReadOnly) || file.readAll().contains(secret.toLatin1())) {
                    return QStringLiteral("the file ") + file.fileName();
                }
            }
        }
        return {};
    }

private slots:
    void init() {
        dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(dir_->isValid());
        oldCwd_ = QDir::currentPath();
        QVERIFY(QDir::setCurrent(dir_->path()));
        boxes_.clear();
        oldPresenter_ = SetBoxPresenter([this](BoxKind, const QString& text) { boxes_ << text; });
    }
    void cleanup() {
        SetBoxPresenter(oldPresenter_);
        QVERIFY(QDir::setCurrent(oldCwd_));
        dir_.reset();
    }

    // No client id anywhere: the status says so, with the app password where the row allows
    // one, and the password field stays in use; with one in Brisvel.ini it is disabled.
    void clientIdDecidesThePasswordField() {
        struct Case {
            const char* signIn;
            bool clientId;
            bool passwordEnabled;
            bool appPasswordSuggested;
        };
        const Case cases[] = {
            {"oauth2", false, true, false},
            {"app-password oauth2", false, true, true},
            {"oauth2", true, false, false},
        };
        TestAuthorizationServer authorization;
        for (const Case& c : cases) {
            QFile ini(dir_->path() + QStringLiteral("/Brisvel.ini"));
            QVERIFY(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
            if (c.clientId) {
                ini.write("[OAuth2 testmail]\nclient-id = brisvel-test-client\n");
            }
            ini.close();
            LoginWindow window;
            window.UseProviderTable(std::make_shared<const ProviderTable>(
                ProviderTable::Parse(Table("imaps://127.0.0.1:1", &authorization, c.signIn), "test")));
            Find<QLineEdit>(window, "serverEdit")->clear();
            Find<QLineEdit>(window, "userEdit")->setText(QString::fromLatin1(kUser));
            QLineEdit* password = Find<QLineEdit>(window, "passwordEdit");
            QCOMPARE(password->isEnabled(), c.passwordEnabled);
            QCOMPARE(password->placeholderText().isEmpty(), c.passwordEnabled);
            if (!c.passwordEnabled) {
                QCOMPARE(password->placeholderText(),
                         QStringLiteral("Вход через браузер (OAuth2): пароль не нужен"));
            }
            QCOMPARE(window.StatusText().contains(QStringLiteral("идентификатор клиента")), !c.clientId);
            QCOMPARE(window.StatusText().contains(QStringLiteral("паролем приложения")),
                     c.appPasswordSuggested);
            // Another domain: an ordinary password again.
            Find<QLineEdit>(window, "userEdit")->setText(QStringLiteral("bob@example.org"));
            QVERIFY(password->isEnabled());
            QVERIFY(window.StatusText().isEmpty());
        }
        QVERIFY(boxes_.isEmpty());
    }

    // The whole road over IMAP: the first Connect signs in through the test browser and lists
    // the mailbox; a second window (the next start of the program) takes the stored refresh
    // token without the browser; a token the server no longer takes is refreshed once and the
    // mailbox listed again. No token reaches a log line, a box or a file of the folder.
    void signsInThroughTheBrowserThenRefreshes() {
        const std::string why = DovecotServer::UnavailableReason(true);
        if (!why.empty()) {
            if (DovecotServer::Required()) {
                QFAIL(why.c_str());
            }
            QSKIP(why.c_str());
        }
        SignInRig rig;
        const std::string imapServer = rig.Address(true);
        QVERIFY(WriteClientId());
        const auto store = std::make_shared<MemoryStore>();
        const auto stats = [&rig](const char* what) { return rig.Stats(what); };

        // Reads each mailbox window once it has listed, then closes it; a failed one closes itself.
        QStringList logs;
        int listed = 0;
        const ListedMailboxWatcher watcher([&](int, const QString& text) {
            ++listed;
            logs << text;
        });
        const auto connectOnce = [&](LoginWindow& window, int listedBefore) {
            QTest::mouseClick(Find<QPushButton>(window, "connectButton"), Qt::LeftButton);
            QTRY_VERIFY_WITH_TIMEOUT(listed > listedBefore && !window.SigningIn(), 60000);
        };
        QStringList secrets;
        int refreshes = 0;
        const auto openWindow = [&] {
            return rig.OpenLoginWindow(store, imapServer, [&secrets, &refreshes](SessionSettings settings) {
                RunNotingTokens(std::move(settings), secrets, refreshes);
            });
        };

        {
            auto window = openWindow();
            QVERIFY(!Find<QLineEdit>(*window, "passwordEdit")->isEnabled());
            connectOnce(*window, 0);
            QCOMPARE(stats("authorize"), 1);
            QVERIFY2(logs.back().contains(QStringLiteral("Вход через браузер…")), qPrintable(logs.back()));
            QVERIFY(logs.back().contains(QString::fromLatin1(kUser)));
            QCOMPARE(window->Accounts().Accounts(), (std::vector<Account>{{imapServer, kUser}}));
            QVERIFY(window->close());
        }
        QCOMPARE(store->refreshTokens.size(), std::size_t{1});
        secrets << store->refreshTokens.begin()->second;

        auto window = openWindow();
        connectOnce(*window, 1);
        QCOMPARE(stats("authorize"), 1);
        QCOMPARE(stats("token_refresh"), 1);
        QVERIFY(!logs.back().contains(QStringLiteral("Вход через браузер…")));

        // The server no longer takes the token in hand: the same mailbox window refreshes it
        // once, without a box, and lists the mailbox.
        rig.authorization.Get("/control?expire=all");
        const int boxesBefore = static_cast<int>(boxes_.size());
        connectOnce(*window, 2);
        QCOMPARE(stats("token_refresh"), 2);
        QCOMPARE(stats("authorize"), 1);
        QCOMPARE(refreshes, 1);
        QVERIFY(window->StatusText().isEmpty());
        QCOMPARE(static_cast<int>(boxes_.size()), boxesBefore);
        QVERIFY2(logs.back().contains(QStringLiteral("Сервер не принял токен доступа")),
                 qPrintable(logs.back()));
        QVERIFY(logs.back().contains(QStringLiteral("Токен доступа обновлён.")));
        QVERIFY(window->close());

        // Two sessions with the first token, the refused one, and the refreshed one.
        QCOMPARE(secrets.size(), 5);
        const QString leak = FirstLeak(secrets, logs + boxes_);
        QVERIFY2(leak.isEmpty(), qPrintable(leak));
    }

    // A token the server refuses inside the mailbox window, over IMAP and over POP3 (the two-step
    // AUTH XOAUTH2): refreshed once in the same window, which lists the mailbox with no box; a
    // refresh that fails, or a new token refused too, ends as a refused login: the box, the
    // status line, and no second window.
    void refusedTokenIsRefreshedInTheWindow() {
        const std::string why = DovecotServer::UnavailableReason(true);
        if (!why.empty()) {
            if (DovecotServer::Required()) {
                QFAIL(why.c_str());
            }
            QSKIP(why.c_str());
        }
        struct Case {
            const char* what;
            const char* control; // how the authorization server is set before Connect
            bool listed;
            const char* logged; // in the window's log
            const char* status; // in the login window's status line afterwards
        };
        const Case cases[] = {
            {"expired", "expire=all", true, "Токен доступа обновлён.", ""},
            {"refresh token revoked, consent denied", "expire=all&revoke=all&deny=1", false,
             "Токен доступа не обновлён. Вход не разрешён", "Вход через браузер не удался: "},
            {"new token refused too", "expire=all&expires_in=0", false, "Токен доступа обновлён.",
             "Сервер не принял вход через браузер (OAuth2) и после обновления доступа."},
        };
        for (const bool imap : {true, false}) {
            SignInRig rig;
            const std::string address = rig.Address(imap);
            QVERIFY(WriteClientId());
            const auto stats = [&rig](const char* what) { return rig.Stats(what); };

            // Each mailbox window's log when it listed (then it is closed) or showed its box.
            QStringList secrets;
            QString log;
            QStringList logs;
            QStringList boxes;
            int opened = 0;
            int ended = 0;
            int refreshes = 0;
            const BoxPresenter fixturePresenter = SetBoxPresenter([&](BoxKind, const QString& text) {
                boxes << text;
                if (auto* mailbox = qobject_cast<MailboxWindow*>(QApplication::activeModalWidget())) {
                    log = Find<QPlainTextEdit>(*mailbox, "logView")->toPlainText();
                }
            });
            ListedMailboxWatcher watcher([&](int, const QString& text) { log = text; });
            const std::unique_ptr<LoginWindow> windowHeld =
                rig.OpenLoginWindow(std::make_shared<MemoryStore>(), address, [&](SessionSettings settings) {
                    ++opened;
                    RunNotingTokens(std::move(settings), secrets, refreshes);
                    ++ended;
                });
            LoginWindow& window = *windowHeld;
            const auto connectOnce = [&] {
                const int before = ended;
                log.clear();
                QTest::mouseClick(Find<QPushButton>(window, "connectButton"), Qt::LeftButton);
                QTRY_VERIFY_WITH_TIMEOUT(ended > before && !window.SigningIn(), 60000);
            };

            // Signed in through the browser first.
            connectOnce();
            logs << log;
            QVERIFY2(log.contains(QStringLiteral("Вход через браузер выполнен")), qPrintable(log));
            for (const Case& c : cases) {
                const QByteArray label = QByteArray(imap ? "IMAP, " : "POP3, ") + c.what;
                rig.authorization.Get("/control?deny=0&expires_in=3600");
                rig.authorization.Get(std::string("/control?") + c.control);
                const int openedBefore = opened;
                const int refreshesBefore = refreshes;
                const int refreshedBefore = stats("token_refresh");
                const int boxesBefore = static_cast<int>(boxes.size());
                connectOnce();
                logs << log;
                QVERIFY2(opened == openedBefore + 1, label);
                QVERIFY2(refreshes == refreshesBefore + 1, label);
                QVERIFY2(stats("token_refresh") == refreshedBefore + 1, label);
                // The server's decoded status, never the token.
                QVERIFY2(log.contains(QStringLiteral("Сервер не принял токен доступа (статус ")),
                         label + "\n" + log.toUtf8());
                QVERIFY2(log.contains(QString::fromUtf8(c.logged)), label + "\n" + log.toUtf8());
                QVERIFY2(static_cast<int>(boxes.size()) == boxesBefore + (c.listed ? 0 : 1), label);
                if (!c.listed) {
                    QVERIFY2(boxes.back().startsWith(QStringLiteral("Не могу подключиться к ")), label);
                    QVERIFY2(window.StatusText().startsWith(QString::fromUtf8(c.status)),
                             label + "\n" + window.StatusText().toUtf8());
                } else {
                    QVERIFY2(window.StatusText().isEmpty(), label);
                }
            }
            watcher.Stop();
            SetBoxPresenter(fixturePresenter);
            QVERIFY(window.close());

            QVERIFY(secrets.size() > 4);
            const QString leak = FirstLeak(secrets, boxes + logs + QStringList{window.StatusText()});
            QVERIFY2(leak.isEmpty(), qPrintable(leak));
        }
    }
};

int main(int argc, char** argv) {
    BrisvelApplication app(argc, argv);
    LoginWindowOAuthTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "LoginWindowOAuthTest.moc"
