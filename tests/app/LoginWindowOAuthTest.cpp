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
#include "session/SessionSettings.h"
#include "tests/support/dovecot/DovecotServer.h"
#include "tests/support/oauth/TestAuthorizationServer.h"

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
                        "\nsign-in = " + signIn + "\nhint = Тестовая почта.\nchecked = 2026-12-16\n"
                        "source = https://example.org/help\n";
    if (authorization != nullptr) {
        // The table takes https:// endpoints only; the server listens on plain http.
        table += "oauth2-authorize = https://127.0.0.1/authorize\noauth2-token = https://127.0.0.1/token\n"
                 "oauth2-scope = mail\n";
    }
    return table;
}

} // namespace

class LoginWindowOAuthTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir_;
    QString oldCwd_;
    BoxPresenter oldPresenter_;
    QStringList boxes_;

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
                QCOMPARE(password->placeholderText(), QStringLiteral("Вход через браузер (OAuth2): пароль не нужен"));
            }
            QCOMPARE(window.StatusText().contains(QStringLiteral("идентификатор клиента")), !c.clientId);
            QCOMPARE(window.StatusText().contains(QStringLiteral("паролем приложения")), c.appPasswordSuggested);
            // Another domain: an ordinary password again.
            Find<QLineEdit>(window, "userEdit")->setText(QStringLiteral("bob@example.org"));
            QVERIFY(password->isEnabled());
            QVERIFY(window.StatusText().isEmpty());
        }
        QVERIFY(boxes_.isEmpty());
    }
};

int main(int argc, char** argv) {
    BrisvelApplication app(argc, argv);
    LoginWindowOAuthTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "LoginWindowOAuthTest.moc"
