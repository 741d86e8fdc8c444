// The mailbox window against a real Dovecot: what it lists, and what stays on the server after
// each kind of deletion.

#include "tests/mailbox/MailboxWindowTestSupport.h"
#include "tests/support/dovecot/DovecotServer.h"
#include "tests/support/dovecot/RawPop3.h"
#include "tests/support/peer/HoldingRelay.h"

#include "mailbox/PreviewWindow.h"

#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <arpa/inet.h>
#include <cerrno>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

// Seeds a server, drives the window as a user would, and compares its rows, log and status line
// with what the server still holds. The order of this list ties the checks together: entry i is
// message i + 1 on the server, row i in kRows and element i of the sizes. init() starts a new
// server before each test function and data row, so deletions never carry over. TestSession() is
// shared state: a test that needs another server or password changes it before it builds its
// window.
const std::vector<std::string> kFiles{
    "plain-ascii.eml", "iso-8859-1-q.eml", "iso-8859-1-b.eml",     "iso-2022-jp.eml", "windows-1251.eml",
    "koi8-r.eml",      "malformed-q.eml",  "utf-8-encoded.eml",    "utf-8-raw.eml",   "iso-8859-2.eml",
    "iso-8859-7.eml",  "gbk.eml",          "raw-windows-1251.eml", "mixed-words.eml", "folded-word.eml",
    "bodiless.eml",    "no-date.eml"};

// Each fixture message as the list shows it (local time is UTC in these tests): every charset
// and both forms of encoded word read as written; the malformed word shows as it was sent and
// its message still gets its date; the message without a date has an empty date cell.
const std::vector<QStringList> kRows{
    {QString(), "14.01.2025 08:15:00", "Anna Berg <anna.berg@example.org>", "Minutes of Monday's meeting"},
    {QString(), "03.03.2025 17:05:33", QStringLiteral("François Lévêque <francois.leveque@example.fr>"),
     QStringLiteral("Re: Café crème et crêpes")},
    {QString(), "21.12.2024 04:30:00", "Juergen Mueller <juergen.mueller@example.de>",
     QStringLiteral("Grüße aus München")},
    {QString(), "15.01.2025 01:00:00", QStringLiteral("山田太郎 <taro.yamada@example.jp>"),
     QStringLiteral("にほんご")},
    {QString(), "16.01.2025 11:20:00", QStringLiteral("Иван Иванов <ivanov@example.ru>"),
     QStringLiteral("Привет из Москвы")},
    {QString(), "01.02.2025 08:00:00", "Petr Sidorov <petr@example.ru>", QStringLiteral("Счёт за январь")},
    {QString(), "05.02.2025 06:45:00", "Mallory <mallory@example.com>", "=?ISO-8859-1?Q?100=ZZ_sure?="},
    {QString(), "10.02.2025 07:59:59", QStringLiteral("Zoë Dupont <zoe.dupont@example.com>"),
     QStringLiteral("Ünïcödé — ça marche ✓")},
    {QString(), "11.03.2025 09:00:00", QStringLiteral("Мария Петрова <maria@example.ru>"),
     QStringLiteral("Привет, мир — тест")},
    {QString(), "13.01.2025 11:00:00", QStringLiteral("Łukasz Wiśniewski <lukasz@example.pl>"),
     QStringLiteral("Zażółć gęślą jaźń")},
    {QString(), "14.01.2025 07:30:00", QStringLiteral("Νίκος Παπαδόπουλος <nikos@example.gr>"),
     QStringLiteral("Καλημέρα κόσμε")},
    {QString(), "22.01.2025 08:00:00", QStringLiteral("王喆 <wang@example.cn>"),
     QStringLiteral("会议通知：王喆")},
    {QString(), "23.01.2025 07:00:00", QStringLiteral("Ольга Смирнова <olga@example.ru>"),
     QStringLiteral("Отчёт за квартал")},
    {QString(), "24.01.2025 15:45:00", QStringLiteral("Анна Кузнецова <anna@example.ru>"),
     QStringLiteral("Re: Fw: café and Привет")},
    {QString(), "25.01.2025 07:00:00", QStringLiteral("Jörg Müller <joerg@example.de>"),
     QStringLiteral("Schöne Grüße aus Köln")},
    {QString(), "10.03.2025 12:00:00", "noreply@example.com", "Header only, no body"},
    {QString(), QString(), "Legacy System <legacy@example.net>", QString()},
};

