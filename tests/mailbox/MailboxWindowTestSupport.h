#pragma once

// Helpers shared by the mailbox window tests: the session settings, a recorder for message
// boxes, and readers for the log and the rows.

#include "gui/BrisvelApplication.h"
#include "gui/Dialogs.h"
#include "mailbox/MailboxWindow.h"
#include "mailbox/MessageListModel.h"
#include "mailbox/PreviewWindow.h"
#include "session/SessionSettings.h"

#include <QWidget>

#include <QApplication>
#include <QEvent>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <QTreeView>
#include <QtTest>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

using brisvel::MailboxWindow;

inline QString Q(const std::string& bytes) {
    return QString::fromStdString(bytes);
}

// A window's controls, found by their object names.
template <typename Control> Control* Find(const QWidget& w, const char* name) {
    Control* control = w.findChild<Control*>(QString::fromLatin1(name));
    if (control == nullptr) {
        qFatal("%s has no %s", qPrintable(w.objectName()), name);
    }
    return control;
}
inline QTreeView* List(const MailboxWindow& w) {
    return Find<QTreeView>(w, "messageList");
}
inline brisvel::MessageListModel* Rows(const MailboxWindow& w) {
    return qobject_cast<brisvel::MessageListModel*>(List(w)->model());
}
inline QLabel* Status(const MailboxWindow& w) {
    return Find<QLabel>(w, "statusLabel");
}
inline QPlainTextEdit* Log(const MailboxWindow& w) {
    return Find<QPlainTextEdit>(w, "logView");
}
inline QProgressBar* Bar(const MailboxWindow& w) {
    return Find<QProgressBar>(w, "progressBar");
}
inline QPushButton* Button(const MailboxWindow& w, const char* name) {
    return Find<QPushButton>(w, name);
}
inline QTimer* CloseTimer(const MailboxWindow& w) {
    return Find<QTimer>(w, "closeTimer");
}
// The preview window, or null before the first preview.
inline brisvel::PreviewWindow* Preview(const MailboxWindow& w) {
    return w.findChild<brisvel::PreviewWindow*>(QStringLiteral("previewWindow"));
}
inline QPlainTextEdit* PreviewText(const brisvel::PreviewWindow& preview) {
    return Find<QPlainTextEdit>(preview, "previewText");
}

inline void CheckRow(const MailboxWindow& w, int row, Qt::CheckState state = Qt::Checked) {
    Rows(w)->setData(Rows(w)->index(row, 0), state, Qt::CheckStateRole);
}
inline Qt::CheckState RowCheckState(const MailboxWindow& w, int row) {
    return static_cast<Qt::CheckState>(Rows(w)->index(row, 0).data(Qt::CheckStateRole).toInt());
}
inline bool RowCheckable(const MailboxWindow& w, int row) {
    return (Rows(w)->flags(Rows(w)->index(row, 0)) & Qt::ItemIsUserCheckable) != 0;
}

// The settings a test opens its next mailbox window with.
inline brisvel::SessionSettings& TestSession() {
    static brisvel::SessionSettings settings;
    return settings;
}

// A host without a scheme gets "pop3://": today's plaintext conversation, no CAPA and no probe
// of port 995.
inline void UseServer(const std::string& host, int port, const std::string& user,
                      const std::string& password) {
    TestSession() = {host.find("://") == std::string::npos ? "pop3://" + host : host, user, password,
                     static_cast<std::int32_t>(port)};
}

// True when a shown mailbox window has its session in progress.
inline bool AnySessionActive() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (const auto* window = qobject_cast<const brisvel::MailboxWindow*>(widget);
            window && window->SessionActive()) {
            return true;
        }
    }
    return false;
}

// Records each message box instead of showing it, with whether a mailbox window's session was
// in progress while the box stood open. `whileOpen` runs in place of the box's own event loop.
class BoxRecorder {
public:
    explicit BoxRecorder(std::function<void()> whileOpen = {}) : whileOpen_(std::move(whileOpen)) {
        previous_ = brisvel::SetBoxPresenter([this](brisvel::BoxKind kind, const QString& text) {
            texts_ << text;
            kinds_.push_back(kind);
            sessionActive_.push_back(AnySessionActive());
            if (whileOpen_) {
                whileOpen_();
            }
        });
    }
    ~BoxRecorder() { brisvel::SetBoxPresenter(previous_); }
    BoxRecorder(const BoxRecorder&) = delete;
    BoxRecorder& operator=(const BoxRecorder&) = delete;

