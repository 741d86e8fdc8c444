#include "mailbox/MessageListModel.h"

#include "common/Text.h"
#include "common/TextCodec.h"
#include "gui/DisplayText.h"
#include "mailbox/ListCollation.h"
#include "mailbox/MessageList.h"
#include "rules/CaseFold.h"
#include "rules/Rule.h"
#include "rules/SenderLists.h"
#include "rules/SpamVerdict.h"

#include <QColor>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <numeric>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace brisvel {

namespace {

constexpr int kCheckColumn = 0;
constexpr int kDateColumn = 1;
constexpr int kSenderColumn = 2;
constexpr int kSubjectColumn = 3;
constexpr int kSizeColumn = 4;
// The server's spam verdict: a mark, and the header that gave it in the tooltip.
constexpr int kSpamColumn = 5;
constexpr int kColumns = 6;

constexpr std::uint8_t kChecked = 1;
constexpr std::uint8_t kCheckable = 2;
// The filter hides the row.
constexpr std::uint8_t kHidden = 4;
// The server judged the message spam: its verdict is in verdicts_.
constexpr std::uint8_t kSpam = 8;
// The sender's case-folded copy is kept (and the subject's, kFoldKept << kSubjectFoldShift);
// without it the text is its own fold (no capitals, or no letter case at all, as in Chinese), and
// the filter searches the text. An ASCII text with capitals keeps its copy too: searching it
// ignoring ASCII letter case instead took the filter line over 100,000 English rows from about
// 16 to about 30 ms a keystroke, and up to 57 ms.
constexpr std::uint8_t kFoldKept = 16;
constexpr int kSubjectFoldShift = 1;

// A row's time written when it has none.
constexpr std::int64_t kNoTime = std::numeric_limits<std::int64_t>::min();

// "dd.mm.yyyy hh:mm:ss" as yyyymmddhhmmss, which orders chronologically.
std::optional<std::int64_t> DateKey(std::string_view text) {
    if (text.size() != 19) {
        return std::nullopt;
    }
    static constexpr int kDigits[] = {6, 7, 8, 9, 3, 4, 0, 1, 11, 12, 14, 15, 17, 18};
    static constexpr int kSeparators[] = {2, 5, 10, 13, 16};
    std::int64_t key = 0;
    for (const int at : kDigits) {
        const char c = text[static_cast<std::size_t>(at)];
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        key = key * 10 + (c - '0');
    }
    // Only a text that the key gives back exactly is kept as a key.
    for (const int at : kSeparators) {
        if (text[static_cast<std::size_t>(at)] != (at == 10 ? ' ' : at < 10 ? '.' : ':')) {
            return std::nullopt;
        }
    }
    return key;
}

QString DateText(std::int64_t key) {
    const auto part = [key](int from, int digits) {
        std::int64_t value = key;
        for (int k = 0; k < from; ++k) {
            value /= 10;
        }
        std::int64_t modulus = 1;
        for (int k = 0; k < digits; ++k) {
            modulus *= 10;
        }
        return QStringLiteral("%1").arg(value % modulus, digits, 10, QLatin1Char('0'));
    };
    // yyyymmddhhmmss: seconds are the last two digits.
    return part(6, 2) + QLatin1Char('.') + part(8, 2) + QLatin1Char('.') + part(10, 4) + QLatin1Char(' ') +
           part(4, 2) + QLatin1Char(':') + part(2, 2) + QLatin1Char(':') + part(0, 2);
}

} // namespace

// One row: 40 bytes and its texts elsewhere.
struct MessageListModel::Row {
    // Sender, subject, address, when the date did not read as a key the date's text, and the
    // folded copies the filter searches (those that differ from the texts), back to back in one
    // of the model's text blocks.
    const char* text = nullptr;
    std::int64_t octets = 0;
    // yyyymmddhhmmss; -1 when the row has no date.
    std::int64_t dateKey = -1;
    std::int64_t number = 0;
    std::uint16_t fromBytes = 0;
    std::uint16_t subjectBytes = 0;
    std::uint16_t addressBytes = 0;
    std::uint8_t dateBytes = 0;
    std::uint8_t state = kCheckable;

