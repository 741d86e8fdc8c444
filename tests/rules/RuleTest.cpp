/*
 * Checks how a rule decides on a row, how a written date becomes UTC, and how a message is turned
 * into a row. Small builders fill in just what a case needs; each table entry pairs a function
 * that sets conditions with a row and the expected verdict, and one test body runs them against a
 * fixed current time. The date conditions rely on WrittenTimeUtc, which also has a table of its
 * own, so a mistake there can show in both.
 */
#include "rules/Rule.h"

#include "message/MailMessage.h"
#include "rules/RuleRow.h"
#include "tests/message/ScopedTimeZone.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <limits>
#include <string>

using namespace brisvel;
using namespace std::chrono;

namespace {

// Builds expected instants from calendar parts without any time-zone lookup, so the local zone
// cannot shift them. The day is not checked: one past the month's end would run on into the next
// month.
sys_seconds Utc(int y, unsigned m, unsigned d, int hh, int mm, int ss) {
    return sys_days(year(y) / month(m) / day(d)) + hours(hh) + minutes(mm) + seconds(ss);
}

// Every case counts days back from this moment.
const sys_seconds kNow = Utc(2026, 12, 16, 12, 0, 0);

// Fields other than the sender and the subject keep RuleRow's own defaults.
RuleRow Row(std::string address, std::string subject = "") {
    RuleRow row;
    row.senderAddress = std::move(address);
    row.subject = std::move(subject);
    return row;
}

// The address is only filler, as the size cases set no sender condition. std::nullopt means an
// unknown size, which is not the same as zero octets.
RuleRow Sized(std::optional<std::int64_t> octets) {
    RuleRow row = Row("a@example.org");
    row.octets = octets;
    return row;
}

// The header is parsed while the case is being built, before the test body runs. An unreadable one
// leaves writtenUtc empty. For example, 06:59:59 -0500 is stored as 11:59:59 UTC, one second
// beyond a limit of 12:00:00.
RuleRow Dated(const char* dateHeader) {
    RuleRow row = Row("a@example.org");
    row.writtenUtc = WrittenTimeUtc(dateHeader);
    return row;
}

RuleRow Spam(bool spam) {
    RuleRow row = Row("a@example.org");
    row.spam.spam = spam;
    return row;
}

// Returns a setter instead of a finished rule, so a table entry can hold it and the test body can
// apply it to a fresh Rule. It captures by copy because it runs after this function has returned.
std::function<void(Rule&)> Sender(SenderPart part, SenderMatch match, std::string text) {
    return [=](Rule& r) { r.SetSender({part, match, text}); };
}

constexpr SenderPart kAddress = SenderPart::Address;
constexpr SenderPart kDomain = SenderPart::Domain;
constexpr SenderMatch kIs = SenderMatch::Is;
constexpr SenderMatch kContains = SenderMatch::Contains;

struct RuleCase {
    const char* title;
    // May do nothing, which leaves the rule without conditions.
    std::function<void(Rule&)> set;
    RuleRow row;
    bool matches;
};

class Evaluate : public testing::TestWithParam<RuleCase> {};

TEST_P(Evaluate, MatchesTheRowsEveryConditionHoldsFor) {
    const RuleCase& c = GetParam();
    Rule rule;
    c.set(rule);
    // The current time is an argument, so the verdict does not depend on the day the tests run.
    EXPECT_EQ(rule.Matches(c.row, kNow), c.matches);
}

// Sender text ignores case for ASCII letters only: "XN--" equals "xn--", but "ПРИМЕР" differs from
// "пример". The domain is what follows the last "@", so "a@b"@c.example gives c.example, and a
// leading "@" in the rule's text does not count. Is compares the whole domain, which keeps
// subdomains out. The Unicode and ACE forms of a domain are not converted into each other.
INSTANTIATE_TEST_SUITE_P(
    Senders, Evaluate,
    testing::Values(
        RuleCase{"AddressInAnyAsciiCase", Sender(kAddress, kIs, "Bob@Example.ORG"), Row("bob@example.org"),
                 true},
        RuleCase{"AddressIsWhole", Sender(kAddress, kIs, "bob@example.org"), Row("bob@example.org.ru"),
                 false},
        RuleCase{"AddressContains", Sender(kAddress, kContains, "NEWS"), Row("news-digest@shop.example"),
                 true},
        // A Kelvin sign folds to "k" in Unicode, never here.
        RuleCase{"KelvinSignIsNotK",
                 Sender(kAddress, kIs,
                        "\xE2\x84\xAA"
                        "ate@example.org"),
                 Row("kate@example.org"), false},
        RuleCase{"CyrillicLookAlikeDomain", Sender(kDomain, kIs, "p\xD0\xB0ypal.com"),
                 Row("service@paypal.com"), false},
        RuleCase{"DomainInAnyAsciiCaseWithAt", Sender(kDomain, kIs, "@Example.Org"), Row("a@EXAMPLE.org"),
                 true},
        RuleCase{"DomainIsNotItsSubdomain", Sender(kDomain, kIs, "example.org"), Row("a@mail.example.org"),
                 false},
        RuleCase{"DomainContains", Sender(kDomain, kContains, "example"), Row("a@mail.EXAMPLE.org"), true},
        RuleCase{"DomainContainsLooksOnlyAtTheDomain", Sender(kDomain, kContains, "bob"),
                 Row("bob@example.org"), false},
        RuleCase{"DomainAfterTheLastAt", Sender(kDomain, kIs, "c.example"), Row("\"a@b\"@c.example"), true},
        RuleCase{"InternationalDomainAsSent", Sender(kDomain, kIs, "пример.рф"), Row("info@пример.рф"), true},
        RuleCase{"InternationalDomainNoUnicodeCase", Sender(kDomain, kIs, "пример.рф"), Row("info@ПРИМЕР.РФ"),
                 false},
        RuleCase{"InternationalDomainNotItsAceForm", Sender(kDomain, kIs, "пример.рф"),
                 Row("info@xn--e1afmkfd.xn--p1ai"), false},
        RuleCase{"AceFormInAnyAsciiCase", Sender(kDomain, kIs, "XN--E1AFMKFD.xn--p1ai"),
                 Row("info@xn--e1afmkfd.xn--p1ai"), true},
        RuleCase{"NoAddressNeverMatches", Sender(kAddress, kContains, ""), Row(""), false},
        RuleCase{"NoDomainNeverMatches", Sender(kDomain, kContains, ""), Row("undisclosed-recipients"),
                 false}),
    [](const testing::TestParamInfo<RuleCase>& info) { return std::string(info.param.title); });

// Unlike senders, subjects are searched with case ignored beyond ASCII, so Cyrillic capitals match
// small letters.
INSTANTIATE_TEST_SUITE_P(
    Subjects, Evaluate,
    testing::Values(RuleCase{"AnyScriptsCase", [](Rule& r) { r.SetSubjectContains("скидки"); },
                             Row("a@example.org", "СКИДКИ до 90%"), true},
                    RuleCase{"NotThere", [](Rule& r) { r.SetSubjectContains("скидки"); },
                             Row("a@example.org", "Счёт за декабрь"), false},
                    RuleCase{"EmptySubject", [](Rule& r) { r.SetSubjectContains("x"); }, Row("a@example.org"),
                             false}),
    [](const testing::TestParamInfo<RuleCase>& info) { return std::string(info.param.title); });

// One KB is 1024 octets and the comparison is strict: a count of 10 puts the limit at 10240, so
// 10240 does not match and 10241 does. A negative count acts as 0, so -5 matches a single octet.
// Multiplying the largest count by 1024 would overflow 64 bits; the case expects no match instead
// of a wrapped limit.
INSTANTIATE_TEST_SUITE_P(
    Sizes, Evaluate,
    testing::Values(
        RuleCase{"ExactlyTheSizeIsNotLarger", [](Rule& r) { r.SetLargerThanKb(10); }, Sized(10240), false},
        RuleCase{"OneOctetMore", [](Rule& r) { r.SetLargerThanKb(10); }, Sized(10241), true},
        RuleCase{"UnknownSize", [](Rule& r) { r.SetLargerThanKb(0); }, Sized(std::nullopt), false},
        RuleCase{"ZeroKbAndEmptyMessage", [](Rule& r) { r.SetLargerThanKb(0); }, Sized(0), false},
        RuleCase{"NegativeCountsAsZero", [](Rule& r) { r.SetLargerThanKb(-5); }, Sized(1), true},
        RuleCase{"HugeCountDoesNotOverflow",
                 [](Rule& r) { r.SetLargerThanKb(std::numeric_limits<std::int64_t>::max()); },
                 Sized(std::numeric_limits<std::int64_t>::max()), false}),
    [](const testing::TestParamInfo<RuleCase>& info) { return std::string(info.param.title); });

// Now is 16 Dec 2026 12:00:00 UTC; 30 days back is 16 Nov 2026 12:00:00 UTC.
INSTANTIATE_TEST_SUITE_P(
    Dates, Evaluate,
    testing::Values(
        RuleCase{"ExactlyThirtyDaysIsNotOlder", [](Rule& r) { r.SetOlderThanDays(30); },
                 Dated("Mon, 16 Nov 2026 12:00:00 +0000"), false},
        RuleCase{"OneSecondMore", [](Rule& r) { r.SetOlderThanDays(30); },
                 Dated("Mon, 16 Nov 2026 11:59:59 +0000"), true},
        RuleCase{"EastZoneSameMoment", [](Rule& r) { r.SetOlderThanDays(30); },
                 Dated("Mon, 16 Nov 2026 13:00:00 +0100"), false},
        RuleCase{"WestZoneOneSecondMore", [](Rule& r) { r.SetOlderThanDays(30); },
                 Dated("Mon, 16 Nov 2026 06:59:59 -0500"), true},
        RuleCase{"NextDayFarEastSameMoment", [](Rule& r) { r.SetOlderThanDays(30); },
                 Dated("Tue, 17 Nov 2026 02:00:00 +1400"), false},
        RuleCase{"NoDate", [](Rule& r) { r.SetOlderThanDays(0); }, Dated(""), false},
        RuleCase{"UnreadableDate", [](Rule& r) { r.SetOlderThanDays(0); }, Dated("yesterday"), false},
        RuleCase{"FutureDate", [](Rule& r) { r.SetOlderThanDays(0); }, Dated("1 Jan 2030 00:00:00 +0000"),
                 false},
        RuleCase{"NegativeCountsAsZero", [](Rule& r) { r.SetOlderThanDays(-3); },
                 Dated("16 Dec 2026 11:59:59 +0000"), true},
        RuleCase{"HugeCount", [](Rule& r) { r.SetOlderThanDays(std::numeric_limits<std::int64_t>::max()); },
                 Dated("1 Jan 1900 00:00:00 +0000"), false}),
    [](const testing::TestParamInfo<RuleCase>& info) { return std::string(info.param.title); });

// The last two cases set the same three conditions. The final row leaves the spam flag at its
// default, which shows that one failed condition outweighs a matching domain and subject.
INSTANTIATE_TEST_SUITE_P(
    Together, Evaluate,
    testing::Values(RuleCase{"ServerSpam", [](Rule& r) { r.SetMarkedAsSpam(); }, Spam(true), true},
                    RuleCase{"NotServerSpam", [](Rule& r) { r.SetMarkedAsSpam(); }, Spam(false), false},
                    RuleCase{"NoConditionMatchesNothing", [](Rule&) {}, Spam(true), false},
                    RuleCase{"ClearedRuleMatchesNothing",
                             [](Rule& r) {
                                 r.SetMarkedAsSpam();
                                 // Takes the spam condition away again, so even a spam row is
                                 // refused: an empty rule must not select the whole mailbox.
                                 r.Clear();
                             },
                             Spam(true), false},
                    RuleCase{"AllConditionsHold",
                             [](Rule& r) {
                                 r.SetSender({kDomain, kIs, "example.org"});
                                 r.SetSubjectContains("sale");
                                 r.SetMarkedAsSpam();
                             },
                             [] {
                                 // Row has no parameter for the spam flag, so a lambda called on
                                 // the spot sets it.
                                 RuleRow row = Row("a@example.org", "SALE");
                                 row.spam.spam = true;
                                 return row;
                             }(),
                             true},
                    RuleCase{"OneConditionFails",
                             [](Rule& r) {
                                 r.SetSender({kDomain, kIs, "example.org"});
                                 r.SetSubjectContains("sale");
                                 r.SetMarkedAsSpam();
                             },
                             Row("a@example.org", "SALE"), false}),
    [](const testing::TestParamInfo<RuleCase>& info) { return std::string(info.param.title); });

struct DateCase {
    const char* title;
    const char* header;
    std::optional<sys_seconds> utc;
};

class DateToUtc : public testing::TestWithParam<DateCase> {};

// A conversion that went through local time would give different results in these three zones, so
// one expected value has to hold in all of them.
TEST_P(DateToUtc, TakesTheWrittenZoneAwayWhateverTheLocalZone) {
    const DateCase& c = GetParam();
    for (const char* zone : {"UTC", "Asia/Tokyo", "America/New_York"}) {
        // Destroyed at the end of each pass, before the next zone is set.
        const ScopedTimeZone tz(zone);
        EXPECT_EQ(WrittenTimeUtc(c.header), c.utc) << zone;
    }
}

// The written offset is subtracted: 13:45:10 +0300 gives 10:45:10, and 19:45:10 -0800 gives
// 03:45:10 on the next day. Dates before 1970 are negative counts in sys_seconds and still valid;
// failure is std::nullopt. A missing time reads as midnight, but a full month name or a day that
// does not exist rejects the whole date.
INSTANTIATE_TEST_SUITE_P(
    Headers, DateToUtc,
    testing::Values(
        DateCase{"East", "Mon, 05 Jan 2004 13:45:10 +0300", Utc(2004, 1, 5, 10, 45, 10)},
        DateCase{"WestIntoTheNextDay", "Mon, 05 Jan 2004 19:45:10 -0800", Utc(2004, 1, 6, 3, 45, 10)},
        DateCase{"HalfHour", "Mon, 05 Jan 2004 13:45:10 +0530", Utc(2004, 1, 5, 8, 15, 10)},
        DateCase{"ZoneNameIsUtc", "5 Jan 2004 13:45:10 GMT", Utc(2004, 1, 5, 13, 45, 10)},
        DateCase{"NoTimeIsMidnight", "Mon, 05 Jan 2004", Utc(2004, 1, 5, 0, 0, 0)},
        DateCase{"ZoneWithComment", "Mon, 05 Jan 2004 13:45:10 +0300 (MSK)", Utc(2004, 1, 5, 10, 45, 10)},
        DateCase{"BeforeDayZero", "1 Jan 1850 12:30:00 +0100", Utc(1850, 1, 1, 11, 30, 0)},
        DateCase{"LeapDay", "29 Feb 2024 23:59:59 -0100", Utc(2024, 3, 1, 0, 59, 59)},
        DateCase{"Empty", "", std::nullopt},
        DateCase{"FullMonthName", "Mon, 05 January 2004 13:45:10 +0300", std::nullopt},
        DateCase{"NoLeapDay", "29 Feb 2023 10:00:00 +0000", std::nullopt}),
    [](const testing::TestParamInfo<DateCase>& info) { return std::string(info.param.title); });

TEST(RuleRowOf, TakesTheMessagesSenderSubjectDateAndVerdict) {
    // Differs from the header's +0300, so a result shifted by the local zone would miss the
    // expected 10:45:10.
    const ScopedTimeZone tz("Asia/Tokyo");
    MailMessage message;
    message.rawHeaders.Assign({"From: =?UTF-8?B?0JzQsNGA0LjRjw==?= <Maria@Example.org>",
                               "Subject: =?UTF-8?B?0KHQutC40LTQutC4?=",
                               "Date: Mon, 05 Jan 2004 13:45:10 +0300", "X-Spam-Flag: YES"});
    message.ApplyHeaders();

    const RuleRow row = RuleRowOf(message, 4096);
    // The display name is dropped and the letter case stays as sent; ignoring case is left to the
    // rule's comparison.
    EXPECT_EQ(row.senderAddress, "Maria@Example.org");
    EXPECT_EQ(row.subject, "Скидки");
    EXPECT_EQ(row.octets, 4096);
    EXPECT_EQ(row.writtenUtc, Utc(2004, 1, 5, 10, 45, 10));
    EXPECT_EQ(row.spam.headerName, "X-Spam-Flag");

    // A negative size means unknown, and an unknown size does not match even a limit of 0 KB.
    EXPECT_EQ(RuleRowOf(message, -1).octets, std::nullopt);
}

} // namespace
