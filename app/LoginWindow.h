#pragma once

#include "app/IniFile.h"
#include "session/SessionSettings.h"

#include <QWidget>
#include <functional>
#include <memory>
#include <set>
#include <string>

class QCloseEvent;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QResizeEvent;

namespace brisvel {

// The login window: server, user name and password; Connect opens the mailbox window, Exit and
// the close box end the program after the server and user name, and the servers found offering
// TLS, are saved.
// Its controls are reached by their object names (fieldsPanel with serverLabel, userLabel,
// passwordLabel, serverEdit, userEdit and passwordEdit; buttonPanel with connectButton and
// exitButton).
class LoginWindow : public QWidget {
    Q_OBJECT

public:
    explicit LoginWindow(QWidget* parent = nullptr);
    ~LoginWindow() override;

    std::unique_ptr<IniFile> settingsFile;

    // Opens a new mailbox window modally on the given settings; Connect calls it with the fields
    // as typed. Tests replace it to see what a window would be opened with.
    std::function<void(const SessionSettings&)> openMailboxWindow;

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

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;

private:
    void BuildControls();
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
    QFrame* buttonPanel_ = nullptr;
    QPushButton* connectButton_ = nullptr;
    QPushButton* exitButton_ = nullptr;

    bool outerSizeFitted_ = false;
    // Hosts whose mailbox windows found them offering TLS since start-up, as remembered in the
    // settings file.
    std::set<std::string> tlsServersFound_;
};

} // namespace brisvel
