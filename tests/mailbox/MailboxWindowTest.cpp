// The mailbox window against a scripted POP3 peer: exact bytes on the wire, the log, the status
// line, the rows, the progress range, the message boxes and when the window closes.

#include "mailbox/MailboxWindow.h"
#include "gui/BrisvelApplication.h"
#include "gui/Dialogs.h"
#include "mailbox/MessageList.h"
#include "message/MailMessage.h"
#include "pop3/Pop3Session.h"
#include "tests/mailbox/MailboxWindowTestSupport.h"
#include "tests/support/peer/ScriptedPeer.h"

#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>
#include <QtTest>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <vector>

using namespace brisvel;

namespace {

// One message of the scripted mailbox. AddListing puts its size into the replies to "LIST" and
// "LIST n" and its header into the reply to "TOP n 0". The header must bring its own last CR LF,
// because the script adds just the empty line and the final dot after it.
struct TestMessage {
    std::string header; // header lines, each ending in CR LF
    std::int64_t size;
    // Refuses the single "LIST n" only: the full "LIST" and the total of "STAT" still carry the
    // size, so the two sources disagree for this message.
    bool sizeRefused = false;
};

// 71 characters, chosen against the cut at 80: with a space, "<" and the address after it, the
// shown sender ends inside the address, at "<long.se".
const std::string kLongName = "Very Long Sender Name Of The Regional Office For Mail Delivery And Such";
// 120 characters, so that the row's cut to 100 is visible. The parentheses matter: braces would
// build a two-character string out of 120 and 's'.
const std::string kLongSubject(120, 's');
// "A" and ninety-nine two-byte letters: the row keeps the first 80 characters, 159 bytes.
std::string CyrillicName() {
    std::string name = "A";
    // The one-byte "A" in front puts the letters at uneven offsets. A cut at 80 bytes instead of
    // 80 characters would take "A" and 39 letters, 79 bytes, and then half of the next letter.
    for (int i = 0; i < 99; ++i) {
        name += "Ж";
    }
    return name;
}

// What the row and the log show of CyrillicName: "A" and 79 letters make 80 characters. The name
// alone has 100, so nothing of the address behind it is left.
QString CyrillicName80() {
    return QStringLiteral("A") + QStringLiteral("Ж").repeated(79);
}

// The cut counts bytes here, which equals characters because the name and the address are plain
// ASCII. The name must stay ASCII for that to hold.
QString LongFrom80() {
    return Q((kLongName + " <long.sender@example.com>").substr(0, 80));
}

// The senders as shown, in the order of ThreeMessages. Tests index both lists with the same row
// number, so a change of order in one needs the same change in the other.
QStringList ThreeSenders() {
    return {QStringLiteral("Anna Berg <anna.berg@example.org>"), LongFrom80(), CyrillicName80()};
}

// The mailbox most listing tests share. The sizes 616, 2048 and 100 are all different, so a size
// alone identifies a message, and they add up to 2764, the end of the progress bar. The dates
// carry different zone offsets, and the second passes midnight when turned into UTC.
std::vector<TestMessage> ThreeMessages() {
    return {
        {"From: Anna Berg <anna.berg@example.org>\r\nSubject: Minutes\r\n"
         "Date: Tue, 14 Jan 2025 09:15:00 +0100\r\n",
         616},
        // "Привет" as a base64 word in Windows-1251.
        {"From: " + kLongName +
             " <long.sender@example.com>\r\nSubject: =?windows-1251?B?z/Do4uXy?=\r\n"
             "Date: Sat, 01 Feb 2025 23:30:00 -0200\r\n",
         2048},
        {"From: " + CyrillicName() + " <m@example.ru>\r\nSubject: " + kLongSubject +
             "\r\nDate: Mon, 10 Mar 2025 12:00:00 +0000\r\n",
         100},
    };
}

// Starts a script with the greeting and the login. A password other than "secret" is still
// expected on the wire but refused, and the script then stops at the refusal: the caller adds what
// the client is to send next.
PeerScript Login(const std::string& password = "secret") {
    PeerScript script;
    script.Send("+OK POP3 ready\r\n").Expect("USER alice").Send("+OK\r\n").Expect("PASS " + password);
    if (password == "secret") {
        script.Send("+OK Logged in.\r\n");
    } else {
        script.Send("-ERR [AUTH] Authentication failed.\r\n");
    }
    return script;
}

// The sum announced in the reply to "STAT". It counts a message with a refused size too, since the
// full "LIST" still names that size.
std::int64_t Total(const std::vector<TestMessage>& messages) {
    std::int64_t total = 0;
    for (const TestMessage& m : messages) {
        total += m.size;
    }
    return total;
}

// Appends the listing dialogue to the given script in the one order the peer accepts: "STAT",
// "LIST", then "LIST n" and "TOP n 0" for each message in turn. It returns the same script, so
// calls chained after it extend the caller's object. With no messages it sends "+OK 0 0" and a
// list that holds only its final dot.
PeerScript& AddListing(PeerScript& script, const std::vector<TestMessage>& messages) {
    const std::string count = std::to_string(messages.size());
    script.Expect("STAT").Send("+OK " + count + " " + std::to_string(Total(messages)) + "\r\n");
    std::string listing = "+OK " + count + " messages:\r\n";
    for (std::size_t i = 0; i < messages.size(); ++i) {
        listing += std::to_string(i + 1) + " " + std::to_string(messages[i].size) + "\r\n";
    }
    script.Expect("LIST").Send(listing + ".\r\n");
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const std::string number = std::to_string(i + 1);
        // Message numbers start at 1 while the vector starts at 0. The size is asked for again
        // here, message by message, and a refusal at this point is what makes a row's size
        // unknown.
        script.Expect("LIST " + number)
            .Send(messages[i].sizeRefused
                      ? "-ERR no such message\r\n"
                      : "+OK " + number + " " + std::to_string(messages[i].size) + "\r\n");
        // The header is followed by the empty line that ends it and by the dot that ends the
        // reply. Nothing stands between them, as "TOP n 0" asks for no body lines.
        script.Expect("TOP " + number + " 0").Send("+OK\r\n" + messages[i].header + "\r\n.\r\n");
    }
    return script;
}

// The client's half of the dialogue in Login, as bytes for comparing with what the peer received.
// The password has to be the one given to Login and UsePeer.
std::string LoginSent(const std::string& password = "secret") {
    return "USER alice\r\nPASS " + password + "\r\n";
}

// The client's half of AddListing for the given number of messages. A change to the order of
// commands has to be made in both, or the byte comparisons fail. For a count of 0 it is just
// "STAT" and "LIST".
std::string ListingSent(std::size_t count) {
    std::string sent = "STAT\r\nLIST\r\n";
    for (std::size_t i = 1; i <= count; ++i) {
        sent += "LIST " + std::to_string(i) + "\r\nTOP " + std::to_string(i) + " 0\r\n";
    }
    return sent;
}

// Points the test session at a peer that is already running, because the port is known only from
// the peer. The password must match the one the peer's script expects.
void UsePeer(const ScriptedPeer& peer, const std::string& password = "secret") {
    UseServer(ScriptedPeer::Host(), peer.Port(), "alice", password);
}

// The log of one complete listing: two lines at the start, then two for each message, its number
// and its sender. Three senders therefore give 2 + 2 * 3 = 8 lines. An empty list leaves the two
// opening lines, the second with a count of 0.
QStringList ExpectedListingLog(const QStringList& senders) {
    QStringList log{QStringLiteral("T Запрос количества писем..."),
                    QStringLiteral("T Обнаружено писем: ") + QString::number(senders.size())};
    for (int i = 0; i < senders.size(); ++i) {
        log << QStringLiteral("T [%1] Получение заголовка письма...").arg(i + 1);
        log << QStringLiteral("         ") + senders[i];
    }
    return log;
}

// What the user does once the listing is over, in the tests of errors after login. The data table
// carries it as an int, and the test casts it back.
enum class Action { None, DeleteFirstChecked };

// The log line that ends a deletion broken off by an error, when the window keeps the old rows
// instead of listing anew. A deletion called off before its commit, followed by a new listing, has
// another text.
const QString kNothingDeleted =
    QStringLiteral("T Удаление не удалось, ни одно письмо не удалено. Подключитесь заново.");

