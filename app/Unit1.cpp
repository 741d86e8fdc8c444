#include "app/Unit1.h"

#include "common/Text.h"
#include "mailbox/Application.h"
#include "mailbox/Dialogs.h"
#include "mailbox/DisplayText.h"
#include "mailbox/Recv.h"
#include "mailbox/SessionSettings.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFont>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProxyStyle>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

constexpr int kOuterLeft = 372;
constexpr int kOuterTop = 115;
constexpr int kOuterWidth = 277;
constexpr int kOuterHeight = 159;
// Until the window manager has framed the window, assume a frame like the classic one.
constexpr int kGuessedFrameWidth = 8;
constexpr int kGuessedFrameHeight = 34;

constexpr int kEditWidth = 121;
constexpr int kEditHeight = 21;
constexpr int kButtonWidth = 91;
constexpr int kButtonHeight = 21;
constexpr int kButtonPanelHeight = 41;

// The file in the working directory at the moment the window is created.
std::string SettingsPath() {
    std::error_code error;
    std::string dir = std::filesystem::current_path(error).string();
    if (!error && !dir.empty() && dir.back() != '/')
        dir += '/';
    return dir + "Brisvel.ini";
}

// The platform's look, with "*" as the password mask.
class TAsteriskPasswordStyle : public QProxyStyle {
public:
    explicit TAsteriskPasswordStyle(QObject* owner) : QProxyStyle(QApplication::style()->name()) {
        setParent(owner);
    }

    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        if (hint == SH_LineEdit_PasswordCharacter)
            return '*';
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

QFrame* MakePanel(QWidget* parent) {
    auto* panel = new QFrame(parent);
    panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
    panel->setLineWidth(1);
    return panel;
}

QPushButton* MakeButton(const QString& caption, QWidget* parent) {
    auto* button = new QPushButton(caption, parent);
    button->setFixedSize(kButtonWidth, kButtonHeight);
    // Enter in an edit must not press a button.
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

} // namespace

TForm1::TForm1(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Brisvel v1.0"));
    setFont(QFont(QStringLiteral("MS Sans Serif"), 8));
    BuildControls();
    move(kOuterLeft, kOuterTop);
    resize(kOuterWidth - kGuessedFrameWidth, kOuterHeight - kGuessedFrameHeight);
    // Each press of Connect gets a new window, owned by the application rather than by this one.
    OpenMailboxWindow = [] {
        TFrmRECV window;
        window.exec();
    };
    FormCreate();
    EdServer->setFocus();
}

TForm1::~TForm1() = default;

void TForm1::BuildControls() {
    Panel1 = MakePanel(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel2 = MakePanel(this);
    Panel2->setObjectName(QStringLiteral("Panel2"));
    Panel2->setFixedHeight(kButtonPanelHeight);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    // Like the window it stands for, no minimum size is imposed on the user.
    outer->setSizeConstraint(QLayout::SetNoConstraint);
    outer->addWidget(Panel1, 1);
    outer->addWidget(Panel2, 0);

    const QFont labelFont(QStringLiteral("MS Sans Serif"), 10);
    const auto makeLabel = [&](const char* name, const QString& caption) {
        auto* label = new QLabel(caption, Panel1);
        label->setObjectName(QLatin1String(name));
        label->setFont(labelFont);
        return label;
    };
    const auto makeEdit = [&](const char* name) {
        auto* edit = new QLineEdit(Panel1);
        edit->setObjectName(QLatin1String(name));
        edit->setFixedSize(kEditWidth, kEditHeight);
        return edit;
    };
    Label1 = makeLabel("Label1", QStringLiteral("POP3-сервер:"));
    Label3 = makeLabel("Label3", QStringLiteral("Пользователь:"));
    Label2 = makeLabel("Label2", QStringLiteral("Пароль:"));
    EdServer = makeEdit("EdServer");
    EdUser = makeEdit("EdUser");
    EdPassword = makeEdit("EdPassword");
    EdPassword->setEchoMode(QLineEdit::Password);
    // Owned by the edit and made after it, so it outlives the edit's own teardown.
    EdPassword->setStyle(new TAsteriskPasswordStyle(EdPassword));

    auto* grid = new QGridLayout(Panel1);
    grid->setContentsMargins(8, 6, 12, 6);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(4);
    grid->setColumnStretch(0, 1);
    grid->addWidget(Label1, 0, 0, Qt::AlignLeft | Qt::AlignVCenter);
    grid->addWidget(EdServer, 0, 1);
    grid->addWidget(Label3, 1, 0, Qt::AlignLeft | Qt::AlignVCenter);
    grid->addWidget(EdUser, 1, 1);
    grid->addWidget(Label2, 2, 0, Qt::AlignLeft | Qt::AlignVCenter);
    grid->addWidget(EdPassword, 2, 1);

    Button1 = MakeButton(QStringLiteral("Подключить"), Panel2);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button2 = MakeButton(QStringLiteral("Выход"), Panel2);
    Button2->setObjectName(QStringLiteral("Button2"));
    auto* buttons = new QHBoxLayout(Panel2);
    buttons->setContentsMargins(8, 0, 8, 0);
    buttons->setSpacing(12);
    buttons->addStretch(1);
    buttons->addWidget(Button1);
    buttons->addWidget(Button2);
    buttons->addStretch(1);

    setTabOrder(EdServer, EdUser);
    setTabOrder(EdUser, EdPassword);
    setTabOrder(EdPassword, Button1);
    setTabOrder(Button1, Button2);

    connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TForm1::Button2Click);
}

void TForm1::FormCreate() {
    SettingsFile = std::make_unique<TIniFile>(SettingsPath());
    EdServer->setText(BytesToDisplay(SettingsFile->ReadString("", "POP3", PlaceholderServer)));
    EdUser->setText(BytesToDisplay(SettingsFile->ReadString("", "POP3User", PlaceholderUser)));
    EdPassword->clear();
}

void TForm1::FormClose() {
    // A field that is blank after trimming keeps what was stored; otherwise it is saved as typed.
    const std::string server = TypedToBytes(EdServer->text());
    if (!Trim(server).empty())
        SettingsFile->WriteString("", "POP3", server);
    const std::string user = TypedToBytes(EdUser->text());
    if (!Trim(user).empty())
        SettingsFile->WriteString("", "POP3User", user);
}

void TForm1::Button1Click() {
    try {
        SessionUser = TypedToBytes(EdUser->text());
        SessionPassword = TypedToBytes(EdPassword->text());
        SessionServer = TypedToBytes(EdServer->text());
        SessionPort = 110;
        if (OpenMailboxWindow)
            OpenMailboxWindow();
    } catch (...) {
        ShowMessage(QStringLiteral("!"));
    }
}

void TForm1::Button2Click() {
    close();
}

void TForm1::closeEvent(QCloseEvent* event) {
    // The exception is handled here rather than left to unwind through the toolkit; it is shown
    // as the default handler shows it, and the window stays open.
    try {
        FormClose();
        event->accept();
    } catch (...) {
        event->ignore();
        ShowException(std::current_exception());
    }
}

void TForm1::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!outerSizeFitted_)
        QTimer::singleShot(0, this, &TForm1::FitOuterSize);
}

bool TForm1::event(QEvent* event) {
    // The frame is known only once the window manager has framed the window, which shows as a
    // move or an activation after the window was shown.
    const bool result = QWidget::event(event);
    if (!outerSizeFitted_ && isVisible() &&
        (event->type() == QEvent::Move || event->type() == QEvent::WindowActivate))
        FitOuterSize();
    return result;
}

void TForm1::FitOuterSize() {
    const QMargins frame = windowHandle() != nullptr ? windowHandle()->frameMargins() : QMargins();
    // Margins are trusted only once the window manager has reported a plausible frame.
    if (frame.left() < 0 || frame.top() < 0 || frame.right() < 0 || frame.bottom() < 0)
        return;
    const int frameWidth = frame.left() + frame.right();
    const int frameHeight = frame.top() + frame.bottom();
    if (frameWidth >= kOuterWidth / 2 || frameHeight >= kOuterHeight / 2)
        return;
    // Without a frame (no window manager, or not framed yet) the outer size is the inner one.
    outerSizeFitted_ = frameWidth > 0 || frameHeight > 0;
    resize(kOuterWidth - frameWidth, kOuterHeight - frameHeight);
    if (outerSizeFitted_)
        move(kOuterLeft, kOuterTop);
}
