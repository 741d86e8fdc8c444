#pragma once

#include <QAbstractTableModel>
#include <QByteArray>
#include <QString>
#include <Qt>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brisvel {

struct MessageRow;
class Rule;
struct SenderLists;
struct SpamVerdict;

// The rows of the message list, held compactly: per row one record of 40 bytes, 8 for the time
// written in UTC (only rules read it), an entry of the display order and the row's UTF-8 texts
// (already cut to the columns' capacities) in shared blocks of text. For the filter a sender or
// subject is kept once more case-folded unless its fold is the text itself (no capitals, or no
// letter case at all, as in Chinese). The few rows the server judged spam keep their verdicts
// aside. The texts become QStrings only when a view asks for them. Columns: 0 the check box,
// 1 date, 2 sender, 3 subject, 4 size, 5 a red "!" for a row the server judged spam (the header
// that said so in its tooltip); the roles of `MessageRowRole` (MessageList.h) read the keys of a
// row from column 0.
//
// The model keeps its rows in the order of its sort, which outlives Clear() and SetLayout(): a row
// added later goes where the sort puts it. A filter (SetFilter, kept the same way) hides the rows
// whose sender and subject do not contain its text: the places, rowCount() and everything taking
// a place see only the rows shown, while the checked count, CheckedNumbers() and AllNumbers()
// count every row. Used on the window's thread only.
class MessageListModel : public QAbstractTableModel {
    Q_OBJECT

public:
    explicit MessageListModel(QObject* parent = nullptr);
    ~MessageListModel() override;

    // Removes every row and sets the columns: "IN" (ASCII letter case aside) is the incoming
    // layout with check boxes and the five columns; any other name leaves no columns.
    void SetLayout(std::string_view layout);
    bool HasCheckBoxes() const { return checkBoxes_; }
    void Clear();
    // Gives back the room the row lists grew beyond their rows (a list that doubles holds up to
    // half of it unused): called once a listing is complete.
    void ShrinkToFit();

    // Adds one row, unchecked and checkable, and returns its place, or -1 when the filter hides
    // it. A row with a message number goes where the sort puts it (a binary search, so that
    // listing into a sorted list stays linear in comparisons); a row without one is appended.
    int AddRow(const MessageRow& row);

    // Shows only the rows whose sender or subject (as the columns show them) contains `text`,
    // letter case ignored in any script: both sides case-folded by Unicode's full folding, without
    // normalization (rules/CaseFold.h AppendCaseFolded), so "STRASSE" finds "Straße" and "ПРИВЕТ"
    // "привет". An empty text shows every row. Hidden rows keep their checks; a view's selection
    // and current row follow the rows still shown. Each row's texts are folded as it is added; a
    // text that contains the previous one searches only the rows shown (bench/README.md has the
    // times over 100,000 rows).
    void SetFilter(const QString& text);
    // Every row, shown or hidden.
    int RowTotal() const;

    // Sorts by a column (1 date, 2 sender, 3 subject, 4 size) and keeps that order for the rows
    // added later. Dates sort chronologically, sizes numerically, sender and subject by their text
    // with the locale's collation. An unknown date or size stays below the known ones in both
    // directions. Rows that compare equal stay in message-number order. A column outside 1..4 (or
    // beyond the layout's columns) lists the rows added later in arrival order; the present ones
    // keep their places. Selections and the current row of a view follow their rows.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;
    // -1 when unsorted.
    int SortColumn() const { return sortColumn_; }
    Qt::SortOrder SortOrder() const { return sortOrder_; }

    // What a row holds, by its place in the list.
    std::int64_t MessageNumber(int row) const;
    // Octets; -1 when unknown.
    std::int64_t Octets(int row) const;
    // The sender's address, its bytes as sent.
    QByteArray Address(int row) const;
    bool IsChecked(int row) const;
    // False once the session of the rows has ended: the row's box can no longer be changed.
    bool IsCheckable(int row) const;