// ---- servers that slip -------------------------------------------------------------------------

// Three messages whose rows must never be confused: checking "SPAM" must delete message 2.
const std::vector<std::pair<std::string, std::int64_t>> kSlipMail = {
    {"Contract signed", 100}, {"SPAM cheap pills", 200}, {"Family photos", 300}};

// The ways in which SlipListing can depart from a regular dialogue. A default object departs in
// none of them. The flags leave the session usable, while each of the three strings, when not
// empty, makes the script stop early.
struct SlipServer {
    bool bodyLines = false; // two body lines after every header
    bool emptyLineInList = false;
    bool textAfterSizes = false; // "1 100 octets"
    // The bare "." already ends the reply to "TOP 2 0" for the client, so this line arrives as one
    // that belongs to no request.
    std::string stuffless;       // a header line after a bare "." in message 2's header
    std::string listTwoReply;    // replaces the reply to "LIST 2"
    std::string statReply;       // replaces the reply to "STAT"
};

// Starts from a server without slips and lets the caller switch on the one under test, so that
// each table row names only what differs.
SlipServer With(const std::function<void(SlipServer&)>& set) {
    SlipServer slips;
    set(slips);
    return slips;
}

PeerScript SlipLogin(const std::string& greeting = "+OK ready\r\n") {
    return PeerScript().Send(greeting).Converse({{"USER alice", "+OK\r\n"}, {"PASS secret", "+OK\r\n"}});
}

// The listing of the given messages (numbered from 1) as a sloppy server sends it; stops after
// the reply that ends the session.
PeerScript& SlipListing(PeerScript& script, const std::vector<std::pair<std::string, std::int64_t>>& mail,
                        const SlipServer& slips) {
    // Goes into the full "LIST" as well as into the reply to each "LIST n", so both places where a
    // size is read meet the extra text.
    const std::string after = slips.textAfterSizes ? " octets" : "";
    script.Expect("STAT");
    // Nothing may follow this reply in the script: the session is expected to end here, before any
    // row exists.
    if (!slips.statReply.empty()) {
        return script.Send(slips.statReply + "\r\n");
    }
    // The total is the fixed sum 100 + 200 + 300 of kSlipMail, whatever messages are passed. After
    // a deletion the second listing announces 600 too; the tests that use this script compare rows
    // and sizes and not the progress bar.
    script.Send("+OK " + std::to_string(mail.size()) + " 600\r\n");
    std::string listing = "+OK\r\n";
    for (std::size_t i = 0; i < mail.size(); ++i) {
        listing += std::to_string(i + 1) + " " + std::to_string(mail[i].second) + after + "\r\n";
        // The empty line comes after the first entry, so two entries still follow it. A reader
        // that counted lines instead of using the number in each would give messages 2 and 3 the
        // wrong sizes.
        if (slips.emptyLineInList && i == 0) {
            listing += "\r\n";
        }
    }
    script.Expect("LIST").Send(listing + ".\r\n");
    for (std::size_t i = 0; i < mail.size(); ++i) {
        const std::string n = std::to_string(i + 1);
        script.Expect("LIST " + n);
        // Index 1 is message 2. Message 1 has been listed in full by now, so exactly one row
        // exists when the odd reply arrives.
        if (i == 1 && !slips.listTwoReply.empty()) {
            return script.Send(slips.listTwoReply + "\r\n");
        }
        script.Send("+OK " + n + " " + std::to_string(mail[i].second) + after + "\r\n");
        std::string top = "+OK\r\nFrom: x@example.org\r\nSubject: " + mail[i].first + "\r\n";
        // The header of message 2 is complete up to its subject before the early dot, so this
        // message still gets its row. The extra line and the real end of the reply are left over.
        if (i == 1 && !slips.stuffless.empty()) {
            top += ".\r\n" + slips.stuffless + "\r\n";
        }
        top += "\r\n";
        // The second body line looks like the reply to a "LIST 1". A client that stopped reading
        // at the empty line after the header, instead of at the final dot, would take these lines
        // for replies to its next commands.
        if (slips.bodyLines) {
            top += "body of " + mail[i].first + "\r\n+OK 1 1\r\n";
        }
        script.Expect("TOP " + n + " 0").Send(top + ".\r\n");
        // The script goes no further than message 3's first command, since the session is expected
        // to end on the line left over from message 2.
        if (i == 1 && !slips.stuffless.empty()) {
            return script.Expect("LIST 3");
        }
    }
    return script;
}

// The mailbox as a new session sees it after a deletion. The index counts from 0, and the messages
// behind the gap move up by one number: without index 1, "Family photos" is message 2 and no
// longer 3. The constant itself is copied, not changed.
std::vector<std::pair<std::string, std::int64_t>> Without(std::size_t index) {
    auto mail = kSlipMail;
    mail.erase(mail.begin() + static_cast<std::ptrdiff_t>(index));
    return mail;
}

// Joins the subject and size columns of each shown row, for example "SPAM cheap pills/200". The
// pair shows whether a row mixes two messages. A row without a subject gives "/100", and one with
// an unknown size "two/-1".
QStringList SubjectsAndSizes(const MailboxWindow& w) {
    QStringList shown;
    for (const QStringList& row : RowTexts(w)) {
        shown << row[3] + QLatin1Char('/') + row[4];
    }
    return shown;
}

} // namespace

// The usual course is: write the script, start the peer, point the session at it, set up the
// recorder for message boxes, then show the window. Received() is read once the session in
// question has ended, ReceivedSoFar() while it is still open. Two scripts given to one peer serve
// two connections in turn, as deleting ends one session and lists in a second.
class MailboxWindowTest : public QObject {
    Q_OBJECT

private slots:
    // Checks the window in two states: as constructed, before any event has run, and shown with a
    // session that waits for the reply to "STAT". The geometry is only meaningful in the second
    // state, because the list panel appears with the session.
    void describedWindow() {
        // The session gets as far as "STAT" and waits there: the window stands as it does while
        // a listing runs.
        PeerScript script = Login();
        ScriptedPeer peer(script.Expect("STAT").WaitClose());
        UsePeer(peer);
        BoxRecorder boxes;
        MailboxWindow w(TestSession());
        QCOMPARE(w.windowTitle(), QStringLiteral("Проверка почтового ящика"));
        QCOMPARE(Status(w)->text(), QString(30, QLatin1Char(' ')));
        QCOMPARE(Log(w)->font().family(), QStringLiteral("Courier New"));
        QCOMPARE(Log(w)->font().pointSize(), 8);
        // The timer already runs from construction. Other tests shorten its interval to 10 ms, to
        // see within a short wait whether the window closes by itself or stays.
        QCOMPARE(CloseTimer(w)->interval(), 4000);
        QVERIFY(CloseTimer(w)->isActive());
        // The model has no columns until a listing gives it some, so column numbers are valid only
        // after that.
        QCOMPARE(Rows(w)->columnCount(), 0);
        QCOMPARE(Bar(w)->minimum(), 0);
        QCOMPARE(Bar(w)->maximum(), 100);

        w.show();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        // The list has to be visible before anything is measured: without it the window is only as
        // high as its log and button panels, 73 + 35 pixels.
        QTRY_VERIFY(List(w)->isVisible());
        // The filter line's strip of 27 pixels moves the list and the buttons down; the list keeps
        // its designed height.
        QCOMPARE(w.frameGeometry(), QRect(245, 117, 592, 310 + 27));
        QCOMPARE(Find<QFrame>(w, "logPanel")->height(), 73);
        QCOMPARE(Find<QFrame>(w, "buttonPanel")->height(), 35);
        // The line is 21 pixels high and sits 3 below the log panel. With 3 more under it, it
        // fills the strip of 27, and the list panel starts at 73 + 27 = 100.
        QCOMPARE(Find<QLineEdit>(w, "filterEdit")->geometry(), QRect(8, 73 + 3, w.width() - 16, 21));
        QCOMPARE(Find<QLineEdit>(w, "filterEdit")->placeholderText(), QStringLiteral("Фильтр"));
        QCOMPARE(Find<QFrame>(w, "listPanel")->geometry().top(), 73 + 27);
        // QRect::bottom() is the last row of pixels inside the rectangle, one less than top plus
        // height, hence the extra 1.
        QCOMPARE(Find<QFrame>(w, "listPanel")->geometry().bottom(), w.height() - 35 - 1);
        QCOMPARE(Bar(w)->height(), 17);
        const std::vector<std::pair<QPushButton*, QString>> buttons{
            {Button(w, "deleteCheckedButton"), QStringLiteral("Удалить помеченные")},
            {Button(w, "deleteAllButton"), QStringLiteral("Удалить все")},
            {Button(w, "stopButton"), QStringLiteral("Прервать")},
        };
        // Starting at -1 lets the first button stand at x = 0. Comparing each x with the right
        // edge before it proves the order from left to right and that no two buttons overlap.
        int previousRight = -1;
        for (const auto& [button, caption] : buttons) {
            QCOMPARE(button->text(), caption);
            QCOMPARE(button->size(), QSize(124, 23));
            QVERIFY(button->x() > previousRight);
            previousRight = button->geometry().right();
        }
        // Closes while the reply to "STAT" is still outstanding: breaking off a running listing
        // must not raise a message box.
        w.close();
        QVERIFY(boxes.texts().isEmpty());
    }

