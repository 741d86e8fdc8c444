#include "message/InternetDate.h"

#include "common/Convert.h"
#include "common/Text.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <ctime>

namespace brisvel {

namespace {

constexpr std::array<std::string_view, 7> kDayNames = {"SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT"};
constexpr std::array<std::string_view, 12> kMonthNames = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                                          "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};

bool IsBlank(char c) {
    return static_cast<unsigned char>(c) <= 32;
}

std::string_view SkipBlanks(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) {
        text.remove_prefix(1);
    }
    return text;
}

// The front of the text up to the first delimiter (all of it when there is none), taken off
// the text with the delimiter: FetchToken's way, without copying.
std::string_view TakeToken(std::string_view& text, char delimiter) {
    const std::size_t at = text.find(delimiter);
    const std::string_view token = text.substr(0, at);
    text = at == std::string_view::npos ? std::string_view() : text.substr(at + 1);
    return token;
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

// Read through views of the text, which is set to what is left on the way out: a listing parses
// a date or two for every message.
DateTime ParseInternetDate(std::string& text) {
    std::string_view rest = SkipBlanks(text);
    while (!rest.empty() && IsBlank(rest.back())) {
        rest.remove_suffix(1);
    }
    const auto leave = [&text, &rest](DateTime result) {
        text = std::string(rest);
        return result;
    };
    if (rest.empty()) {
        return leave(0);
    }
    // A day name, with or without its comma, abbreviated or not, is dropped unchecked.
    if (rest.size() >= 3 && DayNameNumber(rest.substr(0, 3)) > 0) {
        TakeToken(rest, ' ');
    }
    rest = SkipBlanks(rest);
    const int day = StrToIntDef(TakeToken(rest, ' '), 1);
    rest = SkipBlanks(rest);
    const int month = MonthNameNumber(TakeToken(rest, ' '));
    rest = SkipBlanks(rest);
    int year = StrToIntDef(TakeToken(rest, ' '), 1900);
    // The century of a two-digit year; a date that cannot be read is day 0.
    // behaviour: Dates.
    if (year >= 0 && year <= 79) {
        year += 2000;
    } else if (year >= 80 && year <= 99) {
        year += 1900;
    }
    DateTime date = 0;
    if (!TryEncodeDate(year, month, day, date)) {
        return leave(0);
    }
    rest = SkipBlanks(rest);
    DateTime time = 0;
    if (rest.find(':') != std::string_view::npos) {
        std::string_view clock = TakeToken(rest, ' ');
        const int hour = StrToIntDef(TakeToken(clock, ':'), 0);
        const int minute = StrToIntDef(TakeToken(clock, ':'), 0);
        const int second = StrToIntDef(clock, 0);
        if (!TryEncodeTime(hour, minute, second, time)) {
            return leave(0);
        }
    }
    rest = SkipBlanks(rest);
    return leave(date + time);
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
    const double moved = (written - zone) + local;
    if (written == 0 || moved >= 0) {
        return moved;
    }
    // The parsed date counts time forward from the day's start, also before 30 December 1899,
    // and so do the offsets; a DateTime there keeps the time of day as the fraction's absolute
    // value, so that the day is the whole part toward zero.
    const double day = std::floor(moved);
    return day - (moved - day);
}

} // namespace brisvel
