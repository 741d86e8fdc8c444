// The mailbox window while its session works on its own thread: the buttons during a listing and
// a deletion, «Прервать» and closing at every stage against servers that stall on purpose (a
// stalled server never answers: only a stop that wakes the session lets the client close in
// time), and the exact bytes when the server allows pipelining.

#include "mailbox/MailboxWindow.h"
#include "tests/mailbox/MailboxWindowTestSupport.h"
#include "tests/support/peer/ScriptedPeer.h"

#include <QPushButton>
#include <QTimer>
#include <QTreeView>
#include <QtTest>
#include <string>
#include <vector>

using namespace brisvel;

namespace {

const std::vector<std::string> kSubjects{"Contract signed", "SPAM cheap pills", "Family photos"};

std::string Top(std::size_t i) {
    return "+OK\r\nFrom: x@example.org\r\nSubject: " + kSubjects[i - 1] + "\r\n\r\n.\r\n";
}

std::string SizeReply(std::size_t i) {
    return "+OK " + std::to_string(i) + " " + std::to_string(100 * i) + "\r\n";
}

const std::string kListing = "+OK\r\n1 100\r\n2 200\r\n3 300\r\n.\r\n";

// Greeting, login, "STAT" and "LIST" of three messages, on the pop3:// road (no CAPA).
PeerScript PlainStart() {
    return PeerScript()
        .Send("+OK ready\r\n")
        .Converse({{"USER alice", "+OK\r\n"},
                   {"PASS secret", "+OK\r\n"},
                   {"STAT", "+OK 3 600\r\n"},
                   {"LIST", kListing}});
}

// Message i's two commands, one at a time.
PeerScript& Serve(PeerScript& script, std::size_t i) {
    const std::string n = std::to_string(i);
    return script.Expect("LIST " + n).Send(SizeReply(i)).Expect("TOP " + n + " 0").Send(Top(i));
}

PeerScript ListedThree() {
    PeerScript script = PlainStart();
    for (std::size_t i = 1; i <= 3; ++i) {
        Serve(script, i);
    }
    return script;
}

std::string ListingSent(std::size_t count) {
    std::string sent = "USER alice\r\nPASS secret\r\nSTAT\r\nLIST\r\n";
    for (std::size_t i = 1; i <= count; ++i) {
        sent += "LIST " + std::to_string(i) + "\r\nTOP " + std::to_string(i) + " 0\r\n";
    }
    return sent;
}

QStringList Subjects(const MailboxWindow& w) {
    QStringList subjects;
    for (const QStringList& row : RowTexts(w)) {
        subjects << row[3];
    }
    return subjects;
}

bool AnyCheckable(const MailboxWindow& w) {
    for (int k = 0; k < Rows(w)->rowCount(); ++k) {
        if (RowCheckable(w, k)) {
            return true;
        }
    }
    return false;
}

bool WaitForSent(ScriptedPeer& peer, const std::string& text, std::size_t connection = 0) {
    return QTest::qWaitFor([&] { return peer.ReceivedSoFar(connection).find(text) != std::string::npos; },
                           10000);
}

// The server as typed with a port: "CAPA" follows the greeting, no STLS is offered.
void UseCapaPeer(const ScriptedPeer& peer) {
    TestSession() = {ScriptedPeer::Host() + ":" + std::to_string(peer.Port()), "alice", "secret", 110};
}

std::string Capabilities(bool pipelining) {
    return std::string("+OK\r\nUSER\r\nUIDL\r\nTOP\r\n") + (pipelining ? "PIPELINING\r\n" : "") + ".\r\n";
}

// Every command of the listing of three messages sent before any reply, then the replies.
PeerScript& PipelinedListing(PeerScript& script, const std::string& listTwoReply = SizeReply(2)) {
    std::string replies;
    for (std::size_t i = 1; i <= 3; ++i) {
        const std::string n = std::to_string(i);
        script.Expect("LIST " + n).Expect("TOP " + n + " 0");
        replies += (i == 2 ? listTwoReply : SizeReply(i)) + Top(i);
    }
    return script.Send(replies);
}

const QString kStoppedDeletion =
    QStringLiteral("T Удаление прервано, ни одно письмо не удалено. Подключитесь заново.");

} // namespace

