#include "mailbox/MessageList.h"

#include "common/Text.h"
#include "gui/DisplayText.h"

#include <QAction>
#include <QCollator>
#include <QEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QTimer>
#include <QTreeWidget>
#include <QTreeWidgetItem>
#include <optional>
#include <string>

namespace brisvel {

namespace {

// Whether the rows carry check boxes is a property of the list, set with its layout, so that
// rows added later follow it without being told.
constexpr const char* kCheckBoxesProperty = "brisvelCheckBoxes";
// The sort chosen, kept on the list so that it outlives the rows and a new set-up.
constexpr const char* kSortColumnProperty = "brisvelSortColumn";
constexpr const char* kSortOrderProperty = "brisvelSortOrder";

constexpr int kDateColumn = 1;
constexpr int kSenderColumn = 2;
constexpr int kSubjectColumn = 3;
constexpr int kSizeColumn = 4;

struct ListOrder {
    int column = -1;
    Qt::SortOrder order = Qt::AscendingOrder;
};

ListOrder ListSort(const QTreeWidget* listView) {
    ListOrder sort;
    if (listView == nullptr)
        return sort;
    const QVariant column = listView->property(kSortColumnProperty);
    if (column.isValid() && column.toInt() >= kDateColumn && column.toInt() < listView->columnCount()) {
        sort.column = column.toInt();
        sort.order = static_cast<Qt::SortOrder>(listView->property(kSortOrderProperty).toInt());
    }
    return sort;
}

// The locale's collation, made again when the locale changes.
const QCollator& ListCollator() {
    static thread_local QCollator collator;
    if (collator.locale() != QLocale())
        collator = QCollator(QLocale());
    return collator;
}

// "dd.mm.yyyy hh:mm:ss" as yyyymmddhhmmss, which orders chronologically.
std::optional<qint64> DateKey(std::string_view text) {
    if (text.size() != 19)
        return std::nullopt;
    static constexpr int kDigits[] = {6, 7, 8, 9, 3, 4, 0, 1, 11, 12, 14, 15, 17, 18};
    qint64 key = 0;
    for (const int at : kDigits) {
        const char c = text[static_cast<std::size_t>(at)];
        if (c < '0' || c > '9')
            return std::nullopt;
        key = key * 10 + (c - '0');
    }
    return key;
}

std::optional<qint64> NumericKey(const QTreeWidgetItem& row, int column) {
    if (column == kSizeColumn) {
        const qint64 size = row.data(0, kRowSizeRole).toLongLong();
        return size >= 0 ? std::optional<qint64>(size) : std::nullopt;
    }
    const QVariant date = row.data(0, kRowDateRole);
    return date.isValid() ? std::optional<qint64>(date.toLongLong()) : std::nullopt;
}

// Qt's "less than" for the sort: an ascending sort shows the rows in this order, a descending
// one in reverse. Unknown dates and sizes compare so that they end up last either way, and equal
// keys so that the message numbers ascend either way.
// behaviour: Sorting.
bool RowLess(const QTreeWidgetItem& a, const QTreeWidgetItem& b, ListOrder sort) {
    const bool ascending = sort.order == Qt::AscendingOrder;
    int order = 0;
    if (sort.column == kDateColumn || sort.column == kSizeColumn) {
        const std::optional<qint64> keyA = NumericKey(a, sort.column);
        const std::optional<qint64> keyB = NumericKey(b, sort.column);
        if (keyA.has_value() != keyB.has_value())
            return ascending ? keyA.has_value() : !keyA.has_value();
        if (keyA && *keyA != *keyB)
            order = *keyA < *keyB ? -1 : 1;
    } else if (sort.column == kSenderColumn || sort.column == kSubjectColumn) {
        order = ListCollator().compare(a.text(sort.column), b.text(sort.column));
    }
    if (order != 0)
        return order < 0;
    const qint64 numberA = a.data(0, kRowNumberRole).toLongLong();
    const qint64 numberB = b.data(0, kRowNumberRole).toLongLong();
    return ascending ? numberA < numberB : numberA > numberB;
}

// Whether `a` shows above `b` under the sort.
bool ShowsBefore(const QTreeWidgetItem& a, const QTreeWidgetItem& b, ListOrder sort) {
    return sort.order == Qt::AscendingOrder ? RowLess(a, b, sort) : RowLess(b, a, sort);
}

// A row that sorts by the keys it carries rather than by its texts alone.
class MessageListItem : public QTreeWidgetItem {
public:
    MessageListItem() : QTreeWidgetItem(QTreeWidgetItem::UserType) {}

