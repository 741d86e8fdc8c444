// The demo mailbox as the window lists it from a real Dovecot: every row reads as its author
// wrote it. scripts/demo/mailbox.py writes the messages and says what each row should show.
// With BRISVEL_DEMO_SCREENSHOT set to a file name, the window is also saved there as an image.

#include "tests/mailbox/MailboxWindowTestSupport.h"
#include "tests/support/dovecot/DovecotServer.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <memory>
#include <string>

namespace {

// Checks the window's rows against a script that runs twice: once to fill a temporary directory
// with messages, once to print the rows expected from them. init() loads the files under cur/ into
// a new server in name order, and the test compares row i with printed line i, so the script's
// file names must sort in the order of its rows. Windows built after UseServer() connect to that
// server.
const QString kScript = QStringLiteral(BRISVEL_SOURCE_DIR "/scripts/demo/mailbox.py");

// A start failure, a run over 60 seconds and a nonzero exit code all give an empty array, so
// callers detect failure by checking the content.
QByteArray RunScript(const QStringList& arguments) {
    QProcess python;
    python.start(QStringLiteral("python3"), QStringList{kScript} + arguments);
    if (!python.waitForFinished(60000) || python.exitCode() != 0) {
        return {};
    }
    return python.readAllStandardOutput();
}

} // namespace

class MailboxWindowDemoTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<DovecotServer> server_;
    QTemporaryDir maildir_;

private slots:
    void init() {
        const std::string why = DovecotServer::UnavailableReason();
        if (!why.empty()) {
            if (DovecotServer::Required()) {
                QFAIL(why.c_str());
            }
            QSKIP(why.c_str());
        }
        QVERIFY(maildir_.isValid());
        QVERIFY(!RunScript({maildir_.path()}).isEmpty());
        server_ = std::make_unique<DovecotServer>();
        const QDir cur(maildir_.filePath(QStringLiteral("cur")));
        for (const QString& name : cur.entryList(QDir::Files, QDir::Name)) {
            QFile file(cur.filePath(name));
            QVERIFY(file.open(QIODevice::ReadOnly));
            server_->AddMessage(name.toStdString(), file.readAll().toStdString());
        }
        server_->Start();
        UseServer(server_->Address(), server_->Port(), server_->User(), server_->Password());
    }

    void cleanup() { server_.reset(); }

    void everyRowReadsAsWritten() {
        const QStringList expected = QString::fromUtf8(RunScript({QStringLiteral("--rows")}))
                                         .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // An empty or short script output stops the test here, before any row is compared.
        QCOMPARE(expected.size(), 40);

        BoxRecorder boxes;
        MailboxWindow w(TestSession());
        QVERIFY(ShowAndWaitForSession(w));
        const std::vector<QStringList> shown = RowTexts(w);
        QCOMPARE(static_cast<qsizetype>(shown.size()), expected.size());
        for (std::size_t i = 0; i < shown.size(); ++i) {
            const QStringList want = expected[static_cast<qsizetype>(i)].split(QLatin1Char('\t'));
            // mid(1, 3) keeps the date, sender and subject and drops the first cell and the size.
            // Empty parts survive the tab split, so "date\t\tsubject" still gives three cells.
            QCOMPARE(shown[i].mid(1, 3), want);
        }
        QVERIFY(boxes.texts().isEmpty());

        const QString screenshot = qEnvironmentVariable("BRISVEL_DEMO_SCREENSHOT");
        if (!screenshot.isEmpty()) {
            QVERIFY(QTest::qWaitForWindowExposed(&w));
            QTest::qWait(500);
            // On a real display the picture includes the frame the window manager draws.
            const QRect frame = w.frameGeometry();
            // Window id 0 makes grabWindow() copy that area of the screen; w.grab() renders the
            // widget alone, without a frame.
            const QPixmap picture =
                QGuiApplication::platformName() == QLatin1String("xcb")
                    ? w.screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height())
                    : w.grab();
            QVERIFY(picture.save(screenshot));
        }
        w.close();
    }
};

int main(int argc, char** argv) {
    return RunWindowTests<MailboxWindowDemoTest>(argc, argv);
}

#include "MailboxWindowDemoTest.moc"
