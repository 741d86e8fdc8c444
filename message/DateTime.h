#pragma once

#include <string>
#include <string_view>

namespace brisvel {

// A point in time as a day count: the integer part counts days since 30 December 1899, the
// fraction is the time of day. For negative values the integer part is still the day and the
// fraction's absolute value the time, so -1.25 is 29 December 1899 06:00.
using DateTime = double;

// Day count of a Gregorian calendar date: year 1..9999, month 1..12, day 1..length of that
// month (29 February only in leap years). False, leaving `out` alone, for anything else.
bool TryEncodeDate(int year, int month, int day, DateTime& out);

// Time of day as a day fraction: hour 0..23, minute and second 0..59.
bool TryEncodeTime(int hour, int minute, int second, DateTime& out);

// Date and time together; for dates before 30 December 1899 the time is subtracted, so that the
// value reads back as that date and time.
bool TryEncodeDateTime(int year, int month, int day, int hour, int minute, int second, DateTime& out);

struct DateTimeParts {
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;
};

// Splits a day count into calendar date and time of day (rounded to the millisecond). Values
// that are not finite or lie far outside the years 1..9999 decode as 30 December 1899 00:00.
DateTimeParts DecodeDateTime(DateTime value);

// Formats with a pattern: d, dd, m, mm, yy, yyyy, h, hh, n, nn, s, ss, z, zzz; an "m" or "mm"
// right after an "h"/"hh" field means minutes. Text in single or double quotes is copied as
// is; every other character stands for itself.
std::string FormatDateTime(std::string_view pattern, DateTime value);

// The current local date and time.
DateTime NowLocal();

} // namespace brisvel
