/*
 * Checks the reading of mail dates, from the single name and zone readers up to the full move into
 * local time. InternetDateToLocal is tested as a whole: the written time, less its zone offset,
 * plus the offset of the running system. ParseInternetDate, ParseZoneOffset, LocalUtcOffset and
 * the name lookups are then tested on their own. The tests that depend on the system zone set it
 * through ScopedTimeZone first. Dates are day counts with a fraction for the time, where zero is
 * 30 December 1899 and also stands for a date that could not be read.
 */
#include "message/InternetDate.h"
#include "common/Exceptions.h"
#include "message/DateTime.h"
#include "tests/message/ScopedTimeZone.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

using namespace brisvel;

namespace {

// Shows seconds but no zone or fraction, so the tables compare to the second.
constexpr const char* kList = "dd.mm.yyyy hh:mm:ss";

struct LocalCase {
    const char* title;
    const char* zone; // TZ of the running system
    const char* text;
    // "30.12.1899" here mostly marks a failed date, the zero value moved by whatever offsets still
    // apply.
    const char* local; // formatted result
};

class ToLocal : public testing::TestWithParam<LocalCase> {};

// For "13:45:10 -0800" with Moscow as the local zone, taking off -8 hours gives 21:45:10 in UTC,
// and adding 3 gives 00:45:10 on the next day, as LongDayNameWestZone expects.
TEST_P(ToLocal, MovesTheWrittenTimeIntoLocalTime) {
    const LocalCase& c = GetParam();
    // Has to exist before the conversion and live until it is done, since the local offset is
    // taken from the system at that time.
    const ScopedTimeZone tz(c.zone);
    const std::string text = c.text;
    EXPECT_EQ(FormatDateTime(kList, InternetDateToLocal(text)), c.local) << "'" << c.text << "'";
    // The caller's text must stay whole, although ParseInternetDate cuts what it has read off the
    // string it is given.
    EXPECT_EQ(text, c.text);
}

// Expected to be three hours ahead of UTC in all rows, the one for 1800 as well as those for 2004.
constexpr const char* kMsk = "Europe/Moscow";
constexpr const char* kUtc = "UTC";

// A failed date does not stop the zone step. Empty text in Moscow gives 0 plus 3 hours, so 03:00,
// while a bad clock with "+0300" gives 0 - 3 + 3, so 00:00. After a full month name the rest
// begins with the clock, not a sign, so the zone counts as UTC and 03:00 appears again.
// BadDateEastZone ends at -0.125 and shows 03:00 on the zero day, because the fraction of a
// negative value is read without its sign. A real time before the zero day, as in
// AcrossTheDayCountsZeroBackward, must come out as 22:00 on the 29th.
INSTANTIATE_TEST_SUITE_P(
    Cases, ToLocal,
    testing::Values(
        LocalCase{"Typical", kMsk, "Mon, 05 Jan 2004 13:45:10 +0300", "05.01.2004 13:45:10"},
        LocalCase{"TypicalInUtc", kUtc, "Mon, 05 Jan 2004 13:45:10 +0300", "05.01.2004 10:45:10"},
        LocalCase{"TwoBlanksOneDigitDay", kMsk, "Mon,  5 Jan 2004 13:45:10 +0300", "05.01.2004 13:45:10"},
        LocalCase{"LongDayNameWestZone", kMsk, "Monday, 05 Jan 2004 13:45:10 -0800", "06.01.2004 00:45:10"},
        LocalCase{"ZoneNameCountsAsUtc", kMsk, "5 Jan 2004 13:45:10 GMT", "05.01.2004 16:45:10"},
        LocalCase{"LongZoneNameCountsAsUtc", kMsk, "5 Jan 2004 13:45:10 UTC+3", "05.01.2004 16:45:10"},
        LocalCase{"LowerCaseTwoDigitYearNoSeconds", kMsk, "mon, 05 jan 04 13:45 +0300",
                  "05.01.2004 13:45:00"},
        LocalCase{"NoTimeIsMidnightUtc", kMsk, "Mon, 05 Jan 2004", "05.01.2004 03:00:00"},
        LocalCase{"HalfHourZone", kMsk, "Mon, 05 Jan 2004 13:45:10 +0530", "05.01.2004 11:15:10"},
        LocalCase{"HourOutOfRangeZone", kMsk, "Mon, 05 Jan 2004 13:45:10 +2400", "05.01.2004 16:45:10"},
        LocalCase{"MinuteOutOfRangeZone", kMsk, "Mon, 05 Jan 2004 13:45:10 +0360", "05.01.2004 16:45:10"},
        LocalCase{"ShortZone", kMsk, "Mon, 05 Jan 2004 13:45:10 +03", "05.01.2004 16:45:10"},
        LocalCase{"ZoneWithComment", kMsk, "Mon, 05 Jan 2004 13:45:10 +0300 (MSK)", "05.01.2004 13:45:10"},
        LocalCase{"SurroundingBlanks", kMsk, " \t Mon, 05 Jan 2004 13:45:10 +0300 \r\n",
                  "05.01.2004 13:45:10"},
        LocalCase{"DayNameWithoutComma", kUtc, "Mon 05 Jan 2004 13:45:10 +0000", "05.01.2004 13:45:10"},
        LocalCase{"NoDayName", kUtc, "05 Jan 2004 13:45:10 +0000", "05.01.2004 13:45:10"},
        LocalCase{"FullMonthNameFails", kMsk, "Mon, 05 January 2004 13:45:10 +0300", "30.12.1899 03:00:00"},
        LocalCase{"NumericMonthFails", kUtc, "05 01 2004 13:45:10 +0000", "30.12.1899 00:00:00"},
        LocalCase{"Empty", kMsk, "", "30.12.1899 03:00:00"},
        LocalCase{"OnlyBlanks", kMsk, "   ", "30.12.1899 03:00:00"},
        LocalCase{"NoSuchDay", kMsk, "Mon, 31 Feb 2004 10:00:00 +0000", "30.12.1899 03:00:00"},
        LocalCase{"BadTimeStillReadsZone", kMsk, "Mon, 05 Jan 2004 25:00:00 +0300", "30.12.1899 00:00:00"},
        LocalCase{"BadMinute", kUtc, "05 Jan 2004 13:60:00 +0000", "30.12.1899 00:00:00"},
        LocalCase{"BadSecond", kUtc, "05 Jan 2004 13:00:60 +0000", "30.12.1899 00:00:00"},
        // A failed date with a zone east of the local one gives a negative value.
        LocalCase{"BadDateEastZone", kUtc, "05 Jan 2004 25:00:00 +0300", "30.12.1899 03:00:00"},
        LocalCase{"YearZeroIs2000", kUtc, "Sat, 1 Jan 0 00:00:00 +0000", "01.01.2000 00:00:00"},
        LocalCase{"Year79Is2079", kUtc, "1 Jan 79 00:00:00 +0000", "01.01.2079 00:00:00"},
        LocalCase{"Year80Is1980", kUtc, "1 Jan 80 00:00:00 +0000", "01.01.1980 00:00:00"},
        LocalCase{"Year100StaysYear100", kUtc, "5 Jan 100 +0000", "05.01.0100 00:00:00"},
        // Before 30 December 1899 the time of day and the zones move the date as after it.
        LocalCase{"Before1899", kMsk, "Wed, 1 Jan 1800 12:00:00 +0300", "01.01.1800 12:00:00"},
        LocalCase{"Before1899IntoTheDayBefore", kUtc, "1 Jan 1800 01:00:00 +0300", "31.12.1799 22:00:00"},
        LocalCase{"Before1899IntoTheNextDay", kMsk, "Tue, 31 Dec 1799 23:00:00 +0000", "01.01.1800 02:00:00"},
        LocalCase{"AcrossTheDayCountsZeroBackward", kUtc, "Sat, 30 Dec 1899 01:00:00 +0300", "29.12.1899 22:00:00"},
        LocalCase{"AcrossTheDayCountsZeroForward", kMsk, "Fri, 29 Dec 1899 23:00:00 -0300", "30.12.1899 05:00:00"},
        LocalCase{"Year100WithATime", kUtc, "5 Jan 100 06:30:00 +0100", "05.01.0100 05:30:00"},
        LocalCase{"YearNotANumberIs1900", kUtc, "5 Jan xx 10:00:00 +0000", "05.01.1900 10:00:00"},
        LocalCase{"NegativeYearFails", kUtc, "5 Jan -4 10:00:00 +0000", "30.12.1899 00:00:00"},
        LocalCase{"DayNotANumberIs1", kUtc, "Mon, xx Jan 2004 10:00:00 +0000", "01.01.2004 10:00:00"},
        LocalCase{"HexDayReadAsInteger", kUtc, "$1F Jan 2004", "31.01.2004 00:00:00"},
        LocalCase{"LeapDay", kUtc, "29 Feb 2000 +0000", "29.02.2000 00:00:00"},
        LocalCase{"NoLeapDayIn1900", kUtc, "29 Feb 1900 +0000", "30.12.1899 00:00:00"},
        LocalCase{"ShortClock", kUtc, "5 Jan 2004 1:2:3 +0000", "05.01.2004 01:02:03"},
        LocalCase{"HourOnlyClock", kUtc, "5 Jan 2004 7: +0000", "05.01.2004 07:00:00"},
        LocalCase{"ExtraClockFieldZeroesSeconds", kUtc, "5 Jan 2004 13:45:10:99 +0000",
                  "05.01.2004 13:45:00"},
        LocalCase{"NoColonMeansNoTime", kUtc, "5 Jan 2004 13 +0000", "05.01.2004 00:00:00"},
        // Any ":" further on makes the next token the clock.
        LocalCase{"ColonOnlyInComment", kUtc, "5 Jan 2004 +0300 (12:00)", "30.12.1899 00:00:00"},
        LocalCase{"AbbreviatedDayNameOnly", kUtc, "Mo, 05 Jan 2004 10:00:00 +0000", "30.12.1899 00:00:00"}),
    [](const testing::TestParamInfo<LocalCase>& info) { return std::string(info.param.title); });

// These rows have no title, so the tests are named by their index. The type shares its name with
// one in the address tests, and the unnamed namespace keeps the two apart.
struct ParseCase {
    const char* text;
    const char* date; // formatted, or "0" for a failure
    const char* rest;
};

class ParseDate : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseDate, ReadsDateAndLeavesTheRest) {
    const ParseCase& c = GetParam();
    // A fresh std::string because ParseInternetDate changes its argument: what it has read is
    // removed and the remainder is left for ParseZoneOffset.
    std::string text = c.text;
    const DateTime value = ParseInternetDate(text);
    // Failures are compared with exact zero. The formatted text would hide a small difference, as
    // it shows whole seconds only.
    if (std::string(c.date) == "0") {
        EXPECT_EQ(value, 0) << "'" << c.text << "'";
    } else {
        EXPECT_EQ(FormatDateTime(kList, value), c.date) << "'" << c.text << "'";
    }
    EXPECT_EQ(text, c.rest) << "'" << c.text << "'";
}

