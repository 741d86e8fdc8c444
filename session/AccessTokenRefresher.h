#pragma once

#include <functional>
#include <string>

namespace brisvel {

// Gets a new OAuth 2.0 access token for a mailbox window whose server refused the one it had
// (expired or revoked on the server's side), so that the window can log in once more before it
// reports the failure. Whoever keeps the account's tokens implements it; the window only asks.
// Called on the window's thread; the answers come there too, after Start has returned. The token
// is a secret: it goes only into the next session's settings, never into a log line or a box.
class AccessTokenRefresher {
public:
    // The log's lines while it works (Russian, UTF-8), such as the browser step beginning.
    using Notice = std::function<void(const std::string& text)>;
    // The end of a refresh: the new token, or an empty one and why none came (a Russian sentence,
    // UTF-8).
    using Done = std::function<void(const std::string& token, const std::string& failure)>;

    virtual ~AccessTokenRefresher() = default;

    // Starts one refresh; `done` is called once unless Stop comes first.
    virtual void Start(Notice notice, Done done) = 0;
    // Drops the refresh in progress: neither callback is called after it.
    virtual void Stop() = 0;
};

} // namespace brisvel
