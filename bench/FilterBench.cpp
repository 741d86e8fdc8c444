// The filter line of the mailbox window over 100,000 rows, on the offscreen platform. The window
// lists one message from a scripted server on loopback and keeps that session open; its list is
// then filled with bench_window's 100,000 rows (ListBenchRows.h) and sorted by date. Then a few
// texts are typed into the filter line (found by its object name, "filterEdit") one character
// at a time and taken back one at a time, as Backspace does. Each keystroke is timed from the
// change of the line's text to the end of the event-loop pass that shows the list (layout and
// paint). Prints, per text, the time of its first keystroke, the median and the largest of the
// typed keystrokes, and the same of the Backspaces, with the rows shown at the end. The goal is
// 50 ms a keystroke.
//
//   bench_filter [--ascii]
//
// --ascii: the rows' texts in English, which keep no folded copy, and English texts typed.

#include "bench/ListBenchRows.h"
#include "mailbox/MailboxWindow.h"
#include "mailbox/MessageList.h"
#include "mailbox/MessageListModel.h"

#include <QElapsedTimer>
#include <QLineEdit>
#include <QTest>
#include <QTreeView>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

using namespace brisvel;

namespace {

constexpr int kRows = 100000;

struct Times {
    double first = 0;
    double median = 0;
    double largest = 0;
};

Times Summary(std::vector<double> ms) {
    Times times;
    if (ms.empty()) {
        return times;
    }
    times.first = ms.front();
    times.largest = *std::max_element(ms.begin(), ms.end());
    std::nth_element(ms.begin(), ms.begin() + static_cast<std::ptrdiff_t>(ms.size() / 2), ms.end());
    times.median = ms[ms.size() / 2];
    return times;
}

// One keystroke: the line's new text, then the pass of the event loop that shows the list.
double Keystroke(QLineEdit* filter, const QString& text) {
    QElapsedTimer timer;
    timer.start();
    filter->setText(text);
    QCoreApplication::processEvents();
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char** argv) {
    const bool ascii = argc > 1 && std::strcmp(argv[1], "--ascii") == 0;
    BenchWindow bench(argc, argv);
    MailboxWindow& window = bench.window;
    QTreeView* list = bench.list;
    MessageListModel& model = bench.model;
    auto* filter = window.findChild<QLineEdit*>(QStringLiteral("filterEdit"));
    if (!bench.WaitForListing()) {
        return 1;
    }
    model.Clear();
    for (int i = 1; i <= kRows; ++i) {
        AddListRow(list, BenchRow(i, ascii));
        if (i % 300 == 0) {
            QCoreApplication::processEvents();
        }
    }
    SortList(list, 1, Qt::DescendingOrder);
    QCoreApplication::processEvents();

    std::printf("Filter line over %d rows (sorted by date): ms per keystroke, from the text's change to the "
                "list shown\n",
                model.RowTotal());
    std::printf("%-22s %6s | %8s %8s %8s | %8s %8s %8s\n", "typed text", "shown", "1st", "median", "max",
                "bs 1st", "median", "max");
    // Capitals against the rows' "Отчёт" or "report" (every row), an address part, a number that
    // narrows to a few rows, and a text no row holds.
    const QString cyrillic[] = {QStringLiteral("ОТЧЁТ ЗА"), QStringLiteral("sender123@"),
                                QStringLiteral("часть 4711"), QStringLiteral("zebra")};
    const QString english[] = {QStringLiteral("REPORT, PA"), QStringLiteral("sender123@"),
                               QStringLiteral("part 4711"), QStringLiteral("zebra")};
    for (const QString& text : ascii ? english : cyrillic) {
        std::vector<double> typed;
        for (qsizetype n = 1; n <= text.size(); ++n) {
            typed.push_back(Keystroke(filter, text.left(n)));
        }
        const int shown = model.rowCount();
        std::vector<double> erased;
        for (qsizetype n = text.size() - 1; n >= 0; --n) {
            erased.push_back(Keystroke(filter, text.left(n)));
        }
        const Times t = Summary(typed);
        const Times e = Summary(erased);
        std::printf("%s %6d | %8.2f %8.2f %8.2f | %8.2f %8.2f %8.2f\n", qPrintable(text.leftJustified(22)),
                    shown, t.first, t.median, t.largest, e.first, e.median, e.largest);
    }

    window.close();
    return 0;
}
