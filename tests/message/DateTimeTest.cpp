/*
 * Checks date values held as a double that counts days from 30.12.1899, with the time of day as
 * the fraction. Encoding comes first, for dates, times and both together, then formatting by
 * pattern, then the current time. Before the epoch the day is negative while the fraction still
 * runs forward from midnight, so encoder and formatter must agree on that reading. Impossible
 * fields are refused when encoding, whereas values that cannot be shown as a date are formatted as
 * day 0.
 */
#include "message/DateTime.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

using namespace brisvel;

namespace {

struct EncodeCase {
    int year, month, day;
    bool valid;
    double days; // when valid
};

class EncodeDate : public testing::TestWithParam<EncodeCase> {};

TEST_P(EncodeDate, CountsDaysFromTheEpochOrRefuses) {
    const EncodeCase& c = GetParam();
    // A value no valid case expects, so the last check also proves that a refused date leaves the
    // output untouched.
    DateTime out = -12345;
    EXPECT_EQ(TryEncodeDate(c.year, c.month, c.day, out), c.valid)
        << c.year << "-" << c.month << "-" << c.day;
    EXPECT_EQ(out, c.valid ? c.days : -12345);
}

// Years 1 to 9999 are accepted, and both ends are listed with their day numbers. 1900 is no leap
// year but 2000 is, so 29 February is refused in one and is day 36585 in the other.
INSTANTIATE_TEST_SUITE_P(
    Cases, EncodeDate,
    testing::Values(EncodeCase{1899, 12, 30, true, 0}, EncodeCase{1900, 1, 1, true, 2},
                    EncodeCase{2004, 1, 5, true, 37991}, EncodeCase{1, 1, 1, true, -693593},
                    EncodeCase{9999, 12, 31, true, 2958465}, EncodeCase{2000, 2, 29, true, 36585},
                    EncodeCase{2004, 2, 29, true, 38046}, EncodeCase{1900, 2, 29, false, 0},
                    EncodeCase{2003, 2, 29, false, 0}, EncodeCase{2004, 4, 31, false, 0},
                    EncodeCase{2004, 4, 30, true, 38107}, EncodeCase{2004, 12, 31, true, 38352},
                    EncodeCase{2004, 0, 1, false, 0}, EncodeCase{2004, 13, 1, false, 0},
                    EncodeCase{2004, 1, 0, false, 0}, EncodeCase{2004, 1, 32, false, 0},
                    EncodeCase{0, 1, 1, false, 0}, EncodeCase{10000, 1, 1, false, 0},
                    EncodeCase{-1, 1, 1, false, 0}));

TEST(EncodeTime, RangesAndFraction) {
    // Starts off zero, so that the 0 expected for midnight must have been written by the call.
    DateTime t = -1;
    EXPECT_TRUE(TryEncodeTime(0, 0, 0, t));
    EXPECT_EQ(t, 0);
    EXPECT_TRUE(TryEncodeTime(6, 0, 0, t));
    EXPECT_EQ(t, 0.25);
    EXPECT_TRUE(TryEncodeTime(23, 59, 59, t));
    // 0.25 is exact in binary and can be compared with EXPECT_EQ; 86399/86400 is not, hence the
    // tolerance.
    EXPECT_DOUBLE_EQ(t, 86399.0 / 86400.0);
    // Each triple has one field just outside its range, so 24:00:00 and a 60th second are refused
    // as well.
    for (const auto& bad : {std::array{24, 0, 0}, std::array{0, 60, 0}, std::array{0, 0, 60},
                            std::array{-1, 0, 0}, std::array{0, -1, 0}, std::array{0, 0, -1}}) {
        EXPECT_FALSE(TryEncodeTime(bad[0], bad[1], bad[2], t)) << bad[0] << ":" << bad[1] << ":" << bad[2];
    }
}

TEST(EncodeDateTime, TimeRunsForwardFromTheDayOnBothSidesOfTheEpoch) {
    DateTime t = 0;
    ASSERT_TRUE(TryEncodeDateTime(2004, 1, 5, 6, 0, 0, t));
    EXPECT_EQ(t, 37991.25);
    ASSERT_TRUE(TryEncodeDateTime(1899, 12, 29, 6, 0, 0, t));
    // 29.12.1899 is day -1, and six hours are a quarter day taken away from it: -1 - 0.25. Plain
    // addition would give -0.75, which reads as 18:00 on 30.12.1899.
    EXPECT_EQ(t, -1.25);
    EXPECT_EQ(FormatDateTime("dd.mm.yyyy hh:mm:ss", t), "29.12.1899 06:00:00");
    EXPECT_FALSE(TryEncodeDateTime(2004, 1, 5, 24, 0, 0, t));
    EXPECT_FALSE(TryEncodeDateTime(2004, 2, 30, 0, 0, 0, t));
}

struct FormatCase {
    const char* pattern;
    double value;
    const char* text;
};

class Format : public testing::TestWithParam<FormatCase> {};

TEST_P(Format, WritesFields) {
    const FormatCase& c = GetParam();
    EXPECT_EQ(FormatDateTime(c.pattern, c.value), c.text) << c.pattern << " " << c.value;
}

// "mm" is the month here after "dd" and the minutes after "hh"; quoted text is copied as it
// stands.
constexpr const char* kList = "dd.mm.yyyy hh:mm:ss";
// 13:45:10 is second 49510 of day 37991, 05.01.2004.
const double k134510 = 37991.0 + (13 * 3600 + 45 * 60 + 10) / 86400.0;

// 0.99999999999 is under a microsecond short of midnight, so rounding to milliseconds carries into
// the next day. Likewise 10 seconds less 1e-12 of a day must show as 10, not 9.
INSTANTIATE_TEST_SUITE_P(
    Cases, Format,
    testing::Values(
        FormatCase{kList, 0, "30.12.1899 00:00:00"}, FormatCase{kList, k134510, "05.01.2004 13:45:10"},
        FormatCase{"hh:mm:ss", k134510, "13:45:10"}, FormatCase{"d.m.yy h:n:s", k134510, "5.1.04 13:45:10"},
        FormatCase{"mm/dd hh 'mm' mm", k134510, "01/05 13 mm 45"},
        FormatCase{"yyyy-mm-dd\"T\"hh:nn:ss.zzz", 37991.5 + 0.0012 / 86400, "2004-01-05T12:00:00.001"},
        // The integer part is the day; the fraction's absolute value the time.
        FormatCase{kList, -0.125, "30.12.1899 03:00:00"}, FormatCase{kList, -1.25, "29.12.1899 06:00:00"},
        FormatCase{kList, 0.125, "30.12.1899 03:00:00"},
        // Rounding to the millisecond may reach the next midnight.
        FormatCase{kList, 0.99999999999, "31.12.1899 00:00:00"},
        FormatCase{kList, 10.0 / 86400 - 1e-12, "30.12.1899 00:00:10"},
        FormatCase{kList, -693593, "01.01.0001 00:00:00"},
        FormatCase{kList, 2958465 + 86399.0 / 86400, "31.12.9999 23:59:59"},
        FormatCase{kList, std::numeric_limits<double>::quiet_NaN(), "30.12.1899 00:00:00"},
        FormatCase{kList, std::numeric_limits<double>::infinity(), "30.12.1899 00:00:00"},
        FormatCase{kList, 1e300, "30.12.1899 00:00:00"}));

TEST(NowLocal, IsATodayValue) {
    const DateTime now = NowLocal();
    const DateTimeParts p = DecodeDateTime(now);
    // The clock can't be compared with a fixed value, so only the year is bounded; a result left
    // at 0 would decode to 1899 and fail. The machine's clock must be set to 2024 or later.
    EXPECT_GE(p.year, 2024);
    EXPECT_LE(p.year, 9999);
}

} // namespace