    // The full course without trouble: login, three messages listed, the window left open with its
    // session, then closed by the stop button. It compares each thing the user sees and the exact
    // bytes sent.
    void listingRoad() {
        const std::vector<TestMessage> messages = ThreeMessages();
        PeerScript script = Login();
        AddListing(script, messages).Expect("Quit").WaitClose();
        ScriptedPeer peer(script);
        UsePeer(peer);
        BoxRecorder boxes;

        MailboxWindow w(TestSession());
        QVERIFY(ShowAndWaitForSession(w));

        QCOMPARE(LogLines(w), ExpectedListingLog(ThreeSenders()));
        QCOMPARE(Status(w)->text(), QStringLiteral("Обнаружено писем: 3"));

        QCOMPARE(HeaderTexts(w),
                 (QStringList{QString(), QStringLiteral("Написано"), QStringLiteral("Отправитель"),
                              QStringLiteral("Тема"), QStringLiteral("Размер"), QString()}));
        // No row carries a spam verdict: its mark's column is hidden.
        QVERIFY(List(w)->isColumnHidden(5));
        // The widths add up to 570. The last column, the hidden one, reports 0.
        const std::vector<int> widths{25, 115, 200, 160, 70, 0};
        for (int c = 0; c < 6; ++c) {
            QCOMPARE(List(w)->columnWidth(c), widths[static_cast<std::size_t>(c)]);
        }
        // The dates are expected in UTC: 09:15 at +0100 becomes 08:15, and 23:30 at -0200 on 1
        // February becomes 01:30 on the 2nd. The third subject keeps 100 of its 120 characters.
        const std::vector<QStringList> rows{
            {QString(), "14.01.2025 08:15:00", "Anna Berg <anna.berg@example.org>", "Minutes", "616"},
            {QString(), "02.02.2025 01:30:00", LongFrom80(), QStringLiteral("Привет"), "2048"},
            {QString(), "10.03.2025 12:00:00", CyrillicName80(), Q(kLongSubject.substr(0, 100)), "100"},
        };
        const std::vector<QStringList> shown = RowTexts(w);
        QCOMPARE(shown.size(), rows.size());
        for (std::size_t k = 0; k < rows.size(); ++k) {
            QCOMPARE(shown[k], rows[k]);
        }
        for (int k = 0; k < 3; ++k) {
            QCOMPARE(RowCheckState(w, k), Qt::Unchecked);
        }

        // The range ends at the sum of the sizes, 616 + 2048 + 100, and the position reaches it
        // with the last header. The bar is hidden by then but keeps its values.
        QCOMPARE(Bar(w)->maximum(), 2764);
        QCOMPARE(Bar(w)->value(), 2764);
        QVERIFY(Bar(w)->isHidden());
        QVERIFY(List(w)->isVisible());
        QCOMPARE(w.frameGeometry().size(), QSize(592, 310 + 27));
        QVERIFY(Button(w, "deleteCheckedButton")->isEnabled() && Button(w, "deleteAllButton")->isEnabled());
        QVERIFY(w.SessionActive());
        QVERIFY(boxes.texts().isEmpty());
        // No "Quit" yet: the session stays open while the user looks at the list, because the
        // message numbers hold only within it.
        QCOMPARE(Q(peer.ReceivedSoFar()), Q(LoginSent() + ListingSent(3)));

        // Coming back to the window while the list is shown starts no new session.
        SendActivation(w);
        QCOMPARE(LogLines(w).size(), 8);
        QCOMPARE(peer.Accepted(), std::size_t{1});

        // With no listing running, this button ends the session with "Quit" and closes the window.
        // The log and the rows are emptied on the way, which is why a test that needs them after a
        // close has to catch them earlier.
        QTest::mouseClick(Button(w, "stopButton"), Qt::LeftButton);
        QVERIFY(!w.isVisible());
        QVERIFY(!w.SessionActive());
        QVERIFY(Log(w)->toPlainText().isEmpty());
        QCOMPARE(Rows(w)->rowCount(), 0);
        QCOMPARE(Q(peer.Received()), Q(LoginSent() + ListingSent(3) + "Quit\r\n"));
        QVERIFY(peer.Failures().empty());
    }

    // The full "LIST" names 300 octets for the first message, but its own "LIST 1" is refused. The
    // row then shows -1 and not the 300, and the bar ends at 200: the -1 is left out of the
    // position, which would otherwise be 199.
    void unknownMessageSize() {
        std::vector<TestMessage> messages{
            {"From: a@example.org\r\nSubject: one\r\nDate: Tue, 14 Jan 2025 09:15:00 +0000\r\n", 300, true},
            {"From: b@example.org\r\nSubject: two\r\nDate: Tue, 14 Jan 2025 09:16:00 +0000\r\n", 200},
        };
        PeerScript script = Login();
        AddListing(script, messages).Expect("Quit").WaitClose();
        ScriptedPeer peer(script);
        UsePeer(peer);
        BoxRecorder boxes;

        MailboxWindow w(TestSession());
        QVERIFY(ShowAndWaitForSession(w));
        QCOMPARE(RowTexts(w)[0][4], QStringLiteral("-1"));
        QCOMPARE(RowTexts(w)[1][4], QStringLiteral("200"));
        // -1 cannot take the bar below its minimum.
        QCOMPARE(Bar(w)->value(), 200);
        w.close();
        QCOMPARE(Q(peer.Received()), Q(LoginSent() + ListingSent(2) + "Quit\r\n"));
        QVERIFY(boxes.texts().isEmpty());
    }

    // The range of the bar is an int, with 2147483647 as its largest value. For 6000000000 octets,
    // units of two would still give 3000000000, so units of four are needed, giving 1500000000. A
    // range from 0 to 0 is how QProgressBar shows that the total is unknown.
    void progressRange_data() {
        QTest::addColumn<QList<qint64>>("sizes");
        QTest::addColumn<bool>("listRefused");
        QTest::addColumn<int>("maximum");
        QTest::addColumn<qint64>("position");
        // Octets per unit of the bar.
        QTest::addColumn<qint64>("unit");
        QTest::newRow("total fits the bar")
            << QList<qint64>{700, 300} << false << 1000 << qint64{1000} << qint64{1};
        // 6,000,000,000 octets are shown in units of four.
        QTest::newRow("total beyond the bar's range") << QList<qint64>{3000000000, 3000000000} << false
                                                      << 1500000000 << qint64{6000000000} << qint64{4};
        QTest::newRow("total unknown: busy bar at 0")
            << QList<qint64>{700, 300} << true << 0 << qint64{0} << qint64{1};
    }

