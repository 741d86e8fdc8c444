#include "message/MailMessage.h"

#include "common/Convert.h"
#include "common/Text.h"
#include "message/HeaderText.h"
#include "message/InternetDate.h"

namespace brisvel {

// behaviour: Priority numbers outside 1 to 5.
MessagePriority ParsePriority(std::string_view text) {
    const std::string lower = LowerCase(text);
    if (lower.find("urgent") != std::string::npos) {
        return MessagePriority::High;
    }
    if (lower.find("non-priority") != std::string::npos) {
        return MessagePriority::Low;
    }
    std::string rest = Trim(text);
    const std::int32_t n = StrToIntDef(Trim(FetchToken(rest, " ")), 3);
    // n - 1 in the one-byte field, without a range check: 0 leaves 255, 6 leaves 5.
    return static_cast<MessagePriority>(static_cast<std::uint8_t>(static_cast<std::uint32_t>(n) - 1u));
}

MailMessage::MailMessage(BaseComponent* owner)
    : BaseComponent(owner), bccList(this), ccList(this), recipients(this), replyTo(this) {
    noDecode = false;
    Clear();
}

void MailMessage::SetUseNowForDate(bool value) {
    if (value) {
        date = 0;
    }
}

bool MailMessage::HasWrittenDate() const {
    std::string text = rawHeaders.HeaderValue("Date");
    return ParseInternetDate(text) != 0;
}

void MailMessage::Clear() {
    ResetHeaderFields();
    ResetContent();
}

void MailMessage::ResetHeaderFields() {
    ccList.Clear();
    bccList.Clear();
    recipients.Clear();
    replyTo.Clear();
    date = 0;
    from.SetText("");
    receiptRecipient.SetText("");
    sender.SetText("");
    newsGroups.clear();
    rawHeaders.Clear();
    extraHeaders.Clear();
    organization.clear();
    references.clear();
    subject.clear();
    contentType.clear();
    charSet.clear();
    contentTransferEncoding.clear();
    priority = MessagePriority::Normal;
    SetUseNowForDate(true);
}

void MailMessage::ResetContent() {
    body.clear();
}

namespace {

// The address is parsed first and only then is its display name (or comment) decoded: an encoded
// word never stands for the address itself, nor for the brackets around it.
void DecodeAddress(EmailAddress& item) {
    item.name = brisvel::DecodeHeaderText(item.name);
    item.address = brisvel::RawHeaderTextToUtf8(item.address);
}

void DecodeAddresses(EmailAddressList& list) {
    for (int i = 0; i < list.Count(); ++i) {
        DecodeAddress(list.Items(i));
    }
}

} // namespace

void MailMessage::ApplyHeaders() {
    // The order matters: an exception from the time zone leaves the fields of the later steps
    // untouched. Decoding raises nothing: a word it cannot decode stays as it was sent.
    contentType = rawHeaders.HeaderValue("Content-Type");
    contentTransferEncoding = rawHeaders.HeaderValue("Content-Transfer-Encoding");
    subject = brisvel::DecodeHeaderText(rawHeaders.HeaderValue("Subject"));
    from.SetText(rawHeaders.HeaderValue("From"));
    DecodeAddress(from);
    messageId = rawHeaders.HeaderValue("Message-Id");
    SplitCommaList(newsGroups, rawHeaders.HeaderValue("Newsgroups"));
    recipients.ParseList(rawHeaders.HeaderValue("To"));
    DecodeAddresses(recipients);
    ccList.ParseList(rawHeaders.HeaderValue("Cc"));
    DecodeAddresses(ccList);
    organization = rawHeaders.HeaderValue("Organization");
    receiptRecipient.SetText(rawHeaders.HeaderValue("Disposition-Notification-To"));
    if (receiptRecipient.Text().empty()) {
        receiptRecipient.SetText(rawHeaders.HeaderValue("Return-Receipt-To"));
    }
    references = rawHeaders.HeaderValue("References");
    replyTo.ParseList(rawHeaders.HeaderValue("Reply-To"));
    date = InternetDateToLocal(rawHeaders.HeaderValue("Date"));
    sender.SetText(rawHeaders.HeaderValue("Sender"));
    const std::string priorityText = rawHeaders.HeaderValue("Priority");
    priority = ParsePriority(priorityText.empty() ? rawHeaders.HeaderValue("X-Priority") : priorityText);
}

} // namespace brisvel
