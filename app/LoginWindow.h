#pragma once

#include "accounts/ProviderTable.h"
#include "app/AccountList.h"
#include "app/IniFile.h"
#include "app/PasswordStore.h"
#include "net/SrvLookup.h"
#include "session/SessionSettings.h"

#include <QWidget>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

class QAction;
class QCheckBox;
class QCloseEvent;
class QCompleter;
class QFrame;
class QLabel;
class QUrl;
class QLineEdit;
class QPushButton;
class QResizeEvent;
class QStandardItemModel;

namespace brisvel {

class OAuthAccess;
enum class OAuthFailure;
struct ServerChoice;

// The login window: server, user name (or e-mail address) and password; Connect opens the
// mailbox window, Exit and the close box end the program after the server and user name, the
// accounts that logged in and the servers found offering TLS are saved.
// With the server field empty (or still showing PlaceholderServer) and an address in the user
// field, Connect takes the server from the provider table, else from the domain's SRV records
// (looked up off the window's thread while the window waits), else the domain itself, shows it
// in the server field, and hands the mailbox window what its log should say about it.
// Its controls are reached by their object names (fieldsPanel with serverLabel, userLabel,
// passwordLabel, serverEdit, userEdit, passwordEdit and rememberPasswordBox; buttonPanel with
// connectButton and exitButton; the user field's accountsAction, which opens the accountList of
// remembered accounts, whose Delete key and context menu entry forgetAccountAction forget one;
// statusLabel under the fields, shown only when it has something to say).
// An account whose provider signs in by OAuth2, with a client id known for it, needs no password:
// the field is disabled, and Connect gets an access token (from the one in hand, the keyring's
// refresh token, or the browser) without blocking the window before it opens the mailbox window,
// which refreshes a token the server refuses once through the same account's tokens.
class LoginWindow : public QWidget {
    Q_OBJECT

public:
    // `passwords` keeps the passwords of «Запомнить пароль»; without one, a store that is never
    // available.
    explicit LoginWindow(std::shared_ptr<PasswordStore> passwords = nullptr, QWidget* parent = nullptr);
    ~LoginWindow() override;

    std::unique_ptr<IniFile> settingsFile;

    // Opens a new mailbox window modally on the given settings; Connect calls it with the fields
    // as typed. Tests replace it to see what a window would be opened with.
    std::function<void(const SessionSettings&)> openMailboxWindow;

    // How an OAuth2 sign-in opens the provider's page (OAuthSignIn::openBrowser); the desktop's
    // way when empty.
    std::function<bool(const QUrl&)> openBrowser;
    // Changes a provider's OAuth2 endpoints before a sign-in; tests point them at a local
    // authorization server (plain http on 127.0.0.1, which the provider table does not take).
    std::function<void(QUrl& authorize, QUrl& token)> oauthEndpoints;

    // How the domain's SRV records are asked for, on a thread of its own; the system's resolver
    // when empty. Tests hand in their own.
    SrvLookup srvLookup;

    // The provider table the window chooses servers from; the installed one at start-up (empty,
    // with the reason for the log, when it cannot be read).
    void UseProviderTable(std::shared_ptr<const ProviderTable> table);
    const AccountList& Accounts() const noexcept { return accounts_; }

    // Shown when nothing is stored yet.
    static constexpr const char* PlaceholderServer = "pop.example.com";
    static constexpr const char* PlaceholderUser = "UserName";

    // Reads the server and user name from the settings file into the fields.
    void LoadSettings();
    // Saves the server and user name, and the servers found offering TLS since start-up, unless
    // both fields are blank; raises when the settings file cannot be written.
    void SaveSettings();
    void Connect();
    void Exit();
    // Puts a remembered account's server and user name in the fields, and its stored password
    // when the keyring has one.
    void ChooseAccount(const Account& account);
    // Drops a remembered account from the list and its password from the keyring.
    void ForgetAccount(const Account& account);
    // True while Connect waits for the domain's SRV records.
    bool LookingUp() const noexcept { return lookup_ != nullptr; }
    // True while Connect waits for an OAuth2 access token.
    bool SigningIn() const noexcept { return pendingOAuth_.has_value(); }
    // What the status line says; empty when it is hidden.
    QString StatusText() const;

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // What Connect was pressed with, kept while the SRV records are looked up.
    struct Login {
        std::string field; // the server field as typed
        std::string user;
        std::string password;
    };

