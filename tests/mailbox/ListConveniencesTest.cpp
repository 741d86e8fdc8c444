// The list's conveniences on a list of its own: sorting by each column (unknown dates and sizes
// last, the locale's collation for texts), check marks travelling with their rows, Space and the
// context menu on the selection, the count of checked rows in the status line, the filter; and the
// preview window's text.

#include "mailbox/MessageList.h"
#include "mailbox/MessageListModel.h"
#include "mailbox/PreviewWindow.h"
#include "tests/mailbox/MailboxWindowTestSupport.h"

#include <QAction>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTreeView>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

using namespace brisvel;

namespace {

using Numbers = QList<qint64>;

struct TestRow {
    qint64 number;
    const char* date;
    const char* from;
    const char* address;
    const char* subject;
    qint64 size;
};

// Two rows without a date, one without a size, two of one size, Latin and Cyrillic with capitals
// and "ё", and two rows of one sender under different letter case and display names.
const std::vector<TestRow> kRows = {
    {1, "02.01.2025 10:00:00", "Борис <boris@example.ru>", "boris@example.ru", "яблоко", 300},
    {2, "", "anna@example.org", "anna@example.org", "Banana", -1},
    {3, "31.12.2024 23:59:59", "Ёлкин <yolkin@example.ru>", "yolkin@example.ru", "apple", 5000},
    {4, "02.01.2025 09:59:59", "Zed <zed@example.org>", "zed@example.org", "вишня", 40},
    {5, "", "Евгений <e@example.ru>", "e@example.ru", "ёж", 300},
    {6, "01.01.2025 00:00:00", "B. <BORIS@Example.RU>", "BORIS@Example.RU", "Ёлка", 7},
};

// A list as the window sets it up, with its conveniences and a status line.
struct TestList {
    QTreeView list;
    QLabel status{QStringLiteral("Обнаружено писем: 6")};

    explicit TestList(const std::vector<TestRow>& rows = kRows) {
        SetupListColumns(&list, "in");
        AttachListConveniences(&list, &status);
        Fill(rows);
    }

    MessageListModel& Model() { return ListModel(&list); }

    void Fill(const std::vector<TestRow>& rows) {
        for (const TestRow& r : rows) {
            MessageRow row;
            row.messageNumber = r.number;
            row.dateText = r.date;
            row.fromText = r.from;
            row.fromAddress = r.address;
            row.subjectText = r.subject;
            row.messageOctets = r.size;
            AddListRow(&list, row);
        }
    }

    // The place of the row of a message, -1 when none.
    int Row(qint64 number) {
        for (int k = 0; k < Model().rowCount(); ++k) {
            if (Model().index(k, 0).data(kRowNumberRole).toLongLong() == number) {
                return k;
            }
        }
        return -1;
    }

    QModelIndex At(qint64 number, int column = 0) { return Model().index(Row(number), column); }

    QString Text(qint64 number, int column) { return At(number, column).data().toString(); }

    // The message numbers as the rows show, top to bottom ("3 1 2").
    QString Shown() {
        QStringList numbers;
        for (int k = 0; k < Model().rowCount(); ++k) {
            numbers << Model().index(k, 0).data(kRowNumberRole).toString();
        }
        return numbers.join(QLatin1Char(' '));
    }

    Numbers Checked() {
        Numbers numbers;
        for (int k = 0; k < Model().rowCount(); ++k) {
            if (Model().index(k, 0).data(Qt::CheckStateRole).toInt() == Qt::Checked) {
                numbers << Model().index(k, 0).data(kRowNumberRole).toLongLong();
            }
        }
        std::sort(numbers.begin(), numbers.end());
        return numbers;
    }

    void SetCheck(qint64 number, Qt::CheckState state) {
        Model().setData(At(number), state, Qt::CheckStateRole);
    }

    void Check(const Numbers& numbers) {
        for (qint64 n : numbers) {
            SetCheck(n, Qt::Checked);
        }
    }

