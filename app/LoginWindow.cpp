#include "app/LoginWindow.h"

#include "accounts/AccountsExceptions.h"
#include "app/IniSenderListStore.h"
#include "accounts/ServerChoice.h"
#include "app/OAuthAccess.h"
#include "app/OAuthClientId.h"
#include "common/Text.h"
#include "gui/BrisvelApplication.h"
#include "gui/Controls.h"
#include "gui/Dialogs.h"
#include "gui/DisplayText.h"
#include "mailbox/MailboxWindow.h"
#include "net/NetExceptions.h"
#include "pop3/ServerAddress.h"

#include <QAbstractItemView>
#include <QAbstractProxyModel>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCompleter>
#include <QFont>
#include <QFrame>
#include <QFutureWatcher>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPromise>
#include <QProxyStyle>
#include <QPushButton>
#include <QResizeEvent>
#include <QShowEvent>
#include <QStandardItemModel>
#include <QStyle>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace brisvel {

namespace {

constexpr QRect kOuter(372, 115, 277, 183);
// Until the window manager has framed the window, assume a frame like the classic one.
constexpr int kGuessedFrameWidth = 8;
constexpr int kGuessedFrameHeight = 34;

constexpr int kEditWidth = 121;
constexpr int kEditHeight = 21;
constexpr int kButtonWidth = 91;
constexpr int kButtonHeight = 21;
constexpr int kButtonPanelHeight = 41;
// «Запомнить пароль» under the password field.
constexpr int kCheckBoxHeight = 17;
constexpr int kCheckBoxGap = 4;

// The fields panel: labels at its left edge, edits at its right edge, the three rows and the
// check box together centred from top to bottom.
constexpr int kLabelLeft = 8;
constexpr int kEditRight = 12;
constexpr int kRowGap = 11;
// The two buttons are centred side by side.
constexpr int kButtonGap = 12;

// The file in the working directory at the moment the window is created.
std::string SettingsPath() {
    std::error_code error;
    std::string dir = std::filesystem::current_path(error).string();
    if (!error && !dir.empty() && dir.back() != '/') {
        dir += '/';
    }
    return dir + "Brisvel.ini";
}

// Servers once found offering TLS, one line each: "host=yes".
constexpr const char* kTlsSection = "Servers offering TLS";
constexpr const char* kTlsRemembered = "yes";

// The name a server is remembered by: the host as typed, without scheme, port or brackets, its
// ASCII letters in lower case. Empty when the field names no server or the name cannot be a
// key (a line starting with "[" or ";" or holding "=" would read back as something else).
std::string TlsMemoryKey(const std::string& typed) {
    std::string host;
    try {
        host = LowerCase(ParseServerAddress(typed).host);
    } catch (const ServerAddressError&) {
        return {};
    }
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    if (host.empty() || host.front() == '[' || host.front() == ';' || host.find('=') != std::string::npos) {
        return {};
    }
    return host;
}

// As long as the session's own connect deadline: the SRV lookup is part of connecting.
constexpr int kLookupTimeoutMs = 30000;

// The roles of the account list's rows besides the text shown.
constexpr int kUserRole = Qt::UserRole;
constexpr int kServerRole = Qt::UserRole + 1;

// What the disabled password field of an OAuth2 account says.
constexpr const char* kNoPasswordNeeded = "Вход через браузер (OAuth2): пароль не нужен";

// The provider row of a login: by the server's host when one is given, else by the address.
const Provider* ProviderOf(const ProviderTable& table, const std::string& server, const std::string& user) {
    if (!Trim(server).empty()) {
        try {
            return table.ProviderForServerHost(ParseServerAddress(server).host);
        } catch (const ServerAddressError&) {
            return nullptr;
        }
    }
    return table.ProviderForAddress(Trim(user));
}

bool SignsInBy(const Provider& provider, SignIn signIn) {
    return std::find(provider.signIn.begin(), provider.signIn.end(), signIn) != provider.signIn.end();
}

// For a window given no keyring: never available, so nothing is stored.
class NoPasswordStore final : public PasswordStore {
public:
    bool Available() override { return false; }
    QString UnavailableReason() const override {
        return QStringLiteral("Связка ключей рабочего стола недоступна: пароль сохранить негде.");
    }
    std::optional<QString> Read(const QString&, const QString&) override { return std::nullopt; }
    bool Write(const QString&, const QString&, const QString&) override { return false; }
    void Remove(const QString&, const QString&) override {}
    std::optional<QString> ReadRefreshToken(const QString&, const QString&) override { return std::nullopt; }
    bool WriteRefreshToken(const QString&, const QString&, const QString&) override { return false; }
    void RemoveRefreshToken(const QString&, const QString&) override {}
};

// What the status line says after an OAuth2 sign-in or refresh failed.
QString AccessFailureStatus(OAuthFailure failure, const QString& reason) {
    return failure == OAuthFailure::Stopped ? QStringLiteral("Вход через браузер остановлен.")
                                            : QStringLiteral("Вход через браузер не удался: ") + reason;
}

// The mailbox window's way to a new access token: the login window's OAuthAccess, past the one
// the server refused (the keyring's refresh token, else the browser). Remembers how a failed
// refresh ended, for the login window's status line.
class AccountTokenRefresher final : public AccessTokenRefresher {
public:
    explicit AccountTokenRefresher(OAuthAccess* access) : access_(access) {}
    ~AccountTokenRefresher() override { Stop(); }

