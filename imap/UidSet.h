#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brisvel {

// UIDs first to last, both included; first <= last.
struct UidRange {
    std::uint32_t first = 0;
    std::uint32_t last = 0;

    bool operator==(const UidRange&) const = default;
};

// A set of message UIDs (1 to 4294967295) kept as sorted ranges that neither overlap nor touch,
// written the IMAP way: "3:7,9,12:15". A plain value: any thread may use its own copy.
class UidSet {
public:
    // Servers are advised to take command lines up to about 8 KiB (RFC 7162 section 4); a
    // command of ours stays within this many octets, tag and CR LF included.
    static constexpr std::size_t kMaxCommandOctets = 8000;

    UidSet() = default;
    // The UIDs in any order; duplicates count once, 0 (no UID) is left out.
    explicit UidSet(const std::vector<std::uint32_t>& uids);

    // Reads a set as a server writes it ("41,43:116", a range in either order); nothing for an
    // empty text, "*", 0, a number beyond 4294967295 or anything else that is not a set.
    static std::optional<UidSet> Parse(std::string_view text);

    void Add(std::uint32_t uid) { AddRange(uid, uid); }
    // Adds first to last (either order); 0 is left out.
    void AddRange(std::uint32_t first, std::uint32_t last);

    bool Empty() const noexcept { return ranges_.empty(); }
    // The number of UIDs (up to 4294967295).
    std::uint64_t Count() const noexcept;
    bool Contains(std::uint32_t uid) const noexcept;
    const std::vector<UidRange>& Ranges() const noexcept { return ranges_; }
    // Every UID in ascending order; meant for small sets.
    std::vector<std::uint32_t> Uids() const;

    // "3:7,9,12:15"; empty for an empty set.
    std::string Text() const;

    // The set cut into consecutive parts, lowest UIDs first, so that a command taking
    // `otherOctets` octets beside the set's text stays within `limit` octets: each part's text is
    // at most limit - otherOctets long, and no part could take the next range as well. A part
    // holds at least one range even when the command alone leaves no room for it. An empty set
    // gives no part.
    std::vector<UidSet> SplitForCommand(std::size_t otherOctets, std::size_t limit = kMaxCommandOctets) const;

    bool operator==(const UidSet&) const = default;

private:
    std::vector<UidRange> ranges_;
};

} // namespace brisvel