    void progressRange() {
        QFETCH(QList<qint64>, sizes);
        QFETCH(bool, listRefused);
        QFETCH(int, maximum);
        QFETCH(qint64, position);
        QFETCH(qint64, unit);
        std::vector<TestMessage> messages;
        for (qint64 size : sizes) {
            messages.push_back({"From: a@example.org\r\nSubject: big\r\n", size});
        }
        PeerScript script = Login();
        // "STAT" announces 6000000000 in all three cases. The expected maximum of 1000 in the
        // first therefore proves that the total comes from the sizes in "LIST", and the 0 in the
        // last that "STAT" does not stand in for a refused "LIST".
        script.Expect("STAT").Send("+OK 2 6000000000\r\n").Expect("LIST");
        if (listRefused) {
            script.Send("-ERR not now\r\n");
        } else {
            script.Send("+OK 2 messages:\r\n1 " + std::to_string(sizes[0]) + "\r\n2 " +
                        std::to_string(sizes[1]) + "\r\n.\r\n");
        }
        // The single "LIST n" is answered even where the full "LIST" was refused, so the rows have
        // their sizes although the bar has no total.
        for (int i = 1; i <= 2; ++i) {
            script.Expect("LIST " + std::to_string(i))
                .Send("+OK " + std::to_string(i) + " " + std::to_string(sizes[i - 1]) + "\r\n")
                .Expect("TOP " + std::to_string(i) + " 0")
                .Send("+OK\r\n" + messages[static_cast<std::size_t>(i - 1)].header + "\r\n.\r\n");
        }
        ScriptedPeer peer(script.Expect("Quit").WaitClose());
        UsePeer(peer);
        BoxRecorder boxes;

        MailboxWindow w(TestSession());
        QVERIFY(ShowAndWaitForSession(w));
        QCOMPARE(Bar(w)->minimum(), 0);
        QCOMPARE(Bar(w)->maximum(), maximum);
        // The unit is 64 bits wide, so the product is too: 1500000000 * 4 would not fit an int.
        QCOMPARE(Bar(w)->value() * unit, position);
        QCOMPARE(Bar(w)->value(), maximum);
        QCOMPARE(RowTexts(w).size(), std::size_t{2});
        QCOMPARE(RowTexts(w)[1][4], QString::number(sizes[1]));
        QVERIFY(boxes.texts().isEmpty());
        w.close();
    }

    // Rows count from 0 and messages from 1, so rows 0 and 2 are "DELE 1" and "DELE 3". With
    // nothing checked the button still ends the session and lists again.
    void deleteChecked_data() {
        QTest::addColumn<QList<int>>("checkedRows");
        QTest::addColumn<QString>("deletes");
        QTest::addColumn<QList<int>>("remaining");
        QTest::newRow("rows 0 and 2") << QList<int>{0, 2} << "DELE 1\r\nDELE 3\r\n" << QList<int>{1};
        QTest::newRow("nothing checked: a refresh") << QList<int>{} << "" << QList<int>{0, 1, 2};
    }

    // Deletions take effect at "Quit", so the window closes the first session, connects again and
    // shows what the second listing brings. No QuestionAnswerer stands ready: with no checked row
    // hidden, the deletion goes on without one.
    void deleteChecked() {
        QFETCH(QList<int>, checkedRows);
        QFETCH(QString, deletes);
        QFETCH(QList<int>, remaining);
        const std::vector<TestMessage> messages = ThreeMessages();
        std::vector<TestMessage> left;
        for (int k : remaining) {
            left.push_back(messages[static_cast<std::size_t>(k)]);
        }

        PeerScript first = Login();
        AddListing(first, messages);
        for (int k : checkedRows) {
            first.Expect("DELE " + std::to_string(k + 1)).Send("+OK message deleted\r\n");
        }
        first.Expect("Quit").Send("+OK bye\r\n").WaitClose();
        PeerScript second = Login();
        AddListing(second, left).Expect("Quit").WaitClose();
        // One script for each connection, in the order in which the window makes them. A third
        // connection would have no script, and the count of accepted ones is checked at the end.
        ScriptedPeer peer(std::vector<PeerScript>{first, second});
        UsePeer(peer);
        BoxRecorder boxes;

        MailboxWindow w(TestSession());
        QVERIFY(ShowAndWaitForSession(w));
        for (int k : checkedRows) {
            CheckRow(w, k);
        }
        QTest::mouseClick(Button(w, "deleteCheckedButton"), Qt::LeftButton);
        QVERIFY(WaitUntilIdle(w));

        QCOMPARE(Q(peer.Received(0)), Q(LoginSent() + ListingSent(3)) + deletes + "Quit\r\n");
        QStringList senders;
        for (int k : remaining) {
            senders << ThreeSenders()[k];
        }
        // Only the second listing is in the log: the lines of the first session are gone when the
        // new one starts.
        QCOMPARE(LogLines(w), ExpectedListingLog(senders));
        QCOMPARE(Status(w)->text(), QStringLiteral("Обнаружено писем: %1").arg(left.size()));
        QCOMPARE(Rows(w)->rowCount(), static_cast<int>(left.size()));
        // Row 0 shows which message is now first. With row 1 alone remaining it is the second
        // message, and after a plain refresh it is still the first.
        QCOMPARE(RowTexts(w)[0][3],
                 remaining.size() == 1 ? QStringLiteral("Привет") : QStringLiteral("Minutes"));
        QVERIFY(Bar(w)->isHidden());
        QVERIFY(w.SessionActive());
        QVERIFY(boxes.texts().isEmpty());

        w.close();
        QCOMPARE(Q(peer.Received(1)), Q(LoginSent() + ListingSent(left.size()) + "Quit\r\n"));
        QCOMPARE(peer.Accepted(), std::size_t{2});
        QVERIFY(peer.Failures().empty());
    }

    // The filter line shows the rows whose sender or subject holds the text, in any letter case;
    // Escape clears it, and in an empty one closes the window as before.
    void filterLine() {
        // Works on one listing and one session: filtering and clearing send nothing, as the bytes
        // compared at the end show.
        PeerScript script = Login();
        AddListing(script, ThreeMessages()).Expect("Quit").WaitClose();
        ScriptedPeer peer(script);
        UsePeer(peer);
        BoxRecorder boxes;
        MailboxWindow w(TestSession());
        QVERIFY(ShowAndWaitForSession(w));
        auto* filter = Find<QLineEdit>(w, "filterEdit");
        // Names the shown rows by their sizes, which differ for all three messages: "616 2048 100"
        // means that all of them are visible, in their order.
        const auto sizes = [&w] {
            QStringList shown;
            for (const QStringList& row : RowTexts(w)) {
                shown << row[4];
            }
            return shown.join(QLatin1Char(' '));
        };

        filter->setFocus();
        QTest::keyClicks(filter, "ANNA");
        QCOMPARE(sizes(), QStringLiteral("616"));
        const std::vector<std::pair<QString, QString>> texts = {
            {QStringLiteral("ПРИВЕТ"), QStringLiteral("2048")}, // the subject, decoded from Windows-1251
            {QStringLiteral("aжжж"), QStringLiteral("100")},    // the sender, Latin and Cyrillic
            {QStringLiteral("SSSS"), QStringLiteral("100")},    // the subject
            {QStringLiteral("example.com"), QString()},         // cut off the shown sender
        };
        // Each text replaces the one before it, so every case filters the whole list anew. When no
        // row is left the joined string is empty, which compares equal to the null QString in the
        // table.
        for (const auto& [text, shown] : texts) {
            filter->setText(text);
            QCOMPARE(sizes(), shown);
        }
        // The same key does two things, depending on the text: the first press finds some and
        // clears it, leaving the window open, and the second finds none and closes the window.
        QTest::keyClick(filter, Qt::Key_Escape);
        QVERIFY(filter->text().isEmpty());
        QCOMPARE(sizes(), QStringLiteral("616 2048 100"));
        QVERIFY(w.isVisible());
        QTest::keyClick(filter, Qt::Key_Escape);
        QVERIFY(!w.isVisible());
        QCOMPARE(Q(peer.Received()), Q(LoginSent() + ListingSent(3) + "Quit\r\n"));
        QVERIFY(boxes.texts().isEmpty());
    }

    // Checked rows the filter hides are counted in the status line and deleted with the shown
    // ones, exactly those, after a question that says so; "No" sends nothing. «Удалить все» says
    // how many rows the filter hides too.
    void deleteCheckedWithHiddenRows_data() {
        QTest::addColumn<bool>("answer");
        QTest::newRow("yes") << true;
        QTest::newRow("no") << false;
    }

