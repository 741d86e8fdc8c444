// The mailbox window over IMAP against a real Dovecot: the folder drop-down, and a deletion that
// takes the checked rows away and leaves the others as they were, without listing again.

#include "tests/mailbox/MailboxWindowTestSupport.h"
#include "tests/support/dovecot/DovecotServer.h"
#include "tests/support/dovecot/RawImap.h"

#include <QComboBox>
#include <QItemSelectionModel>
#include <QPushButton>
#include <memory>
#include <string>
#include <vector>

namespace {

std::string Message(const std::string& subject, int day) {
    return "From: Sender " + subject + " <" + subject + "@example.org>\r\nDate: " + std::to_string(day) +
           " Jan 2025 10:00:00 +0000\r\nSubject: " + subject + "\r\n\r\nBody of " + subject + ".\r\n";
}

QComboBox* FolderBox(const MailboxWindow& w) {
    return Find<QComboBox>(w, "folderBox");
}

QStringList FolderTitles(const MailboxWindow& w) {
    QStringList titles;
    for (int k = 0; k < FolderBox(w)->count(); ++k) {
        titles << FolderBox(w)->itemText(k);
    }
    return titles;
}

// The subjects as the rows show them, top to bottom.
QStringList Subjects(const MailboxWindow& w) {
    QStringList subjects;
    for (const QStringList& row : RowTexts(w)) {
        subjects << row[3];
    }
    return subjects;
}

} // namespace

class MailboxWindowImapTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<DovecotServer> server_;

    void UseImap() {
        UseServer("imap://" + server_->Address() + ":" + std::to_string(server_->ImapPort()), 0, server_->User(),
                  server_->Password());
    }

