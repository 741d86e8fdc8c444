/*
 * Converts between calendar fields and a day count held in a double, going through integer day
 * arithmetic relative to 1970 and a fixed offset to the count's own day 0. The encoders check
 * their ranges first and write the result only on success; the decoder reverses them, and the
 * formatter prints the decoder's fields. The current time takes the same path, from the system
 * clock through the encoders. Nothing is kept between calls.
 */
#include "message/DateTime.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <ctime>

namespace brisvel {

namespace {

constexpr std::int64_t kMsPerDay = 86400000;
// Day count of 1 January 1970.
constexpr std::int64_t kUnixEpochDays = 25569;
// 1 January of year 1 and 31 December 9999, with a margin for zone arithmetic.
constexpr double kMinDays = -693594.0 - 400.0;
constexpr double kMaxDays = 2958465.0 + 400.0;

bool IsLeapYear(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// The month must already be 1 to 12 because it indexes the table; TryEncodeDate tests it before
// calling here.
int DaysInMonth(int year, int month) {
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// Days from 1970-01-01 to a proleptic Gregorian date.
std::int64_t DaysFromCivil(std::int64_t y, int m, int d) {
    // Years are counted from March, which puts the leap day last; January and February therefore
    // belong to the year before.
    y -= m <= 2 ? 1 : 0;
    // Division truncates toward zero, so a negative year is shifted by 399 to round down to its
    // 400-year era.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t mp = (m + 9) % 12;
    // With March as month 0, the formula gives the days before each month: 0 for March, 31 for
    // April, 61 for May.
    const std::int64_t doy = (153 * mp + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719468 is the count this scheme gives 1970-01-01: 4 eras of 146097 days plus day 135080 of
    // the era, so that date returns 0.
    return era * 146097 + doe - 719468;
}

void CivilFromDays(std::int64_t z, int& year, int& month, int& day) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    // The corrections keep the last day of a leap cycle in its own year: day 1460 gives (1460 - 1)
    // / 365 = 3, not 4.
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
}

// The width counts digits without the sign, so -5 at width 2 gives "-05".
void AppendNumber(std::string& out, int value, int width) {
    std::string digits = std::to_string(value < 0 ? -value : value);
    if (value < 0) {
        out += '-';
    }
    for (int i = static_cast<int>(digits.size()); i < width; ++i) {
        out += '0';
    }
    out += digits;
}

} // namespace

bool TryEncodeDate(int year, int month, int day, DateTime& out) {
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) {
        return false;
    }
    out = static_cast<double>(DaysFromCivil(year, month, day) + kUnixEpochDays);
    return true;
}

bool TryEncodeTime(int hour, int minute, int second, DateTime& out) {
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) {
        return false;
    }
    out =
        static_cast<double>(hour * 3600000 + minute * 60000 + second * 1000) / static_cast<double>(kMsPerDay);
    return true;
}

bool TryEncodeDateTime(int year, int month, int day, int hour, int minute, int second, DateTime& out) {
    DateTime date = 0;
    DateTime time = 0;
    if (!TryEncodeDate(year, month, day, date) || !TryEncodeTime(hour, minute, second, time)) {
        return false;
    }
    // The size of the fraction is the time, whatever the sign: day -1 at 06:00 must be -1 - 0.25 =
    // -1.25, since -0.75 would decode as day 0 at 18:00.
    out = date < 0 ? date - time : date + time;
    return true;
}

DateTimeParts DecodeDateTime(DateTime value) {
    // This test must precede the integer conversion below, which is undefined for NaN, infinities
    // and values too large for the type.
    if (!std::isfinite(value) || value < kMinDays || value > kMaxDays) {
        value = 0;
    }
    const double whole = std::trunc(value);
    std::int64_t days = static_cast<std::int64_t>(whole);
    std::int64_t ms = std::llround(std::fabs(value - whole) * static_cast<double>(kMsPerDay));
    if (ms >= kMsPerDay) {
        // Rounding reached the next midnight; the time always runs forward from the day.
        ms -= kMsPerDay;
        ++days;
    }
    DateTimeParts parts;
    CivilFromDays(days - kUnixEpochDays, parts.year, parts.month, parts.day);
    parts.hour = static_cast<int>(ms / 3600000);
    parts.minute = static_cast<int>(ms / 60000 % 60);
    parts.second = static_cast<int>(ms / 1000 % 60);
    parts.millisecond = static_cast<int>(ms % 1000);
    return parts;
}

std::string FormatDateTime(std::string_view pattern, DateTime value) {
    const DateTimeParts p = DecodeDateTime(value);
    std::string out;
    bool afterHour = false;
    std::size_t i = 0;
    while (i < pattern.size()) {
        const char c = pattern[i];
        const char lower = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
        // Repeated letters form one field regardless of case; any other character is a run of one.
        std::size_t run = 1;
        while (i + run < pattern.size() && (pattern[i + run] | 0x20) == lower && lower >= 'a' &&
               lower <= 'z') {
            ++run;
        }
        switch (lower) {
        case '"':
        case '\'': {
            // An unclosed quote copies the rest of the pattern. The continue also skips the update
            // of afterHour, so in "hh'h'mm" the "mm" still means minutes.
            std::size_t end = pattern.find(c, i + 1);
            if (end == std::string_view::npos) {
                end = pattern.size();
            }
            out.append(pattern.substr(i + 1, end - i - 1));
            i = end + 1;
            continue;
        }
        case 'd':
            AppendNumber(out, p.day, run >= 2 ? 2 : 1);
            break;
        case 'y':
            if (run >= 3) {
                AppendNumber(out, p.year, 4);
            } else {
                AppendNumber(out, p.year % 100, 2);
            }
            break;
        case 'm':
            if (afterHour) {
                AppendNumber(out, p.minute, run >= 2 ? 2 : 1);
            } else {
                AppendNumber(out, p.month, run >= 2 ? 2 : 1);
            }
            break;
        case 'h':
            AppendNumber(out, p.hour, run >= 2 ? 2 : 1);
            break;
        case 'n':
            AppendNumber(out, p.minute, run >= 2 ? 2 : 1);
            break;
        case 's':
            AppendNumber(out, p.second, run >= 2 ? 2 : 1);
            break;
        case 'z':
            AppendNumber(out, p.millisecond, run >= 3 ? 3 : 1);
            break;
        default:
            out.append(pattern.substr(i, run));
            break;
        }
        // Only letters decide whether an "m" means minutes; separators keep the state.
        if (lower >= 'a' && lower <= 'z') {
            // Any letter field other than "h" clears the state: "hh:mm" prints minutes, but in
            // "hh:nn mm" the "mm" is the month.
            afterHour = lower == 'h';
        }
        i += run;
    }
    return out;
}

DateTime NowLocal() {
    const auto now = std::chrono::system_clock::now();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm local{};
    // If the local conversion fails, the result is the same instant in UTC.
    if (localtime_r(&seconds, &local) == nullptr) {
        return static_cast<double>(ms) / static_cast<double>(kMsPerDay) + static_cast<double>(kUnixEpochDays);
    }
    DateTime date = 0;
    DateTime time = 0;
    TryEncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, date);
    // tm_sec can be 60 in a leap second, which TryEncodeTime rejects; without the cap the time
    // would stay 0, that is midnight.
    TryEncodeTime(local.tm_hour, local.tm_min, local.tm_sec > 59 ? 59 : local.tm_sec, time);
    return date + time + static_cast<double>(ms % 1000) / static_cast<double>(kMsPerDay);
}

} // namespace brisvel