    bool operator<(const QTreeWidgetItem& other) const override {
        return RowLess(*this, other, ListSort(treeWidget()));
    }
};

bool IsCheckable(const QTreeWidgetItem* row) {
    return (row->flags() & Qt::ItemIsUserCheckable) != 0;
}

QList<QTreeWidgetItem*> AllRows(const QTreeWidget* listView) {
    QList<QTreeWidgetItem*> rows;
    rows.reserve(listView->topLevelItemCount());
    for (int k = 0; k < listView->topLevelItemCount(); ++k)
        rows << listView->topLevelItem(k);
    return rows;
}

// The selected rows, each once; the current row when none is selected.
QList<QTreeWidgetItem*> SelectedRows(const QTreeWidget* listView) {
    QList<QTreeWidgetItem*> rows;
    QSet<QTreeWidgetItem*> seen;
    for (QTreeWidgetItem* row : listView->selectedItems()) {
        if (!seen.contains(row)) {
            seen.insert(row);
            rows << row;
        }
    }
    if (rows.isEmpty() && listView->currentItem() != nullptr)
        rows << listView->currentItem();
    return rows;
}

void SetChecked(const QList<QTreeWidgetItem*>& rows, bool checked) {
    const Qt::CheckState state = checked ? Qt::Checked : Qt::Unchecked;
    for (QTreeWidgetItem* row : rows) {
        if (IsCheckable(row) && row->checkState(0) != state)
            row->setCheckState(0, state);
    }
}

// Space: when any selected row is unchecked, all get checked, so that a mixed selection is
// checked as a whole; only a fully checked selection gets unchecked.
// behaviour: Space on a mixed selection.
void ToggleSelected(const QTreeWidget* listView) {
    const QList<QTreeWidgetItem*> rows = SelectedRows(listView);
    bool anyUnchecked = false;
    for (const QTreeWidgetItem* row : rows) {
        if (IsCheckable(row) && row->checkState(0) != Qt::Checked)
            anyUnchecked = true;
    }
    SetChecked(rows, anyUnchecked);
}

// Only the ASCII letters fold: Qt's case-insensitive comparison folds the whole of Unicode, so
// that "ſupport@" (long s) or "Kevin@" (Kelvin sign) would tick "support@" and "kevin@".
void CheckSender(const QTreeWidget* listView, const QByteArray& address) {
    QList<QTreeWidgetItem*> rows;
    for (QTreeWidgetItem* row : AllRows(listView)) {
        const QByteArray rowAddress = row->data(0, kRowAddressRole).toByteArray();
        if (SameText(std::string_view(rowAddress.constData(), static_cast<std::size_t>(rowAddress.size())),
                     std::string_view(address.constData(), static_cast<std::size_t>(address.size()))))
            rows << row;
    }
    SetChecked(rows, true);
}

void OnHeaderClicked(QTreeWidget* listView, int column) {
    const ListOrder sort = ListSort(listView);
    // Column 0 holds the check boxes. The header has moved its indicator to the clicked column by
    // itself: it goes back to the sort in force.
    if (column < kDateColumn || column > kSizeColumn) {
        listView->header()->setSortIndicator(sort.column, sort.order);
        return;
    }
    const bool reverse = sort.column == column && sort.order == Qt::AscendingOrder;
    SortList(listView, column, reverse ? Qt::DescendingOrder : Qt::AscendingOrder);
}

// Keeps the status line on the checked rows. Counted afresh one event-loop pass after a change,
// so that checking 10,000 rows (or the window disabling them) costs one count, not one each.
class ListConveniences : public QObject {
public:
    ListConveniences(QTreeWidget* listView, QLabel* status) : QObject(listView), list_(listView), status_(status) {
        statusTimer_ = new QTimer(this);
        statusTimer_->setSingleShot(true);
        statusTimer_->setInterval(0);
        connect(statusTimer_, &QTimer::timeout, this, [this] { UpdateStatus(); });
        connect(listView, &QTreeWidget::itemChanged, this, [this] { ScheduleStatus(); });
        connect(listView->model(), &QAbstractItemModel::rowsRemoved, this, [this] { ScheduleStatus(); });
        connect(listView->model(), &QAbstractItemModel::modelReset, this, [this] { ScheduleStatus(); });
        listView->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == list_ && event->type() == QEvent::KeyPress &&
            static_cast<QKeyEvent*>(event)->key() == Qt::Key_Space && ListHasCheckBoxes(list_)) {
            // Ctrl+Space keeps its meaning, selecting or deselecting the current row, but without
            // the view's own habit of also flipping that row's check box.
            if (static_cast<QKeyEvent*>(event)->modifiers() & Qt::ControlModifier) {
                if (QTreeWidgetItem* current = list_->currentItem())
                    current->setSelected(!current->isSelected());
            } else {
                ToggleSelected(list_);
            }
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void ScheduleStatus() {
        if (status_ != nullptr && !statusTimer_->isActive())
            statusTimer_->start();
    }

    void UpdateStatus() {
        if (status_ == nullptr)
            return;
        qint64 count = 0;
        qint64 octets = 0;
        for (int k = 0; k < list_->topLevelItemCount(); ++k) {
            const QTreeWidgetItem* row = list_->topLevelItem(k);
            if (row->checkState(0) == Qt::Checked) {
                ++count;
                octets += std::max<qint64>(row->data(0, kRowSizeRole).toLongLong(), 0);
            }
        }
        // behaviour: The checked count.
        if (count > 0) {
            if (!showing_)
                before_ = status_->text();
            showing_ = true;
            shown_ = QStringLiteral("Отмечено писем: ") + QString::number(count) + QStringLiteral(" (") +
                     QString::number(octets) + QStringLiteral(" байт)");
            status_->setText(shown_);
        } else if (showing_) {
            showing_ = false;
            if (status_->text() == shown_)
                status_->setText(before_);
        }
    }

    QTreeWidget* list_;
    QPointer<QLabel> status_;
    QTimer* statusTimer_;
    bool showing_ = false;
    QString before_;
    QString shown_;
};

} // namespace

void SetupListColumns(QTreeWidget* listView, std::string_view layout) {
    listView->clear();
    listView->setColumnCount(0);
    listView->setProperty(kCheckBoxesProperty, false);

    if (UpperCase(layout) != "IN")
        return;

    listView->setProperty(kCheckBoxesProperty, true);
    // Each column keeps its own width; the last one does not take up the rest of the view.
    listView->header()->setStretchLastSection(false);
    listView->setHeaderLabels({QString(), QStringLiteral("Написано"), QStringLiteral("Отправитель"),
                               QStringLiteral("Тема"), QStringLiteral("Размер")});
    const int widths[] = {25, 115, 200, 160, 70};
    for (int column = 0; column < 5; ++column)
        listView->setColumnWidth(column, widths[column]);
    const ListOrder sort = ListSort(listView);
    if (sort.column >= 0)
        listView->header()->setSortIndicator(sort.column, sort.order);
}

bool ListHasCheckBoxes(const QTreeWidget* listView) {
    return listView->property(kCheckBoxesProperty).toBool();
}

QTreeWidgetItem* AddListRow(QTreeWidget* listView, const MessageRow& row) {
    // Everything is set before the item joins the list, so the model announces one insertion.
    auto* item = new MessageListItem();
    if (ListHasCheckBoxes(listView))
        item->setCheckState(0, Qt::Unchecked);
    item->setText(1, RowTextToDisplay(row.DateText));
    item->setText(2, RowTextToDisplay(row.FromText));
    item->setText(3, RowTextToDisplay(row.SubjectText));
    // behaviour: A size of -1.
    item->setText(4, QString::number(row.MessageOctets));
    const std::string_view address = row.FromAddress.View();
    item->setData(0, kRowAddressRole, QByteArray(address.data(), static_cast<qsizetype>(address.size())));
    item->setData(0, kRowSizeRole, QVariant::fromValue<qint64>(row.MessageOctets));
    if (const std::optional<qint64> date = DateKey(row.DateText.View()))
        item->setData(0, kRowDateRole, QVariant::fromValue<qint64>(*date));

    const ListOrder sort = ListSort(listView);
    if (row.MessageNumber <= 0 || sort.column < 0) {
        if (row.MessageNumber > 0)
            item->setData(0, kRowNumberRole, QVariant::fromValue<qint64>(row.MessageNumber));
        listView->addTopLevelItem(item);
        return item;
    }
    item->setData(0, kRowNumberRole, QVariant::fromValue<qint64>(row.MessageNumber));
    // The first row the new one shows above; the list is in the sort's order.
    int low = 0;
    int high = listView->topLevelItemCount();
    while (low < high) {
        const int middle = low + (high - low) / 2;
        if (ShowsBefore(*item, *listView->topLevelItem(middle), sort))
            high = middle;
        else
            low = middle + 1;
    }
    listView->insertTopLevelItem(low, item);
    return item;
}

void SortList(QTreeWidget* listView, int column, Qt::SortOrder order) {
    if (column < kDateColumn || column >= listView->columnCount()) {
        listView->setProperty(kSortColumnProperty, -1);
        listView->header()->setSortIndicator(-1, Qt::AscendingOrder);
        return;
    }
    listView->setProperty(kSortColumnProperty, column);
    listView->setProperty(kSortOrderProperty, static_cast<int>(order));
    // Sets the header's indicator and sorts through the rows' operator<.
    listView->sortItems(column, order);
}

void AttachListConveniences(QTreeWidget* listView, QLabel* status) {
    listView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    QHeaderView* header = listView->header();
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(true);
    header->setSortIndicator(-1, Qt::AscendingOrder);
    QObject::connect(header, &QHeaderView::sectionClicked, listView,
                     [listView](int column) { OnHeaderClicked(listView, column); });
    listView->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(listView, &QWidget::customContextMenuRequested, listView, [listView](const QPoint& at) {
        if (!ListHasCheckBoxes(listView))
            return;
        QMenu* menu = ListContextMenu(listView, listView->itemAt(at), listView);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(listView->viewport()->mapToGlobal(at));
    });
    new ListConveniences(listView, status);
}

QMenu* ListContextMenu(QTreeWidget* listView, QTreeWidgetItem* rowUnderCursor, QWidget* parent) {
    auto* menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("messageListMenu"));
    const QPointer<QTreeWidget> list(listView);
    const auto add = [menu, list](const QString& text, auto action) {
        QAction* item = menu->addAction(text);
        QObject::connect(item, &QAction::triggered, menu, [list, action] {
            if (list != nullptr)
                action(list.data());
        });
        return item;
    };
    add(QStringLiteral("Отметить выделенные"), [](QTreeWidget* l) { SetChecked(SelectedRows(l), true); });
    add(QStringLiteral("Снять отметку с выделенных"), [](QTreeWidget* l) { SetChecked(SelectedRows(l), false); });
    const QByteArray address =
        rowUnderCursor != nullptr ? rowUnderCursor->data(0, kRowAddressRole).toByteArray() : QByteArray();
    add(QStringLiteral("Отметить все письма этого отправителя"),
        [address](QTreeWidget* l) { CheckSender(l, address); })
        ->setEnabled(!address.isEmpty());
    add(QStringLiteral("Отметить все"), [](QTreeWidget* l) { SetChecked(AllRows(l), true); });
    add(QStringLiteral("Снять все отметки"), [](QTreeWidget* l) { SetChecked(AllRows(l), false); });
    return menu;
}

} // namespace brisvel
