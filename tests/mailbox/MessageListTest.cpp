// The list helpers on their own: layouts by name, set-up over an earlier set-up, the character
// cuts of the row record and how a row shows them.

#include "mailbox/MessageList.h"
#include "mailbox/MessageListModel.h"
#include "tests/mailbox/MailboxWindowTestSupport.h"

#include <QHeaderView>
#include <QTreeView>
#include <string>

using namespace brisvel;

namespace {

QString Text(QTreeView& list, int row, int column) {
    return ListModel(&list).index(row, column).data().toString();
}

} // namespace

class MessageListTest : public QObject {
    Q_OBJECT

private slots:
    void layoutByName_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("columns");
        QTest::newRow("in") << "in" << 6;
        QTest::newRow("In") << "In" << 6;
        QTest::newRow("IN") << "IN" << 6;
        QTest::newRow("out") << "out" << 0;
        QTest::newRow("in with a blank") << "in " << 0;
        QTest::newRow("empty") << "" << 0;
    }

    void layoutByName() {
        QFETCH(QString, name);
        QFETCH(int, columns);
        QTreeView list;
        // A first set-up with rows leaves nothing behind.
        SetupListColumns(&list, "in");
        MessageRow row;
        row.fromText = "someone@example.org";
        AddListRow(&list, row);
        AddListRow(&list, row);

        SetupListColumns(&list, name.toStdString());
        QCOMPARE(ListModel(&list).rowCount(), 0);
        QCOMPARE(ListModel(&list).columnCount(), columns);
        QCOMPARE(ListHasCheckBoxes(&list), columns > 0);

        AddListRow(&list, row);
        const QModelIndex item = ListModel(&list).index(0, 0);
        QCOMPARE(item.data(Qt::CheckStateRole).isValid(), columns > 0);
        if (columns > 0) {
            QCOMPARE(item.data(Qt::CheckStateRole).toInt(), int{Qt::Unchecked});
            QVERIFY(!list.header()->stretchLastSection());
        }
    }

    // The limits count characters, whatever their length in UTF-8, and never cut one in two.
    void rowCuts_data() {
        QTest::addColumn<QString>("letter");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("keptFrom");
        QTest::addColumn<int>("keptSubject");
        QTest::newRow("ASCII below the capacity") << "a" << 79 << 79 << 79;
        QTest::newRow("ASCII at the sender's capacity") << "a" << 80 << 80 << 80;
        QTest::newRow("ASCII one over") << "a" << 81 << 80 << 81;
        QTest::newRow("ASCII far over") << "a" << 500 << 80 << 100;
        QTest::newRow("Cyrillic, two bytes each") << QStringLiteral("Ж") << 101 << 80 << 100;
        QTest::newRow("Japanese, three bytes each") << QStringLiteral("語") << 120 << 80 << 100;
        QTest::newRow("emoji, four bytes each") << QStringLiteral("😀") << 101 << 80 << 100;
    }

    void rowCuts() {
        QFETCH(QString, letter);
        QFETCH(int, count);
        QFETCH(int, keptFrom);
        QFETCH(int, keptSubject);
        const std::string text = letter.repeated(count).toStdString();
        MessageRow row;
        row.fromText = text;
        row.subjectText = text;
        row.dateText = "15.12.2026 13:45:07 and more";
        QTreeView list;
        SetupListColumns(&list, "in");
        AddListRow(&list, row);
        QCOMPARE(Text(list, 0, 1), QStringLiteral("15.12.2026 13:45:07"));
        QCOMPARE(Text(list, 0, 2), letter.repeated(keptFrom));
        QCOMPARE(Text(list, 0, 3), letter.repeated(keptSubject));
    }

    // Bytes that are not UTF-8 show as Windows-1251, one character each, and are cut as such.
    void rowTextEnds_data() {
        QTest::addColumn<int>("column");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("shown");
        QTest::newRow("short subject ending in a Windows-1251 letter")
            << 3 << QByteArray("Re: \xC4") << "Re: Д";
        QTest::newRow("short sender ending in a Windows-1251 letter")
            << 2 << QByteArray("Ivan \xCF") << "Ivan П";
        QTest::newRow("long subject in Windows-1251")
            << 3 << QByteArray(101, '\xC4') << QStringLiteral("Д").repeated(100);
        QTest::newRow("long sender in Windows-1251")
            << 2 << QByteArray(81, '\xCF') << QStringLiteral("П").repeated(80);
    }

    void rowTextEnds() {
        QFETCH(int, column);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, shown);
        QTreeView list;
        SetupListColumns(&list, "in");
        MessageRow row;
        if (column == 2) {
            row.fromText = bytes.toStdString();
        } else {
            row.subjectText = bytes.toStdString();
        }
        AddListRow(&list, row);
        QCOMPARE(Text(list, 0, column), shown);
    }

    // A sender of 51 letters fits whole (102 bytes of UTF-8), and a text that is not UTF-8 shows as
    // Windows-1251.
    void rowShowsTheCutTexts() {
        QTreeView list;
        SetupListColumns(&list, "in");
        MessageRow row;
        std::string from = "A";
        for (int i = 0; i < 50; ++i) {
            from += "Ж";
        }
        row.fromText = from;
        row.subjectText = std::string("\xCF\xF0\xE8\xE2\xE5\xF2"); // Windows-1251
        row.dateText = "01.02.2025 03:04:05";
        row.messageOctets = -1;
        AddListRow(&list, row);
        row.messageOctets = 5000000000;
        AddListRow(&list, row);

        QCOMPARE(Text(list, 0, 0), QString());
        QCOMPARE(Text(list, 0, 1), QStringLiteral("01.02.2025 03:04:05"));
        QCOMPARE(Text(list, 0, 2), QString::fromUtf8(from));
        QCOMPARE(Text(list, 0, 3), QStringLiteral("Привет"));
        QCOMPARE(Text(list, 0, 4), QStringLiteral("-1"));
        QCOMPARE(Text(list, 1, 4), QStringLiteral("5000000000"));
    }

    // The spam mark's column shows while some row, shown or hidden, carries a verdict, taking its
    // width from the subject's; removing, clearing and a new set-up hide it again.
    void spamColumnFollowsTheVerdicts() {
        QTreeView list;
        SetupListColumns(&list, "in");
        MessageListModel& model = ListModel(&list);
        const auto add = [&list](std::int64_t number, const char* subject, bool spam) {
            MessageRow row;
            row.messageNumber = number;
            row.subjectText = subject;
            row.spam.spam = spam;
            row.spam.headerName = spam ? "X-Spam-Flag" : "";
            AddListRow(&list, row);
        };
        const auto shows = [&list](bool mark) {
            int total = 0;
            for (int c = 0; c < 6; ++c) {
                total += list.columnWidth(c);
            }
            return list.isColumnHidden(5) == !mark && list.columnWidth(3) == (mark ? 146 : 160) &&
                   list.columnWidth(5) == (mark ? 14 : 0) && total == 570;
        };
        add(1, "plain", false);
        add(2, "plain", false);
        QCoreApplication::processEvents();
        QVERIFY(shows(false));
        add(3, "junk", true);
        add(4, "junk", true);
        QTRY_VERIFY(shows(true));
        model.RemoveNumbers({3});
        QCoreApplication::processEvents();
        QVERIFY(shows(true));
        // Hidden by the filter, the spam row still counts.
        model.SetFilter(QStringLiteral("plain"));
        QCoreApplication::processEvents();
        QVERIFY(shows(true));
        // The last spam row goes while the filter hides it.
        model.RemoveNumbers({4});
        QTRY_VERIFY(shows(false));
        model.SetFilter(QString());
        QCoreApplication::processEvents();
        QVERIFY(shows(false));
        // Added while the filter hides it: the mark shows once the row does.
        model.SetFilter(QStringLiteral("plain"));
        add(5, "junk", true);
        model.SetFilter(QString());
        QTRY_VERIFY(shows(true));
        model.Clear();
        QTRY_VERIFY(shows(false));
        add(6, "junk", true);
        QTRY_VERIFY(shows(true));
        SetupListColumns(&list, "in");
        QVERIFY(shows(false));
        QCoreApplication::processEvents();
        QVERIFY(shows(false));
    }
};

int main(int argc, char** argv) {
    return RunWindowTests<MessageListTest>(argc, argv);
}

#include "MessageListTest.moc"
