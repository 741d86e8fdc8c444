// The login window with addresses, providers and several accounts: the server a known provider's
// address connects to (a real Dovecot behind a test table's domain), SRV records looked up while
// the window answers, the remembered accounts and their list, and «Запомнить пароль» over a fake
// keyring.
#include "accounts/ProviderTable.h"
#include "app/LoginWindow.h"
#include "app/PasswordStore.h"
#include "gui/BrisvelApplication.h"
#include "gui/Dialogs.h"
#include "mailbox/MailboxWindow.h"
#include "mailbox/MessageListModel.h"
#include "net/NetExceptions.h"
#include "session/SessionSettings.h"
#include "tests/app/ListedMailboxWatcher.h"
#include "tests/support/dovecot/DovecotServer.h"
#include "tests/support/tls/TestCertificates.h"

#include <QAbstractItemView>
#include <QAction>
#include <QCheckBox>
#include <QCompleter>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeView>
#include <QtTest>
#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

using namespace brisvel;

namespace {

// A keyring in memory that notes every call.
class FakePasswordStore final : public PasswordStore {
public:
    bool available = true;
    std::map<std::pair<QString, QString>, QString> passwords;
    QStringList calls;

    bool Available() override { return available; }
    QString UnavailableReason() const override { return QStringLiteral("Связка ключей не отвечает."); }
    std::optional<QString> Read(const QString& server, const QString& user) override {
        calls << QStringLiteral("read ") + server + QLatin1Char(' ') + user;
        const auto found = passwords.find({server, user});
        return found == passwords.end() ? std::nullopt : std::optional<QString>(found->second);
    }
    bool Write(const QString& server, const QString& user, const QString& password) override {
        calls << QStringLiteral("write ") + server + QLatin1Char(' ') + user;
        passwords[{server, user}] = password;
        return true;
    }
    void Remove(const QString& server, const QString& user) override {
        calls << QStringLiteral("remove ") + server + QLatin1Char(' ') + user;
        passwords.erase({server, user});
    }
    std::optional<QString> ReadRefreshToken(const QString&, const QString&) override { return std::nullopt; }
    bool WriteRefreshToken(const QString&, const QString&, const QString&) override { return false; }
    void RemoveRefreshToken(const QString&, const QString&) override {}
};

template <typename Control> Control* Find(const QObject& window, const char* name) {
    Control* control = window.findChild<Control*>(QString::fromLatin1(name));
    if (control == nullptr) {
        qFatal("the login window has no %s", name);
    }
    return control;
}
QLineEdit* Edit(const LoginWindow& window, const char* name) {
    return Find<QLineEdit>(window, name);
}
QCheckBox* RememberBox(const LoginWindow& window) {
    return Find<QCheckBox>(window, "rememberPasswordBox");
}
QPushButton* ConnectButton(const LoginWindow& window) {
    return Find<QPushButton>(window, "connectButton");
}
QAbstractItemView* AccountPopup(const LoginWindow& window) {
    return Edit(window, "userEdit")->completer()->popup();
}

std::optional<QByteArray> Contents(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    return file.readAll();
}

const ProviderTable& Shipped() {
    static const ProviderTable table = ProviderTable::Load(BRISVEL_SOURCE_PROVIDER_TABLE);
    return table;
}

std::string Hint(const char* domain) {
    return Shipped().ProviderForDomain(domain)->hint;
}

// What one press of Connect handed the mailbox window.
struct Opened {
    std::string server;
    std::string user;
    std::string password;
    std::vector<std::string> notices;
};

const char* const kSrvNotice = "Сервер imaps://mail.example.org назван записью SRV в DNS домена example.org; "
                               "такой ответ DNS не подписан, и пароль будет отправлен этому серверу.";

} // namespace

Q_DECLARE_METATYPE(std::vector<std::string>)

class LoginWindowAccountsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir_;
    QString oldCwd_;
    BoxPresenter oldPresenter_;
    QStringList boxes_;
    std::shared_ptr<FakePasswordStore> store_;
    std::vector<Opened> opened_;
    // What the next mailbox windows' logins end with, in order; None once they run out.
    std::vector<LoginOutcome> outcomes_;
    // How often the windows Open made asked for SRV records.
    std::shared_ptr<std::atomic<int>> srvAsked_;

    QString IniPath() const { return dir_->path() + QStringLiteral("/Brisvel.ini"); }

    // A shown window over the shipped table and the fake keyring, whose mailbox windows only
    // note what they were opened with and end their logins as outcomes_ says.
    std::unique_ptr<LoginWindow> Open() {
        auto window = std::make_unique<LoginWindow>(store_);
        window->UseProviderTable(std::make_shared<const ProviderTable>(Shipped()));
        window->srvLookup = [asked = srvAsked_](const std::string&, int) {
            ++*asked;
            return std::vector<SrvRecord>{};
        };
        window->openMailboxWindow = [this](const SessionSettings& settings) {
            opened_.push_back({settings.server, settings.user, settings.password, settings.notices});
            if (!outcomes_.empty()) {
                settings.loginOutcome->store(outcomes_.front());
                outcomes_.erase(outcomes_.begin());
            }
        };
        window->show();
        if (!QTest::qWaitForWindowActive(window.get())) {
            return nullptr;
        }
        return window;
    }

    void Press(LoginWindow& window, const char* server, const char* user, const char* password = "pw") {
        Edit(window, "serverEdit")->setText(QString::fromUtf8(server));
        Edit(window, "userEdit")->setText(QString::fromUtf8(user));
        Edit(window, "passwordEdit")->setText(QString::fromUtf8(password));
        QTest::mouseClick(ConnectButton(window), Qt::LeftButton);
    }

    // Opens the list of remembered accounts as the arrow in the user field does.
    static QAbstractItemView* ShowAccounts(LoginWindow& window) {
        QAction* arrow = Find<QAction>(window, "accountsAction");
        if (!arrow->isVisible()) {
            return nullptr;
        }
        arrow->trigger();
        QAbstractItemView* list = AccountPopup(window);
        if (!QTest::qWaitForWindowExposed(list)) {
            return nullptr;
        }
        return list;
    }

    static QStringList Shown(const QAbstractItemView& list) {
        QStringList rows;
        for (int row = 0; row < list.model()->rowCount(); ++row) {
            rows << list.model()->index(row, 0).data().toString();
        }
        return rows;
    }

