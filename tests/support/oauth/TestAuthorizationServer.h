#pragma once

#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

// The OAuth2 authorization server of the tests (authorization_server.py beside this file) on a
// free port of 127.0.0.1: /authorize with auto-consent, /token with PKCE and refresh, /introspect,
// and /control and /stats for the test. It ends with the object, or with the test process when
// that dies first (the server ends when its input closes). No Qt.
class TestAuthorizationServer {
public:
    // The client id the server accepts.
    static constexpr const char* kClientId = "brisvel-test-client";

    // Throws std::runtime_error when python3 is missing or the server does not come up.
    TestAuthorizationServer();
    ~TestAuthorizationServer();
    TestAuthorizationServer(const TestAuthorizationServer&) = delete;
    TestAuthorizationServer& operator=(const TestAuthorizationServer&) = delete;

    int Port() const { return port_; }
    // "http://127.0.0.1:<port><path>".
    std::string Url(const std::string& path) const;
    // A GET to the server (e.g. "/control?deny=1", "/stats"); the answer's body. Throws
    // std::runtime_error on a failure or a status other than 200.
    std::string Get(const std::string& pathAndQuery) const;

    // The path of the test browser (browser.py).
    static std::string BrowserProgram();
    // The variables under which xdg-open runs the test browser: BROWSER, and a desktop it does not
    // know (on GNOME or KDE it would hand the address to that desktop's own opener instead, which
    // ignores BROWSER). QtKeychain still picks the Secret Service on such a desktop.
    static std::vector<std::pair<std::string, std::string>> BrowserEnvironment();

private:
    // Closes its input (which ends it) and reaps it, killing it after two seconds.
    void End();

    pid_t pid_ = -1;
    int stdinFd_ = -1;
    int port_ = 0;
};
