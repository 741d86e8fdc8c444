// The message preview with the worst replies a server can give to "TOP n 20" (up to the 16 MiB
// and 100,000 lines the session takes), made in memory and handed to PreviewMessage as the
// session's thread does: for each, the time the preview takes there (median of three), the time
// the preview window takes to show it (the text set, laid out and painted, on the offscreen
// platform), their sum, the time a close request then takes, and what the window was given:
// UTF-16 code units, the longest line in them, whether text was cut. Last, for comparison, one
// unbroken line given to the text widget whole, as every preview was before it was bounded.

#include "gui/BrisvelApplication.h"
#include "mailbox/PreviewWindow.h"
#include "message/MessagePreview.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

using namespace brisvel;

namespace {

constexpr std::size_t kMiB = 1024 * 1024;

// One row of the results. The reply is built by a function and not stored, so only the case being
// measured holds its megabytes: main calls make at the start of a pass and drops the string at its
// end.
struct Case {
    const char* name;
    std::function<std::string()> make;
};

// Appends whole units only, so the result may fall short of `bytes` but never exceeds it and never
// splits a UTF-8 letter or an escape. The unit must not be empty, or the loop would not end.
std::string Repeated(const std::string& unit, std::size_t bytes) {
    std::string text;
    text.reserve(bytes + unit.size());
    while (text.size() + unit.size() <= bytes) {
        text += unit;
    }
    return text;
}

// Writes four letters for every three bytes and breaks the line once it holds lineLength letters.
// One or two bytes left over at the end are dropped, so no "=" padding is ever needed.
std::string Base64Lines(const std::string& bytes, std::size_t lineLength) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t column = 0;
    for (std::size_t i = 0; i + 2 < bytes.size(); i += 3) {
        // The casts keep a byte above 0x7F, as in Cyrillic text, from being sign-extended over its
        // neighbours.
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 |
                           static_cast<unsigned char>(bytes[i + 1]) << 8 |
                           static_cast<unsigned char>(bytes[i + 2]);
        // Takes six bits at a time from the top: the bytes D0 94 D0 give 52, 9, 19, 16, which is
        // "0JTQ".
        for (int shift = 18; shift >= 0; shift -= 6) {
            out += kAlphabet[(v >> shift) & 63];
        }
        column += 4;
        if (column >= lineLength) {
            out += "\r\n";
            column = 0;
        }
    }
    return out;
}

const std::string kHeader = "From: Sender <sender@example.org>\r\nSubject: Test\r\nMIME-Version: 1.0\r\n";

// The encoding is only written into the header; the body must come already encoded that way.
std::string Message(const std::string& type, const std::string& encoding, const std::string& body) {
    return kHeader + "Content-Type: " + type + "\r\nContent-Transfer-Encoding: " + encoding + "\r\n\r\n" +
           body;
}

// The plain bodies of 16 MiB less 200 bytes leave room for the header, which takes under 150.
std::vector<Case> Cases() {
    return {
        {"quoted-printable line of 15 MB (2.5 M letters)",
         [] {
             // Six bytes make one letter, and with no soft break between them the body is a single
             // line.
             return Message("text/plain; charset=utf-8", "quoted-printable", Repeated("=D0=96", 15000000));
         }},
        {"plain line of 16 MB, no blank",
         [] { return Message("text/plain; charset=us-ascii", "8bit", Repeated("x", 16 * kMiB - 200)); }},
        {"plain line of 16 MB of words",
         [] { return Message("text/plain; charset=utf-8", "8bit", Repeated("слово ", 16 * kMiB - 200)); }},
        {"base64, 12 MB of text in lines of 1,000",
         [] {
             // 11 MiB of text grows by a third, plus two bytes per 1,000, to about 15.4 million
             // bytes, still under 16 MiB.
             return Message("text/plain; charset=utf-8", "base64",
                            Base64Lines(Repeated("Длинная строка без переводов ", 11 * kMiB), 1000));
         }},
        {"HTML of 15 MB, one line",
         [] {
             return Message("text/html; charset=utf-8", "8bit", Repeated("<p><b>слово</b> и ещё", 15000000));
         }},
        {"HTML of 15 MB: tags, then text",
         [] { return Message("text/html; charset=utf-8", "8bit", Repeated("<i></i>", 15000000) + "текст"); }},
        {"99,990 lines of one letter",
         [] { return Message("text/plain; charset=us-ascii", "7bit", Repeated("x\r\n", 99990 * 3)); }},
        {"99,990 lines of 160 letters",
         [] {
             // Each line is 162 bytes with its CRLF. The header and its blank line add six lines,
             // 99,996 in all.
             return Message("text/plain; charset=us-ascii", "7bit",
                            Repeated(std::string(160, 'x') + "\r\n", 99990 * 162));
         }},
        {"HTML: 20 lines of 600,000 line breaks",
         [] {
             // Each line holds 30,000 tags in 120,000 bytes plus CRLF; the 600,000 breaks are the
             // sum over the 20 lines.
             return Message("text/html; charset=us-ascii", "7bit",
                            Repeated(Repeated("<br>", 30000 * 4) + "\r\n", 20 * 120002));
         }},
        {"combining marks: 1 letter and 500,000 accents",
         [] { return Message("text/plain; charset=utf-8", "8bit", "a" + Repeated("\xCC\x81", 1000000)); }},
        {"subject of 300 KB, no blank",
         [] { return "Subject: " + std::string(300000, 's') + "\r\nFrom: a@example.org\r\n\r\nbody\r\n"; }},
        {"subject of 15 MB in encoded words",
         [] {
             // Each unit ends in CRLF and a blank, which folds the next word into the same field;
             // the closing "x" keeps the last continuation from being blank.
             return "From: a@example.org\r\nSubject: " + Repeated("=?UTF-8?B?0JbQltCW0JY=?=\r\n ", 15000000) +
                    "x\r\n\r\nbody\r\n";
         }},
        {"From of 15 MiB, folded",
         [] {
             return "From: " + Repeated("Very long display name of the sender\r\n ", 15 * kMiB) +
                    "<a@example.org>\r\n\r\nbody\r\n";
         }},
        {"To of 12 MB: 99,000 addresses",
         [] {
             std::string to = "To: ";
             // Each pass ends in a fold, so the field runs over 99,000 lines until the last
             // address closes it.
             for (int i = 0; i < 99000; ++i) {
                 to += "Name " + std::to_string(i) + " <user" + std::to_string(i) +
                       "@example.org>, and a long comment to fill the line up to about 120 bytes,\r\n ";
             }
             return "From: a@example.org\r\n" + to + "z@example.org\r\n\r\nbody\r\n";
         }},
    };
}