// The sizes as the server lists them, read with a plain client.
std::vector<std::int64_t> ServerSizes(const DovecotServer& server) {
    RawPop3 pop(server.Address(), server.Port());
    // A POP3 server speaks first, so its greeting is taken off the connection before any command
    // goes out.
    pop.ReadLine();
    pop.Command("USER " + server.User());
    pop.Command("PASS " + server.Password());
    pop.Command("LIST");
    std::vector<std::int64_t> sizes;
    for (const std::string& line : pop.ReadMultiLine()) {
        // Each line holds a message number and a size: in "3 1204" the space is at 1, so the text
        // from 2 on gives 1204. The size of message n lands at index n - 1.
        sizes.push_back(std::stoll(line.substr(line.find(' ') + 1)));
    }
    pop.Command("QUIT");
    return sizes;
}

// A loopback port that listens and never accepts: a page that loaded anything from it would
// leave a connection waiting in its queue.
class UnwantedListener {
public:
    // SOCK_NONBLOCK lets Connected() return at once when nobody is waiting; on a blocking socket
    // its accept() would hang the test in the very case it hopes for.
    UnwantedListener() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(fd_, 8);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        // The address was bound with port 0, so the kernel chose a free port, and getsockname()
        // wrote it back in network byte order.
        port_ = ntohs(address.sin_port);
    }
    ~UnwantedListener() { ::close(fd_); }
    // The object owns the descriptor; a copy would close it a second time.
    UnwantedListener(const UnwantedListener&) = delete;
    UnwantedListener& operator=(const UnwantedListener&) = delete;

    int Port() const { return port_; }
    // The kernel completes a connection to a listening socket without accept(), so a client that
    // connected earlier is still found here. Each call takes one connection off the queue, and an
    // error from accept() counts as none.
    bool Connected() const {
        const int client = ::accept(fd_, nullptr, nullptr);
        if (client < 0) {
            return false;
        }
        ::close(client);
        return true;
    }

private:
    int fd_;
    int port_ = 0;
};

// HTML with a picture and a link on the listener, and a PDF attachment: the text is shown, the
// picture never fetched, the attachment not shown.
std::string MultipartMessage(int port) {
    // The address goes into a quoted-printable body unescaped, which works because it holds no
    // "=". The equals signs of the HTML around it have to be written as =3D.
    const std::string address = "http://127.0.0.1:" + std::to_string(port);
    // Several pieces are there to be looked for later: the style rule, the picture's address and
    // the base64 text of the attachment must all be absent from the preview. In the subject's
    // encoded word an underscore stands for a space, so it reads "Отчёт with a picture".
    return "From: =?UTF-8?B?0J7Qu9GM0LPQsA==?= <olga@example.ru>\r\n"
           "To: alice@example.net\r\n"
           "Subject: =?UTF-8?Q?=D0=9E=D1=82=D1=87=D1=91=D1=82_with_a_picture?=\r\n"
           "Date: Mon, 20 Jan 2025 10:00:00 +0000\r\n"
           "MIME-Version: 1.0\r\n"
           "Content-Type: multipart/mixed; boundary=\"outer\"\r\n\r\n"
           "--outer\r\n"
           "Content-Type: text/html; charset=utf-8\r\n"
           "Content-Transfer-Encoding: quoted-printable\r\n\r\n"
           "<html><head><style>p {color: red}</style></head><body><p>Hello &amp; welcome, "
           "=D0=9E=D0=BB=D1=8C=D0=B3=D0=B0</p>"
           "<img src=3D\"" +
           address + "/pixel.png\"><p><a href=3D\"" + address +
           "/x\">Second</a> line</p></body></html>\r\n"
           "--outer\r\n"
           "Content-Type: application/pdf; name=\"report.pdf\"\r\n"
           "Content-Disposition: attachment; filename=\"report.pdf\"\r\n"
           "Content-Transfer-Encoding: base64\r\n\r\n"
           "JVBERi0xLjQKJcfsj6IKNSAwIG9iago8PC9MZW5ndGggNiAwIFI+PgpzdHJlYW0K\r\n"
           "--outer--\r\n";
}

