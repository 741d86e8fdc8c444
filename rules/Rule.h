#pragma once

#include "rules/RuleRow.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brisvel {

// Which part of the sender's address a sender condition reads: the whole address, or the
// domain after its last "@".
enum class SenderPart { Address, Domain };

// How a sender condition compares: the part equals the text, or holds it.
enum class SenderMatch { Is, Contains };

struct SenderCondition {
    SenderPart part = SenderPart::Address;
    SenderMatch match = SenderMatch::Is;
    // Compared byte for byte with only the ASCII letters' case aside: no other Unicode case pair
    // and no look-alike letter matches, and an internationalized domain matches only as sent
    // (Unicode or "xn--"). For a domain, one "@" in front is dropped.
    std::string text;
};

// Conditions that pick rows to check, all of which must hold ("and"). A condition not set asks
// nothing; a rule with no condition set matches no row, so that an empty rule never checks the
// whole mailbox. Matching never deletes anything: the caller checks the rows. Not thread-safe
// for writes; Matches may run on any thread while nothing changes the rule.
class Rule {
public:
    // One day in seconds, the unit of OlderThanDays; one KB in octets, the unit of LargerThanKb.
    static constexpr std::int64_t kSecondsPerDay = 86400;
    static constexpr std::int64_t kOctetsPerKb = 1024;
    // The largest day count kept; a larger one is cut to it, which reaches back past year 1.
    static constexpr std::int64_t kMaxDays = 4'000'000;

    // The sender's address or domain is, or contains, the text. A row without an address (or
    // without an "@", for a domain) never matches. Raises std::bad_alloc only.
    void SetSender(SenderCondition condition);
    // The subject contains the text, letter case ignored in any script (FoldForSearch); an empty
    // text is in every subject. Raises std::bad_alloc only.
    void SetSubjectContains(std::string_view text);
    // The size is larger than kb * 1024 octets; a row of unknown size never matches. A negative
    // count counts as 0.
    void SetLargerThanKb(std::int64_t kb);
    // The message was written more than `days` times 24 hours before `now` (Matches' argument), both
    // in UTC; a row without a date never matches. A negative count counts as 0.
    void SetOlderThanDays(std::int64_t days);
    // The server's filters marked the message as spam (SpamVerdict).
    void SetMarkedAsSpam();
    // Unsets every condition.
    void Clear();

    const std::optional<SenderCondition>& Sender() const { return sender_; }
    // The text as given, not folded.
    const std::optional<std::string>& SubjectContains() const { return subject_; }
    const std::optional<std::int64_t>& LargerThanKb() const { return largerThanKb_; }
    const std::optional<std::int64_t>& OlderThanDays() const { return olderThanDays_; }
    bool MarkedAsSpam() const { return spam_; }
    bool Empty() const;

    // Whether every condition set holds for the row, days counted back from `now`. Raises
    // std::bad_alloc only; folds the row's subject when a subject condition is set.
    bool Matches(const RuleRow& row, std::chrono::sys_seconds now) const;

private:
    std::optional<SenderCondition> sender_;
    std::optional<std::string> subject_;
    std::string foldedSubject_;
    std::optional<std::int64_t> largerThanKb_;
    std::optional<std::int64_t> olderThanDays_;
    bool spam_ = false;
};

} // namespace brisvel
