#pragma once

#include "common/Exceptions.h"

#include <cstdint>

namespace brisvel {

// The exceptions of the mailbox session layer (common/Exceptions.h holds the policy).

// The server now counts fewer messages than were listed, or fewer than the highest number
// listed: its numbers may name other messages than the rows, so nothing was deleted.
class StaleListingError : public Exception {
public:
    StaleListingError(std::int64_t serverCount, std::int64_t listed)
        : Exception("Список писем устарел."), serverCount_(serverCount), listed_(listed) {}
    std::int64_t ServerCount() const noexcept { return serverCount_; }
    std::int64_t Listed() const noexcept { return listed_; }

private:
    std::int64_t serverCount_;
    std::int64_t listed_;
};

} // namespace brisvel
