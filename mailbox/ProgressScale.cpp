#include "mailbox/ProgressScale.h"

#include <algorithm>
#include <climits>

namespace brisvel {

void ProgressScale::SetTotal(std::int64_t total) {
    total_ = total;
    shift_ = 0;
    while (total_ > 0 && (total_ >> shift_) > INT_MAX) {
        ++shift_;
    }
    SetPosition(position_);
}

void ProgressScale::SetPosition(std::int64_t position) {
    position_ = std::clamp<std::int64_t>(position, 0, std::max<std::int64_t>(total_, 0));
}

void ProgressScale::Advance(std::int64_t size) {
    // Kept within the range like the bar keeps its position; -1 for an unknown size lowers it.
    // behaviour: A size of -1.
    const std::int64_t top = std::max<std::int64_t>(total_, 0);
    if (size > top - position_) {
        position_ = top;
    } else {
        position_ = std::max<std::int64_t>(position_ + size, 0);
    }
}

int ProgressScale::BarMaximum() const {
    return total_ < 0 ? 0 : static_cast<int>(total_ >> shift_);
}

int ProgressScale::BarValue() const {
    return static_cast<int>(position_ >> shift_);
}

} // namespace brisvel
