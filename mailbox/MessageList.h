#pragma once

#include "gui/DisplayText.h"
#include "message/HeaderText.h"

#include <QString>
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class QTreeWidget;

namespace brisvel {

// A text of at most Capacity characters of UTF-8. Assigning a longer text keeps its first Capacity
// characters, never cutting one in two; a byte outside any UTF-8 sequence counts as one character.
template <std::size_t Capacity> class TShortText {
public:
    TShortText() = default;
    TShortText(std::string_view text) { Assign(text); }
    TShortText& operator=(std::string_view text) {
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

// How a row text shows: the core hands UTF-8, cut at whole characters.
template <std::size_t Capacity> QString RowTextToDisplay(const TShortText<Capacity>& text) {
    return BytesToDisplay(std::string(text.View()));
}

// What one row of the message list shows, cut to the columns' capacities.
struct MessageRow {
    TShortText<80> FromText;
    TShortText<100> SubjectText;
    TShortText<19> DateText;
    // Octets as the server reported them; -1 when it gave none.
    std::int64_t MessageOctets = 0;
};

// Replaces the list's rows and columns with an empty list in the named layout. The name is
// compared after upper-casing its ASCII letters; "IN" is the incoming layout with check boxes
// and the columns written, from, subject and size. Any other name leaves the list without
// columns.
void SetupListColumns(QTreeWidget* listView, std::string_view layout);

// True when the list's layout gives each row a check box.
bool ListHasCheckBoxes(const QTreeWidget* listView);

// Appends one row: empty caption, an unchecked box when the layout has check boxes, then date,
// sender, subject and size as sub-items.
void AddListRow(QTreeWidget* listView, const MessageRow& row);

} // namespace brisvel
