// The mailbox window over IMAP against a real Dovecot: the folder drop-down, a deletion that
// takes the checked rows away and leaves the others as they were, without listing again, and the
// server's spam verdicts (over POP3 too).

#include "tests/mailbox/MailboxWindowTestSupport.h"
#include "tests/support/dovecot/DovecotServer.h"
#include "tests/support/dovecot/RawImap.h"

#include <QComboBox>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <algorithm>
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

// The spam filters' verdicts as a receiving server writes them, each message's header lines
// before its subject, and the mark's tooltip; an empty tooltip is a message without a mark.
struct SpamCase {
    std::string subject;
    std::string header;
    QString tooltip;
};

const std::vector<SpamCase> kSpamCases{
    {"flagged", "X-Spam-Flag: YES\r\n", QStringLiteral("Сервер счёл письмо спамом: X-Spam-Flag: YES")},
    {"scored", "X-Spam-Status: Yes, score=7.3 required=5.0 tests=BAYES_99,\r\n\tURIBL_BLACK autolearn=no\r\n",
     QStringLiteral("Сервер счёл письмо спамом: X-Spam-Status: Yes, score=7.3 required=5.0 tests=BAYES_99, "
                    "URIBL_BLACK autolearn=no")},
    {"dmarc",
     "Authentication-Results: mx.example.net;\r\n\tspf=pass smtp.mailfrom=example.com;\r\n"
     "\tdmarc=fail (p=reject) header.from=example.com\r\n",
     QStringLiteral("Сервер счёл письмо спамом: Authentication-Results: mx.example.net; spf=pass "
                    "smtp.mailfrom=example.com; dmarc=fail (p=reject) header.from=example.com")},
    {"spf and dkim",
     "Authentication-Results: mx.example.net; spf=fail smtp.mailfrom=spoof.example;"
     " dkim=fail (bad signature) header.d=spoof.example\r\n",
     QStringLiteral("Сервер счёл письмо спамом: Authentication-Results: mx.example.net; spf=fail "
                    "smtp.mailfrom=spoof.example; dkim=fail (bad signature) header.d=spoof.example")},
    {"clean",
     "X-Spam-Flag: NO\r\nX-Spam-Status: No, score=-0.1 required=5.0\r\n"
     "Authentication-Results: mx.example.net; spf=pass smtp.mailfrom=example.com; dkim=pass "
     "header.d=example.com; dmarc=pass header.from=example.com\r\n",
     QString()},
};

int RowOfSubject(const MailboxWindow& w, const QString& subject) {
    for (int row = 0; row < Rows(w)->rowCount(); ++row) {
        if (Rows(w)->index(row, 3).data().toString() == subject) {
            return row;
        }
    }
    return -1;
}

