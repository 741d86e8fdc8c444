/*
 * Holds a rule's conditions, each unset until its setter runs, and tests rows against them.
 * Setters clamp numbers and fold the subject text up front, so Matches can compare directly.
 * Matches refuses a row at the first condition that fails.
 */
#include "rules/Rule.h"

#include "common/Text.h"
#include "rules/CaseFold.h"

#include <algorithm>

namespace brisvel {

namespace {

// Whether `text` holds `needle`, only the ASCII letters' case aside.
bool ContainsAsciiCaseless(std::string_view text, std::string_view needle) {
    const std::string lowerText = LowerCase(text);
    const std::string lowerNeedle = LowerCase(needle);
    return lowerText.find(lowerNeedle) != std::string::npos;
}

bool SenderMatches(const SenderCondition& condition, std::string_view address) {
    std::string_view part = address;
    std::string_view text = condition.text;
    if (condition.part == SenderPart::Domain) {
        const std::size_t at = address.rfind('@');
        if (at == std::string_view::npos) {
            return false;
        }
        // The last "@" splits the address, so "a@b@c" gives "c"; a text of "@c" then loses its own
        // "@" to compare equal.
        part = address.substr(at + 1);
        if (!text.empty() && text.front() == '@') {
            text.remove_prefix(1);
        }
    }
    // An empty text would equal, or be found in, an empty address.
    if (address.empty()) {
        return false;
    }
    return condition.match == SenderMatch::Is ? SameText(part, text) : ContainsAsciiCaseless(part, text);
}

// octets > kb * 1024, without the product, which could overflow.
bool LargerThan(std::int64_t octets, std::int64_t kb) {
    if (octets < 0) {
        return false;
    }
    const std::int64_t wholeKb = octets / Rule::kOctetsPerKb;
    // With kb 1, 1024 octets leave no remainder and give false; 1025 leave 1 and give true.
    return wholeKb > kb || (wholeKb == kb && octets % Rule::kOctetsPerKb > 0);
}

} // namespace

void Rule::SetSender(SenderCondition condition) {
    sender_ = std::move(condition);
}

void Rule::SetSubjectContains(std::string_view text) {
    foldedSubject_ = FoldForSearch(text);
    subject_ = std::string(text);
}

void Rule::SetLargerThanKb(std::int64_t kb) {
    largerThanKb_ = std::max<std::int64_t>(kb, 0);
}

void Rule::SetOlderThanDays(std::int64_t days) {
    olderThanDays_ = std::clamp<std::int64_t>(days, 0, kMaxDays);
}

void Rule::SetMarkedAsSpam() {
    spam_ = true;
}

void Rule::Clear() {
    *this = Rule();
}

bool Rule::Empty() const {
    return !sender_ && !subject_ && !largerThanKb_ && !olderThanDays_ && !spam_;
}

bool Rule::Matches(const RuleRow& row, std::chrono::sys_seconds now) const {
    if (Empty()) {
        return false;
    }
    if (sender_ && !SenderMatches(*sender_, row.senderAddress)) {
        return false;
    }
    if (largerThanKb_ && (!row.octets || !LargerThan(*row.octets, *largerThanKb_))) {
        return false;
    }
    // At 1 day, a message exactly 86400 seconds old fails and one of 86401 passes. The clamp in
    // SetOlderThanDays keeps the product far within 64 bits.
    if (olderThanDays_ && (!row.writtenUtc ||
                           *row.writtenUtc >= now - std::chrono::seconds(*olderThanDays_ * kSecondsPerDay))) {
        return false;
    }
    if (spam_ && !row.spam.spam) {
        return false;
    }
    // Tested last, so that a subject is folded only for rows that passed the cheaper conditions.
    if (subject_ && FoldForSearch(row.subject).find(foldedSubject_) == std::string::npos) {
        return false;
    }
    return true;
}

} // namespace brisvel
