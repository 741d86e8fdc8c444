/*
 * Checks how address text is split into a name and an address, and how a comma list is cut into
 * such items. Table rows feed two parameterized tests. The first runs SetText and then Text, so
 * each row covers both reading and writing back. The second gives one text to SplitCommaList and
 * to EmailAddressList::ParseList and requires the same pieces from both. A last plain test covers
 * adding to a list and clearing it.
 */
#include "message/EmailAddress.h"
#include "common/Exceptions.h"
#include "message/MailMessage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace brisvel;

namespace {

struct ParseCase {
    // Becomes the last part of the test's name through the lambda at the end of the table, so it
    // must be unique there and hold only letters, digits and underscores.
    const char* title;
    const char* text;
    const char* name;
    const char* address;
    const char* shown; // Text read back
};

class AddressText : public testing::TestWithParam<ParseCase> {};

TEST_P(AddressText, ParsesAndFormats) {
    const ParseCase& c = GetParam();
    EmailAddress item;
    item.name = "old name";
    item.address = "old@address";
    item.SetText(c.text);
    EXPECT_EQ(item.name, c.name);
    EXPECT_EQ(item.address, c.address);
    EXPECT_EQ(item.Text(), c.shown);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AddressText,
    testing::Values(
        ParseCase{"NameAndAngleAddress", "John Smith <john@example.com>", "John Smith", "john@example.com",
                  "John Smith <john@example.com>"},
        ParseCase{"ExtraBlanksCollapseToOne", "  John   <  john@example.com  >", "John", "john@example.com",
                  "John <john@example.com>"},
        ParseCase{"DoubleQuotedName", "\"Smith, John\" <j@x.org>", "Smith, John", "j@x.org",
                  "Smith, John <j@x.org>"},
        ParseCase{"ApostropheName", "'John' <j@x.org>", "John", "j@x.org", "John <j@x.org>"},
        ParseCase{"NestedQuotePairs", "\"'John'\" <j@x.org>", "John", "j@x.org", "John <j@x.org>"},
        ParseCase{"TwoQuotesBecomeEmptyName", "\"\" <j@x.org>", "", "j@x.org", "j@x.org"},
        ParseCase{"UnbalancedQuoteKept", "\"John <j@x.org>", "\"John", "j@x.org", "\"John <j@x.org>"},
        ParseCase{"SingleQuoteCharName", "\" <j@x.org>", "\"", "j@x.org", "\" <j@x.org>"},
        ParseCase{"CommentBecomesName", "j@x.org (John Smith)", "John Smith", "j@x.org",
                  "John Smith <j@x.org>"},
        ParseCase{"QuotedComment", "j@x.org (\"John\")", "John", "j@x.org", "John <j@x.org>"},
        ParseCase{"BareAddress", "j@x.org", "", "j@x.org", "j@x.org"},
        ParseCase{"BareAddressNotTrimmed", "  j@x.org  ", "", "  j@x.org  ", "  j@x.org  "},
        ParseCase{"BlankAfterAngleTakenWhole", "John <j@x.org> ", "", "John <j@x.org> ", "John <j@x.org> "},
        ParseCase{"BlankAfterParenTakenWhole", "j@x.org (John) ", "", "j@x.org (John) ", "j@x.org (John) "},
        ParseCase{"AngleOnly", "<j@x.org>", "", "j@x.org", "j@x.org"},
        ParseCase{"EmptyAngles", "<>", "", "", ""},
        ParseCase{"ClosingAngleWithoutOpening", "John j@x.org>", "", "", ""},
        ParseCase{"ClosingParenWithoutOpening", "j@x.org John)", "", "", ""},
        ParseCase{"LoneClosingAngle", ">", "", "", ""},
        ParseCase{"AnglesThenComment", "John <j@x.org> (Boss)", "Boss", "John <j@x.org>",
                  "Boss <John <j@x.org>>"},
        ParseCase{"FirstOpeningAngleCounts", "a <b> <c>", "a", "b> <c", "a <b> <c>"},
        ParseCase{"NameEqualToUpperCasedAddress", "J@X.ORG <j@x.org>", "J@X.ORG", "j@x.org", "j@x.org"},
        ParseCase{"NameEqualToAddressInSmallLetters", "j@x.org <j@x.org>", "j@x.org", "j@x.org",
                  "j@x.org <j@x.org>"},
        ParseCase{"Empty", "", "", "", ""},
        ParseCase{"EncodedWordStaysAsName", "=?KOI8-R?B?8NLJ18XU?= <a@b.ru>",
                  "=?KOI8-R?B?8NLJ18XU?=", "a@b.ru", "=?KOI8-R?B?8NLJ18XU?= <a@b.ru>"}),
    [](const testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.title); });