    // Checks or unchecks the rows that are checkable; the others stay as they are.
    void SetChecked(const std::vector<int>& rows, bool checked);
    void SetCheckable(int row, bool checkable);
    // Every row keeps its mark but can no longer be checked or unchecked.
    void EndChecking();

    // Removes the rows of these message numbers (in any order; a number without a row is
    // ignored). The other rows keep their order, their checks, and a view's selection and current
    // row; the texts of the rows removed stay allocated until Clear.
    void RemoveNumbers(const std::vector<std::int64_t>& numbers);

    // The message numbers of the checked rows, ascending.
    std::vector<std::int64_t> CheckedNumbers() const;
    // The message numbers of all rows, ascending.
    std::vector<std::int64_t> AllNumbers() const;
    // The rows whose sender has the given address: the same bytes, only the case of the ASCII
    // letters aside. No row has an empty address.
    std::vector<int> RowsOfAddress(const QByteArray& address) const;
    // How many rows are checked and their octets together (unknown sizes count as 0), shown or
    // hidden, and how many of the checked ones the filter hides.
    std::int64_t CheckedCount() const { return checkedCount_; }
    std::int64_t CheckedOctets() const { return checkedOctets_; }
    std::int64_t HiddenCheckedCount() const { return hiddenCheckedCount_; }

    // The places of the rows shown that the rule picks, days counted back from `now`. The rule
    // reads the subject as the column keeps it (its first 100 characters).
    std::vector<int> RowsMatching(const Rule& rule, std::chrono::sys_seconds now) const;
    // Checks every row, shown or hidden, from a sender the block list names, and unchecks every
    // row from a sender the allow list names (an allowed sender wins); rows that are not
    // checkable stay as they are. Returns how many rows the block list decides.
    std::int64_t ApplySenderLists(const SenderLists& lists);
    // What the server's filters said of the row.
    const SpamVerdict& Spam(int row) const;
    // True when some row, shown or hidden, carries the server's spam verdict.
    bool AnySpam() const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    struct Row;
    class TextBlocks;

    const Row& At(int row) const;
    Row& At(int row);
    // Drops every row, its texts and the checked totals; the caller resets the model around it.
    void DropRows();
    QString Text(const Row& row, int column) const;
    bool ShowsBefore(const Row& a, const Row& b) const;
    // Where `row` goes in `order` (a list in the sort's order).
    std::size_t SortedPlace(const std::vector<std::uint32_t>& order, const Row& row) const;
    void CountCheck(const Row& row, int sign);
    // Every row in the sort's order, hidden ones too.
    const std::vector<std::uint32_t>& AllInOrder() const { return filter_.empty() ? order_ : allOrder_; }
    bool Matches(const Row& row) const;
    // Shows `shown` (indexes into rows_) in place of order_; a view's selection and current row
    // follow their rows, and lose those no longer shown.
    void ReplaceShown(std::vector<std::uint32_t> shown);

    void SetRowChecked(Row& row, bool checked);

    std::vector<Row> rows_;
    // What only rules read of a row, parallel to rows_: the time written in UTC (seconds since
    // 1970; kNoTime without one).
    std::vector<std::int64_t> written_;
    // The verdicts of the rows the server judged spam, by their index in rows_, ascending; few,
    // so they are kept whole.
    std::vector<std::pair<std::uint32_t, SpamVerdict>> verdicts_;
    // Display order: order_[place] is the index of the row in rows_. Only the rows shown.
    std::vector<std::uint32_t> order_;
    // Every row in the sort's order while a filter is set (else order_ is every row, and this is
    // empty).
    std::vector<std::uint32_t> allOrder_;
    // The filter's text, case-folded; empty when every row shows.
    std::string filter_;
    // AddRow's room for a row's folded texts.
    std::string folding_;
    std::unique_ptr<TextBlocks> texts_;
    bool checkBoxes_ = false;
    int sortColumn_ = -1;
    Qt::SortOrder sortOrder_ = Qt::AscendingOrder;
    std::int64_t checkedCount_ = 0;
    std::int64_t checkedOctets_ = 0;
    std::int64_t hiddenCheckedCount_ = 0;
};

} // namespace brisvel