// The whole message is one picture with no text part, so the preview has only its type and size to
// report.
std::string ImageMessage() {
    return "From: camera@example.org\r\nSubject: IMG_0001\r\nMIME-Version: 1.0\r\n"
           "Content-Type: image/png\r\nContent-Transfer-Encoding: base64\r\n\r\n"
           "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg=="
           "\r\n";
}

} // namespace

class MailboxWindowDovecotTest : public QObject {
    Q_OBJECT

private:
    // A test may put its own server here, as previewReadsEveryEncoding() does; the assignment
    // destroys the one init() started.
    std::unique_ptr<DovecotServer> server_;

    // Starts a server seeded with the fixture messages.
    void StartServer() {
        server_ = std::make_unique<DovecotServer>();
        for (const std::string& file : kFiles) {
            server_->AddMessageFile(file);
        }
        server_->Start();
        UseServer(server_->Address(), server_->Port(), server_->User(), server_->Password());
    }

    // Turns row numbers counted from 0 into the labels the server reports: {1, 3} gives
    // "iso-8859-1-q.eml" and "iso-2022-jp.eml". Numbers are not checked, so each must be below
    // kFiles.size().
    std::vector<std::string> Remaining(const std::vector<int>& rows) {
        std::vector<std::string> labels;
        for (int k : rows) {
            labels.push_back(kFiles[static_cast<std::size_t>(k)]);
        }
        return labels;
    }

private slots:
    void init() {
        const std::string why = DovecotServer::UnavailableReason();
        if (!why.empty()) {
            // Where Dovecot is required its absence is a failure, so a run there cannot pass by
            // skipping everything.
            if (DovecotServer::Required()) {
                QFAIL(why.c_str());
            }
            QSKIP(why.c_str());
        }
        StartServer();
    }

    void cleanup() { server_.reset(); }

    void listingRoad() {
        // The sizes come from a separate session that has ended before the window connects, so the
        // expected numbers do not depend on the window's own reading of the list.
        const std::vector<std::int64_t> sizes = ServerSizes(*server_);
        QCOMPARE(sizes.size(), kFiles.size());
        BoxRecorder boxes;
        MailboxWindow w(TestSession());
        QVERIFY(ShowAndWaitForSession(w));

        // The log is compared whole: two opening lines, then two for each message, 36 for the 17
        // fixtures. An extra, missing or reordered line fails the test.
        QStringList expectedLog{QStringLiteral("T Запрос количества писем..."),
                                QStringLiteral("T Обнаружено писем: %1").arg(kFiles.size())};
        for (std::size_t i = 0; i < kRows.size(); ++i) {
            expectedLog << QStringLiteral("T [%1] Получение заголовка письма...").arg(i + 1);
            expectedLog << QStringLiteral("         ") + kRows[i][2];
        }
        QCOMPARE(LogLines(w), expectedLog);
        QCOMPARE(Status(w)->text(), QStringLiteral("Обнаружено писем: %1").arg(kFiles.size()));

        const std::vector<QStringList> shown = RowTexts(w);
        QCOMPARE(shown.size(), kRows.size());
        std::int64_t total = 0;
        for (std::size_t i = 0; i < kRows.size(); ++i) {
            // kRows holds the four cells known in advance; the size is appended to a copy as the
            // fifth, since it is known only once the server has listed it.
            QCOMPARE(shown[i], QStringList(kRows[i]) << QString::number(sizes[i]));
            total += sizes[i];
        }
        // The progress bar counts bytes, not messages: its maximum is the sum of all sizes, and a
        // finished listing has reached it.
        QCOMPARE(std::int64_t{Bar(w)->maximum()}, total);
        QCOMPARE(std::int64_t{Bar(w)->value()}, total);
        QVERIFY(boxes.texts().isEmpty());
        w.close();
        // Read after the window has closed, when a deletion made by ending the session would show.
        QCOMPARE(server_->RemainingMessages(), kFiles);
    }