    std::optional<std::pair<OAuthFailure, QString>> failure;

    void Start(Notice notice, Done done) override {
        Stop();
        failure.reset();
        // Every answer is queued: it reaches the window after the sign-in's handler has returned,
        // and not at all once Stop has dropped the receiver.
        receiver_ = std::make_unique<QObject>();
        if (access_ == nullptr) {
            const QString reason = QStringLiteral("Вход OAuth2 недоступен.");
            failure = {OAuthFailure::Failed, reason};
            QTimer::singleShot(0, receiver_.get(), [done, reason] { done({}, reason.toStdString()); });
            return;
        }
        QObject::connect(
            access_, &OAuthAccess::BrowserOpened, receiver_.get(),
            [notice] { notice("Вход через браузер…"); }, Qt::QueuedConnection);
        QObject::connect(
            access_, &OAuthAccess::Ready, receiver_.get(),
            [this, done](const QString& token) {
                receiver_.release()->deleteLater();
                done(token.toStdString(), {});
            },
            Qt::QueuedConnection);
        QObject::connect(
            access_, &OAuthAccess::Failed, receiver_.get(),
            [this, done](OAuthFailure why, const QString& reason) {
                receiver_.release()->deleteLater();
                failure = {why, reason};
                done({}, reason.toStdString());
            },
            Qt::QueuedConnection);
        access_->StartAfterRefusal();
    }

