// The mailbox window against a real Dovecot: what it lists, and what stays on the server after
// each kind of deletion.

#include "tests/mailbox/MailboxWindowTestSupport.h"
#include "tests/support/dovecot/DovecotServer.h"
#include "tests/support/dovecot/RawPop3.h"

#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <memory>
#include <string>
#include <vector>

namespace {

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
    pop.ReadLine();
    pop.Command("USER " + server.User());
    pop.Command("PASS " + server.Password());
    pop.Command("LIST");
    std::vector<std::int64_t> sizes;
    for (const std::string& line : pop.ReadMultiLine())
        sizes.push_back(std::stoll(line.substr(line.find(' ') + 1)));
    pop.Command("QUIT");
    return sizes;
}

} // namespace

class MailboxWindowDovecotTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<DovecotServer> server_;

    // Starts a server seeded with the fixture messages.
    void StartServer() {
        server_ = std::make_unique<DovecotServer>();
        for (const std::string& file : kFiles)
            server_->AddMessageFile(file);
        server_->Start();
        UseServer(server_->Address(), server_->Port(), server_->User(), server_->Password());
    }

    std::vector<std::string> Remaining(const std::vector<int>& rows) {
        std::vector<std::string> labels;
        for (int k : rows)
            labels.push_back(kFiles[static_cast<std::size_t>(k)]);
        return labels;
    }

private slots:
    void init() {
        const std::string why = DovecotServer::UnavailableReason();
        if (!why.empty()) {
            if (DovecotServer::Required())
                QFAIL(why.c_str());
            QSKIP(why.c_str());
        }
        StartServer();
    }

    void cleanup() { server_.reset(); }

    void listingRoad() {
        const std::vector<std::int64_t> sizes = ServerSizes(*server_);
        QCOMPARE(sizes.size(), kFiles.size());
        BoxRecorder boxes;
        MailboxWindow w(TestSession());
        QVERIFY(ShowAndWaitForSession(w));

        QStringList expectedLog{QStringLiteral("T Запрос количества писем..."),
                                QStringLiteral("T Обнаружено писем: %1").arg(kFiles.size())};
        for (std::size_t i = 0; i < kRows.size(); ++i) {
            expectedLog << QStringLiteral("T [%1] Получение заголовка письма...").arg(i + 1);
            expectedLog << QStringLiteral("         ") + kRows[i][2];
        }
        QCOMPARE(LogLines(w), expectedLog);
        QCOMPARE(w.statusLabel->text(), QStringLiteral("Обнаружено писем: %1").arg(kFiles.size()));

        const std::vector<QStringList> shown = RowTexts(w);
        QCOMPARE(shown.size(), kRows.size());
        std::int64_t total = 0;
        for (std::size_t i = 0; i < kRows.size(); ++i) {
            QCOMPARE(shown[i], QStringList(kRows[i]) << QString::number(sizes[i]));
            total += sizes[i];
        }
        QCOMPARE(std::int64_t{w.progressBar->maximum()}, total);
        QCOMPARE(w.ProgressPosition(), total);
        QVERIFY(boxes.texts().isEmpty());
        w.close();
        QCOMPARE(server_->RemainingMessages(), kFiles);
    }

    void deleteChecked_data() {
        QTest::addColumn<QList<int>>("checked");
        QTest::newRow("rows 0 and 2") << QList<int>{0, 2};
        QTest::newRow("nothing checked") << QList<int>{};
    }

    void deleteChecked() {
        QFETCH(QList<int>, checked);
        QList<int> remaining;
        for (int k = 0; k < static_cast<int>(kFiles.size()); ++k) {
            if (!checked.contains(k))
                remaining << k;
        }
        BoxRecorder boxes;
        MailboxWindow w(TestSession());
        QVERIFY(ShowAndWaitForSession(w));
        for (int k : checked)
            w.messageList->topLevelItem(k)->setCheckState(0, Qt::Checked);
        QTest::mouseClick(w.deleteCheckedButton, Qt::LeftButton);
        QVERIFY(WaitUntilIdle(w));

        const std::vector<int> left(remaining.begin(), remaining.end());
        QCOMPARE(server_->RemainingMessages(), Remaining(left));
        const std::vector<QStringList> shown = RowTexts(w);
        QCOMPARE(shown.size(), left.size());
        for (std::size_t i = 0; i < left.size(); ++i)
            QCOMPARE(shown[i].mid(0, 4), kRows[static_cast<std::size_t>(left[i])]);
        QCOMPARE(w.statusLabel->text(), QStringLiteral("Обнаружено писем: %1").arg(left.size()));
        QCOMPARE(LogLines(w).size(), 2 + 2 * static_cast<int>(left.size()));
        QVERIFY(boxes.texts().isEmpty());
        w.close();
    }

    void deleteAllClosesTheWindow() {
        BoxRecorder boxes;
        MailboxWindow w(TestSession());
        QVERIFY(ShowAndWaitForSession(w));
        QTest::mouseClick(w.deleteAllButton, Qt::LeftButton);
        QVERIFY(WaitUntilIdle(w));
        QVERIFY(!w.isVisible());
        QVERIFY(!w.SessionActive());
        QVERIFY(server_->RemainingMessages().empty());
        QVERIFY(boxes.texts().isEmpty());
    }

    void wrongPassword() {
        TestSession().password = "not the password";
        MailboxWindow w(TestSession());
        BoxRecorder boxes;
        w.show();
        QTRY_COMPARE_WITH_TIMEOUT(boxes.texts().size(), 1, 15000);
        QCOMPARE(boxes.texts()[0], QStringLiteral("Не могу подключиться к pop3://") + Q(server_->Address()));
        QVERIFY(boxes.sessionActiveAtBox()[0]);
        QVERIFY(w.messageList->isHidden());
        w.closeTimer->start(10);
        QTRY_VERIFY(!w.isVisible());
        QCOMPARE(boxes.texts().size(), 1);
        QCOMPARE(server_->RemainingMessages(), kFiles);
    }
};

int main(int argc, char** argv) {
    return RunWindowTests<MailboxWindowDovecotTest>(argc, argv);
}

#include "MailboxWindowDovecotTest.moc"