    // Checks messages 1 and 3, then hides exactly those two with a filter that fits only message
    // 2. The question thus has to speak of rows the user cannot see at that moment. After "yes" a
    // second session follows, after "no" the first one goes on.
    void deleteCheckedWithHiddenRows() {
        QFETCH(bool, answer);
        const std::vector<TestMessage> messages = ThreeMessages();
        PeerScript first = Login();
        AddListing(first, messages);
        std::vector<PeerScript> scripts;
        if (answer) {
            first.Converse({{"DELE 1", "+OK\r\n"}, {"DELE 3", "+OK\r\n"}, {"Quit", "+OK\r\n"}}).WaitClose();
            PeerScript second = Login();
            AddListing(second, {messages[1]}).Expect("Quit").WaitClose();
            scripts = {first, second};
        } else {
            scripts = {first.Expect("Quit").WaitClose()};
        }
        ScriptedPeer peer(scripts);
        UsePeer(peer);
        BoxRecorder boxes;
        MailboxWindow w(TestSession());
        QVERIFY(ShowAndWaitForSession(w));
        CheckRow(w, 0);
        CheckRow(w, 2);
        Find<QLineEdit>(w, "filterEdit")->setText(QStringLiteral("привет"));
        QCOMPARE(Rows(w)->rowCount(), 1);
        // Row 0 is now message 2, which was not checked. Row numbers follow the filter, while the
        // check marks stay with their messages.
        QCOMPARE(RowCheckState(w, 0), Qt::Unchecked);
        // The two hidden messages add up to 616 + 100 = 716 octets. The comparison is repeated
        // until it holds, so the status line may follow the filter a little later.
        QTRY_COMPARE(Status(w)->text(), QStringLiteral("Отмечено писем: 2 (716 байт), скрыто фильтром: 2"));

        // Has to exist before the click, since the question is asked and answered while the click
        // is being handled.
        QuestionAnswerer answers(answer);
        QTest::mouseClick(Button(w, "deleteCheckedButton"), Qt::LeftButton);
        QVERIFY(WaitUntilIdle(w));
        QCOMPARE(answers.texts(),
                 QStringList{
                     QStringLiteral("Удалить отмеченные письма (2) с сервера? Из них скрыто фильтром: 2.")});
        if (answer) {
            QCOMPARE(Q(peer.Received(0)), Q(LoginSent() + ListingSent(3) + "DELE 1\r\nDELE 3\r\nQuit\r\n"));
            // The filter stays for the new listing.
            QCOMPARE(RowTexts(w).size(), std::size_t{1});
            QCOMPARE(RowTexts(w)[0][3], QStringLiteral("Привет"));
        } else {
            QCOMPARE(Q(peer.ReceivedSoFar()), Q(LoginSent() + ListingSent(3)));
            // These are message numbers and not rows: the marks on messages 1 and 3 survive both
            // the filter and the refusal, and would still be deleted by a later "yes".
            QCOMPARE(Rows(w)->CheckedNumbers(), (std::vector<std::int64_t>{1, 3}));
            // The same answerer now refuses the second button's question as well. That one counts
            // all three messages, with the two hidden ones among them, whether they are checked or
            // not.
            QTest::mouseClick(Button(w, "deleteAllButton"), Qt::LeftButton);
            QCOMPARE(answers.texts().size(), 2);
            QCOMPARE(answers.texts()[1],
                     QStringLiteral("Удалить все письма (3) с сервера? Из них скрыто фильтром: 2."));
            QCOMPARE(Q(peer.ReceivedSoFar()), Q(LoginSent() + ListingSent(3)));
        }
        w.close();
        QVERIFY(boxes.texts().isEmpty());
        QVERIFY(peer.Failures().empty());
    }

    // Deleting all asks "STAT" once more before the first "DELE", unlike deleting the checked
    // rows, so the first script needs a second "STAT" after its listing. The new session then
    // finds no messages, and the window closes without another click.
    void deleteAllThenEmptyMailboxCloses() {
        const std::vector<TestMessage> messages = ThreeMessages();
        PeerScript first = Login();
        AddListing(first, messages)
            .Expect("STAT")
            .Send("+OK 3 2764\r\n")
            .Converse(
                {{"DELE 1", "+OK\r\n"}, {"DELE 2", "+OK\r\n"}, {"DELE 3", "+OK\r\n"}, {"Quit", "+OK\r\n"}})
            .WaitClose();
        PeerScript second = Login();
        AddListing(second, {}).Expect("Quit").WaitClose();
        ScriptedPeer peer(std::vector<PeerScript>{first, second});
        UsePeer(peer);
        BoxRecorder boxes;

        MailboxWindow w(TestSession());
        QVERIFY(ShowAndWaitForSession(w));
        // This deletion asks its question even though no filter is set, and the text then leaves
        // out the part about hidden rows.
        QuestionAnswerer yes(true);
        QTest::mouseClick(Button(w, "deleteAllButton"), Qt::LeftButton);
        QVERIFY(WaitUntilIdle(w));
        QCOMPARE(yes.texts(), QStringList{QStringLiteral("Удалить все письма (3) с сервера?")});

        QVERIFY(!w.isVisible());
        QVERIFY(!w.SessionActive());
        QCOMPARE(Q(peer.Received(0)),
                 Q(LoginSent() + ListingSent(3) + "STAT\r\nDELE 1\r\nDELE 2\r\nDELE 3\r\nQuit\r\n"));
        QCOMPARE(Q(peer.Received(1)), Q(LoginSent() + ListingSent(0) + "Quit\r\n"));
        QVERIFY(boxes.texts().isEmpty());
        QVERIFY(peer.Failures().empty());
    }

    void emptyMailboxClosesTheWindow() {
        PeerScript script = Login();
        AddListing(script, {}).Expect("Quit").WaitClose();
        ScriptedPeer peer(script);
        UsePeer(peer);
        BoxRecorder boxes;

        MailboxWindow w(TestSession());
        // Closing clears the log and the rows, and here the window closes by itself. The watcher
        // has to be attached before the window is shown, to keep the log, the status, the row
        // count and whether the list was visible from just before that.
        CloseWatcher watcher(w);
        QVERIFY(ShowAndWaitForSession(w));

        QVERIFY(!w.isVisible());
        QVERIFY(!w.SessionActive());
        QCOMPARE(watcher.log, ExpectedListingLog({}));
        QCOMPARE(watcher.status, QStringLiteral("Обнаружено писем: 0"));
        QVERIFY(watcher.listShown);
        QCOMPARE(watcher.rows, 0);
        QCOMPARE(Q(peer.Received()), Q(LoginSent() + ListingSent(0) + "Quit\r\n"));
        QVERIFY(boxes.texts().isEmpty());
    }

    // The two ways a login can fail: the server answers and refuses the password, after which the
    // client still says "Quit", or nothing listens at the port at all. In the second case there is
    // no peer whose bytes could be compared.
    void failedLogin_data() {
        QTest::addColumn<bool>("serverListens");
        QTest::addColumn<QString>("sent");
        QTest::newRow("wrong password") << true << "USER alice\r\nPASS wrong\r\nQuit\r\n";
        QTest::newRow("connection refused") << false << "";
    }

