#pragma once

#include "common/BaseComponent.h"
#include "message/DateTime.h"
#include "message/EmailAddress.h"
#include "message/HeaderList.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace brisvel {

// Stored in one byte. A priority number outside 1..5 leaves n - 1 in that byte, outside the
// five named values; nothing reads it but the record itself.
enum class MessagePriority : std::uint8_t { Highest = 0, High = 1, Normal = 2, Low = 3, Lowest = 4 };

// "urgent" anywhere gives MessagePriority::High, "non-priority" MessagePriority::Low; otherwise the number before the first
// blank, 1 to 5 (3 when it is not a number).
MessagePriority ParsePriority(std::string_view text);

// The record a message header is read into. Header reception appends the raw lines to
// rawHeaders and calls ApplyHeaders; Clear prepares the record for the next message.
class MailMessage : public BaseComponent {
public:
    explicit MailMessage(BaseComponent* owner = nullptr);

    EmailAddressList bccList;
    std::vector<std::string> body;
    std::string charSet;
    EmailAddressList ccList;
    std::string contentType;
    std::string contentTransferEncoding;
    DateTime date = 0;
    HeaderList extraHeaders;
    EmailAddress from;
    HeaderList rawHeaders;
    std::string messageId;
    std::vector<std::string> newsGroups;
    bool noDecode = false;
    std::string organization;
    MessagePriority priority = MessagePriority::Normal;
    std::string subject;
    EmailAddress receiptRecipient;
    EmailAddressList recipients;
    std::string references;
    EmailAddressList replyTo;
    EmailAddress sender;

    // True exactly when Date is zero; setting it to true makes Date zero. Setting it to false
    // changes nothing.
    bool UseNowForDate() const { return date == 0; }
    void SetUseNowForDate(bool value);

    // Whether the "Date" header names a date. Without one, Date holds nothing a person could
    // read (the local offset alone) and the message has no written date to show.
    bool HasWrittenDate() const;

    // ResetHeaderFields, then ResetContent.
    virtual void Clear();

    // Fills the header fields from rawHeaders, first header of each name winning. Subject and
    // the names in From, To and Cc come out decoded, as UTF-8. An exception from the time zone
    // leaves the earlier fields set and the later ones as they were.
    void ApplyHeaders();

protected:
    void ResetHeaderFields();
    void ResetContent();
};

} // namespace brisvel