    void Select(const Numbers& numbers) {
        list.selectionModel()->clearSelection();
        for (qint64 n : numbers) {
            list.selectionModel()->select(At(n), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
    }

    bool Selected(qint64 number) { return list.selectionModel()->isSelected(At(number)); }

    // As a session that has ended leaves its rows.
    void Disable(const Numbers& numbers) {
        for (qint64 n : numbers) {
            Model().SetCheckable(Row(n), false);
        }
    }

    void Trigger(const QString& text, qint64 underCursor = 0) {
        std::unique_ptr<QMenu> menu(ListContextMenu(&list, underCursor > 0 ? Row(underCursor) : -1));
        for (QAction* action : menu->actions()) {
            if (action->text() == text) {
                action->trigger();
                return;
            }
        }
        QFAIL(qPrintable(QStringLiteral("no action ") + text));
    }
};

} // namespace

class ListConveniencesTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia)); }

    void sortByColumn_data() {
        QTest::addColumn<int>("column");
        QTest::addColumn<int>("clicks");
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("shown");
        const QString ru = QStringLiteral("ru_RU");
        QTest::newRow("date") << 1 << 1 << ru << QStringLiteral("3 6 4 1 2 5");
        QTest::newRow("date reversed, unknown still last") << 1 << 2 << ru << QStringLiteral("1 4 6 3 2 5");
        QTest::newRow("size") << 4 << 1 << ru << QStringLiteral("6 4 1 5 3 2");
        QTest::newRow("size reversed, -1 still last, equal sizes by number")
            << 4 << 2 << ru << QStringLiteral("3 1 5 4 6 2");
        // The locale's collation: letter case aside, "Е" and "Ё" together, and the Russian one puts
        // Cyrillic before Latin, the English one after.
        QTest::newRow("sender") << 2 << 1 << ru << QStringLiteral("1 5 3 2 6 4");
        QTest::newRow("sender reversed") << 2 << 2 << ru << QStringLiteral("4 6 2 3 5 1");
        QTest::newRow("sender, English")
            << 2 << 1 << QStringLiteral("en_US") << QStringLiteral("2 6 4 1 5 3");
        QTest::newRow("subject") << 3 << 1 << ru << QStringLiteral("4 5 6 1 3 2");
        QTest::newRow("three clicks: ascending again") << 3 << 3 << ru << QStringLiteral("4 5 6 1 3 2");
    }

    void sortByColumn() {
        QFETCH(int, column);
        QFETCH(int, clicks);
        QFETCH(QString, locale);
        QFETCH(QString, shown);
        QLocale::setDefault(QLocale(locale));
        const auto restore =
            qScopeGuard([] { QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia)); });
        TestList t;
        QCOMPARE(t.Shown(), QStringLiteral("1 2 3 4 5 6"));
        for (int k = 0; k < clicks; ++k) {
            emit t.list.header()->sectionClicked(column);
        }
        QCOMPARE(t.Shown(), shown);
        QCOMPARE(t.list.header()->sortIndicatorSection(), column);
        QCOMPARE(t.list.header()->sortIndicatorOrder(),
                 clicks % 2 ? Qt::AscendingOrder : Qt::DescendingOrder);

        // Rows added to a sorted list go to their places, in any order of arrival.
        TestList late(std::vector<TestRow>{});
        for (int k = 0; k < clicks; ++k) {
            emit late.list.header()->sectionClicked(column);
        }
        std::vector<TestRow> reversed(kRows.rbegin(), kRows.rend());
        late.Fill(reversed);
        QCOMPARE(late.Shown(), shown);
    }

    // Clicked with the mouse: the check-box column does not sort and leaves the indicator where it
    // was; the sort stays after the list is cleared, refilled and set up again.
    void sortStays() {
        TestList t;
        t.list.show();
        QVERIFY(QTest::qWaitForWindowExposed(&t.list));
        QHeaderView* header = t.list.header();
        const auto click = [header](int column) {
            QTest::mouseClick(
                header->viewport(), Qt::LeftButton, {},
                QPoint(header->sectionViewportPosition(column) + header->sectionSize(column) / 2,
                       header->height() / 2));
        };
        click(4);
        click(4);
        click(0);
        const QString bySizeDown = QStringLiteral("3 1 5 4 6 2");
        QCOMPARE(t.Shown(), bySizeDown);
        QCOMPARE(header->sortIndicatorSection(), 4);
        QCOMPARE(header->sortIndicatorOrder(), Qt::DescendingOrder);

        t.Model().Clear();
        t.Fill(kRows);
        QCOMPARE(t.Shown(), bySizeDown);

        SetupListColumns(&t.list, "in");
        QCOMPARE(t.list.header()->sortIndicatorSection(), 4);
        QCOMPARE(t.list.header()->sortIndicatorOrder(), Qt::DescendingOrder);
        t.Fill(kRows);
        QCOMPARE(t.Shown(), bySizeDown);
    }

    // A row without a number is appended: its caller tags the last row afterwards.
    void rowWithoutNumberIsAppended() {
        TestList t;
        emit t.list.header()->sectionClicked(4);
        MessageRow row;
        row.messageOctets = 1;
        const int added = AddListRow(&t.list, row);
        QCOMPARE(added, t.Model().rowCount() - 1);
        QVERIFY(!t.Model().index(added, 0).data(kRowNumberRole).isValid());
    }

    // Removing the rows of some messages (runs of neighbours and single rows, unknown numbers
    // ignored) leaves the others in their sorted order with their checks, the checked count, the
    // selection and the current row; rows added later still go where the sort puts them.
    void removedRowsLeaveTheRestAsTheyWere() {
        TestList t;
        emit t.list.header()->sectionClicked(4);
        emit t.list.header()->sectionClicked(4);
        QCOMPARE(t.Shown(), QStringLiteral("3 1 5 4 6 2"));
        t.Check({2, 3, 4, 6});
        t.Select({3, 5});
        t.list.selectionModel()->setCurrentIndex(t.At(6), QItemSelectionModel::NoUpdate);

        t.Model().RemoveNumbers({4, 1, 3, 99});
        QCOMPARE(t.Shown(), QStringLiteral("5 6 2"));
        QCOMPARE(t.Checked(), (Numbers{2, 6}));
        QCOMPARE(t.Model().CheckedCount(), 2);
        QCOMPARE(t.Model().CheckedNumbers(), (std::vector<std::int64_t>{2, 6}));
        QCOMPARE(t.Model().AllNumbers(), (std::vector<std::int64_t>{2, 5, 6}));
        QVERIFY(t.Selected(5));
        QVERIFY(!t.Selected(6) && !t.Selected(2));
        QCOMPARE(t.list.currentIndex().row(), t.Row(6));

        t.Fill({kRows[0]});
        QCOMPARE(t.Shown(), QStringLiteral("1 5 6 2"));
        emit t.list.header()->sectionClicked(3);
        QCOMPARE(t.Checked(), (Numbers{2, 6}));
    }

    // Check marks, the selection and the current row stay with their messages through every sort.
    void checkMarksTravel() {
        TestList t;
        t.Check({2, 4});
        t.Select({1, 5});
        t.list.selectionModel()->setCurrentIndex(t.At(6), QItemSelectionModel::NoUpdate);
        for (int column : {4, 2, 1, 3}) {
            emit t.list.header()->sectionClicked(column);
            QCOMPARE(t.Checked(), (Numbers{2, 4}));
            QCOMPARE(t.Text(4, 3), QStringLiteral("вишня"));
            QCOMPARE(t.Text(2, 4), QStringLiteral("-1"));
            for (qint64 n = 1; n <= 6; ++n) {
                QCOMPARE(t.Selected(n), n == 1 || n == 5);
            }
            QCOMPARE(t.list.currentIndex().row(), t.Row(6));
        }
    }

    void contextMenuActions() {
        TestList t;
        std::unique_ptr<QMenu> menu(ListContextMenu(&t.list, t.Row(1)));
        QStringList texts;
        for (const QAction* action : menu->actions()) {
            texts << action->text();
        }
        QCOMPARE(texts, (QStringList{QStringLiteral("Отметить выделенные"),
                                     QStringLiteral("Снять отметку с выделенных"),
                                     QStringLiteral("Отметить все письма этого отправителя"),
                                     QStringLiteral("Отметить все"), QStringLiteral("Снять все отметки")}));
        QVERIFY(menu->actions()[2]->isEnabled());
        // Nothing under the cursor: no sender to take.
        std::unique_ptr<QMenu> empty(ListContextMenu(&t.list, -1));
        QVERIFY(!empty->actions()[2]->isEnabled());
    }

    void contextMenuChecks_data() {
        QTest::addColumn<QString>("action");
        QTest::addColumn<Numbers>("checked");
        QTest::addColumn<Numbers>("selected");
        QTest::addColumn<qint64>("underCursor");
        QTest::addColumn<Numbers>("disabled");
        QTest::addColumn<Numbers>("result");
        const QString checkSelected = QStringLiteral("Отметить выделенные");
        const QString uncheckSelected = QStringLiteral("Снять отметку с выделенных");
        const QString sender = QStringLiteral("Отметить все письма этого отправителя");
        const QString all = QStringLiteral("Отметить все");
        const QString none = QStringLiteral("Снять все отметки");
        QTest::newRow("check selected")
            << checkSelected << Numbers{5} << Numbers{1, 3} << qint64{3} << Numbers{} << Numbers{1, 3, 5};
        QTest::newRow("uncheck selected") << uncheckSelected << Numbers{1, 2, 3} << Numbers{2, 3, 4}
                                          << qint64{2} << Numbers{} << Numbers{1};
        QTest::newRow("sender by address, case aside, not by name")
            << sender << Numbers{} << Numbers{} << qint64{6} << Numbers{} << Numbers{1, 6};
        QTest::newRow("check all") << all << Numbers{2} << Numbers{} << qint64{0} << Numbers{}
                                   << Numbers{1, 2, 3, 4, 5, 6, 7};
        QTest::newRow("uncheck all") << none << Numbers{1, 2, 3, 4, 5, 6} << Numbers{1} << qint64{0}
                                     << Numbers{} << Numbers{};
        QTest::newRow("check all leaves ended rows")
            << all << Numbers{} << Numbers{} << qint64{0} << Numbers{2, 5} << Numbers{1, 3, 4, 6, 7};
        QTest::newRow("uncheck all leaves ended rows")
            << none << Numbers{1, 2} << Numbers{} << qint64{0} << Numbers{2} << Numbers{2};
        QTest::newRow("check selected leaves ended rows")
            << checkSelected << Numbers{} << Numbers{1, 3} << qint64{1} << Numbers{3} << Numbers{1};
        QTest::newRow("sender leaves ended rows")
            << sender << Numbers{} << Numbers{} << qint64{1} << Numbers{6} << Numbers{1};
    }

    void contextMenuChecks() {
        QFETCH(QString, action);
        QFETCH(Numbers, checked);
        QFETCH(Numbers, selected);
        QFETCH(qint64, underCursor);
        QFETCH(Numbers, disabled);
        QFETCH(Numbers, result);
        TestList t;
        // A row of another address under the same display name is no match.
        t.Fill({{7, "", "Борис <boris@example.com>", "boris@example.com", "x", 1}});
        t.Check(checked);
        t.Select(selected);
        t.Disable(disabled);
        t.Trigger(action, underCursor);
        QCOMPARE(t.Checked(), result);
    }

    // One sender's rows are the rows of the same address bytes, only the ASCII letters' case
    // aside: a letter that looks Latin, or a case pair outside ASCII, is another sender. An
    // address longer than a row keeps is none.
    void senderLookAlikes_data() {
        QTest::addColumn<QByteArray>("underCursor");
        QTest::addColumn<QByteArray>("other");
        QTest::addColumn<bool>("same");
        const auto row = [](const char* title, const char* a, const char* b, bool same) {
            QTest::newRow(title) << QByteArray(a) << QByteArray(b) << same;
        };
        row("ASCII case", "Support@Bank.COM", "support@bank.com", true);
        row("long s (U+017F)", "\u017Fupport@bank.com", "support@bank.com", false);
        row("long s against capital S", "\u017Fupport@bank.com", "SUPPORT@bank.com", false);
        row("Kelvin sign (U+212A)", "\u212Aevin@bank.com", "kevin@bank.com", false);
        row("Kelvin sign against K", "\u212Aevin@bank.com", "Kevin@bank.com", false);
        row("Cyrillic es and a in the local part", "\u0455upport@b\u0430nk.com", "support@bank.com", false);
        row("Cyrillic o in the domain", "support@bank.c\u043Em", "support@bank.com", false);
        row("Cyrillic case pair", "\u0410\u043D\u043D\u0430@bank.com", "\u0430\u043D\u043D\u0430@bank.com",
            false);
        row("fullwidth letter", "\uFF53upport@bank.com", "support@bank.com", false);
        row("fullwidth case pair", "\uFF33upport@bank.com", "\uFF53upport@bank.com", false);
        row("dotless i (U+0131)", "adm\u0131n@bank.com", "admin@bank.com", false);
        row("sharp s", "gro\u00DF@bank.com", "gross@bank.com", false);
        row("internationalized domain, ASCII case aside", "Info@\u043F\u043E\u0447\u0442\u0430.\u0440\u0444",
            "info@\u043F\u043E\u0447\u0442\u0430.\u0440\u0444", true);
        row("internationalized domain as sent", "info@\u041F\u041E\u0427\u0422\u0410.\u0440\u0444",
            "info@\u043F\u043E\u0447\u0442\u0430.\u0440\u0444", false);
        const QByteArray longest = QByteArray(64, 'a') + '@' + QByteArray(251, 'b') + ".com";
        QTest::newRow("320 bytes: kept") << longest << longest.toUpper() << true;
        QTest::newRow("321 bytes: no address") << longest + 'x' << longest + 'x' << false;
    }

    void senderLookAlikes() {
        QFETCH(QByteArray, underCursor);
        QFETCH(QByteArray, other);
        QFETCH(bool, same);
        TestList t(std::vector<TestRow>{});
        t.Fill({{1, "", "a", underCursor.constData(), "x", 1},
                {2, "", "b", other.constData(), "y", 2},
                {3, "", "c", "nobody@example.org", "z", 3}});
        std::unique_ptr<QMenu> menu(ListContextMenu(&t.list, t.Row(1)));
        QCOMPARE(menu->actions()[2]->isEnabled(), underCursor.size() <= 320);
        t.Trigger(QStringLiteral("Отметить все письма этого отправителя"), 1);
        const Numbers expected = underCursor.size() > 320 ? Numbers{} : same ? Numbers{1, 2} : Numbers{1};
        QCOMPARE(t.Checked(), expected);
    }

    void spaceTogglesTheSelection_data() {
        QTest::addColumn<Numbers>("checked");
        QTest::addColumn<Numbers>("selected");
        QTest::addColumn<Numbers>("disabled");
        QTest::addColumn<Numbers>("result");
        QTest::newRow("all unchecked: checked") << Numbers{} << Numbers{1, 2} << Numbers{} << Numbers{1, 2};
        QTest::newRow("mixed: all checked")
            << Numbers{1, 6} << Numbers{1, 2} << Numbers{} << Numbers{1, 2, 6};
        QTest::newRow("all checked: unchecked")
            << Numbers{1, 2, 6} << Numbers{1, 2} << Numbers{} << Numbers{6};
        QTest::newRow("ended rows stay") << Numbers{3} << Numbers{1, 3} << Numbers{3, 4} << Numbers{1, 3};
        QTest::newRow("ended rows do not count as unchecked")
            << Numbers{1} << Numbers{1, 4} << Numbers{4} << Numbers{};
    }

    void spaceTogglesTheSelection() {
        QFETCH(Numbers, checked);
        QFETCH(Numbers, selected);
        QFETCH(Numbers, disabled);
        QFETCH(Numbers, result);
        TestList t;
        t.list.show();
        QVERIFY(QTest::qWaitForWindowExposed(&t.list));
        t.Check(checked);
        t.Select(selected);
        t.Disable(disabled);
        QTest::keyClick(&t.list, Qt::Key_Space);
        QCOMPARE(t.Checked(), result);
        QTest::keyClick(&t.list, Qt::Key_Space);
        QTest::keyClick(&t.list, Qt::Key_Space);
        QCOMPARE(t.Checked(), result);
        // Ctrl+Space selects or deselects the current row and checks nothing.
        t.list.selectionModel()->setCurrentIndex(t.At(5), QItemSelectionModel::NoUpdate);
        QTest::keyClick(&t.list, Qt::Key_Space, Qt::ControlModifier);
        QCOMPARE(t.Checked(), result);
        QVERIFY(t.Selected(5));
        QTest::keyClick(&t.list, Qt::Key_Space, Qt::ControlModifier);
        QVERIFY(!t.Selected(5));
        QCOMPARE(t.Checked(), result);
    }

    void extendedSelection() {
        TestList t;
        QCOMPARE(t.list.selectionMode(), QAbstractItemView::ExtendedSelection);
        QCOMPARE(t.list.contextMenuPolicy(), Qt::CustomContextMenu);
    }

    // The count follows within one event-loop pass; unknown sizes count as 0; with nothing checked
    // the label shows what it showed before, unless the window has written something else.
    void statusLine() {
        TestList t;
        const QString listed = t.status.text();
        t.Check({1, 2, 3});
        QTRY_COMPARE(t.status.text(), QStringLiteral("Отмечено писем: 3 (5300 байт)"));
        t.Trigger(QStringLiteral("Снять все отметки"));
        QTRY_COMPARE(t.status.text(), listed);

        t.Trigger(QStringLiteral("Отметить все"));
        QTRY_COMPARE(t.status.text(), QStringLiteral("Отмечено писем: 6 (5647 байт)"));
        // A cleared list has nothing checked.
        t.Model().Clear();
        QTRY_COMPARE(t.status.text(), listed);

        t.Fill(kRows);
        t.Check({2});
        QTRY_COMPARE(t.status.text(), QStringLiteral("Отмечено писем: 1 (0 байт)"));
        t.status.setText(QStringLiteral("Сеанс завершён"));
        t.SetCheck(2, Qt::Unchecked);
        QTest::qWait(20);
        QCOMPARE(t.status.text(), QStringLiteral("Сеанс завершён"));
    }

    // The filter shows the rows whose sender or subject holds the text, letter case ignored in any
    // script; each text is set after the one above it, so that narrowing and widening both come.
    void filterShowsMatchingRows() {
        TestList t;
        t.Fill({{7, "", "Σωκράτης <s@example.gr>", "s@example.gr", "ΣΟΦΟΣ", 10},
                {8, "", "Hans <hans@example.de>", "hans@example.de", "Straße gesperrt", 20}});
        const std::vector<std::pair<QString, QString>> steps = {
            {QStringLiteral("BORIS"), QStringLiteral("1 6")},
            {QStringLiteral("boris@"), QStringLiteral("1 6")},
            {QStringLiteral("БОРИС <Boris@"), QStringLiteral("1")},
            {QStringLiteral("bo"), QStringLiteral("1 6")},
            {QStringLiteral("ЁЛК"), QStringLiteral("3 6")},
            {QStringLiteral("ЯБЛОКО"), QStringLiteral("1")},
            // "е" and "ё" are different letters, not different cases.
            {QStringLiteral("еж"), QString()},
            {QStringLiteral("Ёж"), QStringLiteral("5")},
            {QStringLiteral("σοφος"), QStringLiteral("7")},
            {QStringLiteral("ΣΩΚΡΆΤΗΣ"), QStringLiteral("7")},
            {QStringLiteral("STRASSE"), QStringLiteral("8")},
            {QStringLiteral("example.org"), QStringLiteral("2 4")},
            // Sender and subject are two texts: nothing matches across them.
            {QStringLiteral("example.ru>яблоко"), QString()},
            {QStringLiteral("zzz"), QString()},
            {QString(), QStringLiteral("1 2 3 4 5 6 7 8")},
        };
        for (const auto& [text, shown] : steps) {
            t.Model().SetFilter(text);
            QVERIFY2(t.Shown() == shown, qPrintable(text + QStringLiteral(": ") + t.Shown()));
            QCOMPARE(t.Model().RowTotal(), 8);
        }
    }

    // The spam marks stay with their messages when rows before them go, under a sort and a filter.
    void spamMarksFollowTheirRows() {
        TestList t;
        for (const std::int64_t number : {7, 8, 9}) {
            MessageRow row;
            row.messageNumber = number;
            row.fromText = "Shop <shop@example.com>";
            row.subjectText = "Sale " + std::to_string(number);
            row.messageOctets = 100 - number;
            row.spam = {true, "X-Spam-Flag", "YES " + std::to_string(number), false};
            AddListRow(&t.list, row);
        }
        emit t.list.header()->sectionClicked(4);
        t.Model().SetFilter(QStringLiteral("sale"));
        t.Model().RemoveNumbers({1, 7});
        QCOMPARE(t.Shown(), QStringLiteral("9 8"));
        t.Model().SetFilter(QString());
        for (const std::int64_t number : {2, 3, 4, 5, 6, 8, 9}) {
            const QString tooltip = t.At(number, 5).data(Qt::ToolTipRole).toString();
            QCOMPARE(tooltip, number < 7 ? QString()
                                         : QStringLiteral("Сервер счёл письмо спамом: X-Spam-Flag: YES ") +
                                               QString::number(number));
        }
    }

    // Each kind of text the filter searches: folded in a copy, its own fold (ASCII without
    // capitals, or a script without letter case), and bytes that are not UTF-8 (read as
    // Windows-1251); alone in a row or beside another kind. A needle that is not ASCII may fold to
    // ASCII.
    void filterReadsEveryKindOfText() {
        TestList t(
            {{1, "", "Anna <anna@example.org>", "anna@example.org", "Your PASSWORD for first CLASS", 1},
             {2, "", "Kevin <kevin@example.com>", "kevin@example.com", "support ticket", 2},
             {3, "", "山田太郎 <taro@example.jp>", "taro@example.jp", "会議の議事録", 3},
             {4, "", "Hans <hans@example.de>", "hans@example.de", "Straße gesperrt", 4},
             {5, "", "Ёлкин <yolkin@example.ru>", "yolkin@example.ru", "apple pie", 5},
             {6, "", "Σωκράτης <s@example.gr>", "s@example.gr", "ΣΟΦΟΣ", 6},
             {7, "", "пётр <petr@example.ru>", "petr@example.ru", "\xCF\xD0\xC8\xC2\xC5\xD2 \xE8\xE7 1251",
              7}});
        const std::vector<std::pair<QString, QString>> steps = {
            {QStringLiteral("SS"), QStringLiteral("1 4")},
            {QStringLiteral("ß"), QStringLiteral("1 4")},
            {QStringLiteral("\u1E9E"), QStringLiteral("1 4")},
            // At the very end of an ASCII text, and one letter beyond it.
            {QStringLiteral("LASS"), QStringLiteral("1")},
            {QStringLiteral("CLASS!"), QString()},
            // Kelvin sign and long s fold to ASCII letters.
            {QStringLiteral("\u212Aevin"), QStringLiteral("2")},
            {QStringLiteral("\u017Fupport"), QStringLiteral("2")},
            // A needle folding to non-ASCII is in no ASCII text.
            {QStringLiteral("kévin"), QString()},
            {QStringLiteral("会議"), QStringLiteral("3")},
            {QStringLiteral("山田太郎 <TARO@"), QStringLiteral("3")},
            {QStringLiteral("GESPERRT"), QStringLiteral("4")},
            {QStringLiteral("hans@"), QStringLiteral("4")},
            {QStringLiteral("ЁЛКИН"), QStringLiteral("5")},
            {QStringLiteral("PIE"), QStringLiteral("5")},
            {QStringLiteral("σοφος"), QStringLiteral("6")},
            {QStringLiteral("ΣΩΚΡΆΤΗΣ"), QStringLiteral("6")},
            {QStringLiteral("ПЁТР"), QStringLiteral("7")},
            {QStringLiteral("привет ИЗ"), QStringLiteral("7")},
            {QStringLiteral("1251"), QStringLiteral("7")},
            // Sender and subject are two texts whatever their kinds.
            {QStringLiteral("org>your"), QString()},
            {QStringLiteral("de>straße"), QString()},
            {QStringLiteral("ru>apple"), QString()},
            {QStringLiteral("jp>会議"), QString()},
            {QStringLiteral("EXAMPLE."), QStringLiteral("1 2 3 4 5 6 7")},
        };
        for (const auto& [text, shown] : steps) {
            t.Model().SetFilter(text);
            QVERIFY2(t.Shown() == shown, qPrintable(text + QStringLiteral(": ") + t.Shown()));
        }
    }

    // Checking and the context menu act on the rows shown; hidden rows keep their marks, count in
    // the status line and go to a deletion.
    void filterKeepsHiddenChecks() {
        TestList t;
        t.Check({1, 3, 6});
        t.Model().SetFilter(QStringLiteral("boris"));
        QCOMPARE(t.Shown(), QStringLiteral("1 6"));
        QTRY_COMPARE(t.status.text(), QStringLiteral("Отмечено писем: 3 (5307 байт), скрыто фильтром: 1"));
        t.Trigger(QStringLiteral("Снять все отметки"));
        QCOMPARE(t.Model().CheckedNumbers(), (std::vector<std::int64_t>{3}));
        QTRY_COMPARE(t.status.text(), QStringLiteral("Отмечено писем: 1 (5000 байт), скрыто фильтром: 1"));
        t.Trigger(QStringLiteral("Отметить все"));
        QCOMPARE(t.Model().CheckedNumbers(), (std::vector<std::int64_t>{1, 3, 6}));
        t.Trigger(QStringLiteral("Снять все отметки"));

        // The sender's rows among those shown: row 6 has the same address but is hidden.
        t.Model().SetFilter(QStringLiteral("яблоко"));
        t.Trigger(QStringLiteral("Отметить все письма этого отправителя"), 1);
        QCOMPARE(t.Model().CheckedNumbers(), (std::vector<std::int64_t>{1, 3}));
        QCOMPARE(t.Model().HiddenCheckedCount(), 1);
        QCOMPARE(t.Model().AllNumbers(), (std::vector<std::int64_t>{1, 2, 3, 4, 5, 6}));

        // A hidden checked row removed leaves the count, also when nothing shown changes.
        QTRY_COMPARE(t.status.text(), QStringLiteral("Отмечено писем: 2 (5300 байт), скрыто фильтром: 1"));
        t.Model().RemoveNumbers({3});
        QCOMPARE(t.Model().HiddenCheckedCount(), 0);
        QTRY_COMPARE(t.status.text(), QStringLiteral("Отмечено писем: 1 (300 байт)"));
        t.Model().SetFilter(QString());
        QCOMPARE(t.Checked(), (Numbers{1}));
        QCOMPARE(t.Shown(), QStringLiteral("1 2 4 5 6"));
    }

    // Sorting sorts the hidden rows too; rows added under a filter go to their places, shown or
    // not; the selection and the current row stay on the rows still shown.
    void filterWithSortSelectionAndNewRows() {
        TestList t(std::vector<TestRow>{kRows.begin(), kRows.begin() + 4});
        emit t.list.header()->sectionClicked(4);
        emit t.list.header()->sectionClicked(4);
        QCOMPARE(t.Shown(), QStringLiteral("3 1 4 2"));
        t.Select({1, 4});
        t.list.selectionModel()->setCurrentIndex(t.At(1), QItemSelectionModel::NoUpdate);

        t.Model().SetFilter(QStringLiteral("EXAMPLE.RU"));
        QCOMPARE(t.Shown(), QStringLiteral("3 1"));
        QVERIFY(t.Selected(1) && !t.Selected(3));
        QCOMPARE(t.list.currentIndex().row(), t.Row(1));
        QCOMPARE(t.list.selectionModel()->selectedRows().size(), 1);

        QCOMPARE(AddListRow(&t.list,
                            [] {
                                MessageRow row;
                                row.messageNumber = 9;
                                row.fromText = "Hidden <h@example.org>";
                                row.messageOctets = 1000;
                                return row;
                            }()),
                 -1);
        t.Fill({kRows[4], kRows[5]});
        QCOMPARE(t.Shown(), QStringLiteral("3 1 5 6"));
        emit t.list.header()->sectionClicked(4);
        QCOMPARE(t.Shown(), QStringLiteral("6 1 5 3"));
        QCOMPARE(t.list.currentIndex().row(), t.Row(1));

        t.Model().SetFilter(QString());
        QCOMPARE(t.Shown(), QStringLiteral("6 4 1 5 9 3 2"));
        QVERIFY(t.Selected(1) && !t.Selected(4));
    }

    // A selection of every row (which the selection keeps as one range) filtered, then checked:
    // what is checked is what the view shows selected, and only rows shown. (When the filter hides
    // the first row, Qt's selection drops the whole range: nothing shows selected then.)
    void filterAfterSelectingAll_data() {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<int>("shown");
        QTest::newRow("first row hidden") << QStringLiteral("нечёт") << 150;
        QTest::newRow("every row shown") << QStringLiteral("тема") << 300;
        QTest::newRow("nothing shown") << QStringLiteral("zzz") << 0;
    }

    void filterAfterSelectingAll() {
        QFETCH(QString, filter);
        QFETCH(int, shown);
        std::vector<std::string> subjects;
        std::vector<TestRow> rows;
        for (int k = 1; k <= 300; ++k) {
            subjects.push_back((k % 2 == 0 ? "Тема нечёт " : "Тема ") + std::to_string(k));
        }
        for (int k = 1; k <= 300; ++k) {
            rows.push_back({k, "", "a@example.org", "a@example.org",
                            subjects[static_cast<std::size_t>(k - 1)].c_str(), 1});
        }
        TestList t(rows);
        t.list.selectAll();
        t.Model().SetFilter(filter);
        QCOMPARE(t.Model().rowCount(), shown);
        t.Trigger(QStringLiteral("Отметить выделенные"));
        QCOMPARE(t.Model().CheckedCount(), t.list.selectionModel()->selectedRows().size());
        QCOMPARE(t.Model().HiddenCheckedCount(), 0);
    }

    void previewText_data() {
        QTest::addColumn<bool>("isText");
        QTest::addColumn<QString>("type");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("tail");
        QTest::newRow("text") << true << "text/plain" << qint64{123456}
                              << QStringLiteral("Первая строка\nвторая");
        QTest::newRow("image") << false << "image/jpeg" << qint64{123456}
                               << QStringLiteral("Письмо не содержит текста: image/jpeg, 123 456 байт");
        QTest::newRow("small") << false << "application/pdf" << qint64{999}
                               << QStringLiteral("Письмо не содержит текста: application/pdf, 999 байт");
        QTest::newRow("size unknown")
            << false << "image/png" << qint64{-1} << QStringLiteral("Письмо не содержит текста: image/png");
    }

    void previewText() {
        QFETCH(bool, isText);
        QFETCH(QString, type);
        QFETCH(qint64, size);
        QFETCH(QString, tail);
        MessagePreview preview;
        preview.fields = {{"From", "Иван <ivan@example.ru>"}, {"Subject", "<b>Тема</b>"}};
        preview.isText = isText;
        preview.contentType = type.toStdString();
        preview.messageSize = size;
        if (isText) {
            preview.text = "Первая строка\nвторая";
        }
        const QString expected =
            QStringLiteral("From: Иван <ivan@example.ru>\nSubject: <b>Тема</b>\n\n") + tail;
        QCOMPARE(PreviewDisplayText(preview), expected);

        PreviewWindow window;
        window.ShowPreview(preview);
        QCOMPARE(window.objectName(), QStringLiteral("previewWindow"));
        QCOMPARE(window.windowTitle(), QStringLiteral("Просмотр письма"));
        QVERIFY(!window.isModal());
        QVERIFY(PreviewText(window)->isReadOnly());
        QCOMPARE(PreviewText(window)->toPlainText(), expected);
    }

    // The window never gets more than the bounds, however the preview was made; one made by
    // PreviewMessage fits already and is shown as it is, with the line that says it was cut.
    void previewTextWithinBounds() {
        const QString notice =
            QStringLiteral("\n\n[Текст обрезан: окно просмотра показывает не больше 64 КБ и 1000 строк.]");
        const auto checkBounds = [](const QString& text) {
            QVERIFY(text.size() <= qsizetype(kPreviewMaxBytes));
            const QStringList lines = text.split(QLatin1Char('\n'));
            QVERIFY(lines.size() <= qsizetype(kPreviewMaxLines));
            for (const QString& line : lines) {
                QVERIFY(line.size() <= qsizetype(kPreviewMaxLine));
            }
        };

        MessagePreview made;
        made.fields = {{"Subject", std::string(100000, 's')}, {"From", std::string(3000, 'f')}};
        made.isText = true;
        made.text = std::string(200000, 'x');
        for (int i = 0; i < 5000; ++i) {
            made.text += "\ny";
        }
        const QString shown = PreviewDisplayText(made);
        checkBounds(shown);
        // Broken at the run's last blank, the one after the name.
        QVERIFY(shown.startsWith(QStringLiteral("Subject:\n") + QString(1000, QLatin1Char('s')) +
                                 QLatin1Char('\n')));
        QVERIFY(shown.endsWith(notice));

        MessagePreview small;
        small.fields = {{"Subject", "s"}};
        small.isText = true;
        small.text = "text";
        small.cut = true;
        QCOMPARE(PreviewDisplayText(small), QStringLiteral("Subject: s\n\ntext") + notice);

        std::string raw = "Subject: " + std::string(300000, 's') + "\r\nContent-Type: text/plain\r\n\r\n";
        for (int i = 0; i < 3000; ++i) {
            raw += std::string(500, 'b') + "\r\n";
        }
        const MessagePreview preview = PreviewMessage(raw, -1);
        QString composed;
        for (const auto& [name, value] : preview.fields) {
            composed += QString::fromStdString(name + ": " + value + "\n");
        }
        composed += QLatin1Char('\n') + QString::fromStdString(preview.text) + notice;
        const QString fromCore = PreviewDisplayText(preview);
        QCOMPARE(fromCore, composed);
        checkBounds(fromCore);

        PreviewWindow window;
        window.ShowPreview(preview);
        QCOMPARE(PreviewText(window)->toPlainText(), fromCore);
    }
};

int main(int argc, char** argv) {
    return RunWindowTests<ListConveniencesTest>(argc, argv);
}

#include "ListConveniencesTest.moc"