struct SplitCase {
    const char* title;
    const char* text;
    std::vector<std::string> items;
};

class CommaSplit : public testing::TestWithParam<SplitCase> {};

TEST_P(CommaSplit, SplitCommaListAndParseListAgree) {
    const SplitCase& c = GetParam();
    // Must be gone afterwards: SplitCommaList replaces the contents of the vector and does not
    // append to them.
    std::vector<std::string> lines = {"stale line"};
    SplitCommaList(lines, c.text);
    EXPECT_EQ(lines, c.items);

    EmailAddressList list;
    // ParseList has to drop this item too, or the count below is one too high.
    list.Add().SetText("stale@item");
    list.ParseList(c.text);
    // ASSERT and not EXPECT, because the loop indexes c.items by the list's count and would run
    // past its end if the list were longer.
    ASSERT_EQ(list.Count(), static_cast<int>(c.items.size()));
    for (int i = 0; i < list.Count(); ++i) {
        EmailAddress expected;
        expected.SetText(c.items[static_cast<std::size_t>(i)]);
        EXPECT_EQ(list.Items(i).name, expected.name) << "item " << i;
        EXPECT_EQ(list.Items(i).address, expected.address) << "item " << i;
    }
}

// A comma splits unless exactly one double quote was seen since the item began. In "\"Smith, J\"
// <j@x>, k@y" the first comma comes after one quote and stays, the second after two and splits. In
// ThirdQuoteSplitsAgain three quotes precede the first comma, so it splits; the new item then
// holds one quote before its comma, which stays.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommaSplit,
    testing::Values(SplitCase{"Empty", "", {}}, SplitCase{"OnlyBlanksAndCommas", " , ,, ", {}},
                    SplitCase{"Two", "a@x.org, B <b@y.org>", {"a@x.org", "B <b@y.org>"}},
                    SplitCase{"CommaInQuotedName", "\"Smith, J\" <j@x>, k@y", {"\"Smith, J\" <j@x>", "k@y"}},
                    SplitCase{"BlanksTrimmed", "  a@x  ,\tb@y\t", {"a@x", "b@y"}},
                    SplitCase{"DoubleAndTrailingCommas", "a@x,,b@y,", {"a@x", "b@y"}},
                    // The count is reset after every item and only exactly one quote protects.
                    SplitCase{"ThirdQuoteSplitsAgain", "\"a\" \"b, c\", d", {"\"a\" \"b", "c\", d"}},
                    SplitCase{"QuoteCountResetPerItem", "\"a\", \"b, c\"", {"\"a\"", "\"b, c\""}},
                    SplitCase{"UnclosedQuoteSwallowsRest", "\"a, b, c", {"\"a, b, c"}},
                    SplitCase{"Newsgroups", "comp.lang.c++,alt.test", {"comp.lang.c++", "alt.test"}}),
    [](const testing::TestParamInfo<SplitCase>& info) { return std::string(info.param.title); });

TEST(EmailAddressList, AddAppendsEmptyItemsAndClearRemovesThem) {
    EmailAddressList list;
    // Kept across the next Add on purpose: storage that moves its elements when it grows would
    // leave this reference dangling.
    EmailAddress& first = list.Add();
    first.address = "a@x";
    list.Add().address = "b@y";
    EXPECT_EQ(list.Count(), 2);
    EXPECT_EQ(first.address, "a@x"); // still valid after the second Add
    EXPECT_EQ(list.Items(1).address, "b@y");
    EXPECT_EQ(list.Items(1).name, "");
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
}

} // namespace
