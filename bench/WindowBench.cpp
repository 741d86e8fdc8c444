// The mailbox window's message list with 100,000 rows, on the offscreen platform. The window lists
// one message from a scripted server on loopback and keeps that session open; its list (found by
// its object name, "messageList") is then emptied and filled with 100,000 rows straight into its
// model, with a turn of the event loop every 300 rows: the window takes in a listing's rows at
// most every 33 ms, and a listing on loopback brings about 300 rows in that time. Prints:
//
// - the heap the list holds per row above the empty list (malloc's bytes in use), and the time
//   per row over the first and the last thousand rows (a cost that grows with the rows already
//   listed shows as a difference), and the first event-loop pass afterwards (layout and paint);
// - the time one header click takes to sort the full list by each column, both ways;
// - the same rows added while the list is sorted by each column in turn (each row goes where the
//   sort puts it), with the unsorted list for comparison.
//
// The whole window with its log is measured against a real server by bench_window_listing.

#include "bench/ListBenchRows.h"
#include "mailbox/MailboxWindow.h"
#include "mailbox/MessageList.h"
#include "mailbox/MessageListModel.h"

#include <QElapsedTimer>
#include <QHeaderView>
#include <QTest>
#include <QTreeView>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <malloc.h>
#include <string>
#include <vector>

using namespace brisvel;

namespace {

constexpr int kRows = 100000;
constexpr int kWindow = 1000;

struct Figures {
    double mean;
    double median;
};

// The median shows the ordinary row, the mean includes the rows that paid for a repaint.
Figures PerRow(const std::vector<double>& micros, int from, int count) {
    std::vector<double> part(micros.begin() + from, micros.begin() + from + count);
    double sum = 0;
    for (double m : part) {
        sum += m;
    }
    std::nth_element(part.begin(), part.begin() + count / 2, part.end());
    return {sum / count, part[static_cast<std::size_t>(count / 2)]};
}

// Bytes malloc has handed out and not yet taken back, on every thread.
std::int64_t HeapInUse() {
    const struct mallinfo2 info = ::mallinfo2();
    return static_cast<std::int64_t>(info.uordblks + info.hblkhd);
}

// Adds the rows as a listing does; the time of each in micros.
std::vector<double> AddRows(QTreeView* list, const std::vector<MessageRow>& rows) {
    std::vector<double> micros(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto start = std::chrono::steady_clock::now();
        AddListRow(list, rows[i]);
        if ((i + 1) % 300 == 0) {
            QCoreApplication::processEvents();
        }
        micros[i] =
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    }
    return micros;
}

double MsOf(const std::function<void()>& work) {
    QElapsedTimer timer;
    timer.start();
    work();
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

void PrintRowTimes(const char* name, const std::vector<double>& micros, double allMs) {
    const Figures first = PerRow(micros, 0, kWindow);
    const Figures last = PerRow(micros, kRows - kWindow, kWindow);
    std::printf("%-9s rows 1-%d: mean %5.1f us, median %5.1f us; rows %d-%d: mean %5.1f us, median %5.1f us; "
                "all %7.1f ms\n",
                name, kWindow, first.mean, first.median, kRows - kWindow + 1, kRows, last.mean, last.median,
                allMs);
}

} // namespace

int main(int argc, char** argv) {
    BenchWindow bench(argc, argv);
    MailboxWindow& window = bench.window;
    QTreeView* list = bench.list;
    MessageListModel& model = bench.model;
    if (!bench.WaitForListing()) {
        return 1;
    }

    std::vector<MessageRow> rows;
    rows.reserve(kRows);
    for (int i = 1; i <= kRows; ++i) {
        rows.push_back(BenchRow(i));
    }

    model.Clear();
    QCoreApplication::processEvents();
    const std::int64_t heapEmpty = HeapInUse();
    std::vector<double> micros;
    const double listingMs = MsOf([&] { micros = AddRows(list, rows); });
    const double settleMs = MsOf([] { QCoreApplication::processEvents(); });
    const std::int64_t held = HeapInUse() - heapEmpty;

    std::printf("rows listed:                 %d (the list holds %d)\n", kRows, model.rowCount());
    std::printf("heap above the empty list:   %.1f MiB, %.0f bytes per row\n",
                static_cast<double>(held) / (1 << 20), static_cast<double>(held) / kRows);
    const Figures first = PerRow(micros, 0, kWindow);
    const Figures last = PerRow(micros, kRows - kWindow, kWindow);
    std::printf("time per row, rows 1-%d:       mean %.1f us, median %.1f us\n", kWindow, first.mean,
                first.median);
    std::printf("time per row, rows %d-%d: mean %.1f us, median %.1f us\n", kRows - kWindow + 1, kRows,
                last.mean, last.median);
    std::printf("whole listing:               %.1f ms\n", listingMs);
    std::printf("first event pass afterwards: %.1f ms\n", settleMs);

    std::printf("\nsorting the %d rows, as a header click does (and the event pass that shows it):\n", kRows);
    const char* names[] = {"", "date", "sender", "subject", "size"};
    for (int column = 1; column <= 4; ++column) {
        for (const Qt::SortOrder order : {Qt::AscendingOrder, Qt::DescendingOrder}) {
            const double sortMs = MsOf([&] { SortList(list, column, order); });
            const double showMs = MsOf([] { QCoreApplication::processEvents(); });
            std::printf("%-8s %-10s %6.1f ms (shown %5.1f ms)\n", names[column],
                        order == Qt::AscendingOrder ? "ascending" : "descending", sortMs, showMs);
        }
    }

    std::printf("\nrows added to the list by sort:\n");
    for (int column = -1; column <= 4; ++column) {
        if (column == 0) {
            continue;
        }
        model.Clear();
        SortList(list, column, Qt::AscendingOrder);
        QCoreApplication::processEvents();
        const double allMs = MsOf([&] { micros = AddRows(list, rows); });
        PrintRowTimes(column < 0 ? "unsorted" : names[column], micros, allMs);
    }

    window.close();
    return 0;
}