class MailboxWindowWorkTest : public QObject {
    Q_OBJECT

private slots:
    // While the listing runs, rows appear one by one, nothing can be deleted and a press starts
    // nothing; the buttons come on when the listing has ended with rows.
    void buttonsFollowTheWork() {
        PeerScript script = PlainStart();
        Serve(script, 1).Expect("LIST 2").Sleep(700).Send(SizeReply(2)).Expect("TOP 2 0").Send(Top(2));
        Serve(script, 3).Expect("Quit").WaitClose();
        ScriptedPeer peer(script);
        UseServer(ScriptedPeer::Host(), peer.Port(), "alice", "secret");
        BoxRecorder boxes;

        MailboxWindow w(TestSession());
        w.show();
        QTRY_COMPARE(Rows(w)->rowCount(), 1);
        QVERIFY(w.WorkRunning());
        QVERIFY(w.SessionActive());
        QVERIFY(!Button(w, "deleteCheckedButton")->isEnabled() && !Button(w, "deleteAllButton")->isEnabled());
        QVERIFY(Button(w, "stopButton")->isEnabled());
        // Even a press that reaches the handler cannot start a second piece of work.
        CheckRow(w, 0);
        QMetaObject::invokeMethod(Button(w, "deleteCheckedButton"), "clicked");
        QMetaObject::invokeMethod(Button(w, "deleteAllButton"), "clicked");

        QVERIFY(WaitUntilIdle(w));
        QCOMPARE(Subjects(w), (QStringList{"Contract signed", "SPAM cheap pills", "Family photos"}));
        QVERIFY(Button(w, "deleteCheckedButton")->isEnabled() && Button(w, "deleteAllButton")->isEnabled());
        w.close();
        QCOMPARE(Q(peer.Received()), Q(ListingSent(3) + "Quit\r\n"));
        QCOMPARE(peer.Accepted(), std::size_t{1});
        QVERIFY(boxes.texts().isEmpty());
        QVERIFY(peer.Failures().empty());
    }

    // «Прервать» at each stage of the first session: the window closes at once, and the session
    // ends without waiting for the stalled server; a stopped listing says "Quit".
    void stopAtEveryStage_data() {
        QTest::addColumn<int>("stage");
        QTest::addColumn<QString>("sent");
        QTest::newRow("waiting for the greeting") << 0 << "";
        QTest::newRow("waiting for the login reply") << 1 << "USER alice\r\n";
        QTest::newRow("waiting for the count") << 2 << "USER alice\r\nPASS secret\r\nSTAT\r\nQuit\r\n";
        QTest::newRow("in the middle of the listing") << 3 << Q(ListingSent(1) + "LIST 2\r\nQuit\r\n");
    }

    void stopAtEveryStage() {
        QFETCH(int, stage);
        QFETCH(QString, sent);
        PeerScript script;
        std::string last;
        switch (stage) {
        case 0:
            script = PeerScript();
            break;
        case 1:
            script = PeerScript().Send("+OK ready\r\n").Expect("USER alice");
            last = "USER alice";
            break;
        case 2:
            script = PeerScript()
                         .Send("+OK ready\r\n")
                         .Converse({{"USER alice", "+OK\r\n"}, {"PASS secret", "+OK\r\n"}});
            script.Expect("STAT");
            last = "STAT";
            break;
        default:
            script = PlainStart();
            Serve(script, 1).Expect("LIST 2");
            last = "LIST 2";
            break;
        }
        ScriptedPeer peer(script.WaitClose());
        UseServer(ScriptedPeer::Host(), peer.Port(), "alice", "secret");
        BoxRecorder boxes;

        MailboxWindow w(TestSession());
        w.show();
        QTRY_COMPARE(peer.Accepted(), std::size_t{1});
        if (!last.empty()) {
            QVERIFY(WaitForSent(peer, last));
        }
        QVERIFY(w.WorkRunning());
        QTest::mouseClick(Button(w, "stopButton"), Qt::LeftButton);
        QVERIFY(!w.isVisible());
        QVERIFY(!w.SessionActive());
        QVERIFY(!w.WorkRunning());

        // The stalled server sees the client close well within its step time.
        QVERIFY(peer.ClientClosed());
        QCOMPARE(Q(peer.Received()), sent);
        QVERIFY(peer.Failures().empty());
        QVERIFY(boxes.texts().isEmpty());
        // Nothing the session did afterwards reaches the closed window.
        QTest::qWait(50);
        QCOMPARE(Rows(w)->rowCount(), 0);
        QVERIFY(Log(w)->toPlainText().isEmpty());
    }

    // A deletion stopped before "Quit" deletes nothing: the connection closes without it, the
    // window stays with the rows of the ended session and says so. Closing the window (the close
    // box or Escape) instead ends it the same way. Once "Quit" has been written, «Прервать» just closes the
    // window.
    void stopDuringDeletion_data() {
        QTest::addColumn<int>("how");
        QTest::newRow("«Прервать» while DELE waits") << 0;
        QTest::newRow("closing while DELE waits") << 1;
        QTest::newRow("«Прервать» after Quit") << 2;
        QTest::newRow("Escape while DELE waits") << 3;
    }