// How much is used up depends on where reading fails. A bad month stops after the date, so
// "13:45:10 +0300" is left; a bad clock such as 25:00:00 has already been taken, so only "+0300"
// is left. Blanks around the remainder are trimmed.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseDate,
    testing::Values(ParseCase{"Mon, 05 Jan 2004 13:45:10 +0300", "05.01.2004 13:45:10", "+0300"},
                    ParseCase{"Mon, 05 Jan 2004 13:45:10   +0300 (MSK) ", "05.01.2004 13:45:10",
                              "+0300 (MSK)"},
                    ParseCase{"Mon, 05 Jan 2004", "05.01.2004 00:00:00", ""},
                    ParseCase{"Mon, 05 January 2004 13:45:10 +0300", "0", "13:45:10 +0300"},
                    ParseCase{"Mon, 05 Jan 2004 25:00:00 +0300", "0", "+0300"}, ParseCase{"", "0", ""},
                    ParseCase{"  \t ", "0", ""}, ParseCase{"Mon,", "0", ""}));

struct ZoneCase {
    const char* text;
    // Zero covers both a true zero offset and text that is no valid zone, since ParseZoneOffset
    // returns the same for both.
    int minutes; // signed
};

class ZoneOffset : public testing::TestWithParam<ZoneCase> {};

