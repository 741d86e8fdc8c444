// Choosing what to delete in the mailbox window, against a scripted peer: a sorted list deletes
// the messages its checked rows stand for (the exact "DELE" numbers on the wire), one sender's
// messages checked from the context menu, the question before deleting all, and a message's
// first lines fetched on the idle session.

#include "mailbox/MailboxWindow.h"
#include "mailbox/MessageList.h"
#include "mailbox/PreviewWindow.h"
#include "tests/mailbox/MailboxWindowTestSupport.h"
#include "tests/support/peer/ScriptedPeer.h"

#include <QHeaderView>
#include <QLocale>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>
#include <QtTest>
#include <memory>
#include <string>
#include <vector>

using namespace brisvel;

namespace {

// One scripted message. Its number on the wire is its place in the vector plus one, and Listing
// turns each field into the peer's replies.
struct Mail {
    std::string from;
    std::string subject;
    std::int64_t size; // -1: "LIST i" is refused
};

// Message 3 comes from message 1's sender, written in capitals.
const std::vector<Mail> kMail{{"Anna <anna@example.org>", "one", 300},
                              {"Boris <boris@example.org>", "two", 100},
                              {"ANNA@EXAMPLE.ORG", "three", 200},
                              {"Clara <clara@example.org>", "four", -1}};

// Returned by value and stored in a named variable by every test, because Listing takes a
// non-const reference and can't bind to the temporary.
PeerScript Login() {
    return PeerScript()
        .Send("+OK ready\r\n")
        .Converse({{"USER alice", "+OK\r\n"}, {"PASS secret", "+OK\r\n"}});
}

// The listing of the given messages, numbered from 1, one command at a time; "STAT" counts
// `counted` messages (by default as many as "LIST" names).
PeerScript& Listing(PeerScript& script, const std::vector<Mail>& mail, std::int64_t counted = -1) {
    // The multi-line reply to a bare "LIST"; its closing dot line is added where the reply is
    // scripted.
    std::string list = "+OK\r\n";
    for (std::size_t i = 0; i < mail.size(); ++i) {
        // A message whose own "LIST i" is refused still needs some size here, so it is named with
        // 10. With kMail that gives 300 + 100 + 200 + 10 = 610, the total in the "STAT" reply
        // below.
        list += std::to_string(i + 1) + " " + std::to_string(mail[i].size < 0 ? 10 : mail[i].size) + "\r\n";
    }
    // Any negative value means "count the vector", so 0 stays usable as a real count. A larger
    // value, such as 6 for the four messages of kMail, makes "STAT" disagree with "LIST".
    const std::string count = std::to_string(counted < 0 ? static_cast<std::int64_t>(mail.size()) : counted);
    script.Converse({{"STAT", "+OK " + count + " 610\r\n"}, {"LIST", list + ".\r\n"}});
    // For each message the client must ask its size and then its headers, with "TOP n 0" following
    // even a refused "LIST n". The tests build their expected transcripts in this same order.
    for (std::size_t i = 0; i < mail.size(); ++i) {
        const std::string n = std::to_string(i + 1);
        script.Expect("LIST " + n)
            .Send(mail[i].size < 0 ? "-ERR no size\r\n"
                                   : "+OK " + n + " " + std::to_string(mail[i].size) + "\r\n")
            .Expect("TOP " + n + " 0")
            .Send("+OK\r\nFrom: " + mail[i].from + "\r\nSubject: " + mail[i].subject + "\r\n\r\n.\r\n");
    }
    // The caller's own script comes back, so the steps a test chains on it are added after the
    // listing.
    return script;
}

// `gone` holds message numbers counted from 1. Listing numbers what is left from 1 again, as a new
// session would: without {2, 3}, "one" and "four" become messages 1 and 2.
std::vector<Mail> Except(const std::vector<std::size_t>& gone) {
    std::vector<Mail> left;
    for (std::size_t i = 0; i < kMail.size(); ++i) {
        if (std::find(gone.begin(), gone.end(), i + 1) == gone.end()) {
            left.push_back(kMail[i]);
        }
    }
    return left;
}

// Column 3 holds the subject. Subjects are unique within each test's mail, so this list shows both
// which messages are present and their order.
QStringList Subjects(const MailboxWindow& w) {
    QStringList subjects;
    for (const QStringList& row : RowTexts(w)) {
        subjects << row[3];
    }
    return subjects;
}

// Sorts as a user would, by a click in the middle of the section, away from its resize edges.
// sectionViewportPosition allows for scrolling, and the click goes to the viewport because that is
// the widget that handles a header's mouse events.
void ClickHeader(MailboxWindow& w, int column) {
    QHeaderView* header = List(w)->header();
    const QPoint at(header->sectionViewportPosition(column) + header->sectionSize(column) / 2,
                    header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
}

// `underCursor` is the row the menu is opened on, which decides whose sender "this sender" means.
// The entry is found by its exact text and triggered while the menu is still owned here. QFAIL
// records the failure and returns from this helper alone, not from the calling test.
void TriggerMenu(MailboxWindow& w, const QString& text, int underCursor) {
    std::unique_ptr<QMenu> menu(ListContextMenu(List(w), underCursor));
    for (QAction* action : menu->actions()) {
        if (action->text() == text) {
            action->trigger();
            return;
        }
    }
    QFAIL(qPrintable(QStringLiteral("no menu entry ") + text));
}

// Enter on a row opens its preview.
void OpenPreview(MailboxWindow& w, int row) {
    // The Return key acts on the current row, so that row has to be set before the key is sent.
    List(w)->setFocus();
    List(w)->setCurrentIndex(Rows(w)->index(row, 0));
    QTest::keyClick(List(w), Qt::Key_Return);
}

} // namespace

// Each test fixes the whole conversation first, points the settings at the peer with UseServer,
// and only then builds the window. Recorders and question answerers are created before the action
// that may open a box. Where Failures() is checked, it comes after the session has ended, since
// the scripts expect a final "Quit" or the client's close.
class MailboxWindowChoosingTest : public QObject {
    Q_OBJECT

private slots:
    // Text formatted through the default QLocale then comes out the same on every machine, which
    // the exact comparisons of window text depend on.
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }

