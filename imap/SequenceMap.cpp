/*
 * Messages that leave are marked absent rather than erased, so a position held in byUid_ stays
 * valid until Clear. Append grows the three vectors in step, Position turns a sequence number into
 * a position by descending the tree's counts, and Remove takes one position out of those counts.
 * Expunge, Fetched and Uid go through Position, while Vanished starts from UIDs and uses either a
 * full pass or byUid_.
 */
#include "imap/SequenceMap.h"

namespace brisvel {

namespace {

// The lowest set bit, which is how many positions node i counts: 12 gives 4, so node 12 covers
// 1-based positions 9 to 12.
std::size_t LowBit(std::size_t i) {
    return i & (~i + 1);
}

} // namespace

SequenceMap::SequenceMap(std::vector<std::uint32_t> uids) {
    uids_.reserve(uids.size());
    present_.reserve(uids.size());
    tree_.reserve(uids.size() + 1);
    for (const std::uint32_t uid : uids) {
        Append(uid);
    }
}

void SequenceMap::Clear() {
    uids_.clear();
    present_.clear();
    // Slot 0 must remain, so that the next Append puts node 1 at index 1.
    tree_.assign(1, 0);
    count_ = 0;
    byUid_.reset();
}

void SequenceMap::Extend(std::size_t count) {
    while (count_ < count) {
        Append(0);
    }
}

void SequenceMap::Append(std::uint32_t uid) {
    uids_.push_back(uid);
    present_.push_back(1);
    // The new node covers the positions (i - LowBit(i), i]: itself and the nodes below it.
    const std::size_t i = uids_.size();
    std::uint32_t sum = 1;
    // For i = 4 this adds tree_[3] and tree_[2], whose counts already leave out removed positions.
    for (std::size_t j = i - 1; j > i - LowBit(i); j -= LowBit(j)) {
        sum += tree_[j];
    }
    tree_.push_back(sum);
    ++count_;
    if (byUid_ && uid != 0) {
        (*byUid_)[uid] = i - 1;
    }
}

std::optional<std::size_t> SequenceMap::Position(std::uint32_t sequence) const {
    if (sequence == 0 || sequence > count_) {
        return std::nullopt;
    }
    std::size_t at = 0;
    std::size_t left = sequence;
    std::size_t step = 1;
    while (step * 2 <= uids_.size()) {
        step *= 2;
    }
    // Skips the longest prefix holding fewer than `sequence` present messages; the 0-based index
    // after it is the answer. With four positions and the second removed, message 2 skips two
    // positions (count 1) and gives index 2.
    for (; step > 0; step /= 2) {
        if (at + step <= uids_.size() && tree_[at + step] < left) {
            at += step;
            left -= tree_[at];
        }
    }
    return at;
}

void SequenceMap::Remove(std::size_t at) {
    // A second removal would lower count_ and the tree twice for one message.
    if (present_[at] == 0) {
        return;
    }
    present_[at] = 0;
    --count_;
    for (std::size_t i = at + 1; i <= uids_.size(); i += LowBit(i)) {
        --tree_[i];
    }
}

std::uint32_t SequenceMap::Expunge(std::uint32_t sequence) {
    const auto at = Position(sequence);
    if (!at) {
        return 0;
    }
    const std::uint32_t uid = uids_[*at];
    Remove(*at);
    if (byUid_ && uid != 0) {
        byUid_->erase(uid);
    }
    return uid;
}

void SequenceMap::Fetched(std::uint32_t sequence, std::uint32_t uid) {
    const auto at = Position(sequence);
    if (!at || uids_[*at] == uid) {
        return;
    }
    if (byUid_) {
        byUid_->erase(uids_[*at]);
        if (uid != 0) {
            (*byUid_)[uid] = *at;
        }
    }
    uids_[*at] = uid;
}

std::uint32_t SequenceMap::Uid(std::uint32_t sequence) const {
    const auto at = Position(sequence);
    return at ? uids_[*at] : 0;
}

std::vector<std::uint32_t> SequenceMap::Vanished(const UidSet& set) {
    std::vector<std::uint32_t> gone;
    if (set.Count() >= count_) {
        for (std::size_t at = 0; at < uids_.size(); ++at) {
            if (present_[at] != 0 && uids_[at] != 0 && set.Contains(uids_[at])) {
                Remove(at);
                gone.push_back(uids_[at]);
            }
        }
        // Remove does not touch byUid_, so the index would still name departed messages; the next
        // smaller set rebuilds it.
        byUid_.reset();
        return gone;
    }
    if (!byUid_) {
        byUid_.emplace();
        for (std::size_t at = 0; at < uids_.size(); ++at) {
            if (present_[at] != 0 && uids_[at] != 0) {
                (*byUid_)[uids_[at]] = at;
            }
        }
    }
    for (const UidRange& range : set.Ranges()) {
        for (std::uint64_t uid = range.first; uid <= range.last; ++uid) {
            const auto found = byUid_->find(static_cast<std::uint32_t>(uid));
            if (found != byUid_->end()) {
                Remove(found->second);
                // The UID is read before the erase, which invalidates `found`.
                gone.push_back(found->first);
                byUid_->erase(found);
            }
        }
    }
    return gone;
}

std::vector<std::uint32_t> SequenceMap::Uids() const {
    std::vector<std::uint32_t> uids;
    uids.reserve(count_);
    for (std::size_t at = 0; at < uids_.size(); ++at) {
        if (present_[at] != 0) {
            uids.push_back(uids_[at]);
        }
    }
    return uids;
}

} // namespace brisvel
