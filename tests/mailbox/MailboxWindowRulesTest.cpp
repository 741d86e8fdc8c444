// Checking by rule in the mailbox window, against a scripted peer: the dialog's conditions pick
// the rows they name (sender, subject, size, age, the server's spam verdict, joined by "and"), a
// filter limits them to the rows shown, and nothing is deleted. The block and allow lists: applied
// after each listing, a new entry at once to its own rows, an allowed sender winning, and kept in
// the settings file.
// The spam mark's tooltip as plain text.

#include "app/IniSenderListStore.h"
#include "mailbox/MailboxWindow.h"
#include "mailbox/MessageList.h"
#include "tests/mailbox/MailboxWindowTestSupport.h"
#include "tests/support/peer/ScriptedPeer.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QTextDocument>
#include <QMenu>
#include <QSpinBox>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QtTest>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

using namespace brisvel;

namespace {

struct Mail {
    std::string header; // without Subject
    std::string subject;
    std::int64_t size;
};

// Dates far in the past and in the future keep the age cases apart whatever the test's day.
const std::vector<Mail> kMail{
    {"From: Anna <anna@Example.ORG>\r\nDate: Mon, 1 Jan 2001 10:00:00 +0000\r\n", "Скидки недели", 300},
    {"From: boris@shop.example.com\r\nDate: Thu, 1 Jan 2099 10:00:00 +0000\r\nX-Spam-Flag: YES\r\n",
     "Invoice", 5000},
    {"From: Clara <clara@example.org>\r\nX-Spam-Status: Yes, score=9.1 required=5.0\r\n", "СКИДКИ", 2048},
    {"From: dan@other.net\r\nDate: Tue, 1 Jan 2002 23:30:00 -0500\r\n", "hello", 100},
};

PeerScript ListingScript(const std::vector<Mail>& mail = kMail) {
    PeerScript script = PeerScript().Send("+OK ready\r\n").Converse({{"USER alice", "+OK\r\n"}, {"PASS secret", "+OK\r\n"}});
    std::string list = "+OK\r\n";
    for (std::size_t i = 0; i < mail.size(); ++i) {
        list += std::to_string(i + 1) + " " + std::to_string(mail[i].size) + "\r\n";
    }
    script.Converse({{"STAT", "+OK " + std::to_string(mail.size()) + " 7448\r\n"}, {"LIST", list + ".\r\n"}});
    for (std::size_t i = 0; i < mail.size(); ++i) {
        const std::string n = std::to_string(i + 1);
        script.Expect("LIST " + n)
            .Send("+OK " + n + " " + std::to_string(mail[i].size) + "\r\n")
            .Expect("TOP " + n + " 0")
            .Send("+OK\r\n" + mail[i].header + "Subject: " + mail[i].subject + "\r\n\r\n.\r\n");
    }
    return script.Expect("Quit");
}

QStringList CheckedSubjects(const MailboxWindow& w) {
    QStringList subjects;
    for (int row = 0; row < Rows(w)->rowCount(); ++row) {
        if (RowCheckState(w, row) == Qt::Checked) {
            subjects << Rows(w)->index(row, 3).data().toString();
        }
    }
    subjects.sort();
    return subjects;
}

QDialog* RuleDialogOf(const MailboxWindow& w) {
    return w.findChild<QDialog*>(QStringLiteral("ruleDialog"));
}

bool TriggerMenu(MailboxWindow& w, const QString& text, int underCursor) {
    std::unique_ptr<QMenu> menu(ListContextMenu(List(w), underCursor));
    for (QAction* action : menu->actions()) {
        if (action->text() == text && action->isEnabled()) {
            action->trigger();
            return true;
        }
    }
    return false;
}

int RowOfSubject(const MailboxWindow& w, const QString& subject) {
    for (int row = 0; row < Rows(w)->rowCount(); ++row) {
        if (Rows(w)->index(row, 3).data().toString() == subject) {
            return row;
        }
    }
    return -1;
}

// More messages than the list shows at once; every `spamEvery`-th one (0: none) flagged as spam.
std::vector<Mail> ManyMail(int count, int spamEvery) {
    std::vector<Mail> mail;
    for (int i = 1; i <= count; ++i) {
        const bool spam = spamEvery > 0 && i % spamEvery == 0;
        mail.push_back({"From: Sender " + std::to_string(i) + " <s" + std::to_string(i) +
                            "@example.org>\r\n" + (spam ? "X-Spam-Flag: YES\r\n" : ""),
                        "Message " + std::to_string(i), 1000 + i});
    }
    return mail;
}

std::string FileText(const QString& path) {
    std::ifstream in(path.toStdString(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

template <typename Control> Control* In(QDialog* dialog, const char* name) {
    return dialog->findChild<Control*>(QString::fromLatin1(name));
}

} // namespace

class MailboxWindowRulesTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }

    // Each case ticks some conditions: sender part (0 address, 1 domain) and match (0 is,
    // 1 contains) with its text ("" leaves it unticked), subject text, KB, days (-1 unticked),
    // spam; and a filter typed first.
    void checksTheRowsTheRuleNames_data() {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<int>("senderPart");
        QTest::addColumn<int>("senderMatch");
        QTest::addColumn<QString>("sender");
        QTest::addColumn<QString>("subject");
        QTest::addColumn<int>("kb");
        QTest::addColumn<int>("days");
        QTest::addColumn<bool>("spam");
        QTest::addColumn<QStringList>("checked");
        QTest::addColumn<QString>("logged");
        const QString none;
        // ASCII letter case aside; a subdomain is another domain.
        QTest::newRow("domain is") << none << 1 << 0 << "EXAMPLE.org" << none << -1 << -1 << false
                                   << QStringList{"Скидки недели", "СКИДКИ"} << "Отмечено по правилу писем: 2";
        QTest::newRow("address contains") << none << 0 << 1 << "BORIS@" << none << -1 << -1 << false
                                          << QStringList{"Invoice"} << "Отмечено по правилу писем: 1";
        QTest::newRow("address is, no such sender") << none << 0 << 0 << "anna@example" << none << -1 << -1
                                                    << false << QStringList{} << "Отмечено по правилу писем: 0";
        // Cyrillic letter case ignored.
        QTest::newRow("subject") << none << 0 << 0 << none << "скидки" << -1 << -1 << false
                                 << QStringList{"Скидки недели", "СКИДКИ"} << "Отмечено по правилу писем: 2";
        // 2048 octets are 2 KB, not larger.
        QTest::newRow("larger than") << none << 0 << 0 << none << none << 2 << -1 << false
                                     << QStringList{"Invoice"} << "Отмечено по правилу писем: 1";
        // A row without a date never matches; a date ahead is younger than any age.
        QTest::newRow("older than") << none << 0 << 0 << none << none << -1 << 30 << false
                                    << QStringList{"Скидки недели", "hello"} << "Отмечено по правилу писем: 2";
        QTest::newRow("spam") << none << 0 << 0 << none << none << -1 << -1 << true
                              << QStringList{"Invoice", "СКИДКИ"} << "Отмечено по правилу писем: 2";
        QTest::newRow("subject and age") << none << 0 << 0 << none << "скидки" << -1 << 30 << false
                                         << QStringList{"Скидки недели"} << "Отмечено по правилу писем: 1";
        QTest::newRow("spam and domain contains") << none << 1 << 1 << "shop" << none << -1 << -1 << true
                                                  << QStringList{"Invoice"} << "Отмечено по правилу писем: 1";
        // Only the rows shown: "Invoice" is spam but hidden.
        QTest::newRow("filtered") << "скидки" << 0 << 0 << none << none << -1 << -1 << true
                                  << QStringList{"СКИДКИ"}
                                  << "Отмечено по правилу писем: 1 (среди показанных фильтром)";
    }

    void checksTheRowsTheRuleNames() {
        QFETCH(QString, filter);
        QFETCH(int, senderPart);
        QFETCH(int, senderMatch);
        QFETCH(QString, sender);
        QFETCH(QString, subject);
        QFETCH(int, kb);
        QFETCH(int, days);
        QFETCH(bool, spam);
        QFETCH(QStringList, checked);
        QFETCH(QString, logged);
        ScriptedPeer peer(ListingScript().WaitClose());
        UseServer(ScriptedPeer::Host(), peer.Port(), "alice", "secret");
        BoxRecorder boxes;
        MailboxWindow w(TestSession());
        QVERIFY(ShowAndWaitForSession(w));
        Find<QLineEdit>(w, "filterEdit")->setText(filter);
        // The key and the menu open the same dialog.
        if (spam) {
            QTest::keyClick(&w, Qt::Key_R, Qt::ControlModifier);
        } else {
            QVERIFY(TriggerMenu(w, QStringLiteral("Отметить по правилу…"), 0));
        }
        QDialog* dialog = RuleDialogOf(w);
        QVERIFY(dialog != nullptr);
        QPushButton* ok = In<QDialogButtonBox>(dialog, "buttons")->button(QDialogButtonBox::Ok);
        QVERIFY(!ok->isEnabled());
        if (!sender.isEmpty()) {
            In<QComboBox>(dialog, "senderPartBox")->setCurrentIndex(senderPart);
            In<QComboBox>(dialog, "senderMatchBox")->setCurrentIndex(senderMatch);
            In<QLineEdit>(dialog, "senderEdit")->setText(sender);
            In<QCheckBox>(dialog, "senderCheck")->setChecked(true);
        }
        if (!subject.isEmpty()) {
            // As typed: editing the text ticks its condition.
            In<QLineEdit>(dialog, "subjectEdit")->insert(subject);
            QVERIFY(In<QCheckBox>(dialog, "subjectCheck")->isChecked());
        }
        if (kb >= 0) {
            In<QSpinBox>(dialog, "largerSpin")->setValue(kb);
        }
        if (days >= 0) {
            In<QSpinBox>(dialog, "olderSpin")->setValue(days);
        }
        In<QCheckBox>(dialog, "spamCheck")->setChecked(spam);
        QVERIFY(ok->isEnabled());
        ok->click();
        checked.sort();
        QCOMPARE(CheckedSubjects(w), checked);
        if (!logged.isEmpty()) {
            QCOMPARE(LogLines(w).last(), QStringLiteral("T ") + logged);
        }
        QVERIFY(boxes.texts().isEmpty());
        w.close();
        QVERIFY(peer.Received().ends_with("TOP 4 0\r\nQuit\r\n"));
        QVERIFY(peer.Failures().empty());
    }

    // The spam mark and its tooltip, by the header that said so; other rows have none.
    void spamMarkNamesItsHeader() {
        ScriptedPeer peer(ListingScript().WaitClose());
        UseServer(ScriptedPeer::Host(), peer.Port(), "alice", "secret");
        BoxRecorder boxes;
        MailboxWindow w(TestSession());
        QVERIFY(ShowAndWaitForSession(w));
        // The mark's column fits beside the others at the designed size: no sideways scrolling.
        QTRY_VERIFY(!List(w)->isColumnHidden(5));
        QCOMPARE(List(w)->columnWidth(5), 14);
        QVERIFY(!List(w)->horizontalScrollBar()->isVisible());
        const std::vector<std::pair<QString, QString>> expected{
            {"Скидки недели", QString()},
            {"Invoice", "Сервер счёл письмо спамом: X-Spam-Flag: YES"},
            {"СКИДКИ", "Сервер счёл письмо спамом: X-Spam-Status: Yes, score=9.1 required=5.0"},
            {"hello", QString()},
        };
        for (const auto& [subject, tooltip] : expected) {
            const QModelIndex mark = Rows(w)->index(RowOfSubject(w, subject), 5);
            QCOMPARE(mark.data().toString(), tooltip.isEmpty() ? QString() : QStringLiteral("!"));
            QCOMPARE(mark.data(Qt::ToolTipRole).toString(), tooltip);
        }
        w.close();
        QVERIFY(peer.Failures().empty());
    }

    // The mark's tooltip quotes the header as plain text: markup in it is not read.
    void spamTooltipIsPlainText() {
        const std::vector<Mail> mail{
            {"From: x@y.example\r\nX-Spam-Status: Yes, <b>bold</b> &amp; <img src=\"x.png\">\r\n", "s", 100}};
        ScriptedPeer peer(ListingScript(mail).WaitClose());
        UseServer(ScriptedPeer::Host(), peer.Port(), "alice", "secret");
        BoxRecorder boxes;
        MailboxWindow w(TestSession());
        QVERIFY(ShowAndWaitForSession(w));
        QTRY_VERIFY(!List(w)->isColumnHidden(5));
        const QRect cell = List(w)->visualRect(Rows(w)->index(0, 5));
        QHelpEvent help(QEvent::ToolTip, cell.center(), List(w)->viewport()->mapToGlobal(cell.center()));
        QApplication::sendEvent(List(w)->viewport(), &help);
        QLabel* tip = nullptr;
        QTRY_VERIFY([&tip] {
            for (QWidget* top : QApplication::topLevelWidgets()) {
                if (top->objectName() == QStringLiteral("qtooltip_label") && top->isVisible()) {
                    tip = qobject_cast<QLabel*>(top);
                }
            }
            return tip != nullptr;
        }());
        // What the label shows, as a reader sees it.
        QTextDocument shown;
        if (Qt::mightBeRichText(tip->text())) {
            shown.setHtml(tip->text());
        } else {
            shown.setPlainText(tip->text());
        }
        QCOMPARE(shown.toPlainText(),
                 QStringLiteral(
                     "Сервер счёл письмо спамом: X-Spam-Status: Yes, <b>bold</b> &amp; <img src=\"x.png\">"));
        w.close();
        QVERIFY(boxes.texts().isEmpty());
        QVERIFY(peer.Failures().empty());
    }

    // With more rows than the list shows, the vertical scroll bar takes its room and the columns
    // still fit beside it. The spam mark's column shows only while some row carries a verdict,
    // its width taken from the subject's, so that the designed total stays.
    void columnsFitBesideTheScrollBar_data() {
        QTest::addColumn<int>("spamEvery");
        QTest::newRow("no spam") << 0;
        QTest::newRow("some spam") << 7;
    }

    void columnsFitBesideTheScrollBar() {
        QFETCH(int, spamEvery);
        ScriptedPeer peer(ListingScript(ManyMail(40, spamEvery)).WaitClose());
        UseServer(ScriptedPeer::Host(), peer.Port(), "alice", "secret");
        BoxRecorder boxes;
        MailboxWindow w(TestSession());
        QVERIFY(ShowAndWaitForSession(w));
        QCOMPARE(Rows(w)->rowCount(), 40);
        // The column follows the rows one pass of the event loop later.
        QTRY_COMPARE(List(w)->isColumnHidden(5), spamEvery == 0);
        QTRY_VERIFY(List(w)->verticalScrollBar()->isVisible());
        QCoreApplication::processEvents();
        QVERIFY(List(w)->header()->length() <= List(w)->viewport()->width());
        QVERIFY(!List(w)->horizontalScrollBar()->isVisible());
        const std::vector<int> widths = spamEvery == 0 ? std::vector<int>{25, 115, 200, 160, 70, 0}
                                                       : std::vector<int>{25, 115, 200, 146, 70, 14};
        for (int c = 0; c < 6; ++c) {
            QCOMPARE(List(w)->columnWidth(c), widths[static_cast<std::size_t>(c)]);
        }
        w.close();
        QVERIFY(boxes.texts().isEmpty());
        QVERIFY(peer.Failures().empty());
    }

    // Blocked domain, allowed address in it: the allowed one stays unchecked. A sender listed from
    // the menu takes effect at once, goes off the other list, is written to the file (comments
    // kept) and holds at the next window's listing.
    void blockAndAllowListsHoldAcrossListings() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("Brisvel.ini"));
        {
            std::ofstream(path.toStdString(), std::ios::binary)
                << "[]\nPOP3=h\n[Blocked senders]\n# shops\n@example.org\n\n[Allowed senders]\nclara@EXAMPLE.org\n";
        }
        ScriptedPeer peer(std::vector<PeerScript>{ListingScript().WaitClose(), ListingScript().WaitClose()});
        UseServer(ScriptedPeer::Host(), peer.Port(), "alice", "secret");
        TestSession().senderLists = std::make_shared<IniSenderListStore>(IniFile(path.toStdString()));
        BoxRecorder boxes;
        {
            MailboxWindow w(TestSession());
            QVERIFY(ShowAndWaitForSession(w));
            QCOMPARE(CheckedSubjects(w), QStringList{"Скидки недели"});
            QCOMPARE(LogLines(w).last(), QStringLiteral("T Отмечено по списку блокировки писем: 1"));
            // A domain without rows from it yet offers both entries; a blocked address is checked.
            QVERIFY(TriggerMenu(w, QStringLiteral("Всегда отмечать письма от @other.net"), RowOfSubject(w, "hello")));
            QCOMPARE(CheckedSubjects(w), (QStringList{"hello", "Скидки недели"}));
            // Unchecked by hand, a blocked row stays unchecked while the lists change.
            CheckRow(w, RowOfSubject(w, "hello"), Qt::Unchecked);
            // Allowing Anna takes her off neither list's domain entry, yet she wins.
            QVERIFY(TriggerMenu(w, QStringLiteral("Никогда не отмечать письма от anna@Example.ORG"),
                                RowOfSubject(w, "Скидки недели")));
            QCOMPARE(CheckedSubjects(w), QStringList{});
            // Blocking Clara's address moves her off the allow list and checks her row.
            QVERIFY(TriggerMenu(w, QStringLiteral("Всегда отмечать письма от clara@example.org"),
                                RowOfSubject(w, "СКИДКИ")));
            QCOMPARE(CheckedSubjects(w), QStringList{"СКИДКИ"});
            QCOMPARE(FileText(path), std::string("[]\nPOP3=h\n[Blocked senders]\n# shops\n@example.org\n@other.net\n"
                                                 "clara@example.org\n\n[Allowed senders]\nanna@Example.ORG\n"));
            w.close();
        }
        {
            MailboxWindow w(TestSession());
            QVERIFY(ShowAndWaitForSession(w));
            QCOMPARE(CheckedSubjects(w), (QStringList{"hello", "СКИДКИ"}));
            QCOMPARE(LogLines(w).last(), QStringLiteral("T Отмечено по списку блокировки писем: 2"));
            w.close();
        }
        TestSession().senderLists = nullptr;
        QVERIFY(boxes.texts().isEmpty());
        QVERIFY(peer.Failures().empty());
    }
};

int main(int argc, char** argv) {
    return RunWindowTests<MailboxWindowRulesTest>(argc, argv);
}

#include "MailboxWindowRulesTest.moc"
