// The mailbox window against a real server, on the offscreen platform: the listing as a person
// sees it, and how fast a close request is answered while the session works.
//
//   bench_window_listing SERVER USER PASSWORD EXPECTED [--close-during-listing MS]
//                                                     [--close-during-deletion MS]
//
// SERVER as typed in the login window: "host:port" asks "CAPA" and pipelines when the server
// lists PIPELINING, "pop3://host:port" goes one command at a time. Without options, prints the
// time from show() to the end of the listing (the work over and EXPECTED rows shown), and the
// heap the listed window holds above the window before its first activation, in all and per row
// (malloc's bytes in use, of every arena: the session thread allocates in its own).
//
// --close-during-listing MS: MS ms after show() a close request arrives as the window system
// sends it (a close event posted to the window's native window). --close-during-deletion MS: the
// listing runs to its end, every row is checked, «Удалить помеченные» is pressed, and MS ms
// later the close request comes. Either prints the time from the request to the window hidden
// with no work running, and to the moment no socket of this process is connected to the
// server's port any more; then how many messages the server still holds.
#include "gui/BrisvelApplication.h"
#include "gui/Dialogs.h"
#include "mailbox/MailboxWindow.h"
#include "mailbox/MessageList.h"
#include "mailbox/MessageListModel.h"
#include "mailbox/SessionWorker.h"
#include "pop3/Pop3Session.h"
#include "session/SessionSettings.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>
#include <QWindow>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <malloc.h>
#include <numeric>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace brisvel;

namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// True while a socket held by a process (the inode is cleared once it has been closed) is
// connected to the port. Only this program connects to the server's port here.
bool SocketHeldTo(int port) {
    std::ifstream table("/proc/self/net/tcp");
    std::string line;
    std::getline(table, line);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >>
            inode;
        const auto colon = remote.find(':');
        if (colon == std::string::npos) {
            continue;
        }
        if (std::stoi(remote.substr(colon + 1), nullptr, 16) == port && inode != "0") {
            return true;
        }
    }
    return false;
}

