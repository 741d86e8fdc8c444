#include "mailbox/MessageList.h"

#include "mailbox/MessageListModel.h"

#include <QAction>
#include <QEvent>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QTimer>
#include <QTreeView>
#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

namespace brisvel {

namespace {

constexpr int kDateColumn = 1;
constexpr int kSubjectColumn = 3;
constexpr int kSizeColumn = 4;
constexpr int kSpamColumn = 5;
constexpr int kSpamColumnWidth = 14;

std::vector<int> AllRows(const MessageListModel& model) {
    std::vector<int> rows(static_cast<std::size_t>(model.rowCount()));
    for (int k = 0; k < model.rowCount(); ++k) {
        rows[static_cast<std::size_t>(k)] = k;
    }
    return rows;
}

// The selected rows, each once; the current row when none is selected. Read from the selection's
// ranges, so that a selection of every row costs one range, not an index per cell.
std::vector<int> SelectedRows(QTreeView* listView) {
    std::vector<int> rows;
    if (QItemSelectionModel* selection = listView->selectionModel()) {
        for (const QItemSelectionRange& range : selection->selection()) {
            for (int row = range.top(); row <= range.bottom(); ++row) {
                rows.push_back(row);
            }
        }
    }
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    if (rows.empty() && listView->currentIndex().isValid()) {
        rows.push_back(listView->currentIndex().row());
    }
    return rows;
}

// Space: when any selected row is unchecked, all get checked, so that a mixed selection is
// checked as a whole; only a fully checked selection gets unchecked.
// behaviour: Space on a mixed selection.
void ToggleSelected(QTreeView* listView) {
    MessageListModel& model = ListModel(listView);
    const std::vector<int> rows = SelectedRows(listView);
    bool anyUnchecked = false;
    for (const int row : rows) {
        if (model.IsCheckable(row) && !model.IsChecked(row)) {
            anyUnchecked = true;
        }
    }
    model.SetChecked(rows, anyUnchecked);
}

void OnHeaderClicked(QTreeView* listView, int column) {
    const MessageListModel& model = ListModel(listView);
    // Column 0 holds the check boxes. The header has moved its indicator to the clicked column by
    // itself: it goes back to the sort in force.
    if (column < kDateColumn || column > kSizeColumn) {
        listView->header()->setSortIndicator(model.SortColumn(), model.SortOrder());
        return;
    }
    const bool reverse = model.SortColumn() == column && model.SortOrder() == Qt::AscendingOrder;
    SortList(listView, column, reverse ? Qt::DescendingOrder : Qt::AscendingOrder);
}

// Keeps the status line on the checked rows. Shown one event-loop pass after a change, so that
// checking 10,000 rows (or the window disabling them) costs one update, not one each.
class ListConveniences : public QObject {
public:
    ListConveniences(QTreeView* listView, QLabel* status)
        : QObject(listView), list_(listView), status_(status) {
        statusTimer_ = new QTimer(this);
        statusTimer_->setSingleShot(true);
        statusTimer_->setInterval(0);
        connect(statusTimer_, &QTimer::timeout, this, [this] { UpdateStatus(); });
        const MessageListModel* model = &ListModel(listView);
        connect(model, &QAbstractItemModel::dataChanged, this, [this] { ScheduleStatus(); });
        connect(model, &QAbstractItemModel::rowsRemoved, this, [this] { ScheduleStatus(); });
        connect(model, &QAbstractItemModel::modelReset, this, [this] { ScheduleStatus(); });
        // The filter hides and shows rows by a change of layout.
        connect(model, &QAbstractItemModel::layoutChanged, this, [this] { ScheduleStatus(); });
        listView->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == list_ && event->type() == QEvent::KeyPress &&
            static_cast<QKeyEvent*>(event)->key() == Qt::Key_Space && ListHasCheckBoxes(list_)) {
            // Ctrl+Space keeps its meaning, selecting or deselecting the current row, but without
            // the view's own habit of also flipping that row's check box.
            if (static_cast<QKeyEvent*>(event)->modifiers() & Qt::ControlModifier) {
                const QModelIndex current = list_->currentIndex();
                if (current.isValid()) {
                    list_->selectionModel()->select(current,
                                                    QItemSelectionModel::Toggle | QItemSelectionModel::Rows);
                }
            } else {
                ToggleSelected(list_);
            }
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void ScheduleStatus() {
        if (status_ != nullptr && !statusTimer_->isActive()) {
            statusTimer_->start();
        }
    }

    void UpdateStatus() {
        if (status_ == nullptr) {
            return;
        }
        const MessageListModel& model = ListModel(list_);
        // behaviour: The checked count.
        if (model.CheckedCount() > 0) {
            if (!showing_) {
                before_ = status_->text();
            }
            showing_ = true;
            shown_ = QStringLiteral("Отмечено писем: ") + QString::number(model.CheckedCount()) +
                     QStringLiteral(" (") + QString::number(model.CheckedOctets()) + QStringLiteral(" байт)");
            if (model.HiddenCheckedCount() > 0) {
                shown_ += QStringLiteral(", скрыто фильтром: ") + QString::number(model.HiddenCheckedCount());
            }
            status_->setText(shown_);
        } else if (showing_) {
            showing_ = false;
            if (status_->text() == shown_) {
                status_->setText(before_);
            }
        }
    }

    QTreeView* list_;
    QPointer<QLabel> status_;
    QTimer* statusTimer_;
    bool showing_ = false;
    QString before_;
    QString shown_;
};

// Shows the spam mark's column only while some row, shown or hidden, carries the server's
// verdict, and gives it the last pixels of the subject's: the columns together keep the designed
// width, which is what fits beside the vertical scroll bar. Checked one event-loop pass after a
// change, so that a listing's batches of rows cost one check each.
// behaviour: The spam mark.
class SpamColumnFit : public QObject {
public:
    explicit SpamColumnFit(QTreeView* listView) : QObject(listView), list_(listView) {
        setObjectName(QStringLiteral("spamColumnFit"));
        timer_ = new QTimer(this);
        timer_->setSingleShot(true);
        timer_->setInterval(0);
        connect(timer_, &QTimer::timeout, this, [this] { Update(); });
        const MessageListModel* model = &ListModel(listView);
        connect(model, &QAbstractItemModel::rowsInserted, this, [this] { Schedule(); });
        connect(model, &QAbstractItemModel::rowsRemoved, this, [this] { Schedule(); });
        connect(model, &QAbstractItemModel::modelReset, this, [this] { Schedule(); });
        // A row the filter hid as it was added shows by a change of layout.
        connect(model, &QAbstractItemModel::layoutChanged, this, [this] { Schedule(); });
    }