    void BuildControls();
    void BuildAccountList();
    void RefreshAccountList();
    void ShowAccountList();
    void ForgetAccountAt(int row);
    // The stored password of an account, when the keyring has one, into the password field.
    void FillStoredPassword(const Account& account);
    // Someone changed the server or user name by hand: a password the keyring filled in for
    // another account must not go to this one.
    void DropFilledPassword();
    void StartLookup(Login login);
    void OpenSession(const Login& login, const ServerChoice& choice, std::vector<std::string> notices);
    void AfterLogin(const Account& account, const std::string& password, LoginOutcome outcome);
    // Opens the mailbox window and takes in what it found; the outcome of its login.
    LoginOutcome RunMailboxWindow(const SessionSettings& settings, const std::string& password);
    // The provider row of the fields' account, by the typed server's host or the address's
    // domain; null when the table knows neither.
    const Provider* FieldsProvider() const;
    // Enables or disables the password field, and sets the status, for the fields' account.
    void UpdateSignInMode();
    void SetStatus(const QString& text);
    // Gets an access token for the settings' account, then opens the mailbox window.
    void StartOAuth(SessionSettings settings, const Provider& provider, const std::string& clientId,
                    const std::string& clientSecret);
    void OnAccessToken(const QString& accessToken);
    void OnAccessFailed(OAuthFailure failure, const QString& reason);
    // Places the panels and their children for a client area of the given size: the button
    // panel along the bottom, the fields panel filling the rest.
    void Realign(QSize client);
    void FitOuterSize();

    QFrame* fieldsPanel_ = nullptr;
    QLabel* serverLabel_ = nullptr;
    QLabel* userLabel_ = nullptr;
    QLabel* passwordLabel_ = nullptr;
    QLineEdit* serverEdit_ = nullptr;
    QLineEdit* userEdit_ = nullptr;
    QLineEdit* passwordEdit_ = nullptr;
    QCheckBox* rememberPasswordBox_ = nullptr;
    QLabel* statusLabel_ = nullptr;
    QAction* accountsAction_ = nullptr;
    QCompleter* accountCompleter_ = nullptr;
    QStandardItemModel* accountRows_ = nullptr;
    QFrame* buttonPanel_ = nullptr;
    QPushButton* connectButton_ = nullptr;
    QPushButton* exitButton_ = nullptr;

    bool outerSizeFitted_ = false;
    // Hosts whose mailbox windows found them offering TLS since start-up, as remembered in the
    // settings file.
    std::set<std::string> tlsServersFound_;

    std::shared_ptr<const ProviderTable> providers_;
    // Why the installed table could not be read; empty when it was.
    std::string providerTableError_;
    AccountList accounts_;
    std::shared_ptr<PasswordStore> passwords_;
    bool passwordsAvailable_ = false;
    // The account whose stored password the password field shows, if any.
    std::optional<Account> filledFrom_;
    // The login waiting for its SRV records, and the stop request its lookup heeds.
    std::optional<Login> pendingLogin_;
    std::shared_ptr<std::atomic<bool>> lookup_;

    // The tokens of the last OAuth2 account signed in with (kept for the next Connect), and the
    // provider and user they belong to.
    OAuthAccess* oauth_ = nullptr;
    std::string oauthProvider_;
    std::string oauthUser_;
    // The session waiting for its access token.
    struct PendingOAuth {
        SessionSettings settings;
        bool browserOpened = false;
    };
    std::optional<PendingOAuth> pendingOAuth_;
};

} // namespace brisvel
