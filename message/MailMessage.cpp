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
    : BaseComponent(owner), BccList(this), CCList(this), Recipients(this), ReplyTo(this) {
    NoDecode = false;
    Clear();
}

void MailMessage::SetUseNowForDate(bool value) {
    if (value) {
        Date = 0;
    }
}

bool MailMessage::HasWrittenDate() const {
    std::string text = RawHeaders.HeaderValue("Date");
    return ParseInternetDate(text) != 0;
}

void MailMessage::Clear() {
    ResetHeaderFields();
    ResetContent();
}

void MailMessage::ResetHeaderFields() {
    CCList.Clear();
    BccList.Clear();
    Recipients.Clear();
    ReplyTo.Clear();
    Date = 0;
    From.SetText("");
    ReceiptRecipient.SetText("");
    Sender.SetText("");
    NewsGroups.clear();
    RawHeaders.Clear();
    ExtraHeaders.Clear();
    Organization.clear();
    References.clear();
    Subject.clear();
    ContentType.clear();
    CharSet.clear();
    ContentTransferEncoding.clear();
    Priority = MessagePriority::Normal;
    SetUseNowForDate(true);
}

void MailMessage::ResetContent() {
    Body.clear();
}

namespace {

// The address is parsed first and only then is its display name (or comment) decoded: an encoded
// word never stands for the address itself, nor for the brackets around it.
void DecodeAddress(EmailAddress& item) {
    item.Name = brisvel::DecodeHeaderText(item.Name);
    item.Address = brisvel::RawHeaderTextToUtf8(item.Address);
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
    ContentType = RawHeaders.HeaderValue("Content-Type");
    ContentTransferEncoding = RawHeaders.HeaderValue("Content-Transfer-Encoding");
    Subject = brisvel::DecodeHeaderText(RawHeaders.HeaderValue("Subject"));
    From.SetText(RawHeaders.HeaderValue("From"));
    DecodeAddress(From);
    MessageId = RawHeaders.HeaderValue("Message-Id");
    SplitCommaList(NewsGroups, RawHeaders.HeaderValue("Newsgroups"));
    Recipients.ParseList(RawHeaders.HeaderValue("To"));
    DecodeAddresses(Recipients);
    CCList.ParseList(RawHeaders.HeaderValue("Cc"));
    DecodeAddresses(CCList);
    Organization = RawHeaders.HeaderValue("Organization");
    ReceiptRecipient.SetText(RawHeaders.HeaderValue("Disposition-Notification-To"));
    if (ReceiptRecipient.Text().empty()) {
        ReceiptRecipient.SetText(RawHeaders.HeaderValue("Return-Receipt-To"));
    }
    References = RawHeaders.HeaderValue("References");
    ReplyTo.ParseList(RawHeaders.HeaderValue("Reply-To"));
    Date = InternetDateToLocal(RawHeaders.HeaderValue("Date"));
    Sender.SetText(RawHeaders.HeaderValue("Sender"));
    const std::string priority = RawHeaders.HeaderValue("Priority");
    Priority = ParsePriority(priority.empty() ? RawHeaders.HeaderValue("X-Priority") : priority);
}

} // namespace brisvel