private slots:
    void init() {
        dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(dir_->isValid());
        oldCwd_ = QDir::currentPath();
        QVERIFY(QDir::setCurrent(dir_->path()));
        boxes_.clear();
        oldPresenter_ = SetBoxPresenter([this](BoxKind, const QString& text) { boxes_ << text; });
        store_ = std::make_shared<FakePasswordStore>();
        opened_.clear();
        outcomes_.clear();
        srvAsked_ = std::make_shared<std::atomic<int>>(0);
    }

    void cleanup() {
        SetBoxPresenter(std::move(oldPresenter_));
        QDir::setCurrent(oldCwd_);
        dir_.reset();
    }

    // The server a press of Connect goes to: a typed one wins; else the provider's, shown in the
    // field, with its hint first in the log; else today's field as typed.
    void serverFromTheAddress_data() {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("handed");
        QTest::addColumn<std::vector<std::string>>("notices");

        QTest::newRow("an empty field and a provider's address")
            << QString() << QStringLiteral("someone@yandex.ru") << QStringLiteral("imaps://imap.yandex.ru")
            << std::vector<std::string>{Hint("yandex.ru")};
        QTest::newRow("the first run's example counts as empty")
            << QStringLiteral("pop.example.com") << QStringLiteral("Me@GMail.com")
            << QStringLiteral("imaps://imap.gmail.com") << std::vector<std::string>{Hint("gmail.com")};
        QTest::newRow("a typed server wins, a POP3 one of Yandex's with its warning")
            << QStringLiteral("pop.yandex.ru") << QStringLiteral("someone@yandex.ru")
            << QStringLiteral("pop.yandex.ru")
            << std::vector<std::string>{Shipped().ProviderForDomain("yandex.ru")->popWarning};
        QTest::newRow("typed blanks and all")
            << QStringLiteral(" pop.x ") << QStringLiteral("someone@gmail.com") << QStringLiteral(" pop.x ")
            << std::vector<std::string>{};
        QTest::newRow("no address, no server: as before")
            << QString() << QStringLiteral("u") << QString() << std::vector<std::string>{};
        QTest::newRow("the example and no address: as before")
            << QStringLiteral("pop.example.com") << QStringLiteral("UserName")
            << QStringLiteral("pop.example.com") << std::vector<std::string>{};
        QTest::newRow("an internationalized domain is asked nothing: the domain itself")
            << QString() << QStringLiteral("я@почта.рф") << QStringLiteral("почта.рф")
            << std::vector<std::string>{};
    }

    void serverFromTheAddress() {
        QFETCH(QString, server);
        QFETCH(QString, user);
        QFETCH(QString, handed);
        QFETCH(std::vector<std::string>, notices);
        const auto window = Open();
        QVERIFY(window);
        Press(*window, server.toUtf8().constData(), user.toUtf8().constData());
        QCOMPARE(opened_.size(), std::size_t{1});
        QCOMPARE(QString::fromStdString(opened_[0].server), handed);
        QCOMPARE(QString::fromStdString(opened_[0].user), user);
        QCOMPARE(opened_[0].notices, notices);
        const bool chosen = handed != server;
        QCOMPARE(Edit(*window, "serverEdit")->text(), chosen ? handed : server);
        QCOMPARE(srvAsked_->load(), 0);
        QVERIFY(boxes_.isEmpty());
    }

    // A domain the table does not know is asked of the DNS off the window's thread: the window
    // goes on answering, Connect waits for the answer, and a failed lookup leaves the domain.
    void srvRecordsWhileTheWindowAnswers_data() {
        QTest::addColumn<bool>("fails");
        QTest::addColumn<QString>("handed");
        QTest::addColumn<std::vector<std::string>>("notices");
        QTest::newRow("records") << false << QStringLiteral("imaps://mail.example.org")
                                 << std::vector<std::string>{kSrvNotice};
        QTest::newRow("the lookup timed out")
            << true << QStringLiteral("example.org")
            << std::vector<std::string>{"Записи SRV домена example.org не получены (Socket Error # 10060  "
                                        "Connection timed out.), подключение к самому домену."};
    }

    void srvRecordsWhileTheWindowAnswers() {
        QFETCH(bool, fails);
        QFETCH(QString, handed);
        QFETCH(std::vector<std::string>, notices);
        const auto window = Open();
        QVERIFY(window);
        auto release = std::make_shared<std::atomic<bool>>(false);
        auto asked = std::make_shared<std::atomic<int>>(0);
        window->srvLookup = [release, asked, fails](const std::string& name, int timeoutMs) {
            ++*asked;
            if (timeoutMs <= 0 || timeoutMs > 30000) {
                throw SocketError(0, "no deadline");
            }
            while (!release->load()) {
                QThread::msleep(5);
            }
            if (fails) {
                throw SocketError(10060, "Socket Error # 10060\r\nConnection timed out.");
            }
            return name == "_imaps._tcp.example.org" ? std::vector<SrvRecord>{{0, 0, 993, "mail.example.org"}}
                                                     : std::vector<SrvRecord>{};
        };
        Press(*window, "", "me@example.org");
        QVERIFY(window->LookingUp());
        QVERIFY(!ConnectButton(*window)->isEnabled());
        QVERIFY(Edit(*window, "serverEdit")->placeholderText().contains(QStringLiteral("example.org")));
        // The window's thread is free: events run, and a second press starts nothing.
        QTest::qWait(50);
        QTest::keyClicks(Edit(*window, "passwordEdit"), QStringLiteral("x"));
        QCOMPARE(Edit(*window, "passwordEdit")->text(), QStringLiteral("pwx"));
        window->Connect();
        QCOMPARE(asked->load(), 1);
        QVERIFY(opened_.empty());
        release->store(true);
        QTRY_COMPARE(opened_.size(), std::size_t{1});
        QCOMPARE(QString::fromStdString(opened_[0].server), handed);
        // What Connect was pressed with.
        QCOMPARE(opened_[0].password, std::string("pw"));
        QCOMPARE(opened_[0].notices, notices);
        QCOMPARE(Edit(*window, "serverEdit")->text(), handed);
        QVERIFY(!window->LookingUp());
        QVERIFY(ConnectButton(*window)->isEnabled());
        QVERIFY(boxes_.isEmpty());
    }

    // Closed while the lookup runs: nothing opens, and the answer that comes later touches
    // nothing.
    void closingDuringTheLookup() {
        auto window = Open();
        QVERIFY(window);
        auto release = std::make_shared<std::atomic<bool>>(false);
        window->srvLookup = [release](const std::string&, int) {
            while (!release->load()) {
                QThread::msleep(5);
            }
            return std::vector<SrvRecord>{};
        };
        Press(*window, "", "me@example.org");
        QVERIFY(window->LookingUp());
        QVERIFY(window->close());
        window.reset();
        release->store(true);
        QTest::qWait(100);
        QVERIFY(opened_.empty());
    }

    // Every account that logged in is remembered beside the last one's fields and offered in a
    // list under the user field; choosing one fills both fields. A refused or failed login
    // remembers nothing, and the file is written only on closing.
    void accountsAreRememberedAndChosen() {
        {
            const auto window = Open();
            QVERIFY(window);
            QVERIFY(!Find<QAction>(*window, "accountsAction")->isVisible());
            outcomes_ = {LoginOutcome::LoggedIn, LoginOutcome::Refused, LoginOutcome::None,
                         LoginOutcome::LoggedIn, LoginOutcome::LoggedIn};
            Press(*window, "", "someone@yandex.ru");
            Press(*window, "pop.example.org", "refused");
            Press(*window, "pop.example.org", "failed");
            Press(*window, " pop.example.org:1110 ", "Иван");
            Press(*window, "", "someone@yandex.ru"); // the field now holds Yandex's server
            QCOMPARE(opened_.size(), std::size_t{5});
            QCOMPARE(opened_[4].server, std::string("imaps://imap.yandex.ru"));
            QCOMPARE(window->Accounts().Accounts(),
                     (std::vector<Account>{{"imaps://imap.yandex.ru", "someone@yandex.ru"},
                                           {" pop.example.org:1110 ", "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD"}}));
            QVERIFY(!QFile::exists(IniPath()));
            QVERIFY(window->close());
        }
        QCOMPARE(
            Contents(IniPath()),
            QByteArray(
                "[]\nPOP3=imaps://imap.yandex.ru\nPOP3User=someone@yandex.ru\n"
                "[Account 1]\nServer=imaps://imap.yandex.ru\nUser=someone@yandex.ru\n"
                "[Account 2]\nServer=\" pop.example.org:1110 \"\nUser=\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD\n"));

        const auto window = Open();
        QVERIFY(window);
        QAbstractItemView* list = ShowAccounts(*window);
        QVERIFY(list);
        QCOMPARE(list->objectName(), QStringLiteral("accountList"));
        QCOMPARE(Shown(*list), (QStringList{QStringLiteral("someone@yandex.ru — imaps://imap.yandex.ru"),
                                            QStringLiteral("Иван — pop.example.org:1110")}));
        Edit(*window, "passwordEdit")->setText(QStringLiteral("yandex's"));
        list->setCurrentIndex(list->model()->index(1, 0));
        QTest::keyClick(list, Qt::Key_Return);
        QTRY_VERIFY(!list->isVisible());
        QCOMPARE(Edit(*window, "serverEdit")->text(), QStringLiteral(" pop.example.org:1110 "));
        QCOMPARE(Edit(*window, "userEdit")->text(), QStringLiteral("Иван"));
        // Another account's password does not stay.
        QCOMPARE(Edit(*window, "passwordEdit")->text(), QString());
        // Typing filters the list by the user name's start.
        Edit(*window, "userEdit")->clear();
        QTest::keyClicks(Edit(*window, "userEdit"), QStringLiteral("SOME"));
        QTRY_VERIFY(list->isVisible());
        QCOMPARE(Shown(*list), QStringList{QStringLiteral("someone@yandex.ru — imaps://imap.yandex.ru")});
        QVERIFY(boxes_.isEmpty());
    }

    // Forgetting is one action away in the list: the Delete key or the context menu entry. The
    // account leaves the list, the file and the keyring; the others stay.
    void forgettingAnAccount_data() {
        QTest::addColumn<bool>("byMenu");
        QTest::newRow("Delete") << false;
        QTest::newRow("context menu") << true;
    }

    void forgettingAnAccount() {
        QFETCH(bool, byMenu);
        QFile file(IniPath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[]\nPOP3=imaps://imap.gmail.com\nPOP3User=me@gmail.com\n"
                   "[Account 1]\nServer=imaps://imap.yandex.ru\nUser=me@yandex.ru\n"
                   "[Account 2]\nServer=imaps://imap.gmail.com\nUser=me@gmail.com\n");
        file.close();
        store_->passwords[{QStringLiteral("imaps://imap.yandex.ru"), QStringLiteral("me@yandex.ru")}] =
            QStringLiteral("y");
        {
            const auto window = Open();
            QVERIFY(window);
            QAbstractItemView* list = ShowAccounts(*window);
            QVERIFY(list);
            list->setCurrentIndex(list->model()->index(0, 0));
            if (byMenu) {
                QTimer::singleShot(0, [] {
                    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
                    QVERIFY(menu != nullptr);
                    QCOMPARE(menu->actions().size(), 1);
                    QCOMPARE(menu->actions()[0]->text(), QStringLiteral("Забыть эту учётную запись"));
                    menu->actions()[0]->trigger();
                    menu->close();
                });
                emit list->customContextMenuRequested(list->visualRect(list->currentIndex()).center());
            } else {
                QTest::keyClick(list, Qt::Key_Delete);
            }
            QCOMPARE(window->Accounts().Accounts(),
                     (std::vector<Account>{{"imaps://imap.gmail.com", "me@gmail.com"}}));
            QCOMPARE(Shown(*list), QStringList{QStringLiteral("me@gmail.com — imaps://imap.gmail.com")});
            QVERIFY(store_->passwords.empty());
            QVERIFY(window->close());
        }
        QCOMPARE(Contents(IniPath()),
                 QByteArray("[]\nPOP3=imaps://imap.gmail.com\nPOP3User=me@gmail.com\n"
                            "[Account 2]\nServer=imaps://imap.gmail.com\nUser=me@gmail.com\n"));
        QVERIFY(boxes_.isEmpty());
    }

    // «Запомнить пароль»: off by default; ticked at a login the server accepts, the password goes
    // to the keyring (never to the file); next time choosing the account, or starting with it,
    // fills it in; a refused login removes it; unticked after a fill removes it too; changing the
    // account by hand drops a filled-in password.
    void rememberedPassword() {
        {
            const auto window = Open();
            QVERIFY(window);
            QVERIFY(RememberBox(*window)->isEnabled());
            QVERIFY(!RememberBox(*window)->isChecked());
            outcomes_ = {LoginOutcome::LoggedIn, LoginOutcome::LoggedIn};
            Press(*window, "", "someone@yandex.ru", "not kept");
            QVERIFY(store_->passwords.empty());
            RememberBox(*window)->setChecked(true);
            Press(*window, "", "someone@yandex.ru", "app-password");
            QCOMPARE(store_->passwords.size(), std::size_t{1});
            QCOMPARE((store_->passwords[{QStringLiteral("imaps://imap.yandex.ru"),
                                         QStringLiteral("someone@yandex.ru")}]),
                     QStringLiteral("app-password"));
            QVERIFY(window->close());
        }
        QVERIFY(!Contents(IniPath()).value_or(QByteArray()).contains("app-password"));
        QCOMPARE(QDir(dir_->path()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{QStringLiteral("Brisvel.ini")});

        const auto window = Open();
        QVERIFY(window);
        // Started on the last account: only the password was missing.
        QCOMPARE(Edit(*window, "passwordEdit")->text(), QStringLiteral("app-password"));
        QVERIFY(RememberBox(*window)->isChecked());
        // Changed by hand, the account is another one: its password is not this one.
        QTest::keyClicks(Edit(*window, "userEdit"), QStringLiteral("x"));
        QCOMPARE(Edit(*window, "passwordEdit")->text(), QString());
        window->ChooseAccount({"imaps://imap.yandex.ru", "someone@yandex.ru"});
        QCOMPARE(Edit(*window, "passwordEdit")->text(), QStringLiteral("app-password"));

        // The server refuses it: the stored password goes, and so does the filled-in one.
        outcomes_ = {LoginOutcome::Refused};
        store_->calls.clear();
        QTest::mouseClick(ConnectButton(*window), Qt::LeftButton);
        QCOMPARE(opened_.back().password, std::string("app-password"));
        QCOMPARE(store_->calls,
                 QStringList{QStringLiteral("remove imaps://imap.yandex.ru someone@yandex.ru")});
        QVERIFY(store_->passwords.empty());
        QCOMPARE(Edit(*window, "passwordEdit")->text(), QString());

        // A new one stored, filled in, then unticked at a login: removed.
        RememberBox(*window)->setChecked(true);
        outcomes_ = {LoginOutcome::LoggedIn};
        Press(*window, "", "someone@yandex.ru", "new");
        QCOMPARE(store_->passwords.size(), std::size_t{1});
        window->ChooseAccount({"imaps://imap.yandex.ru", "someone@yandex.ru"});
        QVERIFY(RememberBox(*window)->isChecked());
        RememberBox(*window)->setChecked(false);
        outcomes_ = {LoginOutcome::LoggedIn};
        QTest::mouseClick(ConnectButton(*window), Qt::LeftButton);
        QVERIFY(store_->passwords.empty());
        QVERIFY(boxes_.isEmpty());
    }

    // Without a keyring the box is off and says why, and a password is kept nowhere.
    void noKeyring() {
        store_->available = false;
        {
            const auto window = Open();
            QVERIFY(window);
            QVERIFY(!RememberBox(*window)->isEnabled());
            QVERIFY(!RememberBox(*window)->isChecked());
            QCOMPARE(RememberBox(*window)->toolTip(), QStringLiteral("Связка ключей не отвечает."));
            QTest::mouseClick(RememberBox(*window), Qt::LeftButton);
            QVERIFY(!RememberBox(*window)->isChecked());
            outcomes_ = {LoginOutcome::LoggedIn, LoginOutcome::Refused};
            Press(*window, "", "someone@yandex.ru", "Pa55-secret");
            Press(*window, "", "someone@yandex.ru", "Pa55-secret");
            QVERIFY(window->close());
        }
        QVERIFY(store_->calls.isEmpty());
        QCOMPARE(QDir(dir_->path()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{QStringLiteral("Brisvel.ini")});
        QVERIFY(!Contents(IniPath()).value_or(QByteArray()).contains("Pa55"));
        // Without any store given, the window has one that is never available.
        LoginWindow plain;
        QVERIFY(!RememberBox(plain)->isEnabled());
        QVERIFY(!RememberBox(plain)->toolTip().isEmpty());
    }

    // The whole road: a test table sends a test domain's addresses to a local Dovecot over
    // implicit TLS; the real mailbox window lists it with the provider's hint first in its log,
    // the account is remembered and its password stored; a wrong password later removes it.
    void providerServerAgainstDovecot() {
        const std::string why = DovecotServer::UnavailableReason();
        if (!why.empty()) {
            if (DovecotServer::Required()) {
                QFAIL(why.c_str());
            }
            QSKIP(why.c_str());
        }
        TestCertificates pki;
        pki.TrustOnlyThisCa();
        DovecotServer::Options options;
        options.user = "alice@brisvel.test";
        options.tlsCertFile = pki.Good().cert;
        options.tlsKeyFile = pki.Good().key;
        DovecotServer server(options);
        server.AddMessageFile("plain-ascii.eml");
        server.AddMessageFile("koi8-r.eml");
        server.Start();
        const std::string tableServer = "pop3s://127.0.0.1:" + std::to_string(server.TlsPort());
        const std::string table =
            "[brisvel-test]\nname = Test\ndomains = brisvel.test\nservers = " + tableServer +
            "\nsign-in = password\nhint = Тестовая почта: обычный пароль.\n"
            "pop-warning = Тестовая почта: по POP удаляет.\nchecked = 2026-12-16\n"
            "source = https://example.org/help\n";

        LoginWindow window(store_);
        window.UseProviderTable(std::make_shared<const ProviderTable>(ProviderTable::Parse(table, "test")));
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        // Reads the mailbox window once it has listed, then closes it; a failed one closes itself.
        QStringList log;
        int rows = -1;
        const ListedMailboxWatcher watcher([&](int listedRows, const QString& text) {
            rows = listedRows;
            log = text.split(QLatin1Char('\n'));
        });

        RememberBox(window)->setChecked(true);
        Press(window, "", "alice@brisvel.test", "secret");
        QCOMPARE(Edit(window, "serverEdit")->text(), QString::fromStdString(tableServer));
        QCOMPARE(rows, 2);
        QVERIFY2(log.size() > 2, qPrintable(log.join(QLatin1Char('|'))));
        QCOMPARE(log[0].mid(9), QStringLiteral("Тестовая почта: обычный пароль."));
        QCOMPARE(log[1].mid(9), QStringLiteral("Тестовая почта: по POP удаляет."));
        QCOMPARE(window.Accounts().Accounts(), (std::vector<Account>{{tableServer, "alice@brisvel.test"}}));
        QCOMPARE(
            (store_->passwords[{QString::fromStdString(tableServer), QStringLiteral("alice@brisvel.test")}]),
            QStringLiteral("secret"));

        // The password has changed on the server's side: the refusal removes the stored one.
        rows = -1;
        Press(window, tableServer.c_str(), "alice@brisvel.test", "wrong");
        QCOMPARE(rows, -1);
        QVERIFY(store_->passwords.empty());
        QCOMPARE(window.Accounts().Accounts().size(), std::size_t{1});
        QCOMPARE(boxes_, QStringList{QStringLiteral("Не могу подключиться к ") +
                                     QString::fromStdString(tableServer)});
        Edit(window, "serverEdit")->clear();
        Edit(window, "userEdit")->clear();
        QVERIFY(window.close());
    }
};

int main(int argc, char** argv) {
    BrisvelApplication app(argc, argv);
    LoginWindowAccountsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "LoginWindowAccountsTest.moc"
