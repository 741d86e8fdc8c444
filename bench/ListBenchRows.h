#pragma once

// What the list benchmarks share: the rows of a large listing, and the mailbox window that a
// scripted server's one-message listing opens and then keeps idle.

#include "gui/BrisvelApplication.h"
#include "gui/Dialogs.h"
#include "mailbox/MailboxWindow.h"
#include "mailbox/MessageList.h"
#include "mailbox/MessageListModel.h"
#include "tests/support/peer/ScriptedPeer.h"

#include <QTest>
#include <QTreeView>
#include <cstdint>
#include <cstdio>
#include <string>

namespace brisvel {

// A pseudo-random but repeatable spread of keys.
inline std::uint32_t Scatter(std::uint32_t i) {
    i ^= i >> 16;
    i *= 0x45d9f3bU;
    i ^= i >> 16;
    return i;
}

// A row as a listing brings it: 30,000 senders, 79,190 subjects, one in fifty without a date,
// one in 97 without a size. The texts are Cyrillic, or with `ascii` English.
inline MessageRow BenchRow(int i, bool ascii = false) {
    const std::uint32_t key = Scatter(static_cast<std::uint32_t>(i));
    MessageRow row;
    const std::string sender = "sender" + std::to_string(key % 30000);
    row.fromText =
        (ascii ? "Sender " : "Отправитель ") + std::to_string(key % 30000) + " <" + sender + "@example.org>";
    row.fromAddress = sender + "@example.org";
    row.subjectText =
        (ascii ? "Quarterly report, part " : "Отчёт за квартал, часть ") + std::to_string(key % 79190);
    char date[32];
    std::snprintf(date, sizeof date, "%02u.%02u.20%02u %02u:%02u:%02u", key % 28 + 1, key / 28 % 12 + 1,
                  key / 336 % 30, key / 7 % 24, key / 11 % 60, key / 13 % 60);
    if (key % 50 != 0) {
        row.dateText = date;
    }
    row.messageOctets = key % 97 == 0 ? -1 : static_cast<std::int64_t>(key % 5000000);
    row.messageNumber = i;
    return row;
}

// One message, then the session stays open and idle until the window says "Quit". User and
// password "bench".
inline PeerScript OneMessageScript() {
    PeerScript script;
    script.Send("+OK ready\r\n")
        .Converse({{"USER bench", "+OK\r\n"},
                   {"PASS bench", "+OK\r\n"},
                   {"STAT", "+OK 1 100\r\n"},
                   {"LIST", "+OK\r\n1 100\r\n.\r\n"},
                   {"LIST 1", "+OK 1 100\r\n"},
                   {"TOP 1 0", "+OK\r\nFrom: a@example.org\r\nSubject: one\r\n\r\n.\r\n"}})
        .WaitLine();
    return script;
}

// The application on the offscreen platform (unless QT_QPA_PLATFORM names another), boxes
// written to stderr, and a mailbox window shown against a ScriptedPeer that plays
// OneMessageScript and then waits an hour for the window's "Quit".
struct BenchWindow {
    BenchWindow(int& argc, char** argv)
        : app(OffscreenByDefault(argc), argv),
          peer(OneMessageScript(), ScriptedPeer::Options{3600 * 1000, 1000}), window(Settings(peer.Port())),
          list(window.findChild<QTreeView*>(QStringLiteral("messageList"))), model(ListModel(list)) {
        SetBoxPresenter(
            [](BoxKind, const QString& text) { std::fprintf(stderr, "box: %s\n", qPrintable(text)); });
        window.show();
    }

    // Waits up to 20 s for the scripted message to be listed and the session to go idle; false,
    // with a line on stderr, when it is not.
    bool WaitForListing() {
        if (!QTest::qWaitFor([&] { return model.rowCount() == 1 && !window.WorkRunning(); }, 20000)) {
            std::fprintf(stderr, "the window did not list the scripted message\n");
            return false;
        }
        return true;
    }

    // Sets the platform before the application reads it; returns argc for the application.
    static int& OffscreenByDefault(int& argc) {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
            qputenv("QT_QPA_PLATFORM", "offscreen");
        }
        return argc;
    }

    static SessionSettings Settings(std::uint16_t port) {
        SessionSettings settings;
        settings.server = "pop3://" + ScriptedPeer::Host();
        settings.port = port;
        settings.user = "bench";
        settings.password = "bench";
        return settings;
    }

    BrisvelApplication app;
    ScriptedPeer peer;
    MailboxWindow window;
    QTreeView* list;
    MessageListModel& model;
};

} // namespace brisvel