    void Stop() override {
        if (receiver_ == nullptr) {
            return;
        }
        receiver_.reset();
        if (access_ != nullptr && access_->Running()) {
            access_->Stop();
        }
    }

private:
    QPointer<OAuthAccess> access_;
    std::unique_ptr<QObject> receiver_;
};

// A lookup that is never asked: ChooseServer then needs no DNS.
std::vector<SrvRecord> NoRecords(const std::string&, int) {
    return {};
}

// What the SRV lookup hands back to the window's thread.
struct LookupResult {
    std::shared_ptr<const ProviderTable> table; // keeps choice.provider alive
    ServerChoice choice;
    std::string failure; // why the lookup failed; the choice is then empty
    bool stopped = false;
};

// The platform's look, with "*" as the password mask.
class AsteriskPasswordStyle : public QProxyStyle {
public:
    explicit AsteriskPasswordStyle(QObject* owner) : QProxyStyle(QApplication::style()->name()) {
        setParent(owner);
    }

    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        if (hint == SH_LineEdit_PasswordCharacter) {
            return '*';
        }
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

} // namespace

LoginWindow::LoginWindow(std::shared_ptr<PasswordStore> passwords, QWidget* parent)
    : QWidget(parent), passwords_(std::move(passwords)) {
    if (!passwords_) {
        passwords_ = std::make_shared<NoPasswordStore>();
    }
    try {
        providers_ = std::make_shared<const ProviderTable>(ProviderTable::Load(InstalledProviderTablePath()));
    } catch (const ProviderTableError& error) {
        providers_ = std::make_shared<const ProviderTable>();
        providerTableError_ = error.Message();
    }
    setObjectName(QStringLiteral("loginWindow"));
    setWindowTitle(QStringLiteral("Brisvel v1.0"));
    setFont(QFont(QStringLiteral("MS Sans Serif"), 8));
    BuildControls();
    move(kOuter.topLeft());
    resize(kOuter.width() - kGuessedFrameWidth, kOuter.height() - kGuessedFrameHeight);
    Realign(size());
    // Each press of Connect gets a new window, owned by the application rather than by this one.
    openMailboxWindow = [](const SessionSettings& settings) {
        MailboxWindow window(settings);
        window.exec();
    };
    passwordsAvailable_ = passwords_->Available();
    rememberPasswordBox_->setEnabled(passwordsAvailable_);
    if (!passwordsAvailable_) {
        rememberPasswordBox_->setToolTip(passwords_->UnavailableReason());
    }
    LoadSettings();
    serverEdit_->setFocus();
}

LoginWindow::~LoginWindow() {
    if (lookup_) {
        lookup_->store(true);
    }
    pendingOAuth_.reset();
    delete oauth_;
}

void LoginWindow::UseProviderTable(std::shared_ptr<const ProviderTable> table) {
    providers_ = std::move(table);
    providerTableError_.clear();
    UpdateSignInMode();
}

QString LoginWindow::StatusText() const {
    return statusLabel_->isHidden() ? QString() : statusLabel_->text();
}

void LoginWindow::SetStatus(const QString& text) {
    if (text == StatusText()) {
        return;
    }
    const int before = statusLabel_->isHidden() ? 0 : statusLabel_->height();
    statusLabel_->setText(text);
    statusLabel_->setVisible(!text.isEmpty());
    const int after = text.isEmpty() ? 0 : statusLabel_->heightForWidth(width() - 2 * kLabelLeft);
    // The window grows by the status line rather than crowd the fields.
    resize(width(), height() - before + after);
    Realign(size());
}

const Provider* LoginWindow::FieldsProvider() const {
    const std::string server = TypedToBytes(serverEdit_->text());
    return ProviderOf(*providers_, server == PlaceholderServer ? std::string() : server,
                      TypedToBytes(userEdit_->text()));
}

void LoginWindow::UpdateSignInMode() {
    if (!settingsFile || SigningIn()) {
        return;
    }
    const Provider* provider = FieldsProvider();
    if (provider == nullptr || !SignsInBy(*provider, SignIn::OAuth2)) {
        passwordEdit_->setEnabled(true);
        passwordEdit_->setPlaceholderText(QString());
        passwordEdit_->setToolTip(QString());
        SetStatus(QString());
        return;
    }
    // behaviour: The password field of an OAuth2 account.
    if (!ChooseClientId(provider->id, *settingsFile, BuiltInClientId(provider->id)).id.empty()) {
        passwordEdit_->setEnabled(false);
        passwordEdit_->setPlaceholderText(QString::fromUtf8(kNoPasswordNeeded));
        passwordEdit_->setToolTip(QString::fromUtf8(kNoPasswordNeeded));
        SetStatus(QString());
        return;
    }
    passwordEdit_->setEnabled(true);
    passwordEdit_->setPlaceholderText(QString());
    passwordEdit_->setToolTip(QString());
    QString status =
        QStringLiteral("Для входа через браузер (OAuth2) в ") + BytesToDisplay(provider->name) +
        QStringLiteral(" нужен идентификатор клиента: его нет ни в сборке, ни в Brisvel.ini (см. README).");
    if (SignsInBy(*provider, SignIn::AppPassword)) {
        status += QStringLiteral(" Можно войти с паролем приложения.");
    }
    SetStatus(status);
}

void LoginWindow::BuildControls() {
    fieldsPanel_ = MakePanel(this, "fieldsPanel");
    buttonPanel_ = MakePanel(this, "buttonPanel");

    const QFont labelFont(QStringLiteral("MS Sans Serif"), 10);
    const auto makeLabel = [&](const char* name, const QString& caption) {
        auto* label = new QLabel(caption, fieldsPanel_);
        label->setObjectName(QLatin1String(name));
        label->setFont(labelFont);
        return label;
    };
    const auto makeEdit = [&](const char* name) {
        auto* edit = new QLineEdit(fieldsPanel_);
        edit->setObjectName(QLatin1String(name));
        KeepSingleLine(edit);
        return edit;
    };
    serverLabel_ = makeLabel("serverLabel", QStringLiteral("POP3-сервер:"));
    userLabel_ = makeLabel("userLabel", QStringLiteral("Пользователь:"));
    passwordLabel_ = makeLabel("passwordLabel", QStringLiteral("Пароль:"));
    serverEdit_ = makeEdit("serverEdit");
    userEdit_ = makeEdit("userEdit");
    passwordEdit_ = makeEdit("passwordEdit");
    passwordEdit_->setEchoMode(QLineEdit::Password);
    // Owned by the edit and made after it, so it outlives the edit's own teardown.
    passwordEdit_->setStyle(new AsteriskPasswordStyle(passwordEdit_));
    rememberPasswordBox_ = new QCheckBox(QStringLiteral("Запомнить пароль"), fieldsPanel_);
    rememberPasswordBox_->setObjectName(QStringLiteral("rememberPasswordBox"));
    statusLabel_ = new QLabel(fieldsPanel_);
    statusLabel_->setObjectName(QStringLiteral("statusLabel"));
    statusLabel_->setWordWrap(true);
    statusLabel_->hide();

    connectButton_ = MakeButton(buttonPanel_, "connectButton", QStringLiteral("Подключить"));
    exitButton_ = MakeButton(buttonPanel_, "exitButton", QStringLiteral("Выход"));

    setTabOrder(serverEdit_, userEdit_);
    setTabOrder(userEdit_, passwordEdit_);
    setTabOrder(passwordEdit_, rememberPasswordBox_);
    setTabOrder(rememberPasswordBox_, connectButton_);
    setTabOrder(connectButton_, exitButton_);

    connect(connectButton_, &QPushButton::clicked, this, &LoginWindow::Connect);
    connect(exitButton_, &QPushButton::clicked, this, &LoginWindow::Exit);
    connect(serverEdit_, &QLineEdit::textEdited, this, &LoginWindow::DropFilledPassword);
    connect(userEdit_, &QLineEdit::textEdited, this, &LoginWindow::DropFilledPassword);
    connect(serverEdit_, &QLineEdit::textChanged, this, &LoginWindow::UpdateSignInMode);
    connect(userEdit_, &QLineEdit::textChanged, this, &LoginWindow::UpdateSignInMode);
    BuildAccountList();
}

void LoginWindow::BuildAccountList() {
    accountRows_ = new QStandardItemModel(this);
    accountCompleter_ = new QCompleter(accountRows_, this);
    accountCompleter_->setObjectName(QStringLiteral("accountCompleter"));
    // Typing filters the accounts by the start of their user names; choosing one sets the field
    // to its user name, and ChooseAccount the server.
    accountCompleter_->setCompletionRole(kUserRole);
    accountCompleter_->setCaseSensitivity(Qt::CaseInsensitive);
    accountCompleter_->setCompletionMode(QCompleter::PopupCompletion);
    userEdit_->setCompleter(accountCompleter_);
    connect(accountCompleter_, qOverload<const QModelIndex&>(&QCompleter::activated), this,
            [this](const QModelIndex& index) {
                ChooseAccount({TypedToBytes(index.data(kServerRole).toString()),
                               TypedToBytes(index.data(kUserRole).toString())});
            });

    // The completer watches its list's keys itself; a filter installed after it sees them first.
    QAbstractItemView* list = accountCompleter_->popup();
    list->setObjectName(QStringLiteral("accountList"));
    list->installEventFilter(this);
    list->setContextMenuPolicy(Qt::CustomContextMenu);
    auto* forget = new QAction(QStringLiteral("Забыть эту учётную запись"), list);
    forget->setObjectName(QStringLiteral("forgetAccountAction"));
    connect(forget, &QAction::triggered, this, [this, list] { ForgetAccountAt(list->currentIndex().row()); });
    connect(list, &QWidget::customContextMenuRequested, this, [list, forget](const QPoint& at) {
        const QModelIndex row = list->indexAt(at);
        if (!row.isValid()) {
            return;
        }
        list->setCurrentIndex(row);
        QMenu menu(list);
        menu.addAction(forget);
        menu.exec(list->viewport()->mapToGlobal(at));
    });

    accountsAction_ =
        userEdit_->addAction(style()->standardIcon(QStyle::SP_ArrowDown), QLineEdit::TrailingPosition);
    accountsAction_->setObjectName(QStringLiteral("accountsAction"));
    accountsAction_->setToolTip(QStringLiteral("Сохранённые учётные записи"));
    accountsAction_->setVisible(false);
    connect(accountsAction_, &QAction::triggered, this, &LoginWindow::ShowAccountList);
}

void LoginWindow::RefreshAccountList() {
    accountRows_->clear();
    for (const Account& account : accounts_.Accounts()) {
        auto* row = new QStandardItem(BytesToDisplay(Trim(account.user)) + QStringLiteral(" — ") +
                                      BytesToDisplay(Trim(account.server)));
        row->setData(BytesToDisplay(account.user), kUserRole);
        row->setData(BytesToDisplay(account.server), kServerRole);
        row->setEditable(false);
        accountRows_->appendRow(row);
    }
    accountsAction_->setVisible(!accounts_.Accounts().empty());
}

void LoginWindow::ShowAccountList() {
    if (accountRows_->rowCount() == 0) {
        return;
    }
    // Every account, whatever the field holds.
    accountCompleter_->setCompletionPrefix(QString());
    accountCompleter_->complete();
}

bool LoginWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == accountCompleter_->popup() && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete) {
        ForgetAccountAt(accountCompleter_->popup()->currentIndex().row());
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void LoginWindow::ForgetAccountAt(int row) {
    // The list shows the completer's filtered rows; the account is the source row's.
    const QModelIndex shown = accountCompleter_->completionModel()->index(row, 0);
    if (!shown.isValid()) {
        return;
    }
    const auto* filter = qobject_cast<const QAbstractProxyModel*>(accountCompleter_->completionModel());
    const QModelIndex source = filter != nullptr ? filter->mapToSource(shown) : shown;
    ForgetAccount(
        {TypedToBytes(source.data(kServerRole).toString()), TypedToBytes(source.data(kUserRole).toString())});
    if (accountCompleter_->completionCount() == 0) {
        accountCompleter_->popup()->hide();
    }
}

void LoginWindow::ChooseAccount(const Account& account) {
    serverEdit_->setText(BytesToDisplay(account.server));
    userEdit_->setText(BytesToDisplay(account.user));
    passwordEdit_->clear();
    filledFrom_.reset();
    rememberPasswordBox_->setChecked(false);
    FillStoredPassword(account);
}

void LoginWindow::FillStoredPassword(const Account& account) {
    if (!passwordsAvailable_ || !accounts_.Contains(account)) {
        return;
    }
    const std::optional<QString> stored =
        passwords_->Read(BytesToDisplay(account.server), BytesToDisplay(account.user));
    if (!stored) {
        return;
    }
    passwordEdit_->setText(*stored);
    filledFrom_ = account;
    rememberPasswordBox_->setChecked(true);
}

void LoginWindow::DropFilledPassword() {
    if (filledFrom_) {
        filledFrom_.reset();
        passwordEdit_->clear();
    }
}

void LoginWindow::ForgetAccount(const Account& account) {
    if (!accounts_.Forget(account)) {
        return;
    }
    if (passwordsAvailable_) {
        passwords_->Remove(BytesToDisplay(account.server), BytesToDisplay(account.user));
    }
    if (filledFrom_ == account) {
        DropFilledPassword();
    }
    RefreshAccountList();
}

void LoginWindow::Realign(QSize client) {
    const int width = client.width();
    const int height = client.height();
    // Like the window it stands for, no minimum size is imposed: at a small size the panels
    // overlap rather than stop the user.
    buttonPanel_->setGeometry(0, std::max(height - kButtonPanelHeight, 0), width, kButtonPanelHeight);
    fieldsPanel_->setGeometry(0, 0, width, std::max(height - kButtonPanelHeight, 0));

    QRect fields = fieldsPanel_->contentsRect();
    if (!statusLabel_->isHidden()) {
        const int statusWidth = fields.width() - 2 * kLabelLeft;
        const int statusHeight = statusLabel_->heightForWidth(statusWidth);
        statusLabel_->setGeometry(fields.left() + kLabelLeft, fields.bottom() + 1 - statusHeight, statusWidth,
                                  statusHeight);
        fields.setHeight(std::max(fields.height() - statusHeight, 0));
    }
    const int rowsHeight = 3 * kEditHeight + 2 * kRowGap + kCheckBoxGap + kCheckBoxHeight;
    int top = fields.top() + (fields.height() - rowsHeight) / 2;
    const int editLeft = fields.right() + 1 - kEditRight - kEditWidth;
    const std::pair<QLabel*, QLineEdit*> rows[] = {
        {serverLabel_, serverEdit_}, {userLabel_, userEdit_}, {passwordLabel_, passwordEdit_}};
    for (const auto& [label, edit] : rows) {
        edit->setGeometry(editLeft, top, kEditWidth, kEditHeight);
        const QSize labelSize = label->sizeHint();
        label->setGeometry(fields.left() + kLabelLeft, top + (kEditHeight - labelSize.height()) / 2,
                           labelSize.width(), labelSize.height());
        top += kEditHeight + kRowGap;
    }
    // Under the password field, ending where it ends; wider to the left when its text needs it.
    const int boxWidth = std::max(kEditWidth, rememberPasswordBox_->sizeHint().width());
    rememberPasswordBox_->setGeometry(editLeft + kEditWidth - boxWidth,
                                      passwordEdit_->geometry().bottom() + 1 + kCheckBoxGap, boxWidth,
                                      kCheckBoxHeight);

    const QRect buttons = buttonPanel_->contentsRect();
    const int pairWidth = 2 * kButtonWidth + kButtonGap;
    const int buttonTop = buttons.top() + (buttons.height() - kButtonHeight) / 2;
    const int left = buttons.left() + (buttons.width() - pairWidth + 1) / 2;
    connectButton_->setGeometry(left, buttonTop, kButtonWidth, kButtonHeight);
    exitButton_->setGeometry(left + kButtonWidth + kButtonGap, buttonTop, kButtonWidth, kButtonHeight);
}

void LoginWindow::LoadSettings() {
    settingsFile = std::make_unique<IniFile>(SettingsPath());
    serverEdit_->setText(BytesToDisplay(settingsFile->ReadString("", "POP3", PlaceholderServer)));
    userEdit_->setText(BytesToDisplay(settingsFile->ReadString("", "POP3User", PlaceholderUser)));
    passwordEdit_->clear();
    filledFrom_.reset();
    rememberPasswordBox_->setChecked(false);
    accounts_.Load(*settingsFile);
    RefreshAccountList();
    // The last account counts as chosen: only the password may be missing.
    FillStoredPassword({TypedToBytes(serverEdit_->text()), TypedToBytes(userEdit_->text())});
}

void LoginWindow::SaveSettings() {
    // A field that is blank after trimming every byte up to 32 keeps what was stored; otherwise
    // it is saved as typed, blanks around it included. A failed write of the server name leaves
    // the user name unwritten.
    // behaviour: Blanks.
    const std::string server = TypedToBytes(serverEdit_->text());
    const std::string user = TypedToBytes(userEdit_->text());
    // Both blank: nothing is written, so that a window whose file cannot be written can close.
    if (Trim(server).empty() && Trim(user).empty()) {
        return;
    }
    if (!Trim(server).empty()) {
        settingsFile->WriteString("", "POP3", server);
    }
    if (!Trim(user).empty()) {
        settingsFile->WriteString("", "POP3User", user);
    }
    for (const std::string& host : tlsServersFound_) {
        if (settingsFile->ReadString(kTlsSection, host, "").empty()) {
            settingsFile->WriteString(kTlsSection, host, kTlsRemembered);
        }
    }
    accounts_.Save(*settingsFile);
}

void LoginWindow::Connect() {
    if (LookingUp()) {
        return;
    }
    // Pressed again while the browser step waits: the person gives up on it.
    // behaviour: «Остановить» during a sign-in.
    if (SigningIn()) {
        oauth_->Stop();
        return;
    }
    // The texts go on as typed, not trimmed and not checked: an empty server name fails in the
    // mailbox window, which reports it.
    Login login{TypedToBytes(serverEdit_->text()), TypedToBytes(userEdit_->text()),
                TypedToBytes(passwordEdit_->text())};
    // The example shown on a first run is no server anybody typed.
    // behaviour: The example server.
    const std::string typed = login.field == PlaceholderServer ? std::string() : login.field;
    if (ChoiceNeedsLookup(typed, login.user, *providers_)) {
        StartLookup(std::move(login));
        return;
    }
    std::vector<std::string> notices;
    if (!providerTableError_.empty() && Trim(typed).empty() && login.user.find('@') != std::string::npos) {
        notices.push_back(providerTableError_);
    }
    OpenSession(login, ChooseServer(typed, login.user, *providers_, NoRecords, 0), std::move(notices));
}

void LoginWindow::StartLookup(Login login) {
    auto stop = std::make_shared<std::atomic<bool>>(false);
    SrvLookup lookup = srvLookup;
    if (!lookup) {
        lookup = [stop](const std::string& name, int timeoutMs) {
            return LookupSrv(name, timeoutMs, [stop] { return stop->load(); });
        };
    }
    QPromise<LookupResult> promise;
    auto* watcher = new QFutureWatcher<LookupResult>(this);
    watcher->setFuture(promise.future());
    try {
        // The thread owns what it uses: a window that closes meanwhile only asks it to stop.
        std::thread([promise = std::move(promise), lookup = std::move(lookup), table = providers_,
                     user = login.user]() mutable {
            promise.start();
            LookupResult result;
            result.table = table;
            try {
                result.choice = ChooseServer("", user, *table, lookup, kLookupTimeoutMs);
            } catch (const InterruptedError&) {
                result.stopped = true;
            } catch (const Exception& error) {
                result.failure = error.Message();
            } catch (const std::exception& error) {
                result.failure = error.what();
            }
            promise.addResult(std::move(result));
            promise.finish();
        }).detach();
    } catch (const std::system_error&) {
        delete watcher;
        // No thread for the lookup: the box says the window could not be opened.
        // behaviour: The "!" box.
        ShowMessage(QStringLiteral("!"));
        return;
    }
    lookup_ = stop;
    pendingLogin_ = std::move(login);
    connectButton_->setEnabled(false);
    const std::string& user = pendingLogin_->user;
    serverEdit_->clear();
    serverEdit_->setPlaceholderText(QStringLiteral("Поиск сервера для ") +
                                    BytesToDisplay(user.substr(user.rfind('@') + 1)) + QStringLiteral("…"));
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
        watcher->deleteLater();
        const LookupResult result = watcher->future().result();
        lookup_.reset();
        connectButton_->setEnabled(true);
        serverEdit_->setPlaceholderText(QString());
        Login login = std::move(*pendingLogin_);
        pendingLogin_.reset();
        if (result.stopped) {
            return;
        }
        std::vector<std::string> notices;
        ServerChoice choice = result.choice;
        if (!result.failure.empty()) {
            // Nothing found, as far as anyone can tell: the domain itself, as without records.
            choice = ChooseServer("", login.user, ProviderTable(), NoRecords, 0);
            std::string reason = result.failure;
            std::replace(reason.begin(), reason.end(), '\r', ' ');
            std::replace(reason.begin(), reason.end(), '\n', ' ');
            notices.push_back("Записи SRV домена " + choice.server + " не получены (" + reason +
                              "), подключение к самому домену.");
        }
        OpenSession(login, choice, std::move(notices));
    });
}