    void deleteChecked_data() {
        QTest::addColumn<QList<int>>("checked");
        QTest::newRow("rows 0 and 2") << QList<int>{0, 2};
        // With nothing checked the click must leave all 17 messages and an unchanged list.
        QTest::newRow("nothing checked") << QList<int>{};
    }

    void deleteChecked() {
        QFETCH(QList<int>, checked);
        QList<int> remaining;
        // Walking the rows upwards keeps the remaining ones in server order, which the comparisons
        // below rely on.
        for (int k = 0; k < static_cast<int>(kFiles.size()); ++k) {
            if (!checked.contains(k)) {
                remaining << k;
            }
        }
        BoxRecorder boxes;
        MailboxWindow w(TestSession());
        QVERIFY(ShowAndWaitForSession(w));
        for (int k : checked) {
            CheckRow(w, k);
        }
        QTest::mouseClick(Button(w, "deleteCheckedButton"), Qt::LeftButton);
        QVERIFY(WaitUntilIdle(w));

        const std::vector<int> left(remaining.begin(), remaining.end());
        QCOMPARE(server_->RemainingMessages(), Remaining(left));
        const std::vector<QStringList> shown = RowTexts(w);
        QCOMPARE(shown.size(), left.size());
        for (std::size_t i = 0; i < left.size(); ++i) {
            // The size is left out of the comparison. With rows 0 and 2 deleted, shown row 0 is
            // matched with kRows[1] and shown row 1 with kRows[3].
            QCOMPARE(shown[i].mid(0, 4), kRows[static_cast<std::size_t>(left[i])]);
        }
        QCOMPARE(Status(w)->text(), QStringLiteral("Обнаружено писем: %1").arg(left.size()));
        // The count fits a single listing, so the log of the first one must be gone: 15 messages
        // left give 32 lines, not the earlier 36 plus more.
        QCOMPARE(LogLines(w).size(), 2 + 2 * static_cast<int>(left.size()));
        QVERIFY(boxes.texts().isEmpty());
        w.close();
    }

    void deleteAllClosesTheWindow() {
        BoxRecorder boxes;
        MailboxWindow w(TestSession());
        QVERIFY(ShowAndWaitForSession(w));
        // Has to exist before the click, because the question appears while the click is being
        // handled and would otherwise wait for an answer.
        QuestionAnswerer yes(true);
        QTest::mouseClick(Button(w, "deleteAllButton"), Qt::LeftButton);
        QVERIFY(WaitUntilIdle(w));
        // The window closes itself here, but the object lives until the end of the function, so
        // its state can still be asked.
        QVERIFY(!w.isVisible());
        QVERIFY(!w.SessionActive());
        QVERIFY(server_->RemainingMessages().empty());
        QVERIFY(boxes.texts().isEmpty());
    }

    // A deletion stopped while its "DELE" commands wait for their replies leaves every message on
    // the server: Dovecot deletes only at "Quit", and the stopped session ends without it. The
    // relay holds Dovecot's replies from the first "DELE" on; the server is typed with its port,
    // so the window asks "CAPA" and pipelines.
    void stoppedDeletionDeletesNothing_data() {
        QTest::addColumn<bool>("closeWindow");
        QTest::newRow("«Прервать»") << false;
        QTest::newRow("closing the window") << true;
    }