    std::string_view From() const { return {text, fromBytes}; }
    std::string_view Subject() const { return {text + fromBytes, subjectBytes}; }
    std::string_view Address() const { return {text + fromBytes + subjectBytes, addressBytes}; }
    std::string_view Date() const { return {text + fromBytes + subjectBytes + addressBytes, dateBytes}; }
    // The kept folded copies (see kFoldKept), sender before subject, byte 0xFF between two (it is
    // no part of UTF-8, so that a filter's text cannot match across the two), ended by a NUL.
    const char* Folded() const { return text + fromBytes + subjectBytes + addressBytes + dateBytes; }
};

// The rows' texts in blocks of 64 KiB that never move, so that a row can point into them; freed
// together with the rows.
class MessageListModel::TextBlocks {
public:
    const char* Store(std::initializer_list<std::string_view> parts) {
        std::size_t size = 0;
        for (const std::string_view part : parts) {
            size += part.size();
        }
        if (size == 0) {
            return nullptr;
        }
        if (blocks_.empty() || used_ + size > kBlockBytes) {
            blocks_.push_back(std::make_unique<char[]>(std::max(size, kBlockBytes)));
            used_ = 0;
        }
        char* start = blocks_.back().get() + used_;
        char* at = start;
        for (const std::string_view part : parts) {
            at = std::copy(part.begin(), part.end(), at);
        }
        used_ += size;
        return start;
    }

    void Clear() {
        blocks_.clear();
        used_ = 0;
    }

private:
    static constexpr std::size_t kBlockBytes = 64 * 1024;
    std::vector<std::unique_ptr<char[]>> blocks_;
    std::size_t used_ = 0;
};

MessageListModel::MessageListModel(QObject* parent)
    : QAbstractTableModel(parent), texts_(std::make_unique<TextBlocks>()) {
    static_assert(sizeof(void*) != 8 || sizeof(Row) <= 40, "a row stays small");
}

MessageListModel::~MessageListModel() = default;

void MessageListModel::DropRows() {
    rows_.clear();
    rows_.shrink_to_fit();
    written_.clear();
    written_.shrink_to_fit();
    verdicts_.clear();
    order_.clear();
    order_.shrink_to_fit();
    allOrder_.clear();
    allOrder_.shrink_to_fit();
    texts_->Clear();
    checkedCount_ = 0;
    checkedOctets_ = 0;
    hiddenCheckedCount_ = 0;
}

void MessageListModel::SetLayout(std::string_view layout) {
    beginResetModel();
    DropRows();
    checkBoxes_ = UpperCase(layout) == "IN";
    endResetModel();
    emit headerDataChanged(Qt::Horizontal, 0, std::max(columnCount() - 1, 0));
}

void MessageListModel::Clear() {
    beginResetModel();
    DropRows();
    endResetModel();
}

void MessageListModel::ShrinkToFit() {
    rows_.shrink_to_fit();
    written_.shrink_to_fit();
    order_.shrink_to_fit();
}

const MessageListModel::Row& MessageListModel::At(int row) const {
    return rows_[order_[static_cast<std::size_t>(row)]];
}

MessageListModel::Row& MessageListModel::At(int row) {
    return rows_[order_[static_cast<std::size_t>(row)]];
}