    void failedLogin() {
        QFETCH(bool, serverListens);
        QFETCH(QString, sent);
        // Held by pointer because it exists only in one of the two cases, and because the test
        // destroys it halfway through to make a further attempt fail quickly.
        std::unique_ptr<ScriptedPeer> peer;
        if (serverListens) {
            peer = std::make_unique<ScriptedPeer>(Login("wrong").Expect("Quit").WaitClose());
            UsePeer(*peer, "wrong");
        } else {
            UseServer(ScriptedPeer::Host(), ScriptedPeer::UnusedPort(), "alice", "wrong");
        }

        MailboxWindow w(TestSession());
        // The box stands open while the timer ticks: it must not close the window behind it.
        BoxRecorder boxes([&w] {
            CloseTimer(w)->setInterval(10);
            QTest::qWait(50);
            QVERIFY(w.isVisible());
        });
        w.show();
        QTRY_COMPARE(boxes.texts().size(), 1);
        QCOMPARE(boxes.texts()[0], QStringLiteral("Не могу подключиться к pop3://127.0.0.1"));
        QVERIFY(boxes.kinds()[0] == brisvel::BoxKind::Information);
        // The session still counts as active while the box is open and is over once the box has
        // been closed. The two checks mark the two sides of that step.
        QVERIFY(boxes.sessionActiveAtBox()[0]);
        QVERIFY(!w.SessionActive());
        QVERIFY(List(w)->isHidden());
        // Only the log and button panels, 108 pixels: the list and its filter line have not been
        // opened, as no session came about.
        QCOMPARE(w.height(), 73 + 35);

        if (peer) {
            QCOMPARE(Q(peer->Received()), sent);
            QCOMPARE(peer->Accepted(), std::size_t{1});
            QVERIFY(peer->Failures().empty());
            peer.reset(); // a second attempt now fails at once instead of waiting for a greeting
        }

        // The activation that follows a closed box starts no second session.
        CloseTimer(w)->stop();
        SendActivation(w);
        QCOMPARE(boxes.texts().size(), 1);
        CloseTimer(w)->start(10);
        QTRY_VERIFY(!w.isVisible());
    }

    // A connection that fails for a reason that is not the session's own (no memory, no thread
    // for the name lookup) still says why: the reason is in the log and in the box.
    void connectFailureNotTheSessionsOwn_data() {
        QTest::addColumn<int>("failure");
        QTest::addColumn<QString>("reason");
        QTest::newRow("no memory") << 0 << QString::fromLatin1(std::bad_alloc().what());
        QTest::newRow("no thread") << 1
                                   << QString::fromStdString(
                                          std::system_error(
                                              std::make_error_code(std::errc::resource_unavailable_try_again),
                                              "lookup thread")
                                              .what());
    }