void LoginWindow::OpenSession(const Login& login, const ServerChoice& choice,
                              std::vector<std::string> notices) {
    try {
        SessionSettings settings;
        settings.user = login.user;
        settings.password = login.password;
        // Nothing chosen: the field as typed, blanks and all.
        const bool chosen = choice.source == ServerSource::Provider || choice.source == ServerSource::Srv ||
                            choice.source == ServerSource::Domain;
        settings.server = chosen ? choice.server : login.field;
        if (chosen) {
            serverEdit_->setText(BytesToDisplay(choice.server));
        }
        for (std::string& notice : ChoiceNotices(choice, login.user, *providers_)) {
            notices.push_back(std::move(notice));
        }
        settings.notices = std::move(notices);
        settings.senderLists = std::make_shared<IniSenderListStore>(IniFile(settingsFile->FileName()));
        settings.port = 110;
        // A server once seen offering TLS must offer it again before the password goes out.
        const std::string host = TlsMemoryKey(settings.server);
        settings.tlsOfferedBefore =
            !host.empty() &&
            (tlsServersFound_.contains(host) || !settingsFile->ReadString(kTlsSection, host, "").empty());
        settings.tlsOffered = std::make_shared<std::atomic<bool>>(false);
        settings.loginOutcome = std::make_shared<std::atomic<LoginOutcome>>(LoginOutcome::None);
        const Provider* provider = ProviderOf(*providers_, settings.server, settings.user);
        if (provider != nullptr && SignsInBy(*provider, SignIn::OAuth2)) {
            const OAuthClientId id =
                ChooseClientId(provider->id, *settingsFile, BuiltInClientId(provider->id));
            if (!id.id.empty()) {
                settings.password.clear();
                StartOAuth(std::move(settings), *provider, id.id, id.secret);
                return;
            }
        }
        RunMailboxWindow(settings, settings.password);
    } catch (...) {
        // The mailbox window reports connection and login failures itself, so only a failure to
        // open that window gets here.
        // behaviour: The "!" box.
        ShowMessage(QStringLiteral("!"));
    }
}