    // Whatever the order on screen, a checked row deletes its own message, in ascending
    // numbers; the sort chosen stays for the listing after the deletion.
    void sortedRowsDeleteTheirOwnMessages_data() {
        // `way` picks the steps: 0 clicks the size header once, 1 clicks it twice, 2 clicks the
        // sender header and uses the menu. `deletes` serves twice, as the expected wire text and
        // as the source of the numbers the peer is scripted to accept.
        QTest::addColumn<int>("way");
        QTest::addColumn<QStringList>("sorted");
        QTest::addColumn<QString>("deletes");
        QTest::addColumn<QStringList>("after");
        // By size: 100, 200, 300, then the unknown size; the first two rows are checked.
        QTest::newRow("size, two rows checked")
            << 0 << QStringList{"two", "three", "one", "four"} << "DELE 2\r\nDELE 3\r\n"
            << QStringList{"one", "four"};
        // By size, reversed twice round: the largest first, unknown still last.
        QTest::newRow("size reversed, two rows checked")
            << 1 << QStringList{"one", "three", "two", "four"} << "DELE 1\r\nDELE 3\r\n"
            << QStringList{"two", "four"};
        // By sender, then all of Anna's messages from the menu on her second row.
        QTest::newRow("sender, one sender from the menu")
            << 2 << QStringList{"one", "three", "two", "four"} << "DELE 1\r\nDELE 3\r\n"
            << QStringList{"two", "four"};
    }