TEST_P(ZoneOffset, IsADayFraction) {
    const ZoneCase& c = GetParam();
    const int m = c.minutes < 0 ? -c.minutes : c.minutes;
    // Hours and minutes are divided separately, because the comparison below is exact and another
    // order of arithmetic might round the last bit differently. For -570 this is 9/24 + 30/1440,
    // with the sign put back afterwards.
    const double magnitude = (m / 60) / 24.0 + (m % 60) / 1440.0;
    EXPECT_EQ(ParseZoneOffset(c.text), c.minutes < 0 ? -magnitude : magnitude) << "'" << c.text << "'";
}

// After the sign come two characters for the hours and up to two for the minutes. "+030" is 03 and
// 0, so 180, and "+03000" ignores its last digit. Hours stop at 23 and minutes at 59; beyond that
// the whole offset is zero and not clipped. "+ 100" reads " 1" as one hour, and "+$F00" reads "$F"
// as hex 15, so 900 minutes.
INSTANTIATE_TEST_SUITE_P(Cases, ZoneOffset,
                         testing::Values(ZoneCase{"+0300", 180}, ZoneCase{"-0800", -480},
                                         ZoneCase{"+0530", 330}, ZoneCase{"-0930", -570},
                                         ZoneCase{"+2359", 1439}, ZoneCase{"-0000", 0}, ZoneCase{"+2400", 0},
                                         ZoneCase{"+0360", 0}, ZoneCase{"+03", 0}, ZoneCase{"+030", 180},
                                         ZoneCase{"+030 x", 0}, ZoneCase{"+0300 (MSK)", 180},
                                         ZoneCase{"  -0100", -60}, ZoneCase{"+03000", 180},
                                         ZoneCase{"GMT", 0}, ZoneCase{"Z", 0}, ZoneCase{"", 0},
                                         ZoneCase{"0300", 0}, ZoneCase{"+03x0", 0}, ZoneCase{"+-100", 0},
                                         // Hours and minutes are read as integers, prefixes and all.
                                         ZoneCase{"+ 100", 60}, ZoneCase{"+$F00", 900}));

