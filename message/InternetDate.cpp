#include "message/InternetDate.h"

#include "common/Convert.h"
#include "common/Text.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <ctime>

namespace brisvel {

namespace {

constexpr std::array<std::string_view, 7> kDayNames = {"SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT"};
constexpr std::array<std::string_view, 12> kMonthNames = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                                          "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};

void TrimFront(std::string& text) {
    text = TrimLeft(text);
}

// Hours and minutes as a day fraction, the same way for a written zone and the local offset,
// so that equal offsets cancel exactly.
double OffsetFraction(int hours, int minutes) {
    return hours / 24.0 + minutes / 1440.0;
}

} // namespace

int DayNameNumber(std::string_view text) {
    return IndexInArray(UpperCase(text), kDayNames, true) + 1;
}

int MonthNameNumber(std::string_view text) {
    return IndexInArray(UpperCase(text), kMonthNames, true) + 1;
}

DateTime ParseInternetDate(std::string& text) {
    text = Trim(text);
    if (text.empty()) {
        return 0;
    }
    // A day name, with or without its comma, abbreviated or not, is dropped unchecked.
    if (text.size() >= 3 && DayNameNumber(std::string_view(text).substr(0, 3)) > 0) {
        FetchToken(text, " ");
    }
    TrimFront(text);
    const int day = StrToIntDef(FetchToken(text, " "), 1);
    TrimFront(text);
    const int month = MonthNameNumber(FetchToken(text, " "));
    TrimFront(text);
    int year = StrToIntDef(FetchToken(text, " "), 1900);
    // The century of a two-digit year; a date that cannot be read is day 0.
    // behaviour: Dates.
    if (year >= 0 && year <= 79) {
        year += 2000;
    } else if (year >= 80 && year <= 99) {
        year += 1900;
    }
    DateTime date = 0;
    if (!TryEncodeDate(year, month, day, date)) {
        return 0;
    }
    TrimFront(text);
    DateTime time = 0;
    if (text.find(':') != std::string::npos) {
        std::string clock = FetchToken(text, " ");
        const int hour = StrToIntDef(FetchToken(clock, ":"), 0);
        const int minute = StrToIntDef(FetchToken(clock, ":"), 0);
        const int second = StrToIntDef(clock, 0);
        if (!TryEncodeTime(hour, minute, second, time)) {
            return 0;
        }
    }
    TrimFront(text);
    return date + time;
}

double ParseZoneOffset(std::string_view text) {
    const std::string zone = Trim(text).substr(0, 5);
    if (zone.empty() || (zone[0] != '+' && zone[0] != '-')) {
        return 0;
    }
    const auto hours = TryStrToInt(std::string_view(zone).substr(1, 2));
    const auto minutes = TryStrToInt(std::string_view(zone).substr(std::min<std::size_t>(3, zone.size()), 2));
    if (!hours || !minutes || *hours < 0 || *hours > 23 || *minutes < 0 || *minutes > 59) {
        return 0;
    }
    const double offset = OffsetFraction(*hours, *minutes);
    return zone[0] == '-' ? -offset : offset;
}

double LocalUtcOffset() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (now == static_cast<std::time_t>(-1) || localtime_r(&now, &local) == nullptr) {
        throw TimeZoneUnavailableError();
    }
    // Bias in whole minutes of UTC minus local time.
    const long bias = -(local.tm_gmtoff / 60);
    const long magnitude = std::labs(bias);
    const double offset = OffsetFraction(static_cast<int>(magnitude / 60), static_cast<int>(magnitude % 60));
    return bias > 0 ? -offset : offset;
}

// A named zone counts as UTC; the local offset is today's.
// behaviour: Dates.
DateTime InternetDateToLocal(std::string_view text) {
    std::string rest(text);
    const DateTime written = ParseInternetDate(rest);
    const double zone = rest.size() >= 5 ? ParseZoneOffset(rest) : 0.0;
    const double local = LocalUtcOffset();
    return (written - zone) + local;
}

} // namespace brisvel