    void stoppedDeletionDeletesNothing() {
        QFETCH(bool, closeWindow);
        HoldingRelay relay(server_->Address(), static_cast<std::uint16_t>(server_->Port()), "DELE");
        // Replaces the session set in init(), so that the window reaches Dovecot through the
        // relay; the port is part of the server text.
        TestSession() = {server_->Address() + ":" + std::to_string(relay.Port()), server_->User(),
                         server_->Password(), 110};
        BoxRecorder boxes;
        MailboxWindow w(TestSession());
        QVERIFY(ShowAndWaitForSession(w));
        QCOMPARE(Rows(w)->rowCount(), static_cast<int>(kFiles.size()));
        for (int k : {0, 2, 5}) {
            CheckRow(w, k);
        }
        QTest::mouseClick(Button(w, "deleteCheckedButton"), Qt::LeftButton);
        // The stop must fall between a sent "DELE" and its reply. Without this wait it could come
        // before the deletion began, and the test would pass without showing anything.
        QVERIFY(relay.WaitHeld());

        if (closeWindow) {
            w.close();
        } else {
            QTest::mouseClick(Button(w, "stopButton"), Qt::LeftButton);
        }
        // Once the client has closed its side it can send nothing more, so the text read next is
        // complete and a late "Quit" cannot be missed.
        QVERIFY(relay.WaitClientClosed());
        const std::string sent = relay.ClientSent();
        // This shows that a deletion was really under way; the next check shows that it was never
        // committed. Both searches are case-sensitive and so depend on the window's exact spelling
        // of its commands.
        QVERIFY(sent.find("DELE 1\r\n") != std::string::npos);
        QCOMPARE(sent.find("Quit"), std::string::npos);
        QCOMPARE(server_->RemainingMessages(), kFiles);
        QVERIFY(boxes.texts().isEmpty());
        QCOMPARE(w.isVisible(), !closeWindow);
        if (!closeWindow) {
            // A stopped window stays open with all its rows and says that nothing was deleted; a
            // closed one has only its visibility checked.
            QCOMPARE(LogLines(w).last(),
                     QStringLiteral("T Удаление прервано, ни одно письмо не удалено. Подключитесь заново."));
            QCOMPARE(Rows(w)->rowCount(), static_cast<int>(kFiles.size()));
            w.close();
        }
    }