    const QStringList& texts() const { return texts_; }
    const std::vector<brisvel::BoxKind>& kinds() const { return kinds_; }
    const std::vector<bool>& sessionActiveAtBox() const { return sessionActive_; }

private:
    std::function<void()> whileOpen_;
    brisvel::BoxPresenter previous_;
    QStringList texts_;
    std::vector<brisvel::BoxKind> kinds_;
    std::vector<bool> sessionActive_;
};

// Answers every yes/no question with `answer` and records its text.
class QuestionAnswerer {
public:
    explicit QuestionAnswerer(bool answer) {
        previous_ = brisvel::SetQuestionPresenter([this, answer](const QString& text) {
            texts_ << text;
            return answer;
        });
    }
    ~QuestionAnswerer() { brisvel::SetQuestionPresenter(previous_); }
    QuestionAnswerer(const QuestionAnswerer&) = delete;
    QuestionAnswerer& operator=(const QuestionAnswerer&) = delete;

    const QStringList& texts() const { return texts_; }

private:
    brisvel::QuestionPresenter previous_;
    QStringList texts_;
};

// What the window showed at the moment it was asked to close (the closing clears the log).
class CloseWatcher : public QObject {
public:
    explicit CloseWatcher(MailboxWindow& window) : window_(window) { window.installEventFilter(this); }

    bool seen = false;
    QStringList log;
    QString status;
    bool listShown = false;
    int rows = -1;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    MailboxWindow& window_;
};

// Log lines with each leading time stamp "hh:mm:ss" replaced by "T".
inline QStringList LogLines(const MailboxWindow& w) {
    const QString text = Log(w)->toPlainText();
    if (text.isEmpty()) {
        return {};
    }
    QStringList lines = text.split(QLatin1Char('\n'));
    static const QRegularExpression stamp(QStringLiteral("^([01]\\d|2[0-3]):[0-5]\\d:[0-5]\\d "));
    for (QString& line : lines) {
        if (stamp.match(line).hasMatch()) {
            line = QStringLiteral("T ") + line.mid(9);
        }
    }
    return lines;
}

inline bool CloseWatcher::eventFilter(QObject* watched, QEvent* event) {
    if (watched == &window_ && event->type() == QEvent::Close && !seen) {
        seen = true;
        log = LogLines(window_);
        status = Status(window_)->text();
        listShown = List(window_)->isVisible();
        rows = Rows(window_)->rowCount();
    }
    return false;
}

inline QStringList HeaderTexts(const MailboxWindow& w) {
    QStringList texts;
    for (int c = 0; c < Rows(w)->columnCount(); ++c) {
        texts << Rows(w)->headerData(c, Qt::Horizontal).toString();
    }
    return texts;
}

inline std::vector<QStringList> RowTexts(const MailboxWindow& w) {
    std::vector<QStringList> rows;
    for (int k = 0; k < Rows(w)->rowCount(); ++k) {
        QStringList row;
        for (int c = 0; c < 5; ++c) {
            row << Rows(w)->index(k, c).data().toString();
        }
        rows.push_back(row);
    }
    return rows;
}

// Shows the window and waits until the listing its first activation started has ended.
inline bool ShowAndWaitForSession(MailboxWindow& w) {
    w.show();
    return QTest::qWaitFor([&w] { return w.isActiveWindow() || !w.isVisible(); }, 10000) &&
           QTest::qWaitFor([&w] { return !w.WorkRunning(); }, 20000);
}

// Waits until the work a button started (a deletion and the listing after it) has ended.
inline bool WaitUntilIdle(MailboxWindow& w) {
    return QTest::qWaitFor([&w] { return !w.WorkRunning(); }, 20000);
}

inline void SendActivation(MailboxWindow& w) {
    QEvent activate(QEvent::WindowActivate);
    QApplication::sendEvent(&w, &activate);
}

// The program's own application object, so that an exception escaping a handler reaches the
// default error handler as it does in the program. Dates are shown in local time: the tests
// fix it to UTC.
template <typename Test> int RunWindowTests(int argc, char** argv) {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    brisvel::BrisvelApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    Test test;
    return QTest::qExec(&test, argc, argv);
}