int MessageListModel::AddRow(const MessageRow& source) {
    Row row;
    row.number = source.messageNumber;
    row.octets = source.messageOctets;
    const std::string_view date = source.dateText.View();
    std::string_view dateText;
    if (const std::optional<std::int64_t> key = DateKey(date)) {
        row.dateKey = *key;
    } else {
        dateText = date;
    }
    const std::string_view address = source.fromAddress.View();
    row.fromBytes = static_cast<std::uint16_t>(source.fromText.Length());
    row.subjectBytes = static_cast<std::uint16_t>(source.subjectText.Length());
    row.addressBytes = static_cast<std::uint16_t>(address.size());
    row.dateBytes = static_cast<std::uint8_t>(dateText.size());
    // Folded as the columns show them: bytes that are not UTF-8 read as Windows-1251. Folded on
    // arrival, so that no keystroke in the filter waits for 100,000 rows to be folded; a copy is
    // kept only where the fold differs from the text.
    folding_.clear();
    int shift = 0;
    for (const std::string_view text : {source.fromText.View(), source.subjectText.View()}) {
        const std::size_t start = folding_.size() + (folding_.empty() ? 0 : 1);
        if (!folding_.empty()) {
            folding_ += '\xFF';
        }
        if (!AppendCaseFolded(text, folding_)) {
            folding_.resize(start);
            AppendCaseFolded(Windows1251ToUtf8(text), folding_);
        }
        if (std::string_view(folding_).substr(start) == text) {
            folding_.resize(start == 0 ? 0 : start - 1);
        } else {
            row.state |= static_cast<std::uint8_t>(kFoldKept << shift);
        }
        shift = kSubjectFoldShift;
    }
    if ((row.state & (kFoldKept | kFoldKept << kSubjectFoldShift)) != 0) {
        folding_ += '\0';
    }
    row.text =
        texts_->Store({source.fromText.View(), source.subjectText.View(), address, dateText, folding_});

    const auto index = static_cast<std::uint32_t>(rows_.size());
    written_.push_back(source.writtenUtc ? source.writtenUtc->time_since_epoch().count() : kNoTime);
    if (source.spam.spam) {
        verdicts_.emplace_back(index, source.spam);
        row.state |= kSpam;
    }

    if (!filter_.empty()) {
        allOrder_.insert(allOrder_.begin() + static_cast<std::ptrdiff_t>(SortedPlace(allOrder_, row)), index);
        if (!Matches(row)) {
            row.state |= kHidden;
            rows_.push_back(row);
            return -1;
        }
    }
    rows_.push_back(row);
    const int place = static_cast<int>(SortedPlace(order_, row));
    beginInsertRows(QModelIndex(), place, place);
    order_.insert(order_.begin() + place, index);
    endInsertRows();
    return place;
}

std::size_t MessageListModel::SortedPlace(const std::vector<std::uint32_t>& order, const Row& row) const {
    if (row.number <= 0 || sortColumn_ < 0) {
        return order.size();
    }
    // The first row the new one shows above; the list is in the sort's order.
    std::size_t low = 0;
    std::size_t high = order.size();
    while (low < high) {
        const std::size_t middle = low + (high - low) / 2;
        if (ShowsBefore(row, rows_[order[middle]])) {
            high = middle;
        } else {
            low = middle + 1;
        }
    }
    return low;
}

bool MessageListModel::Matches(const Row& row) const {
    constexpr std::uint8_t kBothKept = kFoldKept | kFoldKept << kSubjectFoldShift;
    if ((row.state & kBothKept) == kBothKept) {
        return std::strstr(row.Folded(), filter_.c_str()) != nullptr;
    }
    if ((row.state & kBothKept) != 0 && std::strstr(row.Folded(), filter_.c_str()) != nullptr) {
        return true;
    }
    // The texts that are their own folds.
    return ((row.state & kFoldKept) == 0 && row.From().find(filter_) != std::string_view::npos) ||
           ((row.state & kFoldKept << kSubjectFoldShift) == 0 &&
            row.Subject().find(filter_) != std::string_view::npos);
}

void MessageListModel::SetFilter(const QString& text) {
    std::string wanted;
    AppendCaseFolded(TypedToBytes(text), wanted);
    if (wanted == filter_) {
        return;
    }
    // Every row that contains the new text contains the old one too: only the rows shown can stay.
    const bool narrowing = !filter_.empty() && wanted.find(filter_) != std::string::npos;
    if (filter_.empty()) {
        allOrder_ = order_;
    }
    filter_ = std::move(wanted);
    std::vector<std::uint32_t> shown;
    if (filter_.empty()) {
        for (Row& row : rows_) {
            row.state = static_cast<std::uint8_t>(row.state & ~kHidden);
        }
        shown = std::move(allOrder_);
        allOrder_.clear();
    } else {
        const std::vector<std::uint32_t>& candidates = narrowing ? order_ : allOrder_;
        shown.reserve(candidates.size());
        for (const std::uint32_t index : candidates) {
            Row& row = rows_[index];
            if (Matches(row)) {
                row.state = static_cast<std::uint8_t>(row.state & ~kHidden);
                shown.push_back(index);
            } else {
                row.state |= kHidden;
            }
        }
    }
    hiddenCheckedCount_ = 0;
    for (const Row& row : rows_) {
        hiddenCheckedCount_ += (row.state & (kHidden | kChecked)) == (kHidden | kChecked) ? 1 : 0;
    }
    ReplaceShown(std::move(shown));
}