LoginOutcome LoginWindow::RunMailboxWindow(const SessionSettings& settings, const std::string& password) {
    const std::string host = TlsMemoryKey(settings.server);
    if (openMailboxWindow) {
        openMailboxWindow(settings);
    }
    // Remembered in the file when the window closes, like the fields.
    if (!host.empty() && settings.tlsOffered->load()) {
        tlsServersFound_.insert(host);
    }
    const LoginOutcome outcome = settings.loginOutcome->load();
    if (!settings.oauth2) {
        AfterLogin({settings.server, settings.user}, password, outcome);
    } else if (outcome == LoginOutcome::LoggedIn) {
        // No password to keep: the refresh token is in the keyring already.
        if (const std::optional<Account> dropped = accounts_.Remember({settings.server, settings.user})) {
            if (passwordsAvailable_) {
                passwords_->Remove(BytesToDisplay(dropped->server), BytesToDisplay(dropped->user));
            }
        }
        RefreshAccountList();
    }
    return outcome;
}

void LoginWindow::StartOAuth(SessionSettings settings, const Provider& provider, const std::string& clientId,
                             const std::string& clientSecret) {
    // The tokens in hand serve the same account again; another account gets its own.
    if (oauth_ == nullptr || oauthProvider_ != provider.id || oauthUser_ != settings.user) {
        delete oauth_;
        OAuthClient client{QUrl(QString::fromStdString(provider.oauth2Authorize)),
                           QUrl(QString::fromStdString(provider.oauth2Token)),
                           QString::fromStdString(provider.oauth2Scope), QString::fromStdString(clientId),
                           QString::fromStdString(clientSecret)};
        if (oauthEndpoints) {
            oauthEndpoints(client.authorizationUrl, client.tokenUrl);
        }
        oauth_ =
            new OAuthAccess(std::move(client), QString::fromStdString(provider.id),
                            BytesToDisplay(settings.user), passwordsAvailable_ ? passwords_ : nullptr, this);
        oauth_->openBrowser = openBrowser;
        oauthProvider_ = provider.id;
        oauthUser_ = settings.user;
        connect(oauth_, &OAuthAccess::BrowserOpened, this, [this] {
            if (pendingOAuth_) {
                pendingOAuth_->browserOpened = true;
            }
            SetStatus(QStringLiteral("Вход через браузер… («Остановить» прервёт его)"));
        });
        // The mailbox window opens after the sign-in's own handler has returned.
        connect(oauth_, &OAuthAccess::Ready, this, [this](const QString& accessToken) {
            QTimer::singleShot(0, this, [this, accessToken] { OnAccessToken(accessToken); });
        });
        connect(oauth_, &OAuthAccess::Failed, this, [this](OAuthFailure failure, const QString& reason) {
            QTimer::singleShot(0, this, [this, failure, reason] { OnAccessFailed(failure, reason); });
        });
    }
    pendingOAuth_ = PendingOAuth{std::move(settings)};
    connectButton_->setText(QStringLiteral("Остановить"));
    oauth_->Start();
}

