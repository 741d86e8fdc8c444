/*
 * Checks that an exception thrown while Qt delivers an event ends up in a box and leaves the
 * application running, and that message, error and question texts reach the right box in the right
 * form. Tests that only need the text swap in a presenter that records it, so no modal dialog
 * blocks them. Tests of the real box keep the presenter that is in place and close the dialog from
 * a zero timer queued before the blocking call. Presenters are swapped through free functions and
 * outlive a single test, so the old one has to be put back. The application object is a
 * BrisvelApplication, built in main before any slot runs.
 */
#include "gui/BrisvelApplication.h"
#include "gui/Dialogs.h"
#include "net/NetExceptions.h"

#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QtTest>
#include <utility>
#include <vector>

using namespace brisvel;

namespace {

// Records each box instead of showing it.
struct RecordedBoxes {
    // In the order the boxes were raised. Tests compare the size first, since a failed QCOMPARE
    // returns before an index could run past the end.
    std::vector<std::pair<BoxKind, QString>> boxes;
    BoxPresenter previous;

    RecordedBoxes() {
        // The lambda captures this, so the object must stay where it was built: in a copy, the
        // presenter would still write to the first object's vector.
        previous =
            SetBoxPresenter([this](BoxKind kind, const QString& text) { boxes.emplace_back(kind, text); });
    }
    // A failed QCOMPARE returns from the test function, so this runs on failure too, and no later
    // test calls a presenter pointing into a dead stack frame.
    ~RecordedBoxes() { SetBoxPresenter(std::move(previous)); }
};

// Lets a test throw from inside Qt's event delivery without a widget or a running event loop.
class ThrowingObject : public QObject {
public:
    std::function<void()> action;

protected:
    bool event(QEvent* e) override {
        if (e->type() == QEvent::User) {
            // If action throws, the return below is never reached, so true from sendEvent means
            // that the handler ran to its end.
            action();
            return true;
        }
        return QObject::event(e);
    }
};

// Has no base class, so a handler for std::exception does not match it; only a catch-all can.
class NotAStdException {};

} // namespace

