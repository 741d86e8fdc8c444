// UID sets: ranges as commands write them, sets as servers write them, and commands cut where
// their lines would pass 8,000 octets.
#include "imap/UidSet.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using brisvel::UidRange;
using brisvel::UidSet;

// The constructor takes UIDs in any order, with repeats, and drops 0. In the long case the sorted
// distinct UIDs are 3 to 7, 9 and 12 to 15, hence "3:7,9,12:15".
TEST(UidSet, WrittenAsSortedRanges) {
    const struct {
        std::vector<std::uint32_t> uids;
        const char* text;
    } cases[] = {
        {{}, ""},
        {{5}, "5"},
        {{15, 3, 9, 4, 13, 5, 6, 12, 7, 14, 9, 3}, "3:7,9,12:15"},
        {{0, 1}, "1"},
        {{0}, ""},
        {{4294967295u, 4294967294u, 1}, "1,4294967294:4294967295"},
        {{2, 4, 6}, "2,4,6"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const UidSet set(c.uids);
        EXPECT_EQ(set.Text(), c.text);
        EXPECT_EQ(set.Empty(), std::string(c.text).empty());
    }
}

// Ranges touch when one starts right after the other ends, and reversed ends are swapped. Adding
// 3:7 to 1:2, 5:6 and 9 joins the first two into 1:7, while 9 stays apart because 8 is missing. A
// 0 at the lower end is clipped to 1. The cases at 4294967295 have no next 32-bit value to compare
// with.
TEST(UidSet, RangesMergeWhenTheyOverlapOrTouch) {
    const struct {
        std::vector<UidRange> added;
        const char* text;
    } cases[] = {
        {{{1, 3}, {4, 6}}, "1:6"},
        {{{4, 6}, {1, 3}}, "1:6"},
        {{{1, 5}, {3, 8}}, "1:8"},
        {{{7, 3}}, "3:7"},
        {{{1, 10}, {4, 5}}, "1:10"},
        {{{1, 2}, {5, 6}, {3, 4}}, "1:6"},
        {{{1, 2}, {5, 6}, {9, 9}, {3, 7}}, "1:7,9"},
        {{{10, 12}, {1, 1}, {20, 20}, {5, 5}}, "1,5,10:12,20"},
        {{{0, 0}}, ""},
        {{{0, 3}}, "1:3"},
        {{{4294967295u, 4294967295u}, {4294967294u, 4294967294u}}, "4294967294:4294967295"},
        {{{1, 4294967295u}, {7, 9}}, "1:4294967295"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        UidSet set;
        for (const UidRange& r : c.added) {
            set.AddRange(r.first, r.last);
        }
        EXPECT_EQ(set.Text(), c.text);
    }
}

TEST(UidSet, CountsAndContains) {
    UidSet set;
    set.AddRange(1, 3);
    set.Add(7);
    set.Add(4294967295u);
    EXPECT_EQ(set.Count(), 5u);
    for (const std::uint32_t uid : {1u, 2u, 3u, 7u, 4294967295u}) {
        EXPECT_TRUE(set.Contains(uid)) << uid;
    }
    // These values lie just outside the stored ranges, where an off-by-one in the lookup would
    // show.
    for (const std::uint32_t uid : {0u, 4u, 6u, 8u, 4294967294u}) {
        EXPECT_FALSE(set.Contains(uid)) << uid;
    }
    EXPECT_EQ(set.Uids(), (std::vector<std::uint32_t>{1, 2, 3, 7, 4294967295u}));
    UidSet all;
    all.AddRange(1, 4294967295u);
    // The widest set still has a count that fits 32 bits, because 0 is never a member.
    EXPECT_EQ(all.Count(), 4294967295u);
}

// Reversed, repeated and unsorted items are accepted and come out normalized. One bad item refuses
// the whole text. The two large numbers overflow 32 and 64 bits respectively.
TEST(UidSet, ParsesWhatServersWrite) {
    const struct {
        const char* sent;
        const char* text; // nullptr: refused
    } cases[] = {
        {"41,43:116,118,120:211,214:540", "41,43:116,118,120:211,214:540"},
        {"5:3", "3:5"},
        {"1,1", "1"},
        {"3,1,2", "1:3"},
        {"4294967295", "4294967295"},
        {"", nullptr},
        {"*", nullptr},
        {"1:*", nullptr},
        {"0", nullptr},
        {"0:3", nullptr},
        {"1,", nullptr},
        {",1", nullptr},
        {"1::2", nullptr},
        {"1:2:3", nullptr},
        {"4294967296", nullptr},
        {"99999999999999999999", nullptr},
        {"a", nullptr},
        {" 1", nullptr},
        {"1 ,2", nullptr},
        {"-1", nullptr},
        {"+1", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sent);
        const auto set = UidSet::Parse(c.sent);
        // Past this check a parsed set implies a non-null expected text, so the comparison below
        // cannot receive nullptr.
        ASSERT_EQ(set.has_value(), c.text != nullptr);
        if (set) {
            EXPECT_EQ(set->Text(), c.text);
        }
    }
}

// A set whose text is exactly `length` octets long: one short item first, then five-digit UIDs
// that do not touch.
UidSet WithTextLength(std::size_t length) {
    // Each later item takes 6 octets, a comma and five digits, so the first item takes the
    // remainder, from 1 to 6. For 7700 that is 2 octets ("10") and 1283 items. The length must be
    // at least 1, since for 0 the subtraction in the loop bound would wrap.
    std::size_t first = length % 6 == 0 ? 6 : length % 6;
    UidSet set;
    if (first == 6) {
        // "1:1000" is six octets long and stays below the UIDs that follow.
        set.AddRange(1, 1000);
    } else {
        std::uint32_t uid = 1;
        for (std::size_t i = 1; i < first; ++i) {
            uid *= 10;
        }
        set.Add(uid);
    }
    for (std::size_t i = 0; i < (length - first) / 6; ++i) {
        // Steps of two keep neighbours from merging into a range, which would shorten the text.
        set.Add(static_cast<std::uint32_t>(20000 + 2 * i));
    }
    return set;
}

std::string MoveCommand(const UidSet& set) {
    return "a1 UID MOVE " + set.Text() + " Trash\r\n";
}

// The octets around the set: 12 before it and 8 after it, CRLF included, so 20.
const std::size_t kMoveOctets = MoveCommand(UidSet()).size();

// The limit is inclusive: a line of exactly kMaxCommandOctets is not cut. The short lengths cover
// a set of a single item, built in both ways.
TEST(UidSet, CommandAtTheLimitStaysWhole) {
    for (const std::size_t length : {std::size_t{1}, std::size_t{5}, std::size_t{6}, std::size_t{7700},
                                     UidSet::kMaxCommandOctets - kMoveOctets}) {
        SCOPED_TRACE(length);
        const UidSet set = WithTextLength(length);
        ASSERT_EQ(set.Text().size(), length);
        const auto parts = set.SplitForCommand(kMoveOctets);
        ASSERT_EQ(parts.size(), 1u);
        EXPECT_EQ(parts[0], set);
    }
    EXPECT_EQ(MoveCommand(WithTextLength(UidSet::kMaxCommandOctets - kMoveOctets)).size(),
              UidSet::kMaxCommandOctets);
}

// Cuts fall between ranges. Moving the last UID to the second part takes its comma too, 6 octets
// in all, so the first line ends 5 under the limit.
TEST(UidSet, CommandOneOctetOverTheLimitIsCut) {
    const UidSet set = WithTextLength(UidSet::kMaxCommandOctets - kMoveOctets + 1);
    ASSERT_EQ(MoveCommand(set).size(), UidSet::kMaxCommandOctets + 1);
    const auto parts = set.SplitForCommand(kMoveOctets);
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_LE(MoveCommand(parts[0]).size(), UidSet::kMaxCommandOctets);
    EXPECT_EQ(parts[1].Ranges().size(), 1u);
    EXPECT_EQ(parts[1].Ranges()[0], set.Ranges().back());
}

TEST(UidSet, PartsAreConsecutiveAndFull) {
    UidSet set;
    // Steps are 3 or 4 and ranges hold one or two UIDs, so a gap always remains and nothing
    // merges. The set begins 1,4,8:9,11:12.
    for (std::uint32_t uid = 1; uid < 200000; uid += 3 + uid % 5 / 4) {
        set.AddRange(uid, uid + uid % 3 / 2);
    }
    for (const std::size_t limit : {std::size_t{40}, std::size_t{1000}, UidSet::kMaxCommandOctets}) {
        SCOPED_TRACE(limit);
        // A limit of 40 leaves 20 octets for the set, enough for the longest range here, 13 octets
        // with two six-digit UIDs.
        const auto parts = set.SplitForCommand(kMoveOctets, limit);
        ASSERT_GT(parts.size(), 1u);
        std::vector<UidRange> joined;
        for (std::size_t i = 0; i < parts.size(); ++i) {
            const std::string line = MoveCommand(parts[i]);
            EXPECT_LE(line.size(), limit);
            joined.insert(joined.end(), parts[i].Ranges().begin(), parts[i].Ranges().end());
            if (i + 1 < parts.size()) {
                // The next part's first range would not have fitted.
                UidSet more = parts[i];
                const UidRange next = parts[i + 1].Ranges().front();
                more.AddRange(next.first, next.last);
                EXPECT_GT(MoveCommand(more).size(), limit);
            }
        }
        // Joined in order, the parts give back the same ranges: none lost, repeated, reordered or
        // split.
        EXPECT_EQ(joined, set.Ranges());
    }
}

// With 9000 octets already taken, no range fits, yet each part still gets one, so every UID is
// carried. An empty set gives no parts at all, hence no command to send.
TEST(UidSet, CommandWithoutRoomStillCarriesOneRangePerPart) {
    const UidSet set(std::vector<std::uint32_t>{1, 3, 5});
    const auto parts = set.SplitForCommand(9000);
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts[2].Text(), "5");
    EXPECT_TRUE(UidSet().SplitForCommand(kMoveOctets).empty());
}

} // namespace
