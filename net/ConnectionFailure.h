#pragma once

#include "common/Exceptions.h"

#include <optional>
#include <string>

namespace brisvel {

// The log's reason for a connection that failed beneath the protocol: the address, TLS, the
// socket (with the socket error's number and text on one line) or the server closing it; nothing
// for a failure of the protocol itself, which each session words in its own terms. Any thread.
std::optional<std::string> DescribeConnectionFailure(const Exception& e);

} // namespace brisvel
