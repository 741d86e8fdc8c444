// Lists 10,000 messages into the mailbox window on the offscreen platform, without a server:
// for each one the header log line, the progress advance, the sender log line and the row, as a
// listing does after each header fetch, with a turn of the event loop every 50 rows. Prints the time per row over the first and the last
// thousand rows (a cost that grows with the rows already listed shows as a difference), the
// repaints of the log and the progress bar, and the time of the first event-loop pass after the
// listing (layout and paint of the full list).
//
// Then the same number of rows straight into the list while it is sorted by each column in turn
// (each row goes where the sort puts it), with the rows in message order, unsorted, for
// comparison, and the time one header click takes to sort the full list the other way.

#include "gui/BrisvelApplication.h"
#include "mailbox/MailboxWindow.h"
#include "mailbox/MessageList.h"
#include "message/MailMessage.h"

#include <QElapsedTimer>
#include <QProgressBar>
#include <QTest>
#include <QTreeWidget>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

using namespace brisvel;

namespace {

constexpr int kRows = 10000;
constexpr int kWindow = 1000;
constexpr std::int64_t kMessageSize = 4321;

struct Figures {
    double mean;
    double median;
};

// The median shows the ordinary row, the mean includes the rows that paid for a repaint.
Figures PerRow(const std::vector<double>& micros, int from, int count) {
    std::vector<double> part(micros.begin() + from, micros.begin() + from + count);
    double sum = 0;
    for (double m : part)
        sum += m;
    std::nth_element(part.begin(), part.begin() + count / 2, part.end());
    return {sum / count, part[static_cast<std::size_t>(count / 2)]};
}

// A pseudo-random but repeatable spread of keys.
std::uint32_t Scatter(std::uint32_t i) {
    i ^= i >> 16;
    i *= 0x45d9f3bU;
    i ^= i >> 16;
    return i;
}

MessageRow BenchRow(int i) {
    const std::uint32_t key = Scatter(static_cast<std::uint32_t>(i));
    MessageRow row;
    const std::string sender = "sender" + std::to_string(key % 3000);
    row.FromText = "Отправитель " + std::to_string(key % 3000) + " <" + sender + "@example.org>";
    row.FromAddress = sender + "@example.org";
    row.SubjectText = "Отчёт за квартал, часть " + std::to_string(key % 7919);
    char date[32];
    std::snprintf(date, sizeof date, "%02u.%02u.20%02u %02u:%02u:%02u", key % 28 + 1, key / 28 % 12 + 1,
                  key / 336 % 30, key / 7 % 24, key / 11 % 60, key / 13 % 60);
    if (key % 50 != 0)
        row.DateText = date;
    row.MessageOctets = key % 97 == 0 ? -1 : static_cast<std::int64_t>(key % 5000000);
    row.MessageNumber = i;
    return row;
}

void ListSorted(QTreeWidget* list, int column, const char* name) {
    list->clear();
    SortList(list, column, Qt::AscendingOrder);
    std::vector<double> micros(kRows);
    QElapsedTimer whole;
    whole.start();
    for (int i = 1; i <= kRows; ++i) {
        const MessageRow row = BenchRow(i);
        const auto start = std::chrono::steady_clock::now();
        AddListRow(list, row);
        micros[static_cast<std::size_t>(i - 1)] =
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    }
    const double listingMs = static_cast<double>(whole.nsecsElapsed()) / 1e6;
    QElapsedTimer click;
    click.start();
    SortList(list, column < 1 ? 1 : column, Qt::DescendingOrder);
    const double clickMs = static_cast<double>(click.nsecsElapsed()) / 1e6;
    QCoreApplication::processEvents();
    const Figures first = PerRow(micros, 0, kWindow);
    const Figures last = PerRow(micros, kRows - kWindow, kWindow);
    std::printf("%-9s rows 1-%d: mean %5.1f us, median %5.1f us; rows %d-%d: mean %5.1f us, median %5.1f us; "
                "all %6.1f ms; re-sort %5.1f ms\n",
                name, kWindow, first.mean, first.median, kRows - kWindow + 1, kRows, last.mean, last.median,
                listingMs, clickMs);
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    brisvel::BrisvelApplication app(argc, argv);

    // A session counts as running, so the window's activation starts none and its timer stays.
    brisvel::MailboxWindow window(brisvel::SessionSettings{});
    window.SetSessionActive(true);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) {
        std::fprintf(stderr, "the window was not shown\n");
        return 1;
    }
    SetupListColumns(window.messageList, "in");
    window.SetProgressRange(kRows * kMessageSize);

    std::vector<double> micros(kRows);
    QElapsedTimer whole;
    whole.start();
    for (int i = 1; i <= kRows; ++i) {
        const auto start = std::chrono::steady_clock::now();
        MessageRow row;
        row.FromText = "Sender " + std::to_string(i) + " <sender" + std::to_string(i) + "@example.org>";
        row.SubjectText = "Quarterly report, part " + std::to_string(i);
        row.DateText = "16.12.2026 10:" + std::to_string(10 + i % 50) + ":00";
        row.MessageOctets = kMessageSize;
        row.MessageNumber = i;
        window.ShowListedMessage(row);
        // The session's calls arrive in batches between turns of the event loop.
        if (i % 50 == 0)
            QCoreApplication::processEvents();
        micros[static_cast<std::size_t>(i - 1)] =
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    }
    window.FlushLiveControls();
    const double listingMs = static_cast<double>(whole.nsecsElapsed()) / 1e6;

    QElapsedTimer settle;
    settle.start();
    QCoreApplication::processEvents();
    const double settleMs = static_cast<double>(settle.nsecsElapsed()) / 1e6;

    std::printf("rows listed:                 %d (list holds %d, bar at %d of %d)\n", kRows,
                window.messageList->topLevelItemCount(), window.progressBar->value(),
                window.progressBar->maximum());
    const Figures first = PerRow(micros, 0, kWindow);
    const Figures last = PerRow(micros, kRows - kWindow, kWindow);
    std::printf("time per row, rows 1-%d:     mean %.1f us, median %.1f us\n", kWindow, first.mean,
                first.median);
    std::printf("time per row, rows %d-%d: mean %.1f us, median %.1f us\n", kRows - kWindow + 1, kRows,
                last.mean, last.median);
    std::printf("whole listing:               %.1f ms\n", listingMs);
    std::printf("live repaints:               %d (%.1f per second)\n", window.LiveRepaintCount(),
                window.LiveRepaintCount() / (listingMs / 1000.0));
    std::printf("first event pass afterwards: %.1f ms\n", settleMs);

    std::printf("\nrows added straight to the list, by sort (re-sort: the full list the other way):\n");
    ListSorted(window.messageList, -1, "unsorted");
    ListSorted(window.messageList, 1, "date");
    ListSorted(window.messageList, 2, "sender");
    ListSorted(window.messageList, 3, "subject");
    ListSorted(window.messageList, 4, "size");

    return 0;
}
