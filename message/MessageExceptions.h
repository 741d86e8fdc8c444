#pragma once

#include "common/Exceptions.h"

// The exceptions of the message layer (common/Exceptions.h holds the policy). Reading a message
// never fails on its text: a header that cannot be read gives empty or default fields.

namespace brisvel {

// The system cannot report its time zone, so a message's date cannot be moved into local time.
class TimeZoneUnavailableError : public Exception {
public:
    TimeZoneUnavailableError() : Exception("Failed attempting to retrieve time zone information.") {}
};

} // namespace brisvel