struct OffsetCase {
    const char* zone;
    int minutes;
};

class LocalOffset : public testing::TestWithParam<OffsetCase> {};

TEST_P(LocalOffset, FollowsTheSystemZone) {
    const OffsetCase& c = GetParam();
    const ScopedTimeZone tz(c.zone);
    // A tolerance is needed here, since turning a day fraction back into minutes may not give a
    // whole number exactly.
    EXPECT_NEAR(LocalUtcOffset() * 1440.0, c.minutes, 1e-6) << c.zone;
}

// None of these zones has daylight saving time now, so the results do not depend on the day the
// tests run. The sign in Etc/GMT+5 is the POSIX one, counted westward, hence -300. The half and
// quarter hours catch code that keeps whole hours only.
INSTANTIATE_TEST_SUITE_P(Cases, LocalOffset,
                         testing::Values(OffsetCase{"UTC", 0}, OffsetCase{"Europe/Moscow", 180},
                                         OffsetCase{"Asia/Kolkata", 330}, OffsetCase{"Asia/Kathmandu", 345},
                                         OffsetCase{"Etc/GMT+5", -300},
                                         OffsetCase{"Pacific/Marquesas", -570}));

// Exact equality matters: if the two fractions differed in their last bit, a date written in the
// local zone would not come back unchanged after taking one off and adding the other.
TEST(LocalOffset, EqualZoneAndLocalOffsetCancelExactly) {
    const ScopedTimeZone tz("Europe/Moscow");
    EXPECT_EQ(LocalUtcOffset(), ParseZoneOffset("+0300"));
}

TEST(LocalOffset, FailureMessage) {
    const TimeZoneUnavailableError e;
    // Read through the base class, the way a handler for Exception would see the message.
    const Exception& base = e;
    EXPECT_EQ(base.Message(), "Failed attempting to retrieve time zone information.");
}

// The lookups want exactly three letters, without blanks or a comma, and give 0 for anything else.
// Days count from Sunday as 1, months from January as 1. "MONDAY" is 0 here although "Monday, 05
// Jan" is accepted as a date, so the date reader must not rely on this lookup alone for a day name
// with a comma.
TEST(NameNumbers, WholeThreeLetterNamesInAnyCase) {
    const std::array<std::pair<const char*, int>, 9> days = {{{"SUN", 1},
                                                              {"mon", 2},
                                                              {"Sat", 7},
                                                              {"MONDAY", 0},
                                                              {"MO", 0},
                                                              {"", 0},
                                                              {"MON,", 0},
                                                              {"jan", 0},
                                                              {" MON", 0}}};
    for (const auto& [text, number] : days) {
        EXPECT_EQ(DayNameNumber(text), number) << text;
    }
    // "January" and "1" give 0, in line with the full and numeric months that fail as dates in the
    // table above.
    const std::array<std::pair<const char*, int>, 7> months = {
        {{"JAN", 1}, {"feb", 2}, {"Dec", 12}, {"January", 0}, {"1", 0}, {"", 0}, {"mon", 0}}};
    for (const auto& [text, number] : months) {
        EXPECT_EQ(MonthNameNumber(text), number) << text;
    }
}

} // namespace
