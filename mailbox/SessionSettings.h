#pragma once

#include <cstdint>
#include <string>

namespace brisvel {

// What the login window hands to each mailbox window it opens. The texts pass exactly as typed:
// the window reports an empty or wrong server itself.
struct SessionSettings {
    std::string server;
    std::string user;
    std::string password;
    std::int32_t port = 110;
};

} // namespace brisvel