    void stopDuringDeletion() {
        QFETCH(int, how);
        PeerScript script = ListedThree();
        script.Expect("DELE 1").Send("+OK\r\n").Expect("DELE 3");
        std::string waitFor = "DELE 3";
        if (how == 2) {
            script.Send("+OK\r\n").Expect("Quit");
            waitFor = "Quit";
        }
        ScriptedPeer peer(script.WaitClose());
        UseServer(ScriptedPeer::Host(), peer.Port(), "alice", "secret");
        BoxRecorder boxes;

        MailboxWindow w(TestSession());
        QVERIFY(ShowAndWaitForSession(w));
        CheckRow(w, 0);
        CheckRow(w, 2);
        QTest::mouseClick(Button(w, "deleteCheckedButton"), Qt::LeftButton);
        QVERIFY(w.WorkRunning());
        QVERIFY(!Button(w, "deleteCheckedButton")->isEnabled() && !Button(w, "deleteAllButton")->isEnabled());
        QVERIFY(WaitForSent(peer, waitFor));

        if (how == 1) {
            w.close();
        } else if (how == 3) {
            QTest::keyClick(&w, Qt::Key_Escape);
        } else {
            QTest::mouseClick(Button(w, "stopButton"), Qt::LeftButton);
        }
        QVERIFY(!w.WorkRunning());
        QVERIFY(peer.ClientClosed());
        const std::string sent = peer.Received();
        QCOMPARE(sent.ends_with("Quit\r\n"), how == 2);
        QVERIFY(peer.Failures().empty());
        QVERIFY(boxes.texts().isEmpty());
        if (how != 0) {
            QVERIFY(!w.isVisible());
            return;
        }
        QVERIFY(w.isVisible());
        QCOMPARE(LogLines(w).last(), kStoppedDeletion);
        QCOMPARE(Rows(w)->rowCount(), 3);
        QVERIFY(!AnyCheckable(w));
        QVERIFY(!Button(w, "deleteCheckedButton")->isEnabled() && !Button(w, "deleteAllButton")->isEnabled());
        // The window stays until it is closed; closing starts nothing new.
        CloseTimer(w)->setInterval(10);
        QTest::qWait(100);
        QVERIFY(w.isVisible());
        QTest::mouseClick(Button(w, "stopButton"), Qt::LeftButton);
        QVERIFY(!w.isVisible());
        QCOMPARE(peer.Accepted(), std::size_t{1});
    }

    // With PIPELINING the same commands go out in the same order, without waiting for each
    // reply; without it, one at a time after asking "CAPA" once more after the login.
    void pipelinedBytes_data() {
        QTest::addColumn<bool>("pipelining");
        QTest::newRow("PIPELINING offered") << true;
        QTest::newRow("no PIPELINING") << false;
    }

    void pipelinedBytes() {
        QFETCH(bool, pipelining);
        PeerScript first = PeerScript().Send("+OK ready\r\n").Expect("CAPA").Send(Capabilities(pipelining));
        first.Converse({{"USER alice", "+OK\r\n"}, {"PASS secret", "+OK\r\n"}});
        if (!pipelining) {
            first.Expect("CAPA").Send(Capabilities(false));
        }
        first.Converse({{"STAT", "+OK 3 600\r\n"}, {"LIST", kListing}});
        if (pipelining) {
            PipelinedListing(first).Expect("DELE 1").Expect("DELE 3").Send("+OK\r\n+OK\r\n");
        } else {
            for (std::size_t i = 1; i <= 3; ++i) {
                Serve(first, i);
            }
            first.Converse({{"DELE 1", "+OK\r\n"}, {"DELE 3", "+OK\r\n"}});
        }
        first.Expect("Quit").Send("+OK\r\n").WaitClose();
        PeerScript second = PeerScript().Send("+OK ready\r\n").Expect("CAPA").Send(Capabilities(true));
        second.Converse({{"USER alice", "+OK\r\n"},
                         {"PASS secret", "+OK\r\n"},
                         {"STAT", "+OK 1 200\r\n"},
                         {"LIST", "+OK\r\n1 200\r\n.\r\n"},
                         {"LIST 1", SizeReply(1)},
                         {"TOP 1 0", Top(2)}});
        ScriptedPeer peer(std::vector<PeerScript>{first, second.Expect("Quit").WaitClose()});
        UseCapaPeer(peer);
        BoxRecorder boxes;

        MailboxWindow w(TestSession());
        QVERIFY(ShowAndWaitForSession(w));
        QCOMPARE(Subjects(w), (QStringList{"Contract signed", "SPAM cheap pills", "Family photos"}));
        CheckRow(w, 0);
        CheckRow(w, 2);
        QTest::mouseClick(Button(w, "deleteCheckedButton"), Qt::LeftButton);
        QVERIFY(WaitUntilIdle(w));
        QCOMPARE(Subjects(w), QStringList{"SPAM cheap pills"});
        w.close();

        std::string expected = std::string("CAPA\r\nUSER alice\r\nPASS secret\r\n") +
                               (pipelining ? "" : "CAPA\r\n") + "STAT\r\nLIST\r\n";
        for (int i = 1; i <= 3; ++i) {
            expected += "LIST " + std::to_string(i) + "\r\nTOP " + std::to_string(i) + " 0\r\n";
        }
        QCOMPARE(Q(peer.Received(0)), Q(expected + "DELE 1\r\nDELE 3\r\nQuit\r\n"));
        QVERIFY(boxes.texts().isEmpty());
        QVERIFY(peer.Failures().empty());
    }

