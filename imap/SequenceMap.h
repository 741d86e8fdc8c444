#pragma once

#include "imap/UidSet.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

namespace brisvel {

// A selected folder's messages by sequence number (message n's UID, 0 where not known) while
// EXPUNGE responses take them out one by one. A Fenwick tree over the positions still present
// finds message n in O(log n): erasing from a vector costs quadratic time when a large folder is
// emptied, as a deletion of every message makes the server say "* 1 EXPUNGE" once per message.
// A plain value, used on one thread.
class SequenceMap {
public:
    SequenceMap() = default;
    explicit SequenceMap(std::vector<std::uint32_t> uids);

    // How many messages the map holds.
    std::size_t Count() const noexcept { return count_; }
    void Clear();
    // Adds messages of unknown UID after the last one until the map holds `count`.
    void Extend(std::size_t count);

    // "* n EXPUNGE": takes message n out and returns its UID (0 when unknown or when the map has
    // no message n).
    std::uint32_t Expunge(std::uint32_t sequence);
    // "* n FETCH (UID u …)": message n's UID, when the map holds message n.
    void Fetched(std::uint32_t sequence, std::uint32_t uid);
    // Message n's UID (0 when unknown or when the map has no message n).
    std::uint32_t Uid(std::uint32_t sequence) const;
    // "* VANISHED set": the messages of those UIDs leave; returns their UIDs in sequence order
    // or in the set's order, whichever way of finding them cost less.
    std::vector<std::uint32_t> Vanished(const UidSet& set);
    // The UIDs of the messages present, message 1 first.
    std::vector<std::uint32_t> Uids() const;

private:
    std::optional<std::size_t> Position(std::uint32_t sequence) const;
    void Remove(std::size_t at);
    void Append(std::uint32_t uid);

    // By position, present or not; a position's place in the sequence is how many present
    // positions come before it, plus one.
    std::vector<std::uint32_t> uids_;
    std::vector<std::uint8_t> present_;
    // Fenwick tree of present_, 1-based: tree_[0] is unused.
    std::vector<std::uint32_t> tree_{0};
    std::size_t count_ = 0;
    // Built on the first VANISHED that names fewer UIDs than the map holds.
    std::optional<std::unordered_map<std::uint32_t, std::size_t>> byUid_;
};

} // namespace brisvel