    // Enter on a row shows the message's header and first lines, decoded from any charset and
    // transfer encoding; HTML as plain text, loading nothing; a picture says what it is. A preview
    // deletes nothing.
    void previewReadsEveryEncoding() {
        // Comes before the server because its port is written into the message the server is
        // given.
        UnwantedListener listener;
        // Replaces the server from init() with one holding five messages. Their rows follow the
        // order of adding, 0 to 4, and the cases below refer to them by those numbers.
        server_ = std::make_unique<DovecotServer>();
        for (const char* file : {"iso-8859-1-q.eml", "iso-2022-jp.eml", "windows-1251.eml"}) {
            server_->AddMessageFile(file);
        }
        server_->AddMessage("multipart", MultipartMessage(listener.Port()));
        server_->AddMessage("image", ImageMessage());
        server_->Start();
        UseServer(server_->Address(), server_->Port(), server_->User(), server_->Password());
        // Needed for the picture's row, whose text names a size.
        const std::vector<std::int64_t> sizes = ServerSizes(*server_);

        struct Case {
            int row;
            QStringList shown;   // lines the preview holds
            QStringList missing; // texts it must not hold
        };
        // The missing texts each catch one failure: "=E9" an undecoded body, "pixel" the picture's
        // address, "color" the style sheet, "<p>" raw markup, and "JVBER" and "iVBOR" base64 data.
        // The size in the last case is that of the whole message as the server lists it, not of
        // the decoded picture, and is formatted by the Russian locale.
        const std::vector<Case> cases{
            {0,
             {QStringLiteral("From: François Lévêque <francois.leveque@example.fr>"),
              QStringLiteral("Subject: Re: Café crème et crêpes"),
              QStringLiteral("On se retrouve au café samedi ? Les crêpes sont pour moi.")},
             {QStringLiteral("=E9")}},
            {1,
             {QStringLiteral("From: 山田太郎 <taro.yamada@example.jp>"), QStringLiteral("Subject: にほんご"),
              QStringLiteral("こんにちは。会議は明日です。")},
             {}},
            {2,
             {QStringLiteral("From: Иван Иванов <ivanov@example.ru>"),
              QStringLiteral("Subject: Привет из Москвы"), QStringLiteral("Добрый день! Отчёт во вложении.")},
             {}},
            {3,
             {QStringLiteral("From: Ольга <olga@example.ru>"),
              QStringLiteral("Subject: Отчёт with a picture"), QStringLiteral("Hello & welcome, Ольга")},
             {QStringLiteral("pixel"), QStringLiteral("JVBER"), QStringLiteral("color"),
              QStringLiteral("<p>")}},
            {4,
             {QStringLiteral("Письмо не содержит текста: image/png, %1 байт")
                  .arg(QLocale(QLocale::Russian).toString(static_cast<qlonglong>(sizes[4])))},
             {QStringLiteral("iVBOR")}},
        };

        BoxRecorder boxes;
        MailboxWindow w(TestSession());
        QVERIFY(ShowAndWaitForSession(w));
        for (const Case& c : cases) {
            // The key press goes to the list's current row, so the focus and the row are set
            // first. Waiting until the window is idle finishes one preview before the next is
            // asked for.
            List(w)->setFocus();
            List(w)->setCurrentIndex(Rows(w)->index(c.row, 0));
            QTest::keyClick(List(w), Qt::Key_Return);
            QVERIFY(WaitUntilIdle(w));
            QVERIFY(Preview(w) != nullptr && Preview(w)->isVisible());
            const QString text = PreviewText(*Preview(w))->toPlainText();
            const QStringList lines = text.split(QLatin1Char('\n'));
            for (const QString& line : c.shown) {
                QVERIFY2(lines.contains(line) || text.contains(line), qPrintable(text));
            }
            for (const QString& gone : c.missing) {
                QVERIFY2(!text.contains(gone), qPrintable(text));
            }
        }
        QVERIFY(boxes.texts().isEmpty());
        // One check after the last preview covers all of them, since a connection made at any
        // point in the loop would still be queued.
        QVERIFY(!listener.Connected());
        w.close();
        QCOMPARE(server_->RemainingMessages().size(), std::size_t{5});
    }

    void wrongPassword() {
        // Only the password changes; the server, port and user remain those init() set.
        TestSession().password = "not the password";
        MailboxWindow w(TestSession());
        BoxRecorder boxes;
        w.show();
        // The login proceeds while events are processed, so the test keeps the event loop running
        // for up to 15 seconds until the error box is recorded.
        QTRY_COMPARE_WITH_TIMEOUT(boxes.texts().size(), 1, 15000);
        QCOMPARE(boxes.texts()[0], QStringLiteral("Не могу подключиться к pop3://") + Q(server_->Address()));
        // The box has to appear while the session still counts as active, and the list stays
        // hidden because nothing was listed.
        QVERIFY(boxes.sessionActiveAtBox()[0]);
        QVERIFY(List(w)->isHidden());
        // Restarting the timer with 10 ms cuts short the wait before the window closes itself. The
        // count is checked again afterwards, so closing must not bring up a second box.
        CloseTimer(w)->start(10);
        QTRY_VERIFY(!w.isVisible());
        QCOMPARE(boxes.texts().size(), 1);
        QCOMPARE(server_->RemainingMessages(), kFiles);
    }
};

int main(int argc, char** argv) {
    return RunWindowTests<MailboxWindowDovecotTest>(argc, argv);
}

#include "MailboxWindowDovecotTest.moc"