    void sortedRowsDeleteTheirOwnMessages() {
        QFETCH(int, way);
        QFETCH(QStringList, sorted);
        QFETCH(QString, deletes);
        QFETCH(QStringList, after);
        std::vector<std::size_t> gone;
        for (const QString& line : deletes.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts)) {
            // Skips the five characters of "DELE ", so "DELE 3" gives 3.
            gone.push_back(line.mid(5).toULong());
        }

        PeerScript first = Login();
        Listing(first, kMail);
        for (std::size_t n : gone) {
            first.Expect("DELE " + std::to_string(n)).Send("+OK\r\n");
        }
        // In POP3 deletions take effect at the end of the session, so the window has to quit and
        // log in again to list what is left. That is why a second script follows, with the
        // remaining messages renumbered.
        first.Expect("Quit").Send("+OK\r\n").WaitClose();
        PeerScript second = Login();
        Listing(second, Except(gone)).Expect("Quit").WaitClose();
        // One script per connection, in order; Received(0) below is the transcript of the first.
        ScriptedPeer peer(std::vector<PeerScript>{first, second});
        UseServer(ScriptedPeer::Host(), peer.Port(), "alice", "secret");
        BoxRecorder boxes;

        MailboxWindow w(TestSession());
        QVERIFY(ShowAndWaitForSession(w));
        // Column 2 is the sender and column 4 the size.
        if (way == 2) {
            ClickHeader(w, 2);
        } else {
            ClickHeader(w, 4);
            if (way == 1) {
                ClickHeader(w, 4);
            }
        }
        // Checked before any row is marked, because rows 0 and 1 stand for the intended messages
        // only in this order. For `way` 0 they are messages 2 and 3, for `way` 1 they are 1 and 3.
        QCOMPARE(Subjects(w), sorted);
        if (way == 2) {
            // Row 1 is "three", whose address is in capitals and has no display name; the entry
            // must still reach message 1 as well.
            TriggerMenu(w, QStringLiteral("Отметить все письма этого отправителя"), 1);
        } else {
            CheckRow(w, 0);
            CheckRow(w, 1);
        }
        QTest::mouseClick(Button(w, "deleteCheckedButton"), Qt::LeftButton);
        QVERIFY(WaitUntilIdle(w));