    // Errors in the middle of a pipeline: a refused "LIST 2" leaves that row without a size and
    // the rest in step; a refused "DELE" fails the whole deletion without "Quit", although the
    // later one was accepted, and so does a reply left over after the last one (an extra "+OK"
    // took the place of the refusal); a server that closes mid-pipeline ends the session with
    // the rows listed so far.
    void errorsInThePipeline_data() {
        QTest::addColumn<int>("errorCase");
        QTest::newRow("refused LIST 2") << 0;
        QTest::newRow("refused DELE 1") << 1;
        QTest::newRow("server closes mid-pipeline") << 2;
        QTest::newRow("extra +OK after DELE 1, DELE 3 refused") << 3;
    }

    void errorsInThePipeline() {
        QFETCH(int, errorCase);
        PeerScript script = PeerScript().Send("+OK ready\r\n").Expect("CAPA").Send(Capabilities(true));
        script.Converse({{"USER alice", "+OK\r\n"},
                         {"PASS secret", "+OK\r\n"},
                         {"STAT", "+OK 3 600\r\n"},
                         {"LIST", kListing}});
        if (errorCase == 0) {
            PipelinedListing(script, "-ERR no such message\r\n").Expect("Quit").WaitClose();
        } else if (errorCase == 1) {
            PipelinedListing(script)
                .Expect("DELE 1")
                .Expect("DELE 3")
                .Send("-ERR locked\r\n+OK\r\n")
                .WaitClose();
        } else if (errorCase == 3) {
            PipelinedListing(script)
                .Expect("DELE 1")
                .Expect("DELE 3")
                .Send("+OK\r\n+OK\r\n-ERR no such message\r\n")
                .WaitClose();
        } else {
            script.Expect("LIST 1").Expect("TOP 1 0").Send(SizeReply(1) + Top(1)).Close();
        }
        ScriptedPeer peer(script);
        UseCapaPeer(peer);
        BoxRecorder boxes;

        MailboxWindow w(TestSession());
        QVERIFY(ShowAndWaitForSession(w));
        if (errorCase == 0) {
            QCOMPARE(Subjects(w), (QStringList{"Contract signed", "SPAM cheap pills", "Family photos"}));
            QCOMPARE(RowTexts(w)[1][4], QStringLiteral("-1"));
            QCOMPARE(RowTexts(w)[2][4], QStringLiteral("300"));
            QVERIFY(boxes.texts().isEmpty());
            w.close();
            QVERIFY(peer.Received().ends_with("TOP 3 0\r\nQuit\r\n"));
        } else if (errorCase == 1 || errorCase == 3) {
            CheckRow(w, 0);
            CheckRow(w, 2);
            QTest::mouseClick(Button(w, "deleteCheckedButton"), Qt::LeftButton);
            QVERIFY(WaitUntilIdle(w));
            QCOMPARE(boxes.texts(),
                     QStringList{errorCase == 1 ? QStringLiteral("-ERR locked")
                                                : QStringLiteral("Сервер прислал строку, о которой его не "
                                                                 "спрашивали: -ERR no such message")});
            QCOMPARE(
                LogLines(w).last(),
                QStringLiteral("T Удаление не удалось, ни одно письмо не удалено. Подключитесь заново."));
            QCOMPARE(Rows(w)->rowCount(), 3);
            QVERIFY(!AnyCheckable(w));
            w.close();
            QVERIFY(peer.Received().ends_with("DELE 1\r\nDELE 3\r\n"));
        } else {
            QCOMPARE(Subjects(w), QStringList{"Contract signed"});
            QCOMPARE(boxes.texts(), QStringList{QStringLiteral("Connection Closed Gracefully.")});
            QVERIFY(!Button(w, "deleteCheckedButton")->isEnabled() &&
                    !Button(w, "deleteAllButton")->isEnabled());
            QVERIFY(w.SessionActive());
            w.close();
            QVERIFY(!peer.Received().ends_with("Quit\r\n"));
        }
        QVERIFY(peer.Failures().empty());
    }
};

int main(int argc, char** argv) {
    return RunWindowTests<MailboxWindowWorkTest>(argc, argv);
}

#include "MailboxWindowWorkTest.moc"
