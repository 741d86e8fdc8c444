#pragma once

#include "rules/SenderList.h"

#include <string_view>

namespace brisvel {

// What the block and allow lists say about a sender.
enum class SenderDecision { Neither, Block, Allow };

// The two lists: rows from blocked senders are checked after each listing, rows from allowed
// ones never are. Each list's text is one section of the settings file.
struct SenderLists {
    SenderList blocked;
    SenderList allowed;

    // Allow when the allow list names the address or its domain, whatever the block list says;
    // else Block when the block list does; else Neither. Not thread-safe against changes to the
    // lists; raises std::bad_alloc only.
    SenderDecision Decide(std::string_view address) const {
        if (allowed.Matches(address)) {
            return SenderDecision::Allow;
        }
        return blocked.Matches(address) ? SenderDecision::Block : SenderDecision::Neither;
    }
};

} // namespace brisvel
