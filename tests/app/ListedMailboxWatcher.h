#pragma once

// For login window tests that let Connect open the real mailbox window: watches for that modal
// window, and once it has listed some rows tells what it shows, then closes it. A window that fails
// closes itself and is never handed over.
#include "mailbox/MailboxWindow.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QTimer>
#include <QTreeView>
#include <functional>
#include <utility>

class ListedMailboxWatcher {
public:
    // `listed` gets the window's row count and its log's text.
    explicit ListedMailboxWatcher(std::function<void(int rows, const QString& log)> listed)
        : listed_(std::move(listed)) {
        QObject::connect(&timer_, &QTimer::timeout, [this] { Look(); });
        timer_.start(50);
    }
    void Stop() { timer_.stop(); }

private:
    void Look() {
        auto* mailbox = qobject_cast<brisvel::MailboxWindow*>(QApplication::activeModalWidget());
        if (mailbox == nullptr || mailbox->WorkRunning()) {
            return;
        }
        const int rows = mailbox->findChild<QTreeView*>(QStringLiteral("messageList"))->model()->rowCount();
        if (rows == 0) {
            return;
        }
        listed_(rows, mailbox->findChild<QPlainTextEdit*>(QStringLiteral("logView"))->toPlainText());
        mailbox->close();
    }

    std::function<void(int, const QString&)> listed_;
    QTimer timer_;
};
