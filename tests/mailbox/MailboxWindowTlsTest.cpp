// The mailbox window when TLS is asked for or offered: a refused connection keeps its box text
// and the log says why; a protected session says so once. The client trusts the test CA only.

#include "mailbox/MailboxWindow.h"
#include "session/SessionSettings.h"
#include "tests/mailbox/MailboxWindowTestSupport.h"
#include "tests/support/peer/ScriptedPeer.h"
#include "tests/support/peer/TlsPeer.h"
#include "tests/support/tls/TestCertificates.h"

#include <QPlainTextEdit>
#include <QTreeView>
#include <QtTest>
#include <atomic>
#include <memory>
#include <string>

namespace {

// The window's failed session against `server` as typed: the box texts and the log it left.
// With `tlsOffered`, the session is told whether the server offered TLS before and hands back
// whether it offers it now.
void Attempt(const std::string& server, QStringList& boxTexts, QStringList& log,
             std::shared_ptr<std::atomic<bool>> tlsOffered = nullptr, bool tlsOfferedBefore = false) {
    UseServer(server, 110, "alice", "secret");
    TestSession().server = server; // as typed, "host:port" included
    TestSession().tlsOfferedBefore = tlsOfferedBefore;
    TestSession().tlsOffered = std::move(tlsOffered);
    BoxRecorder boxes;
    MailboxWindow w(TestSession());
    w.show();
    QTRY_COMPARE(boxes.texts().size(), 1);
    boxTexts = boxes.texts();
    log = LogLines(w);
    QVERIFY2(List(w)->isHidden(), "the list is shown after a failure");
}

} // namespace

class MailboxWindowTlsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        pki_ = std::make_unique<TestCertificates>();
        pki_->TrustOnlyThisCa();
    }

    void untrustedCertificateIsRefusedWithItsFingerprint() {
        TlsPeer peer(Serving(pki_->Untrusted()), [](TlsPeer::Side& side) { side.Send("+OK ready\r\n"); });
        const std::string server = "pop3s://127.0.0.1:" + std::to_string(peer.Port());
        QStringList boxes;
        QStringList log;
        Attempt(server, boxes, log);
        QCOMPARE(boxes, QStringList{QStringLiteral("Не могу подключиться к ") + Q(server)});
        QCOMPARE(log.size(), 1);
        QVERIFY2(log[0].contains(QStringLiteral("издатель сертификата неизвестен")), qPrintable(log[0]));
        QVERIFY2(log[0].contains(Q(TestCertificates::FingerprintOf(pki_->Untrusted().cert))),
                 qPrintable(log[0]));
    }

    void refusedStlsEndsBeforeTheLogin() {
        ScriptedPeer peer(PeerScript()
                              .Send("+OK ready\r\n")
                              .Expect("CAPA")
                              .Send("+OK\r\nSTLS\r\nUSER\r\n.\r\n")
                              .Expect("STLS")
                              .Send("-ERR TLS not available\r\n")
                              .WaitClose());
        const std::string server = "127.0.0.1:" + std::to_string(peer.Port());
        QStringList boxes;
        QStringList log;
        const auto offered = std::make_shared<std::atomic<bool>>(false);
        Attempt(server, boxes, log, offered);
        QCOMPARE(boxes, QStringList{QStringLiteral("Не могу подключиться к ") + Q(server)});
        QCOMPARE(log, QStringList{QStringLiteral(
                          "T Сервер отказал в переходе на TLS (STLS): -ERR TLS not available")});
        QCOMPARE(peer.Received(), std::string("CAPA\r\nSTLS\r\n"));
        // Listing STLS was offering TLS, for the settings file to remember.
        QVERIFY(offered->load());
    }

    // A server remembered with TLS that now lists no STLS: the session ends before the login,
    // the log says why and how to go without TLS on purpose.
    void strippedStlsIsRefusedBeforeTheLogin() {
        ScriptedPeer peer(
            PeerScript().Send("+OK ready\r\n").Expect("CAPA").Send("+OK\r\nUSER\r\n.\r\n").WaitClose());
        const std::string server = "127.0.0.1:" + std::to_string(peer.Port());
        QStringList boxes;
        QStringList log;
        const auto offered = std::make_shared<std::atomic<bool>>(false);
        Attempt(server, boxes, log, offered, true);
        QCOMPARE(boxes, QStringList{QStringLiteral("Не могу подключиться к ") + Q(server)});
        QCOMPARE(log.size(), 1);
        QVERIFY2(log[0].contains(QStringLiteral("сервер раньше поддерживал шифрование")), qPrintable(log[0]));
        QVERIFY2(log[0].contains(QStringLiteral("pop3://")), qPrintable(log[0]));
        QCOMPARE(peer.Received(), std::string("CAPA\r\n"));
        QVERIFY(!offered->load());
    }

    // A session over implicit TLS hands back that TLS was offered.
    void implicitTlsIsHandedBack() {
        TlsPeer peer(Serving(pki_->Good()), [](TlsPeer::Side& side) {
            side.ServeLogin("alice", "secret", "-ERR\r\n");
            side.Expect("STAT");
            side.Send("+OK 0 0\r\n");
            side.Expect("LIST");
            side.Send("+OK\r\n.\r\n");
            side.WaitClientClose();
        });
        UseServer("pop3s://127.0.0.1:" + std::to_string(peer.Port()), 110, "alice", "secret");
        TestSession().tlsOffered = std::make_shared<std::atomic<bool>>(false);
        BoxRecorder boxes;
        MailboxWindow w(TestSession());
        w.show();
        // An empty mailbox closes the window once listed.
        QTRY_VERIFY(!w.isVisible());
        QVERIFY(boxes.texts().isEmpty());
        QVERIFY(TestSession().tlsOffered->load());
        QVERIFY(peer.Failures().empty());
    }

    // The log says the session is protected before the login that the server refuses.
    void loginRefusedOverTls() {
        TlsPeer peer(Serving(pki_->Good()), [](TlsPeer::Side& side) {
            side.Send("+OK ready\r\n");
            side.Expect("CAPA");
            side.Send("-ERR\r\n");
            side.Expect("USER alice");
            side.Send("+OK\r\n");
            side.Expect("PASS secret");
            side.Send("-ERR [AUTH] Authentication failed.\r\n");
            side.Expect("Quit");
            side.WaitClientClose();
        });
        const std::string server = "pop3s://127.0.0.1:" + std::to_string(peer.Port());
        QStringList boxes;
        QStringList log;
        Attempt(server, boxes, log);
        QCOMPARE(boxes, QStringList{QStringLiteral("Не могу подключиться к ") + Q(server)});
        QCOMPARE(log, (QStringList{
                          QStringLiteral("T Соединение защищено (TLS 1.3)"),
                          QStringLiteral("T Сервер отказал во входе: -ERR [AUTH] Authentication failed.")}));
    }

private:
    std::unique_ptr<TestCertificates> pki_;
};

int main(int argc, char** argv) {
    return RunWindowTests<MailboxWindowTlsTest>(argc, argv);
}

#include "MailboxWindowTlsTest.moc"