void LoginWindow::OnAccessToken(const QString& accessToken) {
    if (!pendingOAuth_) {
        return;
    }
    PendingOAuth pending = std::move(*pendingOAuth_);
    pendingOAuth_.reset();
    connectButton_->setText(QStringLiteral("Подключить"));
    SetStatus(QString());
    SessionSettings settings = pending.settings;
    settings.oauth2 = true;
    settings.accessToken = accessToken.toStdString();
    settings.loginOutcome = std::make_shared<std::atomic<LoginOutcome>>(LoginOutcome::None);
    // behaviour: Who signed in.
    if (pending.browserOpened) {
        settings.notices.emplace_back("Вход через браузер…");
        settings.notices.push_back("Вход через браузер выполнен: " + settings.user + ".");
    } else {
        settings.notices.push_back("Вход OAuth2 без браузера (сохранённый доступ): " + settings.user + ".");
    }
    // A token the server refuses is refreshed once inside the mailbox window.
    const auto refresher = std::make_shared<AccountTokenRefresher>(oauth_);
    settings.tokenRefresher = refresher;
    LoginOutcome outcome = LoginOutcome::None;
    try {
        outcome = RunMailboxWindow(settings, {});
    } catch (...) {
        // behaviour: The "!" box.
        ShowMessage(QStringLiteral("!"));
        return;
    }
    if (outcome != LoginOutcome::TokenRefused) {
        UpdateSignInMode();
    } else if (refresher->failure) {
        SetStatus(AccessFailureStatus(refresher->failure->first, refresher->failure->second));
    } else {
        SetStatus(QStringLiteral("Сервер не принял вход через браузер (OAuth2) и после обновления доступа."));
    }
}