void MessageListModel::ReplaceShown(std::vector<std::uint32_t> shown) {
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // Where each row shows now, so that a view's selection and current row follow it.
    constexpr std::uint32_t kGone = std::numeric_limits<std::uint32_t>::max();
    std::vector<std::uint32_t> newPlace(rows_.size(), kGone);
    for (std::size_t place = 0; place < shown.size(); ++place) {
        newPlace[shown[place]] = static_cast<std::uint32_t>(place);
    }
    const QModelIndexList from = persistentIndexList();
    QModelIndexList to;
    to.reserve(from.size());
    for (const QModelIndex& index : from) {
        const std::uint32_t place = newPlace[order_[static_cast<std::size_t>(index.row())]];
        to << (place == kGone ? QModelIndex() : this->index(static_cast<int>(place), index.column()));
    }
    order_ = std::move(shown);
    changePersistentIndexList(from, to);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

QString MessageListModel::Text(const Row& row, int column) const {
    switch (column) {
    case kDateColumn:
        return row.dateKey >= 0 ? DateText(row.dateKey) : BytesToDisplay(std::string(row.Date()));
    case kSenderColumn:
        return BytesToDisplay(std::string(row.From()));
    case kSubjectColumn:
        return BytesToDisplay(std::string(row.Subject()));
    case kSizeColumn:
        // behaviour: A size of -1.
        return QString::number(row.octets);
    default:
        return {};
    }
}

// Whether `a` shows above `b` under the sort. Unknown dates and sizes go last either way, and
// equal keys so that the message numbers ascend either way.
// behaviour: Sorting.
bool MessageListModel::ShowsBefore(const Row& a, const Row& b) const {
    const bool ascending = sortOrder_ == Qt::AscendingOrder;
    int order = 0;
    if (sortColumn_ == kDateColumn || sortColumn_ == kSizeColumn) {
        const std::int64_t keyA = sortColumn_ == kDateColumn ? a.dateKey : a.octets;
        const std::int64_t keyB = sortColumn_ == kDateColumn ? b.dateKey : b.octets;
        if ((keyA >= 0) != (keyB >= 0)) {
            return keyA >= 0;
        }
        if (keyA != keyB) {
            order = keyA < keyB ? -1 : 1;
        }
    } else if (sortColumn_ == kSenderColumn || sortColumn_ == kSubjectColumn) {
        order = ListCollation::ForDefaultLocale().Compare(Text(a, sortColumn_), Text(b, sortColumn_));
    }
    if (order != 0) {
        return ascending ? order < 0 : order > 0;
    }
    return a.number < b.number;
}

void MessageListModel::sort(int column, Qt::SortOrder order) {
    if (column < kDateColumn || column > kSizeColumn || column >= columnCount()) {
        sortColumn_ = -1;
        sortOrder_ = Qt::AscendingOrder;
        return;
    }
    sortColumn_ = column;
    sortOrder_ = order;
    if (rows_.size() < 2) {
        return;
    }

    std::vector<std::uint32_t> sorted = AllInOrder();
    if (column == kSenderColumn || column == kSubjectColumn) {
        // Each distinct text is collated once, into a key; the keys give each text a rank, and
        // the rows sort by their ranks. Collating the texts at every comparison would cost a
        // conversion and a collation each of the 1.7 million times for 100,000 rows.
        std::unordered_map<std::string_view, std::uint32_t> distinct;
        distinct.reserve(rows_.size());
        std::vector<std::uint32_t> textOf(rows_.size());
        std::vector<std::string_view> texts;
        for (std::size_t k = 0; k < rows_.size(); ++k) {
            const std::string_view text = column == kSenderColumn ? rows_[k].From() : rows_[k].Subject();
            const auto [at, added] = distinct.try_emplace(text, static_cast<std::uint32_t>(texts.size()));
            if (added) {
                texts.push_back(text);
            }
            textOf[k] = at->second;
        }
        const ListCollation& collation = ListCollation::ForDefaultLocale();
        std::string keyBytes;
        std::vector<std::pair<std::size_t, std::size_t>> keys;
        keys.reserve(texts.size());
        for (const std::string_view text : texts) {
            const std::size_t start = keyBytes.size();
            keys.emplace_back(start, collation.AppendKey(BytesToDisplay(std::string(text)), keyBytes));
        }
        const auto key = [&](std::uint32_t text) {
            return std::string_view(keyBytes).substr(keys[text].first, keys[text].second);
        };
        std::vector<std::uint32_t> byKey(texts.size());
        std::iota(byKey.begin(), byKey.end(), 0);
        std::sort(byKey.begin(), byKey.end(), [&](std::uint32_t a, std::uint32_t b) {
            return ListCollation::CompareKeys(key(a), key(b)) < 0;
        });
        // Texts that collate equal share a rank.
        std::vector<std::uint32_t> rank(texts.size());
        for (std::size_t k = 1; k < byKey.size(); ++k) {
            rank[byKey[k]] =
                rank[byKey[k - 1]] + (ListCollation::CompareKeys(key(byKey[k - 1]), key(byKey[k])) != 0);
        }
        const bool ascending = order == Qt::AscendingOrder;
        std::stable_sort(sorted.begin(), sorted.end(), [&](std::uint32_t a, std::uint32_t b) {
            const std::uint32_t rankA = rank[textOf[a]];
            const std::uint32_t rankB = rank[textOf[b]];
            if (rankA != rankB) {
                return ascending ? rankA < rankB : rankA > rankB;
            }
            return rows_[a].number < rows_[b].number;
        });
    } else {
        std::stable_sort(sorted.begin(), sorted.end(), [this](std::uint32_t a, std::uint32_t b) {
            return ShowsBefore(rows_[a], rows_[b]);
        });
    }

    if (filter_.empty()) {
        ReplaceShown(std::move(sorted));
        return;
    }
    std::vector<std::uint32_t> shown;
    shown.reserve(order_.size());
    for (const std::uint32_t index : sorted) {
        if ((rows_[index].state & kHidden) == 0) {
            shown.push_back(index);
        }
    }
    allOrder_ = std::move(sorted);
    ReplaceShown(std::move(shown));
}

std::int64_t MessageListModel::MessageNumber(int row) const {
    return At(row).number;
}

std::int64_t MessageListModel::Octets(int row) const {
    return At(row).octets;
}

QByteArray MessageListModel::Address(int row) const {
    const std::string_view address = At(row).Address();
    return QByteArray(address.data(), static_cast<qsizetype>(address.size()));
}

bool MessageListModel::IsChecked(int row) const {
    return (At(row).state & kChecked) != 0;
}

bool MessageListModel::IsCheckable(int row) const {
    return (At(row).state & kCheckable) != 0;
}

void MessageListModel::CountCheck(const Row& row, int sign) {
    checkedCount_ += sign;
    checkedOctets_ += sign * std::max<std::int64_t>(row.octets, 0);
}

void MessageListModel::SetChecked(const std::vector<int>& rows, bool checked) {
    int first = -1;
    int last = -1;
    for (const int place : rows) {
        Row& row = At(place);
        if ((row.state & kCheckable) == 0 || ((row.state & kChecked) != 0) == checked) {
            continue;
        }
        row.state = static_cast<std::uint8_t>(checked ? row.state | kChecked : row.state & ~kChecked);
        CountCheck(row, checked ? 1 : -1);
        first = first < 0 ? place : std::min(first, place);
        last = std::max(last, place);
    }
    // One notice for the whole span: checking 100,000 rows repaints once.
    if (first >= 0) {
        emit dataChanged(index(first, kCheckColumn), index(last, kCheckColumn), {Qt::CheckStateRole});
    }
}

void MessageListModel::SetCheckable(int place, bool checkable) {
    Row& row = At(place);
    row.state = static_cast<std::uint8_t>(checkable ? row.state | kCheckable : row.state & ~kCheckable);
    emit dataChanged(index(place, 0), index(place, columnCount() - 1));
}

void MessageListModel::EndChecking() {
    for (Row& row : rows_) {
        row.state = static_cast<std::uint8_t>(row.state & ~kCheckable);
    }
    if (!rows_.empty()) {
        emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
    }
}

void MessageListModel::RemoveNumbers(const std::vector<std::int64_t>& numbers) {
    std::vector<std::int64_t> sorted = numbers;
    std::sort(sorted.begin(), sorted.end());
    std::vector<bool> removed(rows_.size(), false);
    bool any = false;
    for (std::size_t k = 0; k < rows_.size(); ++k) {
        if (std::binary_search(sorted.begin(), sorted.end(), rows_[k].number)) {
            removed[k] = true;
            any = true;
            if ((rows_[k].state & kChecked) != 0) {
                CountCheck(rows_[k], -1);
                hiddenCheckedCount_ -= (rows_[k].state & kHidden) != 0 ? 1 : 0;
            }
        }
    }
    if (!any) {
        return;
    }
    // Each run of neighbouring places goes in one notice, from the last run up, so that the places
    // of the runs still to go do not move.
    int place = rowCount() - 1;
    bool noticed = false;
    while (place >= 0) {
        if (!removed[order_[static_cast<std::size_t>(place)]]) {
            --place;
            continue;
        }
        const int last = place;
        while (place > 0 && removed[order_[static_cast<std::size_t>(place - 1)]]) {
            --place;
        }
        beginRemoveRows(QModelIndex(), place, last);
        order_.erase(order_.begin() + place, order_.begin() + last + 1);
        endRemoveRows();
        noticed = true;
        --place;
    }
    // The rows left move up in rows_; their places in the list stay as they are.
    std::vector<std::uint32_t> newIndex(rows_.size(), 0);
    std::size_t kept = 0;
    for (std::size_t k = 0; k < rows_.size(); ++k) {
        if (removed[k]) {
            continue;
        }
        newIndex[k] = static_cast<std::uint32_t>(kept);
        written_[kept] = written_[k];
        rows_[kept++] = rows_[k];
    }
    rows_.resize(kept);
    written_.resize(kept);
    std::erase_if(verdicts_, [&removed](const auto& verdict) { return removed[verdict.first]; });
    for (auto& verdict : verdicts_) {
        verdict.first = newIndex[verdict.first];
    }
    for (std::uint32_t& index : order_) {
        index = newIndex[index];
    }
    std::erase_if(allOrder_, [&removed](std::uint32_t index) { return removed[index]; });
    for (std::uint32_t& index : allOrder_) {
        index = newIndex[index];
    }
    if (!noticed) {
        // Only rows the filter hid went: the rows shown stay, but the checked count and the spam
        // mark's column follow every row.
        emit layoutAboutToBeChanged();
        emit layoutChanged();
    }
}

std::vector<std::int64_t> MessageListModel::CheckedNumbers() const {
    std::vector<std::int64_t> numbers;
    for (const Row& row : rows_) {
        if ((row.state & kChecked) != 0) {
            numbers.push_back(row.number);
        }
    }
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

std::vector<std::int64_t> MessageListModel::AllNumbers() const {
    std::vector<std::int64_t> numbers;
    numbers.reserve(rows_.size());
    for (const Row& row : rows_) {
        numbers.push_back(row.number);
    }
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

// Only the ASCII letters fold: Qt's case-insensitive comparison folds the whole of Unicode, so
// that "ſupport@" (long s) or "Kevin@" (Kelvin sign) would tick "support@" and "kevin@".
std::vector<int> MessageListModel::RowsOfAddress(const QByteArray& address) const {
    std::vector<int> found;
    if (address.isEmpty()) {
        return found;
    }
    const std::string_view wanted(address.constData(), static_cast<std::size_t>(address.size()));
    for (int place = 0; place < rowCount(); ++place) {
        if (SameText(At(place).Address(), wanted)) {
            found.push_back(place);
        }
    }
    return found;
}

int MessageListModel::RowTotal() const {
    return static_cast<int>(rows_.size());
}

int MessageListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(order_.size());
}

int MessageListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() || !checkBoxes_ ? 0 : kColumns;
}

QVariant MessageListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= columnCount()) {
        return {};
    }
    const Row& row = At(index.row());
    const int column = index.column();
    if (column == kSpamColumn) {
        const SpamVerdict& verdict = Spam(index.row());
        if (!verdict.spam) {
            return {};
        }
        if (role == Qt::DisplayRole) {
            return QStringLiteral("!");
        }
        if (role == Qt::ForegroundRole) {
            return QColor(Qt::red);
        }
        if (role == Qt::ToolTipRole) {
            return QStringLiteral("Сервер счёл письмо спамом: ") + BytesToDisplay(verdict.headerName) +
                   QStringLiteral(": ") + BytesToDisplay(verdict.headerValue) +
                   (verdict.valueCut ? QStringLiteral("…") : QString());
        }
        return {};
    }
    if (role == Qt::DisplayRole) {
        return column == kCheckColumn ? QString() : Text(row, column);
    }
    if (column != kCheckColumn) {
        return {};
    }
    switch (role) {
    case Qt::CheckStateRole:
        return checkBoxes_
                   ? QVariant(static_cast<int>((row.state & kChecked) != 0 ? Qt::Checked : Qt::Unchecked))
                   : QVariant();
    case kRowNumberRole:
        return row.number > 0 ? QVariant::fromValue<qint64>(row.number) : QVariant();
    case kRowAddressRole:
        return QByteArray(row.Address().data(), static_cast<qsizetype>(row.Address().size()));
    case kRowSizeRole:
        return QVariant::fromValue<qint64>(row.octets);
    case kRowDateRole:
        return row.dateKey >= 0 ? QVariant::fromValue<qint64>(row.dateKey) : QVariant();
    default:
        return {};
    }
}

