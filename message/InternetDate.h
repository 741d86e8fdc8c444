#pragma once

#include "message/DateTime.h"
#include "message/MessageExceptions.h"

#include <string>
#include <string_view>

namespace brisvel {

// The local date-time of a "Date" header value: the written time, less its numeric zone, plus
// the local offset in force now. Never fails on the text; raises TimeZoneUnavailableError.
DateTime InternetDateToLocal(std::string_view text);

// Reads day, month, year and time of day from the front of the text and leaves the rest (zone,
// comments) in it. 0 for an empty or invalid date; the text then stays as far as it was read.
DateTime ParseInternetDate(std::string& text);

// "+hhmm" / "-hhmm" as a signed day fraction; 0 for anything else.
double ParseZoneOffset(std::string_view text);

// Local time minus UTC, as a day fraction, at the moment of the call.
double LocalUtcOffset();

// "SUN".."SAT" give 1..7, "JAN".."DEC" give 1..12, in any letter case; 0 otherwise.
int DayNameNumber(std::string_view text);
int MonthNameNumber(std::string_view text);

} // namespace brisvel
