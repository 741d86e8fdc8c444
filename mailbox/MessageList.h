#pragma once

#include "gui/DisplayText.h"

#include <QString>
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class QTreeWidget;

// A text of at most Capacity bytes. Assigning a longer text keeps its first Capacity bytes; the
// cut knows nothing of character boundaries (the display side deals with a cut sequence).
template <std::size_t Capacity> class TShortText {
public:
    TShortText() = default;
    TShortText(std::string_view text) { Assign(text); }
    TShortText& operator=(std::string_view text) {
        Assign(text);
        return *this;
    }

    std::string_view View() const { return {chars_.data(), length_}; }
    std::size_t Length() const { return length_; }
    static constexpr std::size_t MaxLength() { return Capacity; }

private:
    void Assign(std::string_view text) {
        length_ = std::min(text.size(), Capacity);
        std::copy_n(text.data(), length_, chars_.data());
    }

    std::array<char, Capacity> chars_{};
    std::size_t length_ = 0;
};

// How a row text shows. Only a text that fills its capacity can end in a UTF-8 letter cut in two;
// a shorter one came whole and shows as its bytes are.
template <std::size_t Capacity> QString RowTextToDisplay(const TShortText<Capacity>& text) {
    const std::string bytes(text.View());
    return text.Length() == Capacity ? brisvel::CutBytesToDisplay(bytes) : brisvel::BytesToDisplay(bytes);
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