// Runs the event loop until `done` holds, checking every millisecond; false after timeoutMs.
bool WaitUntil(const std::function<bool()>& done, int timeoutMs) {
    const auto start = Clock::now();
    while (!done()) {
        if (MsSince(start) > timeoutMs) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Bytes malloc has handed out and not yet taken back, on every thread.
std::int64_t HeapInUse() {
    const struct mallinfo2 info = ::mallinfo2();
    return static_cast<std::int64_t>(info.uordblks + info.hblkhd);
}

int PortOf(const std::string& server) {
    return std::atoi(server.c_str() + server.rfind(':') + 1);
}

// The messages the server holds, asked on a session of its own.
int Remaining(const std::string& server, const std::string& user, const std::string& password) {
    Pop3Session pop;
    const auto scheme = server.find("://");
    pop.host = "pop3://" + (scheme == std::string::npos ? server : server.substr(scheme + 3));
    pop.port = PortOf(server);
    pop.userId = user;
    pop.password = password;
    pop.Connect();
    const int count = pop.CountMessages();
    pop.Disconnect();
    return count;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    if (argc != 5 && argc != 7) {
        std::fprintf(stderr,
                     "usage: %s SERVER USER PASSWORD EXPECTED [--close-during-listing MS | "
                     "--close-during-deletion MS]\n",
                     argv[0]);
        return 2;
    }
    const std::string server = argv[1], user = argv[2], password = argv[3];
    const int expected = std::atoi(argv[4]);
    const std::string mode = argc == 7 ? argv[5] : "";
    const int closeAfterMs = argc == 7 ? std::atoi(argv[6]) : 0;
    if (argc == 7 && mode != "--close-during-listing" && mode != "--close-during-deletion") {
        std::fprintf(stderr, "unknown option %s\n", mode.c_str());
        return 2;
    }
    const int port = PortOf(server);

    BrisvelApplication app(argc, argv);
    // A box would wait for a person: note it and go on.
    int boxes = 0;
    SetBoxPresenter([&boxes](BoxKind, const QString& text) {
        ++boxes;
        std::fprintf(stderr, "box: %s\n", text.toUtf8().constData());
    });

    SessionSettings settings;
    settings.server = server;
    settings.user = user;
    settings.password = password;
    settings.port = port;
    auto* window = new MailboxWindow(settings);
    // The window's list and its rows, by the list's object name.
    auto* list = window->findChild<QTreeView*>(QStringLiteral("messageList"));
    MessageListModel& rows = ListModel(list);
    const auto listed = [&] {
        return window->SessionActive() && !window->WorkRunning() && rows.rowCount() == expected;
    };

    const std::int64_t heapBefore = HeapInUse();
    const auto shown = Clock::now();
    window->show();
    window->activateWindow();

    Clock::time_point request;
    bool workAtRequest = false;
    int rowsAtRequest = 0;
    auto postClose = [&] {
        workAtRequest = window->WorkRunning();
        rowsAtRequest = rows.rowCount();
        request = Clock::now();
        QCoreApplication::postEvent(window->windowHandle(), new QCloseEvent);
    };

    if (mode == "--close-during-listing") {
        QTimer::singleShot(closeAfterMs, window, postClose);
    } else {
        if (!WaitUntil(listed, 1800 * 1000)) {
            std::fprintf(stderr, "the listing did not end with %d rows (%d shown, %d boxes)\n", expected,
                         rows.rowCount(), boxes);
            return 1;
        }
        const double listingMs = MsSince(shown);
        if (mode.empty()) {
            // What is still queued for the window (the last repaints) is taken in first.
            QCoreApplication::processEvents();
            const std::int64_t held = HeapInUse() - heapBefore;
            std::printf("messages=%d listing_seconds=%.6f boxes=%d heap_mib=%.1f heap_bytes_per_row=%.0f\n",
                        rows.rowCount(), listingMs / 1000.0, boxes, static_cast<double>(held) / (1 << 20),
                        static_cast<double>(held) / std::max(expected, 1));
            window->close();
            delete window;
            SessionWorker::WaitForAll(5000);
            return boxes == 0 ? 0 : 1;
        }
        std::vector<int> all(static_cast<std::size_t>(rows.rowCount()));
        std::iota(all.begin(), all.end(), 0);
        rows.SetChecked(all, true);
        window->findChild<QPushButton*>(QStringLiteral("deleteCheckedButton"))->click();
        if (!window->WorkRunning()) {
            std::fprintf(stderr, "the deletion did not start\n");
            return 1;
        }
        QTimer::singleShot(closeAfterMs, window, postClose);
    }

    // The request has been posted once the timer has fired; then the window and the socket.
    if (!WaitUntil([&] { return request != Clock::time_point{}; }, 600 * 1000)) {
        return 1;
    }
    if (!WaitUntil([&] { return !window->isVisible() && !window->WorkRunning(); }, 60 * 1000)) {
        std::fprintf(stderr, "the window did not close\n");
        return 1;
    }
    const double closedMs = MsSince(request);
    if (!WaitUntil([&] { return !SocketHeldTo(port); }, 60 * 1000)) {
        std::fprintf(stderr, "the connection stayed open\n");
        return 1;
    }
    const double releasedMs = MsSince(request);
    delete window;
    SessionWorker::WaitForAll(5000);
    const int remaining = Remaining(server, user, password);
    std::printf("mode=%s work_at_request=%d rows_at_request=%d close_ms=%.1f released_ms=%.1f remaining=%d "
                "boxes=%d\n",
                mode.c_str() + 2, workAtRequest ? 1 : 0, rowsAtRequest, closedMs, releasedMs, remaining,
                boxes);
    return workAtRequest ? 0 : 1;
}
