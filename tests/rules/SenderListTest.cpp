/*
 * Checks sender lists kept as text that a person can edit: which lines become entries, which
 * addresses those entries match, and what a blocked and an allowed list decide together. Tests of
 * a list's content start from Edited(), which parses the same sample text into a fresh list, so a
 * change made in one test does not reach another. The builders of single entries are tested on
 * bare addresses, and the last test fills two lists and asks for one decision per address.
 */
#include "rules/SenderList.h"
#include "rules/SenderLists.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace brisvel;

namespace {

// A list as a person might have edited it: comments, blanks, CR LF, and lines that are not
// entries (numbered from 0 in the comments).
const std::string kEdited = "# senders to check\n"     // 0
                            "\n"                       // 1
                            "Spam@Junk.example\r\n"    // 2
                            "  @Bulk.Example  \n"      // 3
                            "example.org\n"            // 4 a domain without its "@"
                            "two words@x.example\n"    // 5
                            "[other]@x.example\n"      // 6
                            "; @old.example\n"         // 7
                            "@\n"                      // 8
                            "user@\n"                  // 9
                            "@a@b.example\n"           // 10
                            "@пример.рф\n"             // 11
                            "\t\n"                     // 12
                            "last@no-newline.example"; // 13

SenderList Edited() {
    SenderList list;
    list.SetText(kEdited);
    return list;
}

TEST(SenderList, KeepsEveryLineAndIgnoresWhatIsNotAnEntry) {
    const SenderList list = Edited();
    EXPECT_EQ(list.Lines().size(), 14u);
    EXPECT_EQ(list.Lines()[3], "  @Bulk.Example  ");
    // Indexes 0, 1, 7 and 12 are absent because comments and blank lines are not reported as
    // ignored, although they are not entries either.
    EXPECT_EQ(list.IgnoredLines(), (std::vector<std::size_t>{4, 5, 6, 8, 9, 10}));

    // The sample holds a single CR, so erasing one is enough. Text() ends the last line with LF
    // too, though the sample stops without a line break.
    std::string lfOnly = kEdited;
    lfOnly.erase(lfOnly.find('\r'), 1);
    EXPECT_EQ(list.Text(), lfOnly + "\n");

    SenderList again;
    // The final LF that Text() adds must not come back as an empty fifteenth line.
    again.SetText(list.Text());
    EXPECT_EQ(again.Lines(), list.Lines());
}

struct MatchCase {
    const char* address;
    bool matches;
};

class EditedListMatches : public testing::TestWithParam<MatchCase> {};

TEST_P(EditedListMatches, ByAddressOrDomainWithOnlyAsciiCaseAside) {
    EXPECT_EQ(Edited().Matches(GetParam().address), GetParam().matches);
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, EditedListMatches,
    testing::Values(MatchCase{"spam@junk.example", true}, MatchCase{"SPAM@JUNK.EXAMPLE", true},
                    MatchCase{"other@junk.example", false}, MatchCase{"spam@junk.example.com", false},
                    MatchCase{"anyone@bulk.example", true}, MatchCase{"anyone@BULK.example", true},
                    MatchCase{"anyone@sub.bulk.example", false}, MatchCase{"a@example.org", false},
                    MatchCase{"a@old.example", false}, MatchCase{"last@no-newline.example", true},
                    MatchCase{"info@пример.рф", true}, MatchCase{"info@ПРИМЕР.РФ", false},
                    MatchCase{"info@xn--e1afmkfd.xn--p1ai", false},
                    // A Kelvin sign in place of "K".
                    MatchCase{"sp\xE2\x84\xAA@bulk.example", true},
                    MatchCase{"\xE2\x84\xAA@junk.example", false}, MatchCase{"", false},
                    MatchCase{"bulk.example", false}));

TEST(SenderList, EntriesForARow) {
    EXPECT_EQ(SenderList::AddressEntry("Maria@Example.org"), "Maria@Example.org");
    EXPECT_EQ(SenderList::DomainEntry("Maria@Example.org"), "@Example.org");
    // The domain starts at the last @, since a quoted local part may hold one itself.
    EXPECT_EQ(SenderList::DomainEntry("\"a@b\"@c.example"), "@c.example");
    // Both builders refuse the address as a whole: even where the domain part alone would be
    // usable, no domain entry is made from it.
    for (const std::string& bad :
         std::vector<std::string>{"", "no-at-sign", "a b@c.example", "[x]@c.example", " a@c.example",
                                  "#a@c.example", "a@c.example\n", std::string(311, 'a') + "@c.example"}) {
        EXPECT_EQ(SenderList::AddressEntry(bad), "") << bad;
        EXPECT_EQ(SenderList::DomainEntry(bad), "") << bad;
    }
    // The limit is inclusive: 310 letters and the 10 bytes of @c.example make 320, while the 311
    // letters above make 321 and are refused.
    EXPECT_EQ(SenderList::AddressEntry(std::string(310, 'a') + "@c.example").size(), 320u);
}

TEST(SenderList, AddAndRemoveKeepTheOtherLines) {
    SenderList list = Edited();
    EXPECT_TRUE(list.Add("new@x.example"));
    // Add returns false for a duplicate as well as for text that is no entry, so the result alone
    // does not tell which it was.
    EXPECT_FALSE(list.Add("NEW@X.example")) << "already there";
    EXPECT_FALSE(list.Add("@BULK.example")) << "already there, written otherwise";
    EXPECT_FALSE(list.Add("x.example")) << "not an entry";
    // A line break inside an entry would split it into several lines of the list's text, so such
    // text is refused whole.
    EXPECT_FALSE(list.Add("a@b\n[]\nPOP3=evil")) << "not an entry";
    EXPECT_TRUE(list.Matches("new@x.example"));
    EXPECT_EQ(list.Lines().back(), "new@x.example");

    // Finds the line stored as "  @Bulk.Example  ", leaving case and outer blanks aside.
    EXPECT_TRUE(list.Remove("@bulk.EXAMPLE"));
    EXPECT_FALSE(list.Matches("a@bulk.example"));
    EXPECT_FALSE(list.Remove("@bulk.example"));
    EXPECT_FALSE(list.Remove("example.org")) << "an ignored line is not an entry to remove";
    // 14 lines, one added and one removed. The lines after the removed index 3 move up, which
    // brings example.org from index 4 to 3.
    EXPECT_EQ(list.Lines().size(), 14u);
    EXPECT_EQ(list.Lines()[0], "# senders to check");
    EXPECT_EQ(list.Lines()[3], "example.org");
}

TEST(SenderLists, AnAllowedSenderWins) {
    SenderLists lists;
    // The two lists cross: shop.example is blocked as a domain with one address allowed,
    // work.example is allowed as a domain with one address blocked. Both of those addresses come
    // out as Allow, so a more exact blocked entry does not outweigh an allowed domain.
    lists.blocked.SetText("@shop.example\nboss@work.example\n");
    lists.allowed.SetText("orders@shop.example\n@work.example\n");
    const struct {
        const char* address;
        SenderDecision decision;
    } cases[] = {
        {"promo@shop.example", SenderDecision::Block},
        {"Orders@Shop.example", SenderDecision::Allow},
        {"boss@work.example", SenderDecision::Allow},
        {"someone@else.example", SenderDecision::Neither},
        {"promo@news.shop.example", SenderDecision::Neither},
        {"", SenderDecision::Neither},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lists.Decide(c.address), c.decision) << c.address;
    }
}

} // namespace