void LoginWindow::OnAccessFailed(OAuthFailure failure, const QString& reason) {
    if (!pendingOAuth_) {
        return;
    }
    pendingOAuth_.reset();
    connectButton_->setText(QStringLiteral("Подключить"));
    SetStatus(AccessFailureStatus(failure, reason));
}

void LoginWindow::AfterLogin(const Account& account, const std::string& password, LoginOutcome outcome) {
    const QString server = BytesToDisplay(account.server);
    const QString user = BytesToDisplay(account.user);
    if (outcome == LoginOutcome::Refused) {
        // Only an account that logged in before can have a password stored.
        if (passwordsAvailable_ && accounts_.Contains(account)) {
            passwords_->Remove(server, user);
        }
        if (filledFrom_ == account) {
            DropFilledPassword();
        }
        return;
    }
    if (outcome != LoginOutcome::LoggedIn) {
        return;
    }
    if (const std::optional<Account> dropped = accounts_.Remember(account)) {
        if (passwordsAvailable_) {
            passwords_->Remove(BytesToDisplay(dropped->server), BytesToDisplay(dropped->user));
        }
    }
    RefreshAccountList();
    if (!passwordsAvailable_) {
        return;
    }
    if (rememberPasswordBox_->isChecked()) {
        if (passwords_->Write(server, user, BytesToDisplay(password))) {
            filledFrom_ = account;
        } else {
            ShowMessage(QStringLiteral("Пароль не сохранён: связка ключей не ответила."));
        }
    } else if (filledFrom_ == account) {
        // Unticked after the keyring filled it in: the person wants it forgotten.
        passwords_->Remove(server, user);
        filledFrom_.reset();
    }
}