    void connectFailureNotTheSessionsOwn() {
        QFETCH(int, failure);
        QFETCH(QString, reason);
        UseServer("mail.example", 110, "alice", "secret");
        // Replaces the name lookup with one that throws, so the connection fails before any server
        // is contacted. The host and port given above are never reached.
        TestSession().lookup = [failure](const std::string&, int) -> brisvel::Addresses {
            if (failure == 0) {
                throw std::bad_alloc();
            }
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                    "lookup thread");
        };
        BoxRecorder boxes;
        MailboxWindow w(TestSession());
        QVERIFY(ShowAndWaitForSession(w));
        QTRY_COMPARE(boxes.texts(), QStringList{reason});
        QVERIFY(boxes.kinds()[0] == brisvel::BoxKind::Error);
        // The failure is the single line in the log: no request for the message count was made.
        // The status is carried by the reason alone, not by the text used for a refused login.
        QCOMPARE(LogLines(w), QStringList{QStringLiteral("T ") + reason});
        // Never connected: the list of a connected session stays hidden.
        QVERIFY(List(w)->isHidden());
    }

    // The two refusals differ in what is at stake: at "STAT" no row exists and nothing is marked
    // for deletion, while at "DELE" three rows are shown and a deletion has begun. That decides
    // whether "Quit" may still be sent.
    void errorAfterLoginReachesDefaultHandler_data() {
        QTest::addColumn<int>("action");
        QTest::addColumn<QString>("reply");
        QTest::addColumn<int>("rows");
        QTest::newRow("refused STAT") << int(Action::None) << "-ERR mailbox is locked" << 0;
        QTest::newRow("refused DELE") << int(Action::DeleteFirstChecked) << "-ERR message is locked" << 3;
    }

    void errorAfterLoginReachesDefaultHandler() {
        QFETCH(int, action);
        QFETCH(QString, reply);
        QFETCH(int, rows);
        PeerScript script = Login();
        // After the refused "STAT" the client is expected to say "Quit" when the window closes.
        // After the refused "DELE" the script has no "Quit" at all, as the connection is to end
        // without one.
        if (Action(action) == Action::None) {
            script.Expect("STAT").Send(reply.toStdString() + "\r\n").Expect("Quit");
        } else {
            AddListing(script, ThreeMessages()).Expect("DELE 1").Send(reply.toStdString() + "\r\n");
        }
        script.WaitClose();
        ScriptedPeer peer(script);
        UsePeer(peer);
        BoxRecorder boxes;

        MailboxWindow w(TestSession());
        QVERIFY(ShowAndWaitForSession(w));
        if (Action(action) == Action::DeleteFirstChecked) {
            QVERIFY(boxes.texts().isEmpty());
            CheckRow(w, 0);
            QTest::mouseClick(Button(w, "deleteCheckedButton"), Qt::LeftButton);
            QVERIFY(WaitUntilIdle(w));
        }

        QCOMPARE(boxes.texts(), QStringList{reply});
        QVERIFY(boxes.kinds()[0] == brisvel::BoxKind::Error);
        QVERIFY(boxes.sessionActiveAtBox()[0]);
        // Unlike a failed login, an error after it leaves the window with its session state and
        // its rows. What it takes away is the two delete buttons.
        QVERIFY(w.SessionActive());
        QCOMPARE(Rows(w)->rowCount(), rows);
        QVERIFY(List(w)->isVisible());
        // The log keeps every line written before the error, the request line at least; a
        // failed deletion says that nothing was deleted.
        const QStringList log = LogLines(w);
        // Without rows only the request line was written. With three rows the listing wrote 2 + 2
        // * 3 = 8 lines, and the failed deletion adds one: 3 + 2 * 3 = 9.
        QCOMPARE(log.size(), rows == 0 ? 1 : 3 + 2 * rows);
        QCOMPARE(log.first(), QStringLiteral("T Запрос количества писем..."));
        if (rows > 0) {
            QCOMPARE(log.last(), kNothingDeleted);
        }
        QVERIFY(!Button(w, "deleteCheckedButton")->isEnabled() && !Button(w, "deleteAllButton")->isEnabled());
        // Ten times the shortened interval: had the timer been allowed to close the window after
        // an error, it would be gone by now.
        CloseTimer(w)->setInterval(10);
        QTest::qWait(100);
        QVERIFY(w.isVisible());

        QTest::mouseClick(Button(w, "stopButton"), Qt::LeftButton);
        QVERIFY(!w.isVisible());
        // Nothing is committed after a failed deletion.
        QCOMPARE(peer.Received().ends_with("Quit\r\n"), rows == 0);
        QVERIFY(peer.Failures().empty());
    }

    // Sloppy servers: every row shows its own message, and checking a row deletes exactly that
    // message; a reply that belongs to no request ends the session, keeps the rows and deletes
    // nothing.
    void slipsNeverConfuseRows_data() {
        QTest::addColumn<int>("slipCase");
        QTest::newRow("body lines after TOP n 0") << 0;
        QTest::newRow("empty line inside LIST") << 1;
        QTest::newRow("text after the sizes") << 2;
        QTest::newRow("refused Quit") << 3;
        QTest::newRow("unstuffed dot in a header") << 4;
        QTest::newRow("\"1\" as a reply") << 5;
        QTest::newRow("\"+OKAY\" as a reply") << 6;
        QTest::newRow("two-line greeting") << 7;
        QTest::newRow("refused Quit, a line break in its text") << 8;
    }

    void slipsNeverConfuseRows() {
        QFETCH(int, slipCase);
        // What one sloppy server sends and what the window should make of it. A checked row of 0
        // or more means that the session survives, and one message is deleted. With -1 the box
        // text is expected instead, and the deletion fields stay empty.
        struct Case {
            SlipServer slips;
            int checkedRow;   // -1: the session ends on an error
            std::string dele; // the exact deletion sent
            std::string quitReply;
            QStringList rows; // subject/size of each row after the first listing
            QString box;      // the error box, if any
            QString log;      // the log's first line after a refused "Quit"
        };
        const QStringList all{"Contract signed/100", "SPAM cheap pills/200", "Family photos/300"};
        // Indexed by slipCase. The empty entry holds the place of the two-line greeting, which
        // fails during login and is handled apart. In the last entry the reply is written as two
        // adjacent literals, because the digits after the last hex escape would otherwise be read
        // as part of it.
        const std::vector<Case> cases{
            {With([](SlipServer& s) { s.bodyLines = true; }), 2, "DELE 3", "+OK\r\n", all, {}, {}},
            {With([](SlipServer& s) { s.emptyLineInList = true; }), 1, "DELE 2", "+OK\r\n", all, {}, {}},
            {With([](SlipServer& s) { s.textAfterSizes = true; }), 0, "DELE 1", "+OK\r\n", all, {}, {}},
            {{}, 1, "DELE 2", "-ERR some deleted messages not removed\r\n", all, {},
             QStringLiteral("T Сервер не подтвердил удаление: -ERR some deleted messages not removed")},
            {With([](SlipServer& s) { s.stuffless = "X-Rest: b"; }), -1, "", "", all.mid(0, 2),
             QStringLiteral("Сервер прислал строку, о которой его не спрашивали: X-Rest: b"), {}},
            {With([](SlipServer& s) { s.listTwoReply = "1"; }), -1, "", "", all.mid(0, 1),
             QStringLiteral("1"), {}},
            {With([](SlipServer& s) { s.statReply = "+OKAY"; }), -1, "", "", {}, QStringLiteral("+OKAY"), {}},
            {},
            // A server's text cannot start a log line of its own that looks like the program's.
            {{}, 1, "DELE 2", "-ERR not\x1Bremoved\xC2\x85\xE2\x80\xA8" "12:00:00 Удалено писем: 2\r\n", all, {},
             QStringLiteral("T Сервер не подтвердил удаление: -ERR not removed  12:00:00 Удалено писем: 2")},
        };
        // The second line of the greeting lies where the reply to "USER" is expected. It is no
        // "+OK", so the login fails there, and the bytes received show that the password was not
        // sent.
        if (slipCase == 7) {
            ScriptedPeer peer(
                PeerScript().Send("+OK ready\r\nWelcome to mail\r\n").Expect("USER alice").WaitClose());
            UsePeer(peer);
            BoxRecorder boxes;
            MailboxWindow w(TestSession());
            w.show();
            QTRY_COMPARE(boxes.texts().size(), 1);
            QCOMPARE(boxes.texts()[0], QStringLiteral("Не могу подключиться к pop3://127.0.0.1"));
            QCOMPARE(Q(peer.Received()), QStringLiteral("USER alice\r\n"));
            return;
        }
        const Case& c = cases[static_cast<std::size_t>(slipCase)];
        // Converts one case into scripts. SlipListing may leave this one ending early, in which
        // case no deletion and no second connection are added to it.
        PeerScript first = SlipLogin();
        SlipListing(first, kSlipMail, c.slips);
        std::vector<PeerScript> scripts;
        if (c.checkedRow >= 0) {
            first.Expect(c.dele).Send("+OK\r\n").Expect("Quit").Send(c.quitReply).WaitClose();
            // The reply to "Quit" decides what the second session lists: after a "+OK" the mailbox
            // without the deleted message, after a refusal all three again. The rows must follow
            // the server and not the request.
            const bool committed = c.quitReply.starts_with("+OK");
            PeerScript second = SlipLogin();
            SlipListing(second, committed ? Without(static_cast<std::size_t>(c.checkedRow)) : kSlipMail,
                        c.slips)
                .Expect("Quit")
                .WaitClose();
            scripts = {first, second};
        } else {
            scripts = {first.WaitClose()};
        }
        ScriptedPeer peer(scripts);
        UsePeer(peer);
        BoxRecorder boxes;

        MailboxWindow w(TestSession());
        QVERIFY(ShowAndWaitForSession(w));
        QCOMPARE(SubjectsAndSizes(w), c.rows);
        if (c.checkedRow < 0) {
            QCOMPARE(boxes.texts(), QStringList{c.box});
            QVERIFY(!Button(w, "deleteCheckedButton")->isEnabled() &&
                    !Button(w, "deleteAllButton")->isEnabled());
            // With the session over, the rows stay readable but can no longer be checked, so no
            // deletion can be prepared that could not be carried out.
            for (int k = 0; k < Rows(w)->rowCount(); ++k) {
                QVERIFY(!RowCheckable(w, k));
            }
            CloseTimer(w)->setInterval(10);
            QTest::qWait(100);
            QVERIFY(w.isVisible());
            QVERIFY(w.SessionActive());
            w.close();
            // Ended without "Quit": nothing the session did is committed.
            QVERIFY(!peer.Received().ends_with("Quit\r\n"));
            QCOMPARE(peer.Accepted(), std::size_t{1});
            return;
        }
        CheckRow(w, c.checkedRow);
        QTest::mouseClick(Button(w, "deleteCheckedButton"), Qt::LeftButton);
        QVERIFY(WaitUntilIdle(w));
        QVERIFY(boxes.texts().isEmpty());
        const std::string sent = peer.Received(0);
        QVERIFY2(sent.ends_with("\r\n" + c.dele + "\r\nQuit\r\n"), sent.c_str());
        // The first and the last place of the word are the same, so exactly one deletion was sent.
        // Together with the check before it this means that it was the right one.
        QCOMPARE(sent.find("DELE"), sent.rfind("DELE"));
        if (!c.quitReply.starts_with("+OK")) {
            // The new listing starts a new log, so the refusal of the old session has to come
            // first in it, ahead of the lines of the listing.
            QCOMPARE(LogLines(w).first(), c.log);
        }
        QCOMPARE(Rows(w)->rowCount(), c.quitReply.starts_with("+OK") ? 2 : 3);
        w.close();
        QVERIFY(peer.Failures().empty());
    }

    // A count at the top of the range from a server that then goes away: the listing stops with
    // the session and adds no row.
    void listingStopsWithTheSession() {
        PeerScript script = SlipLogin();
        script.Expect("STAT").Send("+OK 2147483647 0\r\n").Expect("LIST").Send("+OK\r\n1 10\r\n").Close();
        ScriptedPeer peer(script);
        UsePeer(peer);
        BoxRecorder boxes;
        MailboxWindow w(TestSession());
        QVERIFY(ShowAndWaitForSession(w));
        QCOMPARE(boxes.texts(), QStringList{QStringLiteral("Connection Closed Gracefully.")});
        QCOMPARE(Rows(w)->rowCount(), 0);
        QVERIFY(!Button(w, "deleteCheckedButton")->isEnabled() && !Button(w, "deleteAllButton")->isEnabled());
        QVERIFY(w.SessionActive());
        w.close();
        QCOMPARE(Q(peer.Received()), QStringLiteral("USER alice\r\nPASS secret\r\nSTAT\r\nLIST\r\n"));
    }

    // The server logged the session out while the list was shown: nothing is deleted, nothing
    // committed, and the log asks for a new connection.
    void deletionAfterTheServerLeft() {
        PeerScript script = SlipLogin();
        SlipListing(script, kSlipMail, {}).Close();
        ScriptedPeer peer(script);
        UsePeer(peer);
        BoxRecorder boxes;
        MailboxWindow w(TestSession());
        QVERIFY(ShowAndWaitForSession(w));
        // Waits until the peer has closed its side. Without this the click could come first, and
        // the test would no longer cover a connection that is already gone.
        QVERIFY(peer.WaitFinished());
        CheckRow(w, 1);
        QTest::mouseClick(Button(w, "deleteCheckedButton"), Qt::LeftButton);
        QVERIFY(WaitUntilIdle(w));
        QCOMPARE(LogLines(w).last(), kNothingDeleted);
        QCOMPARE(boxes.texts().size(), 1);
        // The old rows stay on screen, and no second connection is made: after a failed deletion
        // the window does not list again by itself.
        QCOMPARE(Rows(w)->rowCount(), 3);
        QVERIFY(!Button(w, "deleteCheckedButton")->isEnabled());
        QVERIFY(w.isVisible());
        w.close();
        QCOMPARE(peer.Accepted(), std::size_t{1});
        QVERIFY(!peer.Received().ends_with("Quit\r\n"));
    }

    // A server that answers "DELE 1" twice: the extra "+OK" would pass for the reply to the
    // next "DELE" (the last, which the server refuses), and "Quit" would commit the rest. The
    // reply waiting before the next command ends the session instead: nothing more is sent,
    // nothing committed.
    void extraReplyToADeletionDeletesNothing() {
        PeerScript script = Login();
        // Both replies go out in one piece, so the second is there right behind the first, before
        // the client can send its next command.
        AddListing(script, ThreeMessages()).Expect("DELE 1").Send("+OK\r\n+OK\r\n").WaitClose();
        ScriptedPeer peer(script);
        UsePeer(peer);
        BoxRecorder boxes;
        MailboxWindow w(TestSession());
        QVERIFY(ShowAndWaitForSession(w));
        CheckRow(w, 0);
        CheckRow(w, 2);
        QTest::mouseClick(Button(w, "deleteCheckedButton"), Qt::LeftButton);
        QVERIFY(WaitUntilIdle(w));
        QCOMPARE(boxes.texts(),
                 QStringList{QStringLiteral("Сервер прислал строку, о которой его не спрашивали: +OK")});
        QCOMPARE(LogLines(w).last(), kNothingDeleted);
        QCOMPARE(Rows(w)->rowCount(), 3);
        QVERIFY(!Button(w, "deleteCheckedButton")->isEnabled());
        w.close();
        // Two rows were checked, but the session ends after the first deletion: neither "DELE 3"
        // nor "Quit" is sent, so the server has nothing to commit.
        QCOMPARE(Q(peer.Received()), Q(LoginSent() + ListingSent(3) + "DELE 1\r\n"));
        QVERIFY(peer.Failures().empty());
    }

    // A line that arrives while the list is shown (a server ending an idle session, say) is
    // still unread when the deletions are to be committed: the session closes without "Quit",
    // the log says why, and the new listing shows every message still there.
    void lineWhileTheListIsShownCommitsNothing() {
        PeerScript first = Login();
        AddListing(first, ThreeMessages())
            .Sleep(300)
            .Send("-ERR Disconnected for inactivity.\r\n")
            .WaitClose();
        PeerScript second = Login();
        AddListing(second, ThreeMessages()).Expect("Quit").WaitClose();
        ScriptedPeer peer(std::vector<PeerScript>{first, second});
        UsePeer(peer);
        BoxRecorder boxes;
        MailboxWindow w(TestSession());
        QVERIFY(ShowAndWaitForSession(w));
        QCOMPARE(Rows(w)->rowCount(), 3);
        // The peer sends its line 300 ms after the listing: a second later it waits unread.
        QTest::qWait(1000);
        // No row is checked, so the click is a plain refresh. Even that looks for a waiting line
        // before it would say "Quit".
        QTest::mouseClick(Button(w, "deleteCheckedButton"), Qt::LeftButton);
        QVERIFY(WaitUntilIdle(w));
        QCOMPARE(
            LogLines(w).first(),
            QStringLiteral("T Удаление отменено, ни одно письмо не удалено. Сервер прислал строку, о которой "
                           "его не спрашивали: -ERR Disconnected for inactivity."));
        QCOMPARE(LogLines(w).mid(1), ExpectedListingLog(ThreeSenders()));
        QCOMPARE(Rows(w)->rowCount(), 3);
        QVERIFY(boxes.texts().isEmpty());
        w.close();
        // The first session ends right after its listing, with no "DELE" and no "Quit". Only the
        // second is closed in the regular way.
        QCOMPARE(Q(peer.Received(0)), Q(LoginSent() + ListingSent(3)));
        QCOMPARE(Q(peer.Received(1)), Q(LoginSent() + ListingSent(3) + "Quit\r\n"));
        QVERIFY(peer.Failures().empty());
    }

    // Without "LIST" the count is the server's word alone. A row only for a message whose size or
    // header came; numbers refused both are skipped, and after 1,000 of them in a row the
    // listing stops, says so, and leaves the session open for the rows it made.
    void falseCountWithoutListing() {
        PeerScript script = Login();
        script.Expect("STAT").Send("+OK 2147483647 0\r\n").Expect("LIST").Send("-ERR not now\r\n");
        const std::string refused = "-ERR no such message\r\n";
        script.Converse({{"LIST 1", "+OK 1 100\r\n"},
                         {"TOP 1 0", refused},
                         {"LIST 2", refused},
                         {"TOP 2 0", "+OK\r\nSubject: two\r\n\r\n.\r\n"},
                         {"LIST 3", refused},
                         {"TOP 3 0", refused},
                         {"LIST 4", "+OK 4 400\r\n"},
                         {"TOP 4 0", "+OK\r\nSubject: four\r\n\r\n.\r\n"}});
        std::string sent = LoginSent() + "STAT\r\nLIST\r\n";
        // The run of refusals starts at 5, and its thousandth is number 5 + 999 = 1004, the last
        // one asked for. The answers to 1 to 4 are already in the script, so the loop adds replies
        // only from 5 on, while the expected bytes cover all of them.
        for (int i = 1; i <= 1004; ++i) {
            const std::string n = std::to_string(i);
            sent += "LIST " + n + "\r\nTOP " + n + " 0\r\n";
            if (i >= 5) {
                script.Converse({{"LIST " + n, refused}, {"TOP " + n + " 0", refused}});
            }
        }
        ScriptedPeer peer(script.Expect("Quit").WaitClose());
        UsePeer(peer);
        BoxRecorder boxes;
        MailboxWindow w(TestSession());
        QVERIFY(ShowAndWaitForSession(w));
        QCOMPARE(SubjectsAndSizes(w), (QStringList{"/100", "two/-1", "four/400"}));
        QCOMPARE(LogLines(w).last(),
                 QStringLiteral(
                     "T Получение списка остановлено: сервер отказал в 1000 письмах подряд (с 5 по 1004)."));
        QVERIFY(boxes.texts().isEmpty());
        // Stopping at the limit is not an error: the session is still in step, so the three rows
        // can be deleted, and closing sends "Quit".
        QVERIFY(Button(w, "deleteCheckedButton")->isEnabled() && Button(w, "deleteAllButton")->isEnabled());
        w.close();
        QCOMPARE(Q(peer.Received()), Q(sent + "Quit\r\n"));
        QVERIFY(peer.Failures().empty());
    }

    // The sender line of the log keeps the letter that the 80-character cut ends on whole; a sender
    // that ends in a byte able to lead a UTF-8 sequence is Windows-1251 and shows whole.
    void senderLineEnds_data() {
        QTest::addColumn<QByteArray>("address");
        QTest::addColumn<QString>("shown");
        QTest::newRow("short, Windows-1251 letter at the end") << QByteArray("ivan@\xCF") << "ivan@П";
        QTest::newRow("cut after a UTF-8 letter") << QByteArray(79, 'a') + "\xD0\x96\xD0\x96"
                                                  << QString(79, QLatin1Char('a')) + QStringLiteral("Ж");
    }

    // The log and the row are compared with the same text, so both have to decode and cut the
    // sender alike.
    void senderLineEnds() {
        QFETCH(QByteArray, address);
        QFETCH(QString, shown);
        PeerScript script = Login();
        AddListing(script, {{"From: " + address.toStdString() + "\r\n", 10}}).Expect("Quit").WaitClose();
        ScriptedPeer peer(script);
        UsePeer(peer);
        BoxRecorder boxes;
        MailboxWindow w(TestSession());
        QVERIFY(ShowAndWaitForSession(w));
        QCOMPARE(LogLines(w), ExpectedListingLog({shown}));
        QCOMPARE(RowTexts(w)[0][2], shown);
        w.close();
        QVERIFY(boxes.texts().isEmpty());
    }

    // The focus does not stay in the log while the list is shown. The check is repeated until it
    // holds, so the move may come a little later, through the event loop.
    void logFocusMovesToTheShownList() {
        PeerScript script = Login();
        AddListing(script, ThreeMessages()).Expect("Quit").WaitClose();
        ScriptedPeer peer(script);
        UsePeer(peer);
        MailboxWindow w(TestSession());
        QVERIFY(ShowAndWaitForSession(w));
        Log(w)->setFocus();
        QTRY_VERIFY(List(w)->hasFocus());
        w.close();
    }
};

int main(int argc, char** argv) {
    return RunWindowTests<MailboxWindowTest>(argc, argv);
}

#include "MailboxWindowTest.moc"