// The list has more rows than it shows and its columns fit beside the vertical scroll bar; the
// spam mark's column shows, taking its width from the subject's, only with `mark`.
bool ColumnsFit(const MailboxWindow& w, bool mark) {
    QTreeView* list = List(w);
    const std::vector<int> widths =
        mark ? std::vector<int>{25, 115, 200, 146, 70, 14} : std::vector<int>{25, 115, 200, 160, 70, 0};
    for (int c = 0; c < 6; ++c) {
        if (list->columnWidth(c) != widths[static_cast<std::size_t>(c)]) {
            return false;
        }
    }
    return list->isColumnHidden(5) == !mark && list->verticalScrollBar()->isVisible() &&
           !list->horizontalScrollBar()->isVisible() && list->header()->length() <= list->viewport()->width();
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

    // Checked rows the filter hides go with the shown one, exactly those, after the question
    // that counts them; the rows left stay hidden until the filter is cleared.
    void deletionTakesTheCheckedRowsTheFilterHides() {
        UseImap();
        BoxRecorder boxes;
        MailboxWindow w(TestSession());
        QVERIFY(ShowAndWaitForSession(w));
        for (const QString& subject : {QStringLiteral("m2"), QStringLiteral("m4"), QStringLiteral("m5")}) {
            CheckRow(w, RowOfSubject(w, subject));
        }
        auto* filter = Find<QLineEdit>(w, "filterEdit");
        filter->setText(QStringLiteral("M4"));
        QCOMPARE(Subjects(w), QStringList{"m4"});
        QTRY_COMPARE(Status(w)->text(), QStringLiteral("Отмечено писем: 3 (%1 байт), скрыто фильтром: 2")
                                            .arg(Rows(w)->CheckedOctets()));

        QuestionAnswerer answers(true);
        QTest::mouseClick(Button(w, "deleteCheckedButton"), Qt::LeftButton);
        QVERIFY(WaitUntilIdle(w));
        QCOMPARE(answers.texts(),
                 QStringList{QStringLiteral("Удалить отмеченные письма (3) с сервера? Из них скрыто фильтром: 2.")});
        QCOMPARE(server_->RemainingMessages(), (std::vector<std::string>{"m1", "m3"}));
        {
            RawImap other(server_->Address(), server_->ImapPort());
            other.Login(server_->User(), server_->Password());
            QCOMPARE(other.Select("Trash", true), std::size_t{3});
            other.Logout();
        }
        QCOMPARE(Subjects(w), QStringList{});
        QCOMPARE(Rows(w)->CheckedCount(), 0);
        filter->clear();
        QCOMPARE(Subjects(w), (QStringList{"m1", "m3"}));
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

    // Messages the server's filters judged spam get their mark, its tooltip naming the header,
    // over either protocol; the column shows beside a list long enough to scroll and goes once
    // the marked messages are deleted, the columns fitting without sideways scrolling throughout.
    void spamMarksFromTheServer_data() {
        QTest::addColumn<bool>("imap");
        QTest::newRow("IMAP") << true;
        QTest::newRow("POP3") << false;
    }

    void spamMarksFromTheServer() {
        QFETCH(bool, imap);
        for (int i = 1; i <= 30; ++i) {
            server_->AddMessage("p" + std::to_string(i), Message("p" + std::to_string(i), 1 + i % 28));
        }
        for (const SpamCase& spam : kSpamCases) {
            server_->AddMessage(spam.subject,
                                "From: Someone <someone@example.com>\r\nDate: 2 Feb 2025 10:00:00 +0000\r\n" +
                                    spam.header + "Subject: " + spam.subject + "\r\n\r\nBody.\r\n");
        }
        if (imap) {
            UseImap();
        } else {
            UseServer(server_->Address(), server_->Port(), server_->User(), server_->Password());
        }
        BoxRecorder boxes;
        MailboxWindow w(TestSession());
        QVERIFY(ShowAndWaitForSession(w));
        QCOMPARE(Rows(w)->rowCount(), 40);
        for (const SpamCase& spam : kSpamCases) {
            const QModelIndex mark = Rows(w)->index(RowOfSubject(w, Q(spam.subject)), 5);
            QVERIFY(mark.isValid());
            QCOMPARE(mark.data().toString(), spam.tooltip.isEmpty() ? QString() : QStringLiteral("!"));
            QCOMPARE(mark.data(Qt::ToolTipRole).toString(), spam.tooltip);
            if (!spam.tooltip.isEmpty()) {
                CheckRow(w, mark.row());
            }
        }
        QTRY_VERIFY(ColumnsFit(w, true));

        QTest::mouseClick(Button(w, "deleteCheckedButton"), Qt::LeftButton);
        QVERIFY(WaitUntilIdle(w));
        QCOMPARE(Rows(w)->rowCount(), 36);
        QTRY_VERIFY(ColumnsFit(w, false));
        const std::vector<std::string> left = server_->RemainingMessages();
        QCOMPARE(left.size(), std::size_t{36});
        for (const SpamCase& spam : kSpamCases) {
            QCOMPARE(std::find(left.begin(), left.end(), spam.subject) != left.end(), spam.tooltip.isEmpty());
        }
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
