/*
 * Checks how a header is found by name in a list of raw lines and how its folded value is put
 * together. The table test asks for the index and the value of the same name, so the two lookups
 * must agree on which line counts. The plain tests cover the names as stored, joining switched
 * off, indexes outside the list, and clearing. Lines go in just as written, without line ends, and
 * a leading blank or tab marks a continuation.
 */
#include "message/HeaderList.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace brisvel;

namespace {

// Builds the list through Add in the order given, so the indexes in the tables are positions in
// the braces.
HeaderList ListOf(const std::vector<std::string>& lines) {
    HeaderList list;
    for (const auto& line : lines) {
        list.Add(line);
    }
    return list;
}

struct LookupCase {
    const char* title;
    std::vector<std::string> lines;
    const char* name;
    // -1 when no line matches; such rows then expect an empty value.
    int index;
    const char* value;
};

class HeaderLookup : public testing::TestWithParam<LookupCase> {};

TEST_P(HeaderLookup, FindsFirstHeaderAndJoinsItsValue) {
    const LookupCase& c = GetParam();
    const HeaderList list = ListOf(c.lines);
    EXPECT_EQ(list.IndexOfHeader(c.name), c.index);
    EXPECT_EQ(list.HeaderValue(c.name), c.value);
}

// A continuation loses its leading blanks and is joined with one blank, unless the value so far is
// empty or already ends in a blank or tab: "Hello" and "\tWorld" give "Hello World", "Hello\t" and
// "  World" give "Hello\tWorld". An empty line or a new header ends the chain. With an empty name,
// a line without a colon matches as well, and the value still starts one character past the name,
// so "abc" gives "bc".
INSTANTIATE_TEST_SUITE_P(
    Cases, HeaderLookup,
    testing::Values(
        LookupCase{"Empty", {}, "Subject", -1, ""},
        LookupCase{"NoBlankAfterColon", {"Subject:Hello"}, "Subject", 0, "Hello"},
        LookupCase{"TrailingBlanksKept", {"Subject:  Hello  "}, "Subject", 0, "Hello  "},
        LookupCase{"LeadingControlBytesRemoved", {"Subject:\t\x01 Hello"}, "Subject", 0, "Hello"},
        LookupCase{"TabContinuation", {"Subject: Hello", "\tWorld"}, "Subject", 0, "Hello World"},
        LookupCase{
            "BlankEndedLineGetsNoSecondBlank", {"Subject: Hello ", " World"}, "Subject", 0, "Hello World"},
        LookupCase{
            "TabEndedLineAppendsDirectly", {"Subject: Hello\t", "  World"}, "Subject", 0, "Hello\tWorld"},
        LookupCase{"EmptyValueTakesContinuation", {"Subject:", "   World"}, "Subject", 0, "World"},
        LookupCase{"ManyContinuations", {"To: a,", " b,", "\t c"}, "To", 0, "a, b, c"},
        LookupCase{"ChainStopsAtEmptyLine", {"Subject: a", " b", "", " c"}, "Subject", 0, "a b"},
        LookupCase{"ChainStopsAtNextHeader", {"Subject: a", "From: x", " c"}, "Subject", 0, "a"},
        LookupCase{"BlankContinuationLine", {"Subject: a", " ", " b"}, "Subject", 0, "a b"},
        LookupCase{"BlankBeforeColonIsPartOfName", {"Subject : Hello"}, "Subject", -1, ""},
        LookupCase{"UpperCaseName", {"SUBJECT: Hi"}, "Subject", 0, "Hi"},
        LookupCase{"LowerCaseName", {"subject: Hi"}, "SUBJECT", 0, "Hi"},
        LookupCase{"LineWithoutColonNeverMatches", {"Subject Hello", "Subject: b"}, "Subject", 1, "b"},
        LookupCase{
            "ContinuationWithColonIsNoHeader", {"X: a", " Subject: no", "Subject: yes"}, "Subject", 2, "yes"},
        LookupCase{"TabContinuationWithColonIsNoHeader", {"X: a", "\tSubject: no"}, "Subject", -1, ""},
        LookupCase{"FirstOfTwoWins", {"Subject: one", "Subject: two"}, "Subject", 0, "one"},
        LookupCase{"ValueCaseKept", {"Subject: MiXed"}, "Subject", 0, "MiXed"},
        LookupCase{"ColonInValue",
                   {"Date: Mon, 05 Jan 2004 13:45:10 +0300"},
                   "Date",
                   0,
                   "Mon, 05 Jan 2004 13:45:10 +0300"},
        LookupCase{"EmptyNameMatchesLineWithoutColon", {"abc", "Subject: x"}, "", 0, "bc"},
        LookupCase{"EmptyNameMatchesLeadingColon", {":value"}, "", 0, "value"},
        LookupCase{"NameWithEightBitBytes", {"X-\xC0\xE1: v"}, "X-\xC0\xE1", 0, "v"}),
    [](const testing::TestParamInfo<LookupCase>& info) { return std::string(info.param.title); });

// The blank before a colon and the one at the start of a line both stay in the name. That is why
// "Subject : Hello" is not found as "Subject", and why " CONT" differs from "CONT". The byte E0
// must come through unchanged, as only ASCII letters are raised.
TEST(HeaderList, NameAtUpperCasesOnlyAsciiAndKeepsBlanks) {
    const HeaderList list = ListOf({"subject: x", "x-\xE0y : v", "no colon", " cont: y"});
    EXPECT_EQ(list.NameAt(0), "SUBJECT");
    EXPECT_EQ(list.NameAt(1), "X-\xE0Y ");
    EXPECT_EQ(list.NameAt(2), "");
    EXPECT_EQ(list.NameAt(3), " CONT");
}

TEST(HeaderList, WithoutJoiningContinuationsAreIgnored) {
    HeaderList list = ListOf({"Subject: a", " b"});
    // Set after the lines were added, so the switch has to act when a value is read, not when a
    // line is stored.
    list.joinContinuations = false;
    EXPECT_EQ(list.HeaderValue("Subject"), "a");
}

// -1 is what IndexOfHeader gives for a missing header, so its result can be passed to ValueAt
// without a check.
TEST(HeaderList, ValueAtOutsideTheListIsEmpty) {
    const HeaderList list = ListOf({"Subject: a"});
    EXPECT_EQ(list.ValueAt(-1), "");
    EXPECT_EQ(list.ValueAt(1), "");
}

TEST(HeaderList, DefaultsAndClear) {
    HeaderList list = ListOf({"A: 1", "B: 2"});
    EXPECT_TRUE(list.joinContinuations);
    EXPECT_EQ(list.Count(), 2);
    EXPECT_EQ(list[1], "B: 2");
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
    // Looking up a name in a list that was cleared gives the empty value, as for a missing header.
    EXPECT_EQ(list.HeaderValue("A"), "");
}

} // namespace
