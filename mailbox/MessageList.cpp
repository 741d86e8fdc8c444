#include "mailbox/MessageList.h"

#include "common/Text.h"
#include "gui/DisplayText.h"

#include <QHeaderView>
#include <QStringList>
#include <QTreeWidget>
#include <QTreeWidgetItem>
#include <string>

namespace brisvel {

namespace {

// Whether the rows carry check boxes is a property of the list, set with its layout, so that
// rows added later follow it without being told.
constexpr const char* kCheckBoxesProperty = "brisvelCheckBoxes";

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
}

bool ListHasCheckBoxes(const QTreeWidget* listView) {
    return listView->property(kCheckBoxesProperty).toBool();
}

void AddListRow(QTreeWidget* listView, const MessageRow& row) {
    // Everything is set before the item joins the list, so the model announces one insertion.
    auto* item = new QTreeWidgetItem();
    if (ListHasCheckBoxes(listView))
        item->setCheckState(0, Qt::Unchecked);
    item->setText(1, RowTextToDisplay(row.DateText));
    item->setText(2, RowTextToDisplay(row.FromText));
    item->setText(3, RowTextToDisplay(row.SubjectText));
    item->setText(4, QString::number(row.MessageOctets));
    listView->addTopLevelItem(item);
}

} // namespace brisvel