private slots:
    void init() {
        const std::string why = DovecotServer::UnavailableReason(true);
        if (!why.empty()) {
            if (DovecotServer::Required()) {
                QFAIL(why.c_str());
            }
            QSKIP(why.c_str());
        }
        DovecotServer::Options options;
        options.imap = true;
        server_ = std::make_unique<DovecotServer>(options);
        // Written on days in another order than their UIDs, so that a sort by date moves them.
        const int days[] = {5, 3, 4, 1, 2};
        for (int i = 1; i <= 5; ++i) {
            server_->AddMessage("m" + std::to_string(i), Message("m" + std::to_string(i), days[i - 1]));
        }
        server_->AddMessageTo("Junk", "j1", Message("junk", 9));
        server_->Start();
    }

    void cleanup() { server_.reset(); }

    // The listing names its rows by their places; deleting two checked rows moves them to the
    // Trash, takes their rows out and leaves the others in their sorted order with the selection,
    // and the session stays for more.
    void deletionKeepsTheOtherRows() {
        UseImap();
        BoxRecorder boxes;
        MailboxWindow w(TestSession());
        QVERIFY(ShowAndWaitForSession(w));
        QVERIFY(!FolderBox(w)->isHidden());
        const QStringList titles = FolderTitles(w);
        QCOMPARE(titles.mid(0, 3), (QStringList{QStringLiteral("Входящие"), QStringLiteral("Спам"),
                                                QStringLiteral("Корзина")}));
        QCOMPARE(FolderBox(w)->currentIndex(), 0);
        const QStringList log = LogLines(w);
        QVERIFY(log.contains(QStringLiteral("T Обнаружено писем: 5")));
        for (int n = 1; n <= 5; ++n) {
            QVERIFY(log.contains(QStringLiteral("T [%1] Получение заголовка письма...").arg(n)));
        }

        Rows(w)->sort(1);
        QCOMPARE(Subjects(w), (QStringList{"m4", "m5", "m2", "m3", "m1"}));
        CheckRow(w, 1);
        CheckRow(w, 3);
        List(w)->selectionModel()->select(Rows(w)->index(2, 0),
                                          QItemSelectionModel::Select | QItemSelectionModel::Rows);
        QTest::mouseClick(Button(w, "deleteCheckedButton"), Qt::LeftButton);
        QVERIFY(WaitUntilIdle(w));

        QCOMPARE(Subjects(w), (QStringList{"m4", "m2", "m1"}));
        QVERIFY(List(w)->selectionModel()->isRowSelected(1, QModelIndex()));
        QCOMPARE(Rows(w)->CheckedCount(), 0);
        QCOMPARE(LogLines(w).last(), QStringLiteral("T Перемещено в папку «Trash» писем: 2"));
        QCOMPARE(Status(w)->text(), QStringLiteral("Обнаружено писем: 3"));
        QCOMPARE(server_->RemainingMessages(), (std::vector<std::string>{"m1", "m2", "m4"}));
        {
            RawImap other(server_->Address(), server_->ImapPort());
            other.Login(server_->User(), server_->Password());
            QCOMPARE(other.Select("Trash", true), std::size_t{2});
            other.Logout();
        }
        QVERIFY(Button(w, "deleteCheckedButton")->isEnabled());
        QVERIFY(w.isVisible());

        // The same session deletes again, by the rows' UIDs.
        CheckRow(w, 0);
        QTest::mouseClick(Button(w, "deleteCheckedButton"), Qt::LeftButton);
        QVERIFY(WaitUntilIdle(w));
        QCOMPARE(Subjects(w), (QStringList{"m2", "m1"}));
        QCOMPARE(server_->RemainingMessages(), (std::vector<std::string>{"m1", "m2"}));
        QVERIFY(boxes.texts().isEmpty());
        w.close();
    }

    // With the first message gone, UIDs and places differ: a preview's log line names its row
    // by its place in the listing, as the listing's lines do, and the preview shows that message.
    void previewNamesTheRowByItsPlace() {
        {
            RawImap other(server_->Address(), server_->ImapPort());
            other.Login(server_->User(), server_->Password());
            other.Select("INBOX");
            other.Store("1", "+FLAGS (\\Deleted)");
            other.Expunge();
            other.Logout();
        }
        UseImap();
        BoxRecorder boxes;
        MailboxWindow w(TestSession());
        QVERIFY(ShowAndWaitForSession(w));
        QCOMPARE(Subjects(w), (QStringList{"m2", "m3", "m4", "m5"}));
        QVERIFY(LogLines(w).contains(QStringLiteral("T [2] Получение заголовка письма...")));
        QVERIFY(!LogLines(w).contains(QStringLiteral("T [5] Получение заголовка письма...")));

        Rows(w)->sort(1);
        QCOMPARE(Subjects(w), (QStringList{"m4", "m5", "m2", "m3"}));
        List(w)->setFocus();
        List(w)->setCurrentIndex(Rows(w)->index(3, 0));
        QTest::keyClick(List(w), Qt::Key_Return);
        QCOMPARE(LogLines(w).last(), QStringLiteral("T [2] Получение начала письма..."));
        QVERIFY(QTest::qWaitFor([&] { return Preview(w) != nullptr && Preview(w)->isVisible(); }, 10000));
        QVERIFY(PreviewText(*Preview(w))->toPlainText().contains(QStringLiteral("Body of m3.")));
        QVERIFY(WaitUntilIdle(w));
        QVERIFY(boxes.texts().isEmpty());
        w.close();
    }

    // Choosing another folder lists it in the same window.
    void chosenFolderIsListed() {
        UseImap();
        BoxRecorder boxes;
        MailboxWindow w(TestSession());
        QVERIFY(ShowAndWaitForSession(w));
        QCOMPARE(Rows(w)->rowCount(), 5);
        const int junk = FolderTitles(w).indexOf(QStringLiteral("Спам"));
        QVERIFY(junk > 0);
        FolderBox(w)->setCurrentIndex(junk);
        emit FolderBox(w)->activated(junk);
        QVERIFY(WaitUntilIdle(w));
        QCOMPARE(Subjects(w), QStringList{"junk"});
        QVERIFY(Button(w, "deleteCheckedButton")->isEnabled());
        QVERIFY(boxes.texts().isEmpty());
        w.close();
    }

    // A POP3 session's window has no folder drop-down.
    void pop3HasNoFolders() {
        UseServer(server_->Address(), server_->Port(), server_->User(), server_->Password());
        MailboxWindow w(TestSession());
        QVERIFY(ShowAndWaitForSession(w));
        QCOMPARE(Rows(w)->rowCount(), 5);
        QVERIFY(FolderBox(w)->isHidden());
        w.close();
    }
};

int main(int argc, char** argv) {
    return RunWindowTests<MailboxWindowImapTest>(argc, argv);
}

#include "MailboxWindowImapTest.moc"