bool MessageListModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (role != Qt::CheckStateRole || !index.isValid() || index.column() != kCheckColumn || !checkBoxes_ ||
        !IsCheckable(index.row())) {
        return false;
    }
    SetChecked({index.row()}, static_cast<Qt::CheckState>(value.toInt()) == Qt::Checked);
    return true;
}

Qt::ItemFlags MessageListModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) {
        return Qt::NoItemFlags;
    }
    Qt::ItemFlags flags = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    if (IsCheckable(index.row())) {
        flags |= Qt::ItemIsUserCheckable;
    }
    return flags;
}

QVariant MessageListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal && role == Qt::ToolTipRole && section == kSpamColumn &&
        section < columnCount()) {
        return QStringLiteral("Спам по мнению сервера");
    }
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= columnCount()) {
        return {};
    }
    static const QString captions[kColumns] = {QString(), QStringLiteral("Написано"),
                                               QStringLiteral("Отправитель"), QStringLiteral("Тема"),
                                               QStringLiteral("Размер"), QString()};
    return captions[section];
}

} // namespace brisvel

namespace brisvel {

std::vector<int> MessageListModel::RowsMatching(const Rule& rule, std::chrono::sys_seconds now) const {
    std::vector<int> places;
    RuleRow subject;
    for (std::size_t place = 0; place < order_.size(); ++place) {
        const std::uint32_t index = order_[place];
        const Row& row = rows_[index];
        const std::int64_t written = written_[index];
        subject.senderAddress.assign(row.Address());
        subject.subject.assign(row.Subject());
        subject.octets = row.octets >= 0 ? std::optional<std::int64_t>(row.octets) : std::nullopt;
        subject.writtenUtc = written != kNoTime
                                 ? std::optional(std::chrono::sys_seconds(std::chrono::seconds(written)))
                                 : std::nullopt;
        subject.spam.spam = (row.state & kSpam) != 0;
        if (rule.Matches(subject, now)) {
            places.push_back(static_cast<int>(place));
        }
    }
    return places;
}

void MessageListModel::SetRowChecked(Row& row, bool checked) {
    row.state = static_cast<std::uint8_t>(checked ? row.state | kChecked : row.state & ~kChecked);
    CountCheck(row, checked ? 1 : -1);
    if ((row.state & kHidden) != 0) {
        hiddenCheckedCount_ += checked ? 1 : -1;
    }
}

std::int64_t MessageListModel::ApplySenderLists(const SenderLists& lists) {
    std::int64_t blocked = 0;
    bool changed = false;
    for (Row& row : rows_) {
        const SenderDecision decision = lists.Decide(row.Address());
        if (decision == SenderDecision::Neither) {
            continue;
        }
        const bool check = decision == SenderDecision::Block;
        blocked += check ? 1 : 0;
        if ((row.state & kCheckable) != 0 && ((row.state & kChecked) != 0) != check) {
            SetRowChecked(row, check);
            changed = true;
        }
    }
    if (changed && rowCount() > 0) {
        emit dataChanged(index(0, kCheckColumn), index(rowCount() - 1, kCheckColumn), {Qt::CheckStateRole});
    }
    return blocked;
}

const SpamVerdict& MessageListModel::Spam(int row) const {
    static const SpamVerdict kNone;
    const std::uint32_t index = order_[static_cast<std::size_t>(row)];
    if ((rows_[index].state & kSpam) == 0) {
        return kNone;
    }
    // By the row's index: the verdicts are in the order of the rows.
    const auto at =
        std::lower_bound(verdicts_.begin(), verdicts_.end(), index,
                         [](const auto& verdict, std::uint32_t wanted) { return verdict.first < wanted; });
    return at->second;
}

bool MessageListModel::AnySpam() const {
    // Removing rows removes their verdicts.
    return !verdicts_.empty();
}

} // namespace brisvel
