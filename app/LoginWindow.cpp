#include "app/LoginWindow.h"

#include "common/Text.h"
#include "gui/BrisvelApplication.h"
#include "gui/Controls.h"
#include "gui/Dialogs.h"
#include "gui/DisplayText.h"
#include "mailbox/MailboxWindow.h"
#include "pop3/ServerAddress.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFont>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QProxyStyle>
#include <QPushButton>
#include <QResizeEvent>
#include <QShowEvent>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <exception>
#include <filesystem>
#include <string>
#include <system_error>

namespace brisvel {

namespace {

constexpr QRect kOuter(372, 115, 277, 159);
// Until the window manager has framed the window, assume a frame like the classic one.
constexpr int kGuessedFrameWidth = 8;
constexpr int kGuessedFrameHeight = 34;

constexpr int kEditWidth = 121;
constexpr int kEditHeight = 21;
constexpr int kButtonWidth = 91;
constexpr int kButtonHeight = 21;
constexpr int kButtonPanelHeight = 41;

// The fields panel: labels at its left edge, edits at its right edge, the three rows together
// centred from top to bottom.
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

LoginWindow::LoginWindow(QWidget* parent) : QWidget(parent) {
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
    LoadSettings();
    serverEdit_->setFocus();
}

LoginWindow::~LoginWindow() = default;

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

    connectButton_ = MakeButton(buttonPanel_, "connectButton", QStringLiteral("Подключить"));
    exitButton_ = MakeButton(buttonPanel_, "exitButton", QStringLiteral("Выход"));

    setTabOrder(serverEdit_, userEdit_);
    setTabOrder(userEdit_, passwordEdit_);
    setTabOrder(passwordEdit_, connectButton_);
    setTabOrder(connectButton_, exitButton_);

    connect(connectButton_, &QPushButton::clicked, this, &LoginWindow::Connect);
    connect(exitButton_, &QPushButton::clicked, this, &LoginWindow::Exit);
}

void LoginWindow::Realign(QSize client) {
    const int width = client.width();
    const int height = client.height();
    // Like the window it stands for, no minimum size is imposed: at a small size the panels
    // overlap rather than stop the user.
    buttonPanel_->setGeometry(0, std::max(height - kButtonPanelHeight, 0), width, kButtonPanelHeight);
    fieldsPanel_->setGeometry(0, 0, width, std::max(height - kButtonPanelHeight, 0));

    const QRect fields = fieldsPanel_->contentsRect();
    const int rowsHeight = 3 * kEditHeight + 2 * kRowGap;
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
}

void LoginWindow::Connect() {
    // The texts go on as typed, not trimmed and not checked: an empty server name fails in the
    // mailbox window, which reports it.
    try {
        SessionSettings settings;
        settings.user = TypedToBytes(userEdit_->text());
        settings.password = TypedToBytes(passwordEdit_->text());
        settings.server = TypedToBytes(serverEdit_->text());
        settings.port = 110;
        // A server once seen offering TLS must offer it again before the password goes out.
        const std::string host = TlsMemoryKey(settings.server);
        settings.tlsOfferedBefore =
            !host.empty() &&
            (tlsServersFound_.contains(host) || !settingsFile->ReadString(kTlsSection, host, "").empty());
        settings.tlsOffered = std::make_shared<std::atomic<bool>>(false);
        if (openMailboxWindow) {
            openMailboxWindow(settings);
        }
        // Remembered in the file when the window closes, like the fields.
        if (!host.empty() && settings.tlsOffered->load()) {
            tlsServersFound_.insert(host);
        }
    } catch (...) {
        // The mailbox window reports connection and login failures itself, so only a failure to
        // open that window gets here.
        // behaviour: The "!" box.
        ShowMessage(QStringLiteral("!"));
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