        QString listing;
        for (std::size_t i = 1; i <= kMail.size(); ++i) {
            listing += QStringLiteral("LIST %1\r\nTOP %1 0\r\n").arg(i);
        }
        // The whole transcript is compared, so an extra command or another order fails. Deleting
        // checked rows sends no second "STAT", unlike deleting all.
        QCOMPARE(Q(peer.Received(0)), QStringLiteral("USER alice\r\nPASS secret\r\nSTAT\r\nLIST\r\n") +
                                          listing + deletes + "Quit\r\n");
        QCOMPARE(Subjects(w), after);
        QVERIFY(boxes.texts().isEmpty());
        // Closing sends the "Quit" the second script still expects, so it has to come before the
        // check for failures.
        w.close();
        QVERIFY(peer.Failures().empty());
    }

    // The checked count replaces the status line while anything is checked.
    void checkedCountInTheStatusLine() {
        PeerScript script = Login();
        ScriptedPeer peer(Listing(script, kMail).Expect("Quit").WaitClose());
        UseServer(ScriptedPeer::Host(), peer.Port(), "alice", "secret");
        MailboxWindow w(TestSession());
        QVERIFY(ShowAndWaitForSession(w));
        TriggerMenu(w, QStringLiteral("Отметить все"), 0);
        // All four messages are counted, but the bytes are 300 + 100 + 200 = 600: message 4 has no
        // known size and adds nothing, and the 10 that the bare "LIST" named for it is not used.
        QTRY_COMPARE(Status(w)->text(), QStringLiteral("Отмечено писем: 4 (600 байт)"));
        TriggerMenu(w, QStringLiteral("Снять все отметки"), 0);
        QTRY_COMPARE(Status(w)->text(), QStringLiteral("Обнаружено писем: 4"));
        w.close();
    }

    // «Удалить все» asks first; No (the default) sends nothing and keeps everything as it was.
    void deleteAllAsksFirst() {
        PeerScript script = Login();
        ScriptedPeer peer(Listing(script, kMail).Expect("Quit").WaitClose());
        UseServer(ScriptedPeer::Host(), peer.Port(), "alice", "secret");
        BoxRecorder boxes;
        MailboxWindow w(TestSession());
        QVERIFY(ShowAndWaitForSession(w));
        // The list is unsorted here, so row 1 is message 2 with its 100 bytes. The mark is set so
        // that the test can see it survive the answer No.
        CheckRow(w, 1);
        QTRY_COMPARE(Status(w)->text(), QStringLiteral("Отмечено писем: 1 (100 байт)"));
        {
            // Must exist before the click, because the question is asked and answered while the
            // click is being handled. The block ends its life before the window is checked.
            QuestionAnswerer no(false);
            QTest::mouseClick(Button(w, "deleteAllButton"), Qt::LeftButton);
            QCOMPARE(no.texts(), QStringList{QStringLiteral("Удалить все письма (4) с сервера?")});
        }
        QVERIFY(!w.WorkRunning());
        QCOMPARE(Status(w)->text(), QStringLiteral("Отмечено писем: 1 (100 байт)"));
        QCOMPARE(Rows(w)->rowCount(), 4);
        QVERIFY(Button(w, "deleteCheckedButton")->isEnabled() && Button(w, "deleteAllButton")->isEnabled());
        w.close();
        QCOMPARE(peer.Received().find("DELE"), std::string::npos);
        // "Quit" comes straight after the last command of the listing, so a refused question sends
        // not even the "STAT" that starts a deletion.
        QVERIFY(peer.Received().ends_with("TOP 4 0\r\nQuit\r\n"));
        QVERIFY(boxes.texts().isEmpty());
        QVERIFY(peer.Failures().empty());
    }

    // «Удалить все» deletes the listed rows by their numbers, whatever "STAT" counts now, as long
    // as the server still counts every listed message; when it counts fewer, nothing is deleted,
    // the session ends without "Quit" and the log says to list again.
    void deleteAllDeletesTheListedRows_data() {
        // The two counts answer two different "STAT" commands, one before the listing and one just
        // before deleting. The second is text because it goes unchanged into both the peer's reply
        // and the expected log line.
        QTest::addColumn<qint64>("countedAtListing");
        QTest::addColumn<QString>("countedAtDeletion");
        QTest::addColumn<bool>("deletes");
        QTest::newRow("as listed") << qint64{4} << "4" << true;
        // The numbers to delete come from the four rows, not from a loop up to the count, so a
        // huge count still gives "DELE 1" to "DELE 4".
        QTest::newRow("STAT at 2^31-1") << qint64{4} << "2147483647" << true;
        QTest::newRow("LIST named fewer than STAT counted") << qint64{6} << "6" << true;
        QTest::newRow("server counts fewer than listed") << qint64{4} << "3" << false;
        QTest::newRow("server counts none") << qint64{4} << "0" << false;
    }

    void deleteAllDeletesTheListedRows() {
        QFETCH(qint64, countedAtListing);
        QFETCH(QString, countedAtDeletion);
        QFETCH(bool, deletes);
        PeerScript first = Login();
        // After the listing the window must ask "STAT" again before the first "DELE"; the reply
        // decides which way the test goes.
        Listing(first, kMail, countedAtListing)
            .Expect("STAT")
            .Send("+OK " + countedAtDeletion.toStdString() + " 0\r\n");
        std::vector<PeerScript> scripts;
        if (deletes) {
            first.Converse({{"DELE 1", "+OK\r\n"},
                            {"DELE 2", "+OK\r\n"},
                            {"DELE 3", "+OK\r\n"},
                            {"DELE 4", "+OK\r\n"},
                            {"Quit", "+OK\r\n"}});
            PeerScript second = Login();
            // Nothing is left to list, and the window then closes by itself. This "Quit" is
            // therefore sent without the test calling close().
            Listing(second, {}).Expect("Quit");
            scripts = {first.WaitClose(), second.WaitClose()};
        } else {
            // With one script there is one expected connection: after the mismatch the window does
            // not log in again on its own.
            scripts = {first.WaitClose()};
        }
        ScriptedPeer peer(scripts);
        UseServer(ScriptedPeer::Host(), peer.Port(), "alice", "secret");
        BoxRecorder boxes;
        MailboxWindow w(TestSession());
        QVERIFY(ShowAndWaitForSession(w));
        QCOMPARE(Rows(w)->rowCount(), 4);
        // Sorting by size puts the messages on screen as 2, 3, 1, 4, so the ascending "DELE"
        // numbers checked below can't simply follow the screen order.
        ClickHeader(w, 4);
        {
            QuestionAnswerer yes(true);
            QTest::mouseClick(Button(w, "deleteAllButton"), Qt::LeftButton);
            QCOMPARE(yes.texts(), QStringList{QStringLiteral("Удалить все письма (4) с сервера?")});
        }
        QVERIFY(WaitUntilIdle(w));

        QString listing;
        for (std::size_t i = 1; i <= kMail.size(); ++i) {
            listing += QStringLiteral("LIST %1\r\nTOP %1 0\r\n").arg(i);
        }
        const QString sent =
            QStringLiteral("USER alice\r\nPASS secret\r\nSTAT\r\nLIST\r\n") + listing + "STAT\r\n";
        if (deletes) {
            QCOMPARE(Q(peer.Received(0)), sent + "DELE 1\r\nDELE 2\r\nDELE 3\r\nDELE 4\r\nQuit\r\n");
            QVERIFY(!w.isVisible());
            QVERIFY(boxes.texts().isEmpty());
        } else {
            // Closed without "Quit": the server keeps every message.
            QVERIFY(peer.ClientClosed());
            QCOMPARE(Q(peer.Received(0)), sent);
            QVERIFY(w.isVisible());
            QCOMPARE(LogLines(w).last(),
                     QStringLiteral("T Сервер насчитывает писем: %1, а в списке их 4. Ничего не "
                                    "удалено: получите список заново.")
                         .arg(countedAtDeletion));
            QVERIFY(boxes.texts().isEmpty());
            QCOMPARE(Rows(w)->rowCount(), 4);
            // The rows stay to be read, but their session is over, so neither delete button may be
            // used on them.
            QVERIFY(!Button(w, "deleteCheckedButton")->isEnabled() &&
                    !Button(w, "deleteAllButton")->isEnabled());
            w.close();
        }
        QVERIFY(peer.Failures().empty());
    }

    // One sender's messages from the menu: a look-alike address is another sender, however Unicode
    // folds its letters; a sender's own rows differ only in ASCII case.
    void lookAlikeSenderIsAnotherSender() {
        const std::vector<Mail> mail{{"Bank <\u017Fupport@bank.com>", "long s", 100},
                                     {"Bank <support@bank.com>", "real one", 200},
                                     {"SUPPORT@BANK.COM", "real two", 300},
                                     {"\u212Aevin@bank.com", "Kelvin", 400},
                                     {"kevin@bank.com", "kevin", 500}};
        PeerScript first = Login();
        Listing(first, mail).Converse({{"DELE 1", "+OK\r\n"}, {"DELE 4", "+OK\r\n"}, {"Quit", "+OK\r\n"}});
        PeerScript second = Login();
        // Messages 2, 3 and 5 must survive; losing one would mean a look-alike was taken for the
        // real sender.
        Listing(second, {mail[1], mail[2], mail[4]}).Expect("Quit");
        ScriptedPeer peer(std::vector<PeerScript>{first.WaitClose(), second.WaitClose()});
        UseServer(ScriptedPeer::Host(), peer.Port(), "alice", "secret");
        BoxRecorder boxes;
        MailboxWindow w(TestSession());
        QVERIFY(ShowAndWaitForSession(w));
        TriggerMenu(w, QStringLiteral("Отметить все письма этого отправителя"), 0);
        // Marks add up: the second choice keeps the row checked by the first, and one deletion
        // then covers both.
        TriggerMenu(w, QStringLiteral("Отметить все письма этого отправителя"), 3);
        QTest::mouseClick(Button(w, "deleteCheckedButton"), Qt::LeftButton);
        QVERIFY(WaitUntilIdle(w));
        QVERIFY(peer.Received(0).ends_with("TOP 5 0\r\nDELE 1\r\nDELE 4\r\nQuit\r\n"));
        QCOMPARE(Subjects(w), (QStringList{"real one", "real two", "kevin"}));
        QVERIFY(boxes.texts().isEmpty());
        w.close();
        QVERIFY(peer.Failures().empty());
    }

    // A preview asks "TOP n 20" on the open session and shows the message decoded; a refusal
    // shows the server's line and the session goes on; «Прервать» while it waits closes the
    // window with "Quit".
    void preview_data() {
        // Case 2 scripts no reply to "TOP 2 20", which keeps the window waiting long enough to be
        // stopped.
        QTest::addColumn<int>("previewCase");
        QTest::newRow("shown") << 0;
        QTest::newRow("refused") << 1;
        QTest::newRow("stopped while waiting") << 2;
        QTest::newRow("server ignores the line count") << 3;
    }

    void preview() {
        QFETCH(int, previewCase);
        PeerScript script = Login();
        Listing(script, kMail).Expect("TOP 2 20");
        if (previewCase == 0) {
            // The subject is a UTF-8 encoded word and the body is base64 in KOI8-R, so header and
            // body each need their own decoding to give the text compared below.
            script.Send(
                "+OK\r\nFrom: Boris <boris@example.org>\r\nSubject: =?UTF-8?B?0J/RgNC40LLQtdGC?=\r\n"
                "Content-Type: text/plain; charset=koi8-r\r\nContent-Transfer-Encoding: base64\r\n\r\n"
                "8NLJ18XULCDNydI=\r\n.\r\n");
        } else if (previewCase == 1) {
            script.Send("-ERR message is gone\r\n");
        } else if (previewCase == 3) {
            // A subject of 300 KB folded into lines of 1,000 bytes, and 50 quoted-printable lines
            // of 10,000 letters joined by soft line breaks: one line of 500,000 letters.
            std::string subject;
            for (int i = 0; i < 300; ++i) {
                // Continuation lines of a folded header must begin with a space; without it they
                // would be read as new header lines.
                subject += (i > 0 ? "\r\n " : "") + std::string(1000, 's');
            }
            script.Send("+OK\r\nFrom: Boris <boris@example.org>\r\nSubject: " + subject +
                        "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: "
                        "quoted-printable\r\n\r\n");
            for (int i = 0; i < 50; ++i) {
                script.SendFill("=D0=96", 10000).Send("=\r\n");
            }
            // The last filled line also ends in a soft break, so "end" still belongs to the same
            // long line.
            script.Send("end\r\n.\r\n");
        }
        script.Expect("Quit");
        ScriptedPeer peer(script.WaitClose());
        UseServer(ScriptedPeer::Host(), peer.Port(), "alice", "secret");
        BoxRecorder boxes;
        MailboxWindow w(TestSession());
        QVERIFY(ShowAndWaitForSession(w));

        OpenPreview(w, 1);
        // Checked right after the key press, with no waiting between: the work has to be marked as
        // running and the delete buttons disabled before the handler returns.
        QVERIFY(w.WorkRunning());
        QVERIFY(!Button(w, "deleteCheckedButton")->isEnabled() && !Button(w, "deleteAllButton")->isEnabled());
        QCOMPARE(LogLines(w).last(), QStringLiteral("T [2] Получение начала письма..."));
        if (previewCase == 2) {
            // Without this wait the stop button could be pressed before the command reached the
            // peer, and the transcript below would lack "TOP 2 20".
            QVERIFY(QTest::qWaitFor([&] { return peer.ReceivedSoFar().ends_with("TOP 2 20\r\n"); }, 10000));
            QTest::mouseClick(Button(w, "stopButton"), Qt::LeftButton);
            QVERIFY(!w.isVisible());
            QVERIFY(peer.ClientClosed());
            QVERIFY(peer.Received().ends_with("TOP 2 20\r\nQuit\r\n"));
            QVERIFY(boxes.texts().isEmpty());
            // The window and its session are gone, so the checks after this branch don't apply.
            return;
        }
        QVERIFY(WaitUntilIdle(w));
        if (previewCase == 0) {
            QVERIFY(Preview(w) != nullptr && Preview(w)->isVisible());
            // Of the headers sent, the preview shows From and Subject but not the two Content
            // lines; a blank line separates them from the body.
            QCOMPARE(PreviewText(*Preview(w))->toPlainText(),
                     QStringLiteral("From: Boris <boris@example.org>\nSubject: Привет\n\nПривет, мир"));
            QVERIFY(boxes.texts().isEmpty());
        } else if (previewCase == 3) {
            QVERIFY(Preview(w) != nullptr && Preview(w)->isVisible());
            const QString text = PreviewText(*Preview(w))->toPlainText();
            // A line is cut at 1,000 characters including its label: "Subject: " takes 9, which
            // leaves 991 letters.
            QVERIFY(text.startsWith(QStringLiteral("From: Boris <boris@example.org>\nSubject: ") +
                                    QString(991, QLatin1Char('s')) + QLatin1Char('\n')));
            // The body line of 500,000 letters is cut the same way, to its first 1,000.
            QVERIFY(text.contains(QStringLiteral("\n\n") + QStringLiteral("Ж").repeated(1000) +
                                  QLatin1Char('\n')));
            QVERIFY(text.endsWith(QStringLiteral(
                "\n\n[Текст обрезан: окно просмотра показывает не больше 64 КБ и 1000 строк.]")));
            // The size is counted in UTF-16 units of the shown text, with the closing notice
            // included.
            QVERIFY(text.size() <= 64 * 1024);
            for (const QString& line : text.split(QLatin1Char('\n'))) {
                QVERIFY(line.size() <= 1000);
            }
            QVERIFY(boxes.texts().isEmpty());
        } else {
            // A refusal brings up exactly one box, holding the server's line without its line
            // ending.
            QCOMPARE(boxes.texts(), QStringList{QStringLiteral("-ERR message is gone")});
        }
        // The session goes on: the buttons are back, and closing ends it with "Quit".
        QVERIFY(Button(w, "deleteCheckedButton")->isEnabled() && Button(w, "deleteAllButton")->isEnabled());
        QVERIFY(w.SessionActive());
        w.close();
        // Preview may be null here, as a refused message need not have opened one; a preview that
        // was shown must close together with the mailbox window.
        QVERIFY(Preview(w) == nullptr || !Preview(w)->isVisible());
        QVERIFY(peer.Received().ends_with("TOP 2 20\r\nQuit\r\n"));
        QVERIFY(peer.Failures().empty());
    }
};

// The test class has Q_OBJECT but lives in a .cpp file, so its generated code is included below in
// this same unit.
int main(int argc, char** argv) {
    return RunWindowTests<MailboxWindowChoosingTest>(argc, argv);
}

#include "MailboxWindowChoosingTest.moc"