void LoginWindow::Exit() {
    close();
}

void LoginWindow::closeEvent(QCloseEvent* event) {
    // The exception is handled here rather than left to unwind through the toolkit; it is shown
    // as the default handler shows it, and the window stays open.
    // behaviour: When the file is written.
    try {
        SaveSettings();
        event->accept();
        if (lookup_) {
            lookup_->store(true);
        }
        if (SigningIn()) {
            oauth_->Stop();
        }
    } catch (const SettingsFileTooLarge& e) {
        // Left as it is on purpose: the box says why, and the window closes.
        ShowMessage(BytesToDisplay(e.Message()));
        event->accept();
    } catch (...) {
        event->ignore();
        ShowException(std::current_exception());
    }
}

void LoginWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!outerSizeFitted_) {
        QTimer::singleShot(0, this, &LoginWindow::FitOuterSize);
    }
}

void LoginWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    Realign(event->size());
}

bool LoginWindow::event(QEvent* event) {
    // The frame is known only once the window manager has framed the window, which shows as a
    // move or an activation after the window was shown.
    const bool result = QWidget::event(event);
    if (!outerSizeFitted_ && isVisible() &&
        (event->type() == QEvent::Move || event->type() == QEvent::WindowActivate)) {
        FitOuterSize();
    }
    return result;
}

void LoginWindow::FitOuterSize() {
    outerSizeFitted_ = FitOuterGeometry(*this, kOuter);
}

} // namespace brisvel
