#include "rules/RuleRow.h"

#include "message/InternetDate.h"

#include <cmath>

namespace brisvel {

namespace {

// 1 January 1970 as a DateTime day count.
constexpr std::int64_t kUnixEpochDay = 25569;
constexpr double kSecondsPerDay = 86400.0;

} // namespace

std::optional<std::chrono::sys_seconds> WrittenTimeUtc(std::string_view dateValue) {
    using namespace std::chrono;
    std::string rest(dateValue);
    const DateTime written = ParseInternetDate(rest);
    if (written == 0) {
        return std::nullopt;
    }
    // The zone as the list reads it, so that a row's date and its rule agree.
    // behaviour: Dates.
    const double zone = rest.size() >= 5 ? ParseZoneOffset(rest) : 0.0;
    const auto zoneMinutes = minutes(std::lround(zone * 1440.0));
    // ParseInternetDate adds the time of day to the date's day count, also before 30 December
    // 1899 where DateTime counts otherwise: the floor is the day, the rest the time.
    const double dayCount = std::floor(written);
    const auto time = seconds(std::llround((written - dayCount) * kSecondsPerDay));
    const sys_seconds local = sys_days(days(static_cast<std::int64_t>(dayCount) - kUnixEpochDay)) + time;
    return local - zoneMinutes;
}

RuleRow RuleRowOf(const MailMessage& message, std::int64_t octets) {
    RuleRow row;
    row.senderAddress = message.from.address;
    row.subject = message.subject;
    if (octets >= 0) {
        row.octets = octets;
    }
    row.writtenUtc = WrittenTimeUtc(message.rawHeaders.HeaderValue("Date"));
    row.spam = ReadSpamVerdict(message.rawHeaders);
    return row;
}

} // namespace brisvel
