// The thread a mailbox window's session runs on: calls come back to the window's thread in the
// order they were posted, a stop and a commit exclude each other, a silenced or destroyed worker
// delivers nothing more, and no failure on the thread is lost.

#include "mailbox/SessionWorker.h"
#include "tests/mailbox/MailboxWindowTestSupport.h"
#include "tests/support/peer/ScriptedPeer.h"

#include <QThread>
#include <QtTest>
#include <atomic>
#include <memory>
#include <new>
#include <stdexcept>
#include <vector>

using brisvel::SessionContext;
using brisvel::SessionWorker;

class SessionWorkerTest : public QObject {
    Q_OBJECT

private slots:
    // Many calls from a job that is faster than the window arrive whole and in order, on the
    // window's thread, and `finished` comes after the last of them.
    void callsArriveInOrder() {
        QObject window;
        SessionWorker worker(&window);
        std::vector<int> seen;
        bool onWindowThread = true;
        bool finished = false;
        std::size_t seenAtFinish = 0;
        constexpr int kCalls = 20000;
        QVERIFY(worker.Start(
            [&seen, &onWindowThread, mainThread = QThread::currentThread()](SessionContext& session) {
                for (int i = 0; i < kCalls; ++i) {
                    session.Post([&seen, &onWindowThread, mainThread, i] {
                        onWindowThread = onWindowThread && QThread::currentThread() == mainThread;
                        seen.push_back(i);
                    });
                }
            },
            [&] {
                finished = true;
                seenAtFinish = seen.size();
            }));
        QVERIFY(worker.Running());
        // One job at a time.
        QVERIFY(!worker.Start([](SessionContext&) {}));
        QTRY_VERIFY_WITH_TIMEOUT(finished, 20000);
        QVERIFY(!worker.Running());
        QCOMPARE(seenAtFinish, std::size_t{kCalls});
        QVERIFY(onWindowThread);
        for (int i = 0; i < kCalls; ++i) {
            QCOMPARE(seen[static_cast<std::size_t>(i)], i);
        }
        // The next job may start now.
        QVERIFY(worker.Start([](SessionContext&) {}));
        QTRY_VERIFY(!worker.Running());
    }

    // A stop and the start of a commit exclude each other: whichever comes first wins, and the
    // window learns which.
    void stopAndCommitExcludeEachOther() {
        QObject window;
        {
            SessionWorker worker(&window);
            QVERIFY(!worker.RequestStop()); // nothing had begun to commit
            QVERIFY(!worker.Context().BeginCommit());
            QVERIFY(worker.Context().StopRequested());
            QVERIFY(worker.Context().Mailbox().Interrupted());
        }
        {
            SessionWorker worker(&window);
            QVERIFY(!worker.Context().StopRequested());
            QVERIFY(worker.Context().BeginCommit());
            QVERIFY(worker.RequestStop()); // the commit goes on
        }
    }

    // Silencing drops what the job has not yet delivered and everything it posts later,
    // `finished` included; the job itself runs to its end.
    void silencedWorkerDeliversNothing() {
        QObject window;
        SessionWorker worker(&window);
        std::atomic<bool> release{false};
        std::atomic<bool> ended{false};
        int delivered = 0;
        bool finished = false;
        QVERIFY(worker.Start(
            [&](SessionContext& session) {
                while (!release)
                    QThread::msleep(1);
                session.Post([&delivered] { ++delivered; });
                ended = true;
            },
            [&finished] { finished = true; }));
        worker.Silence();
        QVERIFY(!worker.Running());
        release = true;
        QTRY_VERIFY(ended.load());
        QTest::qWait(50);
        QCOMPARE(delivered, 0);
        QVERIFY(!finished);
    }

    // A worker destroyed while its job runs interrupts the session and lets the job finish on
    // its own; nothing reaches the object that received the calls, which may be gone by then.
    void destroyedWhileWorking() {
        auto window = std::make_unique<QObject>();
        auto worker = std::make_unique<SessionWorker>(window.get());
        std::atomic<bool> started{false};
        auto ended = std::make_shared<std::atomic<bool>>(false);
        auto stopSeen = std::make_shared<std::atomic<bool>>(false);
        int delivered = 0;
        QVERIFY(worker->Start([&started, ended, stopSeen, &delivered](SessionContext& session) {
            started = true;
            while (!session.StopRequested())
                QThread::msleep(1);
            *stopSeen = session.Mailbox().Interrupted();
            QThread::msleep(20);
            session.Post([&delivered] { ++delivered; });
            *ended = true;
        }));
        QTRY_VERIFY(started.load());
        worker.reset();
        window.reset();
        QTRY_VERIFY(ended->load());
        QVERIFY(stopSeen->load());
        QTest::qWait(50);
        QCOMPARE(delivered, 0);
        QVERIFY(SessionWorker::WaitForAll(5000));
    }

    // An exception that escapes a job still reaches the window as the default handler's box,
    // and the work counts as finished.
    void escapedExceptionIsShown() {
        QObject window;
        SessionWorker worker(&window);
        BoxRecorder boxes;
        bool finished = false;
        QVERIFY(worker.Start([](SessionContext&) { throw std::runtime_error("lost on the way"); },
                             [&finished] { finished = true; }));
        QTRY_VERIFY(finished);
        QCOMPARE(boxes.texts(), QStringList{QStringLiteral("lost on the way")});
        QVERIFY(boxes.kinds()[0] == brisvel::BoxKind::Error);
    }

    // Such an exception may leave the session out of step with the server: it ends without
    // "Quit", so that a deletion under way is not committed, and the window's own report gets it.
    void escapedExceptionEndsTheSessionWithoutQuit() {
        ScriptedPeer peer(PeerScript()
                              .Send("+OK ready\r\n")
                              .Converse({{"USER alice", "+OK\r\n"}, {"PASS secret", "+OK\r\n"}})
                              .Expect("DELE 1")
                              .Send("+OK\r\n")
                              .WaitClose());
        QObject window;
        SessionWorker worker(&window);
        BoxRecorder boxes;
        QStringList reported;
        worker.SetEscapeReport(
            [&reported](const std::exception_ptr& error) { reported << brisvel::ExceptionText(error); });
        brisvel::MailboxSession& mailbox = worker.Context().Mailbox();
        brisvel::SessionSettings settings;
        settings.server = "pop3://" + ScriptedPeer::Host();
        settings.port = peer.Port();
        settings.user = "alice";
        settings.password = "secret";
        mailbox.Configure(settings);
        bool finished = false;
        QVERIFY(worker.Start(
            [](SessionContext& session) {
                session.Mailbox().Open();
                session.Mailbox().Delete({brisvel::MessageId{1, {}}}, false,
                                         []() -> bool { throw std::bad_alloc(); });
            },
            [&finished] { finished = true; }));
        QTRY_VERIFY(finished);
        QCOMPARE(reported, QStringList{QString::fromLatin1(std::bad_alloc().what())});
        QVERIFY(boxes.texts().isEmpty());
        QVERIFY(!mailbox.IsOpen());
        QCOMPARE(peer.Received(), std::string("USER alice\r\nPASS secret\r\nDELE 1\r\n"));
        QVERIFY(peer.Failures().empty());
    }
};

int main(int argc, char** argv) {
    return RunWindowTests<SessionWorkerTest>(argc, argv);
}

#include "SessionWorkerTest.moc"
