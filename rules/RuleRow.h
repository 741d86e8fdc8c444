#pragma once

#include "message/MailMessage.h"
#include "rules/SpamVerdict.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brisvel {

// What a rule looks at in one listed message.
struct RuleRow {
    // The sender's address proper, as sent (an internationalized domain stays as sent).
    std::string senderAddress;
    // The subject, decoded, as UTF-8.
    std::string subject;
    // Octets as the server reported them; none when it gave none.
    std::optional<std::int64_t> octets;
    // When the message was written, by its "Date" header, in UTC; none without a usable date.
    std::optional<std::chrono::sys_seconds> writtenUtc;
    SpamVerdict spam;
};

// The moment a "Date" header value names, in UTC: the written time less its numeric zone ("GMT",
// a letter zone or no zone count as UTC, as for the list's date column). None when the value
// names no date the list could show. Never raises; any thread.
std::optional<std::chrono::sys_seconds> WrittenTimeUtc(std::string_view dateValue);

// The row of a message whose header was read (MailMessage::ApplyHeaders): its From address,
// Subject, "Date" and spam verdict; `octets` < 0 means unknown. Raises std::bad_alloc only.
RuleRow RuleRowOf(const MailMessage& message, std::int64_t octets);

} // namespace brisvel