double Milliseconds(const QElapsedTimer& timer) {
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

// Counts UTF-16 code units, not letters. The maximum is taken at every unit, so a last line
// without a newline counts too; "ab\nabc" gives 3.
std::size_t LongestLine(const QString& text) {
    std::size_t longest = 0;
    std::size_t run = 0;
    for (const QChar c : text) {
        run = c == QLatin1Char('\n') ? 0 : run + 1;
        longest = std::max(longest, run);
    }
    return longest;
}

// Sets the text, then lays out and paints the window.
double Show(PreviewWindow& window, const std::function<void()>& set) {
    QElapsedTimer timer;
    timer.start();
    set();
    // Needed from the second case on, because main hides the window after each close; repaint then
    // paints at once instead of leaving it to the event loop.
    window.show();
    window.repaint();
    QCoreApplication::processEvents();
    return Milliseconds(timer);
}

} // namespace

int main(int argc, char** argv) {
    // Must come before the application object, which picks the platform when constructed.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    BrisvelApplication app(argc, argv);
    PreviewWindow window;
    // The window's text, by its object name.
    auto* previewText = window.findChild<QPlainTextEdit*>(QStringLiteral("previewText"));
    // Shown once ahead of the measurements, so that the first case does not bear the cost of
    // creating the native window.
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) {
        std::fprintf(stderr, "the window was not shown\n");
        return 1;
    }

    std::printf("%-48s %9s %8s %9s %8s %8s %6s %6s %4s\n", "reply to \"TOP n 20\"", "bytes", "core ms",
                "window ms", "total ms", "close ms", "units", "line", "cut");
    for (const Case& c : Cases()) {
        const std::string raw = c.make();
        std::vector<double> core;
        MessagePreview preview;
        for (int run = 0; run < 3; ++run) {
            QElapsedTimer timer;
            timer.start();
            preview = PreviewMessage(raw, static_cast<std::int64_t>(raw.size()));
            core.push_back(Milliseconds(timer));
        }
        // After sorting, core[1] is the median: runs of 40, 12 and 13 ms report 13, so one slow
        // run does not count.
        std::sort(core.begin(), core.end());
        const double shown = Show(window, [&] { window.ShowPreview(preview); });
        QElapsedTimer closing;
        closing.start();
        QCloseEvent close;
        // sendEvent runs the close handler before it returns, but a bare event does not hide the
        // window as close() would, hence the explicit hide.
        QCoreApplication::sendEvent(&window, &close);
        window.hide();
        QCoreApplication::processEvents();
        const double closeMs = Milliseconds(closing);
        const QString text = previewText->toPlainText();
        std::printf("%-48s %9zu %8.1f %9.1f %8.1f %8.1f %6lld %6zu %4s\n", c.name, raw.size(), core[1], shown,
                    core[1] + shown, closeMs, static_cast<long long>(text.size()), LongestLine(text),
                    preview.cut ? "yes" : "no");
    }

    // Goes straight to the widget, past PreviewMessage and ShowPreview, so nothing shortens the
    // line.
    for (const int length : {30000, 100000, 300000}) {
        const QString line(length, QLatin1Char('s'));
        const double ms = Show(window, [&] { previewText->setPlainText(line); });
        std::printf("for comparison, one unbroken line of %d characters given whole to the widget: %.1f ms\n",
                    length, ms);
    }
    return 0;
}
