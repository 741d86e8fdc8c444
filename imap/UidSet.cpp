/*
 * Keeps UIDs as ascending ranges with a gap of at least one UID between neighbours, and turns them
 * to and from IMAP text. The constructor builds the ranges in one pass over sorted input, while
 * Parse feeds AddRange, which merges in any order. Contains relies on that order for its binary
 * search, and SplitForCommand relies on RangeLength matching what AppendRange writes.
 */
#include "imap/UidSet.h"

#include <algorithm>
#include <charconv>

namespace brisvel {

namespace {

std::size_t DigitCount(std::uint32_t value) {
    std::size_t digits = 1;
    while (value >= 10) {
        value /= 10;
        ++digits;
    }
    return digits;
}

// Must agree with AppendRange: 43:116 takes 2 + 1 + 3 = 6 octets, a single UID just its digits.
std::size_t RangeLength(const UidRange& range) {
    return range.first == range.last ? DigitCount(range.first)
                                     : DigitCount(range.first) + 1 + DigitCount(range.last);
}

void AppendRange(std::string& text, const UidRange& range) {
    text += std::to_string(range.first);
    if (range.last != range.first) {
        text += ':';
        text += std::to_string(range.last);
    }
}

// A UID: decimal digits only, 1 to 4294967295.
std::optional<std::uint32_t> ParseUid(std::string_view text) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A number above 4294967295 comes back as an out-of-range error, so it is refused rather than
    // wrapped.
    if (error != std::errc() || end != text.data() + text.size() || value == 0) {
        return std::nullopt;
    }
    return value;
}

} // namespace

UidSet::UidSet(const std::vector<std::uint32_t>& uids) {
    std::vector<std::uint32_t> sorted = uids;
    std::sort(sorted.begin(), sorted.end());
    for (const std::uint32_t uid : sorted) {
        if (uid == 0) {
            continue;
        }
        // Sorted input makes this catch duplicates, and it also keeps the + 1 below from wrapping:
        // a uid above `last` means `last` is not the maximum. 5, 3, 4, 4, 9 becomes 3:5,9.
        if (!ranges_.empty() && uid <= ranges_.back().last) {
            continue;
        }
        if (!ranges_.empty() && uid == ranges_.back().last + 1) {
            ranges_.back().last = uid;
        } else {
            ranges_.push_back({uid, uid});
        }
    }
}

std::optional<UidSet> UidSet::Parse(std::string_view text) {
    if (text.empty()) {
        return std::nullopt;
    }
    UidSet set;
    std::size_t at = 0;
    // The bound includes text.size() so that a trailing comma, as in "5,", yields an empty last
    // item and fails the parse. After a last item without a comma, `at` is size + 1 and the loop
    // ends.
    while (at <= text.size()) {
        const std::size_t comma = std::min(text.find(',', at), text.size());
        const std::string_view item = text.substr(at, comma - at);
        const std::size_t colon = item.find(':');
        const auto first = ParseUid(item.substr(0, colon));
        const auto last = colon == std::string_view::npos ? first : ParseUid(item.substr(colon + 1));
        if (!first || !last) {
            return std::nullopt;
        }
        set.AddRange(*first, *last);
        at = comma + 1;
    }
    return set;
}

void UidSet::AddRange(std::uint32_t first, std::uint32_t last) {
    if (first > last) {
        std::swap(first, last);
    }
    // From here first is at least 1, so the uid - 1 in the search cannot wrap; only 0:0 is left
    // with last == 0.
    first = std::max<std::uint32_t>(first, 1);
    if (last == 0) {
        return;
    }
    // Ranges that overlap or touch the new one merge with it.
    auto begin = std::lower_bound(ranges_.begin(), ranges_.end(), first,
                                  [](const UidRange& r, std::uint32_t uid) { return r.last < uid - 1; });
    auto end = begin;
    // Subtracting from end->first, which is never 0, avoids the overflow that last + 1 would have
    // at 4294967295. Adding 6:8 to 3:5,9 absorbs both neighbours and leaves 3:9.
    while (end != ranges_.end() && end->first - 1 <= last) {
        first = std::min(first, end->first);
        last = std::max(last, end->last);
        ++end;
    }
    begin = ranges_.erase(begin, end);
    ranges_.insert(begin, UidRange{first, last});
}

std::uint64_t UidSet::Count() const noexcept {
    std::uint64_t count = 0;
    for (const UidRange& r : ranges_) {
        count += static_cast<std::uint64_t>(r.last) - r.first + 1;
    }
    return count;
}

bool UidSet::Contains(std::uint32_t uid) const noexcept {
    // Finds the first range that does not end below uid, the only one that can hold it: in 3:7,9 a
    // search for 8 lands on 9, whose first is too high.
    const auto it = std::lower_bound(ranges_.begin(), ranges_.end(), uid,
                                     [](const UidRange& r, std::uint32_t u) { return r.last < u; });
    return it != ranges_.end() && it->first <= uid;
}

std::vector<std::uint32_t> UidSet::Uids() const {
    std::vector<std::uint32_t> uids;
    for (const UidRange& r : ranges_) {
        // The 64-bit counter can pass 4294967295; a 32-bit one would wrap to 0 and never end the
        // loop.
        for (std::uint64_t uid = r.first; uid <= r.last; ++uid) {
            uids.push_back(static_cast<std::uint32_t>(uid));
        }
    }
    return uids;
}

std::string UidSet::Text() const {
    std::string text;
    for (const UidRange& r : ranges_) {
        if (!text.empty()) {
            text += ',';
        }
        AppendRange(text, r);
    }
    return text;
}

std::vector<UidSet> UidSet::SplitForCommand(std::size_t otherOctets, std::size_t limit) const {
    const std::size_t room = limit > otherOctets ? limit - otherOctets : 0;
    std::vector<UidSet> parts;
    std::size_t length = 0;
    for (const UidRange& r : ranges_) {
        const std::size_t more = RangeLength(r);
        // The 1 is the comma. With room for 6 octets, 3:7,9,12:15 gives "3:7,9" (5 octets) and
        // then "12:15", as joining them would take 11.
        if (parts.empty() || length + 1 + more > room) {
            parts.emplace_back();
            length = more;
        } else {
            length += 1 + more;
        }
        // Ranges are copied whole and in order, so each part is sorted without going through
        // AddRange.
        parts.back().ranges_.push_back(r);
    }
    return parts;
}

} // namespace brisvel
