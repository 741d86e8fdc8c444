#pragma once

#include "gui/DisplayText.h"
#include "message/HeaderText.h"
#include "rules/SpamVerdict.h"

#include <QString>
#include <Qt>
#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <cstdint>
#include <string>
#include <string_view>

class QLabel;
class QMenu;
class QTreeView;
class QWidget;

namespace brisvel {

class MessageListModel;

// A text of at most Capacity characters of UTF-8. Assigning a longer text keeps its first Capacity
// characters, never cutting one in two; a byte outside any UTF-8 sequence counts as one character.
template <std::size_t Capacity> class ShortText {
public:
    ShortText() = default;
    ShortText(std::string_view text) { Assign(text); }
    ShortText& operator=(std::string_view text) {
        Assign(text);
        return *this;
    }

    std::string_view View() const { return {chars_.data(), length_}; }
    // In bytes.
    std::size_t Length() const { return length_; }
    static constexpr std::size_t MaxCharacters() { return Capacity; }

private:
    void Assign(std::string_view text) {
        const std::string kept = CutToCharacters(text, Capacity);
        length_ = kept.size();
        std::copy_n(kept.data(), length_, chars_.data());
    }

    // A character takes up to four bytes.
    std::array<char, Capacity * 4> chars_{};
    std::size_t length_ = 0;
};

// A sender's address as a row keeps it: at most MaxBytes (RFC 5321's 64 + 1 + 255). A longer one
// is no address mail is delivered to, and is kept as none at all: a cut one could match another
// sender's address.
class RowAddress {
public:
    static constexpr std::size_t MaxBytes = 320;

    RowAddress() = default;
    RowAddress(std::string_view address) { Assign(address); }
    RowAddress& operator=(std::string_view address) {
        Assign(address);
        return *this;
    }

    std::string_view View() const { return bytes_; }

private:
    void Assign(std::string_view address) {
        if (address.size() <= MaxBytes) {
            bytes_.assign(address);
        } else {
            bytes_.clear();
        }
    }

    std::string bytes_;
};

// How a row text shows: the core hands UTF-8, cut at whole characters.
template <std::size_t Capacity> QString RowTextToDisplay(const ShortText<Capacity>& text) {
    return BytesToDisplay(std::string(text.View()));
}

// What one row of the message list shows, cut to the columns' capacities.
struct MessageRow {
    ShortText<80> fromText;
    ShortText<100> subjectText;
    // "dd.mm.yyyy hh:mm:ss", or empty when the message names no date; sorted chronologically.
    ShortText<19> dateText;
    // Octets as the server reported them; -1 when it gave none.
    std::int64_t messageOctets = 0;
    // The sender's address proper (no display name), as UTF-8: the rows of one sender are found
    // by it, byte for byte with only the ASCII letters' case aside.
    RowAddress fromAddress;
    // The number the message was listed under; 0 when there is none.
    std::int64_t messageNumber = 0;
    // When the message was written, by its "Date" header, in UTC (for rules that ask its age);
    // none without a usable date.
    std::optional<std::chrono::sys_seconds> writtenUtc;
    // What the receiving server's filters said of the message.
    SpamVerdict spam;
};

// What a row gives besides its texts, in column 0 (MessageListModel::data).
enum MessageRowRole : int {
    // The message number (qint64; absent for a row without one); the rows are deleted by it,
    // whatever their order.
    kRowNumberRole = Qt::UserRole,
    // The sender's address, its bytes as sent (QByteArray).
    kRowAddressRole = Qt::UserRole + 1,
    // The size in octets (qint64, -1 unknown) and the date as yyyymmddhhmmss (qint64, absent when
    // unknown), the keys the list sorts those columns by.
    kRowSizeRole = Qt::UserRole + 2,
    kRowDateRole = Qt::UserRole + 3,
};

// The list's rows: the view's MessageListModel, made (owned by the view) on first use.
MessageListModel& ListModel(QTreeView* listView);

// Replaces the list's rows and columns with an empty list in the named layout. The name is
// compared after upper-casing its ASCII letters; "IN" is the incoming layout with check boxes
// and the columns written, from, subject, size and a narrow one for the server's spam mark. Any
// other name leaves the list without columns. The spam mark's column is hidden while no row
// carries a verdict; while some row does, it shows and takes its width from the subject's, so
// that the columns' total width stays the same. It follows one event-loop pass after rows are
// added, removed or cleared, or the filter or the sort changes.
void SetupListColumns(QTreeView* listView, std::string_view layout);

// True when the list's layout gives each row a check box.
bool ListHasCheckBoxes(QTreeView* listView);

// Adds one row: empty caption, an unchecked box when the layout has check boxes, then date,
// sender, subject and size. A row with a message number goes where the list's sort puts it (in
// O(log n) comparisons, so that listing into a sorted list stays linear); a row without one is
// appended. Returns the new row's place.
int AddListRow(QTreeView* listView, const MessageRow& row);

// Sorts the list by a column (1 date, 2 sender, 3 subject, 4 size), shows it in the header and
// keeps that order for the rows added later, also after the list is cleared or set up again
// (MessageListModel::sort has the rules). A column < 1 lists the rows in message order again (for
// rows added later; the present ones keep their places).
void SortList(QTreeView* listView, int column, Qt::SortOrder order);

// The list's conveniences, attached once to a list of the "IN" layout:
// - a click on a column header sorts by it, a second click reverses the order (SortList);
// - extended selection; Space sets the check marks of the selected rows: when any of them is
//   unchecked all of them get checked, otherwise all get unchecked;
// - a context menu (ListContextMenu);
// - while any row is checked, `status` reads "Отмечено писем: N (S байт)" (unknown sizes count
//   as 0), every checked row counted, and when the list's filter hides H of them, ", скрыто
//   фильтром: H" after it; when none is, the label gets back the text it had before, unless the
//   window has written another one meanwhile. The status follows within one pass of the event
//   loop.
// Rows that are not checkable (a session that has ended) are never checked or unchecked.
void AttachListConveniences(QTreeView* listView, QLabel* status);

// The list's context menu for a click on the row `rowUnderCursor` (-1: none), acting on the rows
// shown (a filter's hidden rows keep their marks): "Отметить
// выделенные", "Снять отметку с выделенных", "Отметить все письма этого отправителя" (the rows
// whose sender has the same address as the row under the cursor: the same bytes, only the case of
// the ASCII letters aside, so that no look-alike letter of another alphabet and no other Unicode
// case pair matches; an internationalized domain matches as sent), "Отметить все", "Снять все
// отметки". The caller owns the menu.
QMenu* ListContextMenu(QTreeView* listView, int rowUnderCursor, QWidget* parent = nullptr);

// Items a list's owner adds to its context menu after the list's own: `add` gets the menu and the
// row under the cursor (-1: none) each time ListContextMenu makes one. A later call replaces the
// earlier one.
void ExtendListContextMenu(QTreeView* listView, std::function<void(QMenu* menu, int rowUnderCursor)> add);

} // namespace brisvel
