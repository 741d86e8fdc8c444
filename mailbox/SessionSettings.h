#pragma once

#include <cstdint>
#include <string>

// What the login window hands to the mailbox window: written by Connect, read by the mailbox
// window before every login. Texts pass exactly as typed. Declared below both windows so that
// neither includes the other.
extern std::string SessionServer;
extern std::string SessionUser;
extern std::string SessionPassword;
extern std::int32_t SessionPort;
