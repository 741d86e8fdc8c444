// The list helpers on their own: layouts by name, set-up over an earlier set-up, the byte cuts of
// the row record and how a row shows them.

#include "mailbox/MessageList.h"
#include "tests/mailbox/RecvTestSupport.h"

#include <QHeaderView>
#include <QTreeWidget>
#include <string>

class MessageListTest : public QObject {
    Q_OBJECT

private slots:
    void layoutByName_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("columns");
        QTest::newRow("in") << "in" << 5;
        QTest::newRow("In") << "In" << 5;
        QTest::newRow("IN") << "IN" << 5;
        QTest::newRow("out") << "out" << 0;
        QTest::newRow("in with a blank") << "in " << 0;
        QTest::newRow("empty") << "" << 0;
    }

    void layoutByName() {
        QFETCH(QString, name);
        QFETCH(int, columns);
        QTreeWidget list;
        // A first set-up with rows leaves nothing behind.
        SetupListColumns(&list, "in");
        MessageRow row;
        row.FromText = "someone@example.org";
        AddListRow(&list, row);
        AddListRow(&list, row);

        SetupListColumns(&list, name.toStdString());
        QCOMPARE(list.topLevelItemCount(), 0);
        QCOMPARE(list.columnCount(), columns);
        QCOMPARE(ListHasCheckBoxes(&list), columns > 0);

        AddListRow(&list, row);
        const QTreeWidgetItem* item = list.topLevelItem(0);
        QCOMPARE(item->data(0, Qt::CheckStateRole).isValid(), columns > 0);
        if (columns > 0) {
            QCOMPARE(item->checkState(0), Qt::Unchecked);
            QVERIFY(!list.header()->stretchLastSection());
        }
    }

    void rowCuts_data() {
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("kept");
        QTest::newRow("below the capacity") << 79 << 79;
        QTest::newRow("at the capacity") << 80 << 80;
        QTest::newRow("one over") << 81 << 80;
        QTest::newRow("far over") << 500 << 80;
    }

    void rowCuts() {
        QFETCH(int, length);
        QFETCH(int, kept);
        std::string text;
        for (int i = 0; i < length; ++i)
            text += static_cast<char>('a' + i % 26);
        MessageRow row;
        row.FromText = text;
        row.SubjectText = text + text;
        row.DateText = "15.12.2026 13:45:07 and more";
        QCOMPARE(Q(std::string(row.FromText.View())), Q(text.substr(0, static_cast<std::size_t>(kept))));
        QCOMPARE(row.SubjectText.Length(), std::min<std::size_t>(2 * static_cast<std::size_t>(length), 100));
        QCOMPARE(Q(std::string(row.DateText.View())), QStringLiteral("15.12.2026 13:45:07"));
    }

    // Only a text that fills its field can end in a letter cut in two; a shorter one came whole,
    // and a last byte that could lead a UTF-8 sequence is then a Windows-1251 letter.
    void rowTextEnds_data() {
        QTest::addColumn<int>("column");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("shown");
        QTest::newRow("short subject ending in a Windows-1251 letter")
            << 3 << QByteArray("Re: \xC4") << "Re: Д";
        QTest::newRow("short sender ending in a Windows-1251 letter")
            << 2 << QByteArray("Ivan \xCF") << "Ivan П";
        QTest::newRow("full subject ending in a cut letter")
            << 3 << QByteArray(99, 'a') + "\xD0" << QString(99, QLatin1Char('a'));
        QTest::newRow("full sender ending in a cut letter")
            << 2 << QByteArray(79, 'a') + "\xD0" << QString(79, QLatin1Char('a'));
    }

    void rowTextEnds() {
        QFETCH(int, column);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, shown);
        QTreeWidget list;
        SetupListColumns(&list, "in");
        MessageRow row;
        if (column == 2)
            row.FromText = bytes.toStdString();
        else
            row.SubjectText = bytes.toStdString();
        AddListRow(&list, row);
        QCOMPARE(list.topLevelItem(0)->text(column), shown);
    }

    // The cut is in bytes; a UTF-8 letter cut in two at the end is left out of the shown text,
    // and a text that is not UTF-8 shows as Windows-1251.
    void rowShowsTheCutTexts() {
        QTreeWidget list;
        SetupListColumns(&list, "in");
        MessageRow row;
        std::string from = "A";
        for (int i = 0; i < 50; ++i)
            from += "Ж";
        row.FromText = from;
        row.SubjectText = std::string("\xCF\xF0\xE8\xE2\xE5\xF2"); // Windows-1251
        row.DateText = "01.02.2025 03:04:05";
        row.MessageOctets = -1;
        AddListRow(&list, row);
        row.MessageOctets = 5000000000;
        AddListRow(&list, row);

        const QTreeWidgetItem* item = list.topLevelItem(0);
        QCOMPARE(item->text(0), QString());
        QCOMPARE(item->text(1), QStringLiteral("01.02.2025 03:04:05"));
        QCOMPARE(item->text(2), QString::fromUtf8(from.substr(0, 79)));
        QCOMPARE(item->text(3), QStringLiteral("Привет"));
        QCOMPARE(item->text(4), QStringLiteral("-1"));
        QCOMPARE(list.topLevelItem(1)->text(4), QStringLiteral("5000000000"));
    }
};

int main(int argc, char** argv) {
    return RunWindowTests<MessageListTest>(argc, argv);
}

#include "MessageListTest.moc"
