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
// RawHeaders and calls ApplyHeaders; Clear prepares the record for the next message.
class MailMessage : public BaseComponent {
public:
    explicit MailMessage(BaseComponent* owner = nullptr);

    EmailAddressList BccList;
    std::vector<std::string> Body;
    std::string CharSet;
    EmailAddressList CCList;
    std::string ContentType;
    std::string ContentTransferEncoding;
    DateTime Date = 0;
    HeaderList ExtraHeaders;
    EmailAddress From;
    HeaderList RawHeaders;
    std::string MessageId;
    std::vector<std::string> NewsGroups;
    bool NoDecode = false;
    std::string Organization;
    MessagePriority Priority = MessagePriority::Normal;
    std::string Subject;
    EmailAddress ReceiptRecipient;
    EmailAddressList Recipients;
    std::string References;
    EmailAddressList ReplyTo;
    EmailAddress Sender;

    // True exactly when Date is zero; setting it to true makes Date zero. Setting it to false
    // changes nothing.
    bool UseNowForDate() const { return Date == 0; }
    void SetUseNowForDate(bool value);

    // Whether the "Date" header names a date. Without one, Date holds nothing a person could
    // read (the local offset alone) and the message has no written date to show.
    bool HasWrittenDate() const;

    // ResetHeaderFields, then ResetContent.
    virtual void Clear();

    // Fills the header fields from RawHeaders, first header of each name winning. Subject and
    // the names in From, To and Cc come out decoded, as UTF-8. An exception from the time zone
    // leaves the earlier fields set and the later ones as they were.
    void ApplyHeaders();

protected:
    void ResetHeaderFields();
    void ResetContent();
};

} // namespace brisvel
