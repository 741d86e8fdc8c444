#pragma once

#include "app/IniFile.h"

#include <QWidget>
#include <functional>
#include <memory>

class QCloseEvent;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;

// The login window: server, user name and password; Connect opens the mailbox window, Exit and
// the close box end the program after the server and user name are saved.
class TForm1 : public QWidget {
    Q_OBJECT

public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    // The controls, by the names the rest of the program and the tests use.
    QFrame* Panel1 = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* Label2 = nullptr;
    QLineEdit* EdServer = nullptr;
    QLineEdit* EdUser = nullptr;
    QLineEdit* EdPassword = nullptr;
    QFrame* Panel2 = nullptr;
    QPushButton* Button1 = nullptr;
    QPushButton* Button2 = nullptr;

    std::unique_ptr<TIniFile> SettingsFile;

    // Opens a new mailbox window modally; Connect calls it after setting the session settings.
    // Tests replace it to see what a window would be opened with.
    std::function<void()> OpenMailboxWindow;

    // Shown when nothing is stored yet.
    static constexpr const char* PlaceholderServer = "pop.example.com";
    static constexpr const char* PlaceholderUser = "UserName";

    void FormCreate();
    // Saves the server and user name; raises when the settings file cannot be written.
    void FormClose();
    void Button1Click();
    void Button2Click();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool event(QEvent* event) override;

private:
    void BuildControls();
    void FitOuterSize();
    bool outerSizeFitted_ = false;
};