class DefaultHandlerTest : public QObject {
    Q_OBJECT

private slots:
    // The kind column selects the throw in the test's switch; the value 3 falls to the default
    // branch.
    void showsTheMessageAndGoesOn_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("expected");
        QTest::newRow("our exception") << 0 << QStringLiteral("Socket Error # 10061\r\nConnection refused");
        QTest::newRow("server reply in Windows-1251") << 1 << QStringLiteral("-ERR Нет доступа");
        QTest::newRow("standard library") << 2 << QStringLiteral("vector");
        QTest::newRow("not a std::exception") << 3 << UnknownExceptionText();
    }

    void showsTheMessageAndGoesOn() {
        QFETCH(int, kind);
        QFETCH(QString, expected);
        RecordedBoxes recorded;
        ThrowingObject target;
        target.action = [kind] {
            switch (kind) {
            case 0:
                throw NetError("Socket Error # 10061\r\nConnection refused");
            case 1:
                // These bytes are not valid UTF-8: CD leads a two-byte sequence, but E5 cannot
                // continue it. The whole text is therefore read as Windows-1251, where CD E5 F2 is
                // "Нет".
                throw Exception("-ERR \xCD\xE5\xF2 \xE4\xEE\xF1\xF2\xF3\xEF\xE0");
            case 2:
                (void)std::vector<int>().at(1);
                break;
            default:
                throw NotAStdException();
            }
        };
        QEvent event(QEvent::User);
        // sendEvent is synchronous, so the box is already recorded when it returns. False shows
        // that the exception was caught on the way and the event counted as not handled.
        QCOMPARE(QCoreApplication::sendEvent(&target, &event), false);
        QCOMPARE(recorded.boxes.size(), std::size_t{1});
        QCOMPARE(recorded.boxes[0].first, BoxKind::Error);
        // The wording of std::out_of_range belongs to the standard library, so only a part of it
        // is compared.
        if (kind == 2) {
            QVERIFY(recorded.boxes[0].second.contains(expected));
        } else {
            QCOMPARE(recorded.boxes[0].second, expected);
        }

        // The loop goes on: a later event is handled normally.
        target.action = [] {};
        QEvent later(QEvent::User);
        QCOMPARE(QCoreApplication::sendEvent(&target, &later), true);
        QCOMPARE(recorded.boxes.size(), std::size_t{1});
    }

    // The usual road: a click handler raises while the event loop runs.
    void clickHandlerRaisingInTheEventLoop() {
        RecordedBoxes recorded;
        QPushButton button(QStringLiteral("Go"));
        int clicks = 0;
        QObject::connect(&button, &QPushButton::clicked, [&clicks] {
            ++clicks;
            throw ConvertError("'x' is not a valid integer value");
        });
        button.show();
        QVERIFY(QTest::qWaitForWindowExposed(&button));
        // The timer makes the click arrive from the event loop that QTRY_COMPARE spins below, not
        // from a direct call in this function.
        QTimer::singleShot(0, &button, [&button] { QTest::mouseClick(&button, Qt::LeftButton); });
        QTRY_COMPARE(recorded.boxes.size(), std::size_t{1});
        QCOMPARE(recorded.boxes[0].second, QStringLiteral("'x' is not a valid integer value"));
        QVERIFY(button.isVisible());
        // The button must still work after its handler threw once: this click raises both counts
        // from 1 to 2.
        QTest::mouseClick(&button, Qt::LeftButton);
        QCOMPARE(clicks, 2);
        QCOMPARE(recorded.boxes.size(), std::size_t{2});
    }

    void messageKindsAndPresenterRestore() {
        std::vector<std::pair<BoxKind, QString>> seen;
        BoxPresenter before =
            SetBoxPresenter([&seen](BoxKind k, const QString& t) { seen.emplace_back(k, t); });
        ShowMessage(QStringLiteral("!"));
        ShowErrorBox(QStringLiteral("Unable to write to /x"));
        // Restored before the comparisons, because a failed one returns early and would leave a
        // presenter that refers to the local seen. The returned value is the lambda installed
        // above.
        BoxPresenter mine = SetBoxPresenter(std::move(before));
        QVERIFY(static_cast<bool>(mine));
        QCOMPARE(seen.size(), std::size_t{2});
        QCOMPARE(seen[0].first, BoxKind::Information);
        QCOMPARE(seen[0].second, QStringLiteral("!"));
        QCOMPARE(seen[1].first, BoxKind::Error);
    }

    // A server's text reaches a box cut to 1,000 characters, whichever kind of box.
    void boxTextCutAtTheLimit_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        const QString a999(999, QLatin1Char('a'));
        const QString a1000(1000, QLatin1Char('a'));
        const QString ellipsis(QChar(0x2026));
        // U+1F600 takes two UTF-16 units and counts as one character.
        const QString smile = QString::fromUtf8("\xF0\x9F\x98\x80");
        QTest::newRow("short") << QStringLiteral("-ERR no") << QStringLiteral("-ERR no");
        QTest::newRow("exactly the limit") << a1000 << a1000;
        QTest::newRow("one over") << a1000 + QLatin1Char('b') << a1000 + ellipsis;
        QTest::newRow("2 MB reply") << QString(2'000'000, QLatin1Char('x'))
                                    << QString(1000, QLatin1Char('x')) + ellipsis;
        // 999 letters and the pair make 1,000 characters but 1,001 UTF-16 units. Cutting at 1,000
        // units would split the pair; counting characters keeps it and drops only the "z".
        QTest::newRow("pair at the cut stays whole")
            << a999 + smile + QLatin1Char('z') << a999 + smile + ellipsis;
        // A string of 1,000 null characters, each replaced by the pair, gives 2,000 units but
        // 1,000 characters, so nothing is cut and no ellipsis is added.
        QTest::newRow("pairs count as one character") << QString(1000, QChar()).replace(QChar(), smile)
                                                      << QString(1000, QChar()).replace(QChar(), smile);
    }

    void boxTextCutAtTheLimit() {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        RecordedBoxes recorded;
        ShowMessage(text);
        ShowErrorBox(text);
        QCOMPARE(recorded.boxes.size(), std::size_t{2});
        QCOMPARE(recorded.boxes[0].second, shown);
        QCOMPARE(recorded.boxes[1].second, shown);
    }

    // A question goes to the question presenter, which answers it; with only a box presenter it
    // is recorded and gets the default answer, No.
    void questionPresenters() {
        const QString text = QStringLiteral("Удалить все письма (3) с сервера?");
        std::vector<QString> asked;
        for (const bool answer : {true, false}) {
            QuestionPresenter before = SetQuestionPresenter([&asked, answer](const QString& question) {
                asked.push_back(question);
                return answer;
            });
            QCOMPARE(AskYesNo(text), answer);
            // Put back on each pass, since the second half of the test needs the question to fall
            // through to the box presenter.
            SetQuestionPresenter(std::move(before));
        }
        QCOMPARE(asked, (std::vector<QString>{text, text}));

        RecordedBoxes recorded;
        QVERIFY(!AskYesNo(text));
        QCOMPARE(recorded.boxes.size(), std::size_t{1});
        QCOMPARE(recorded.boxes[0].first, BoxKind::Question);
        QCOMPARE(recorded.boxes[0].second, text);
    }

    // The real box: "Да" and "Нет", plain text; Enter and Escape answer No, only "Да" answers Yes.
    void realQuestionBox_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("clickYes");
        QTest::addColumn<bool>("answer");
        QTest::newRow("Enter") << int(Qt::Key_Return) << false << false;
        QTest::newRow("Escape") << int(Qt::Key_Escape) << false << false;
        QTest::newRow("Да") << 0 << true << true;
    }

    void realQuestionBox() {
        QFETCH(int, key);
        QFETCH(bool, clickYes);
        QFETCH(bool, answer);
        QStringList buttons;
        // Starts with a value the test does not expect, so the comparison with PlainText fails if
        // the timer's lambda never read the box.
        Qt::TextFormat format = Qt::AutoText;
        // Queued before AskYesNo, which blocks in the dialog's own loop; the lambda runs inside
        // that loop and finds the box as the active modal widget.
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            QVERIFY(box != nullptr);
            format = box->textFormat();
            QPushButton* yes = nullptr;
            for (QAbstractButton* button : box->buttons()) {
                buttons << button->text();
                if (button->text() == QStringLiteral("Да")) {
                    yes = qobject_cast<QPushButton*>(button);
                }
            }
            QVERIFY(yes != nullptr);
            if (clickYes) {
                yes->click();
            } else {
                QTest::keyClick(box, static_cast<Qt::Key>(key));
            }
        });
        QCOMPARE(AskYesNo(QStringLiteral("<b>Удалить?</b>")), answer);
        QCOMPARE(format, Qt::PlainText);
        // Button order depends on the platform's style, so the labels are sorted before they are
        // compared.
        buttons.sort();
        QCOMPARE(buttons, (QStringList{QStringLiteral("Да"), QStringLiteral("Нет")}));
    }

    // The real box: a text that looks like markup is shown as it is, not as rich text.
    void realBoxShowsPlainText() {
        // The ASCII prefix and 1,200 letters exceed the limit, so the real box shows both the
        // plain format and the cut. In ASCII one unit is one character, hence left(1000) below.
        const QString text =
            QStringLiteral("-ERR <b>bold</b> <img src=x> &amp; ") + QString(1200, QLatin1Char('y'));
        for (const bool error : {false, true}) {
            QString seenText;
            Qt::TextFormat seenFormat = Qt::AutoText;
            QTimer::singleShot(0, [&] {
                auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                QVERIFY(box != nullptr);
                seenText = box->text();
                seenFormat = box->textFormat();
                box->accept();
            });
            if (error) {
                ShowErrorBox(text);
            } else {
                ShowMessage(text);
            }
            QCOMPARE(seenFormat, Qt::PlainText);
            QCOMPARE(seenText, text.left(1000) + QChar(0x2026));
        }
    }
};

int main(int argc, char** argv) {
    BrisvelApplication app(argc, argv);
    DefaultHandlerTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "DefaultHandlerTest.moc"