    // The columns have their designed widths again: the mark's column is hidden and owes the
    // subject nothing.
    void Reset() {
        taken_ = 0;
        list_->setColumnHidden(kSpamColumn, true);
        Schedule();
    }

private:
    void Schedule() {
        if (!timer_->isActive()) {
            timer_->start();
        }
    }

    void Update() {
        const bool show = ListModel(list_).AnySpam();
        if (show == !list_->isColumnHidden(kSpamColumn)) {
            return;
        }
        const int subject = list_->columnWidth(kSubjectColumn);
        if (show) {
            taken_ = std::clamp(subject - list_->header()->minimumSectionSize(), 0, kSpamColumnWidth);
            list_->setColumnWidth(kSubjectColumn, subject - taken_);
        } else {
            list_->setColumnWidth(kSubjectColumn, subject + taken_);
            taken_ = 0;
        }
        list_->setColumnHidden(kSpamColumn, !show);
    }

    QTreeView* list_;
    QTimer* timer_;
    // What the mark's column took from the subject's.
    int taken_ = 0;
};

// The owner's items of a list's context menu, kept as a child of the list.
class ListMenuExtension : public QObject {
public:
    using QObject::QObject;
    std::function<void(QMenu* menu, int rowUnderCursor)> add;
};

ListMenuExtension* MenuExtensionOf(QTreeView* listView) {
    return dynamic_cast<ListMenuExtension*>(
        listView->findChild<QObject*>(QStringLiteral("listMenuExtension"), Qt::FindDirectChildrenOnly));
}

} // namespace

MessageListModel& ListModel(QTreeView* listView) {
    auto* model = qobject_cast<MessageListModel*>(listView->model());
    if (model == nullptr) {
        model = new MessageListModel(listView);
        listView->setModel(model);
    }
    return *model;
}

void SetupListColumns(QTreeView* listView, std::string_view layout) {
    MessageListModel& model = ListModel(listView);
    model.SetLayout(layout);
    if (!model.HasCheckBoxes()) {
        return;
    }
    // Each column keeps its own width; the last one does not take up the rest of the view.
    listView->header()->setStretchLastSection(false);
    // The designed widths fill the list beside its vertical scroll bar. The spam mark's column,
    // narrower than the style's smallest section, shows only beside rows with a verdict.
    const int widths[] = {25, 115, 200, 160, 70, kSpamColumnWidth};
    listView->header()->setMinimumSectionSize(
        std::min(listView->header()->minimumSectionSize(), kSpamColumnWidth));
    for (int column = 0; column <= kSpamColumn; ++column) {
        listView->setColumnWidth(column, widths[column]);
    }
    auto* fit = dynamic_cast<SpamColumnFit*>(
        listView->findChild<QObject*>(QStringLiteral("spamColumnFit"), Qt::FindDirectChildrenOnly));
    if (fit == nullptr) {
        fit = new SpamColumnFit(listView);
    }
    fit->Reset();
    if (model.SortColumn() >= 0) {
        listView->header()->setSortIndicator(model.SortColumn(), model.SortOrder());
    }
}

bool ListHasCheckBoxes(QTreeView* listView) {
    return ListModel(listView).HasCheckBoxes();
}

int AddListRow(QTreeView* listView, const MessageRow& row) {
    return ListModel(listView).AddRow(row);
}

void SortList(QTreeView* listView, int column, Qt::SortOrder order) {
    MessageListModel& model = ListModel(listView);
    model.sort(column, order);
    listView->header()->setSortIndicator(model.SortColumn(), model.SortOrder());
}

void AttachListConveniences(QTreeView* listView, QLabel* status) {
    listView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    QHeaderView* header = listView->header();
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(true);
    header->setSortIndicator(-1, Qt::AscendingOrder);
    QObject::connect(header, &QHeaderView::sectionClicked, listView,
                     [listView](int column) { OnHeaderClicked(listView, column); });
    listView->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(listView, &QWidget::customContextMenuRequested, listView, [listView](const QPoint& at) {
        if (!ListHasCheckBoxes(listView)) {
            return;
        }
        const QModelIndex under = listView->indexAt(at);
        QMenu* menu = ListContextMenu(listView, under.isValid() ? under.row() : -1, listView);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(listView->viewport()->mapToGlobal(at));
    });
    new ListConveniences(listView, status);
}

QMenu* ListContextMenu(QTreeView* listView, int rowUnderCursor, QWidget* parent) {
    auto* menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("messageListMenu"));
    const QPointer<QTreeView> list(listView);
    const auto add = [menu, list](const QString& text, auto action) {
        QAction* item = menu->addAction(text);
        QObject::connect(item, &QAction::triggered, menu, [list, action] {
            if (list != nullptr) {
                action(list.data(), ListModel(list.data()));
            }
        });
        return item;
    };
    add(QStringLiteral("Отметить выделенные"),
        [](QTreeView* l, MessageListModel& m) { m.SetChecked(SelectedRows(l), true); });
    add(QStringLiteral("Снять отметку с выделенных"),
        [](QTreeView* l, MessageListModel& m) { m.SetChecked(SelectedRows(l), false); });
    MessageListModel& model = ListModel(listView);
    const QByteArray address = rowUnderCursor >= 0 && rowUnderCursor < model.rowCount()
                                   ? model.Address(rowUnderCursor)
                                   : QByteArray();
    add(QStringLiteral("Отметить все письма этого отправителя"), [address](QTreeView*, MessageListModel& m) {
        m.SetChecked(m.RowsOfAddress(address), true);
    })->setEnabled(!address.isEmpty());
    add(QStringLiteral("Отметить все"),
        [](QTreeView*, MessageListModel& m) { m.SetChecked(AllRows(m), true); });
    add(QStringLiteral("Снять все отметки"),
        [](QTreeView*, MessageListModel& m) { m.SetChecked(AllRows(m), false); });
    if (const ListMenuExtension* extension = MenuExtensionOf(listView); extension != nullptr && extension->add) {
        menu->addSeparator();
        extension->add(menu, rowUnderCursor);
    }
    return menu;
}

void ExtendListContextMenu(QTreeView* listView, std::function<void(QMenu* menu, int rowUnderCursor)> add) {
    ListMenuExtension* extension = MenuExtensionOf(listView);
    if (extension == nullptr) {
        extension = new ListMenuExtension(listView);
        extension->setObjectName(QStringLiteral("listMenuExtension"));
    }
    extension->add = std::move(add);
}

} // namespace brisvel
