#pragma once

#include "net/SocketLayer.h"
#include "rules/SenderListStore.h"
#include "session/AccessTokenRefresher.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace brisvel {

// How a mailbox window's last login went, for the login window to keep or drop what it knows of
// the account.
enum class LoginOutcome {
    None,         // no login finished: not tried yet, stopped, or failed before the server answered it
    LoggedIn,     // the server let the user in
    Refused,      // the server refused the user name or password (LoginRefusedError)
    TokenRefused, // the server refused the OAuth2 access token (TokenRefusedError), refreshed or not
};

// What the login window hands to each mailbox window it opens. The texts pass exactly as typed:
// the window reports an empty or wrong server itself.
struct SessionSettings {
    std::string server;
    std::string user;
    std::string password;
    std::int32_t port = 110;
    // The server offered TLS in an earlier session: a session that finds it offering none is
    // refused before the password is sent (Pop3Session::tlsOfferedBefore).
    bool tlsOfferedBefore = false;
    // Set, on the session's thread, once a session finds the server offering TLS (implicit TLS,
    // or STLS listed), for whoever keeps the settings to remember; shared by every copy.
    std::shared_ptr<std::atomic<bool>> tlsOffered = nullptr;
    // How the server's name is looked up (Pop3Session::Lookup); the system's way when empty.
    HostLookup lookup = nullptr;
    // Lines the mailbox window logs first, before it connects (Russian, UTF-8): what the login
    // window learnt choosing the server, such as a provider's hint.
    std::vector<std::string> notices = {};
    // Set, on the session's thread, after each login a session of the window finishes; shared
    // by every copy, like tlsOffered.
    std::shared_ptr<std::atomic<LoginOutcome>> loginOutcome = nullptr;
    // The account signs in by OAuth 2.0 with accessToken (SASL XOAUTH2 or OAUTHBEARER); the
    // password is not sent then.
    bool oauth2 = false;
    // The access token for this session, from whoever keeps the account's tokens: a secret like
    // the password, never in a log line, a box, a file or a command line.
    std::string accessToken = {};
    // Asked once for a new access token when the server refuses accessToken; without one the
    // refusal is reported at once.
    std::shared_ptr<AccessTokenRefresher> tokenRefresher = nullptr;
    // Where the block and allow lists are kept; none keeps them only while the window is open.
    std::shared_ptr<SenderListStore> senderLists = nullptr;
};

} // namespace brisvel
