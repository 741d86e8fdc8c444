#pragma once

#include <cstddef>
#include <string>
#include <sys/types.h>
#include <vector>

// A throw-away Dovecot POP3 server on loopback for tests and benchmarks: its configuration,
// passwd-file user and maildir live in a fresh directory under /tmp, which goes away with the
// object. No Qt and no dependence on the client code, so every test layer can use it.
//
//   DovecotServer server;                     // user "alice", password "secret"
//   server.AddMessageFile("plain-ascii.eml");  // from tests/fixtures/mail/
//   server.AddMessage("big", text);
//   server.Start();                            // throws when Dovecot fails to come up
//   ... connect to 127.0.0.1:server.Port() ...
//   server.RemainingMessages();                // labels still in the maildir, in seed order
//
// Messages are listed by the server in the order they were added (message 1 is the first).
// The master runs in the foreground as a child of the test process. A watchdog process stops the server and
// removes the directory if the test process dies without running the destructor (a crash, a sanitizer abort,
// a kill).
class DovecotServer {
public:
    struct Options {
        std::string user = "alice";
        std::string password = "secret";
        int port = 0; // 0: pick a free loopback port
        // A loopback address of either family ("::1" serves over IPv6 only).
        std::string address = "127.0.0.1";
        double startTimeoutSeconds = 15;
        // TLS mode when both are set (PEM files readable by Dovecot): STLS on the plain port
        // and implicit TLS on a second port, TLS 1.2 at least.
        std::string tlsCertFile;
        std::string tlsKeyFile;
        int tlsPort = 0; // 0: pick a free loopback port
    };

    // Empty when a server can be started here; otherwise why not (no dovecot binary, not root,
    // no "dovecot" user).
    static std::string UnavailableReason();
    // True when the environment asks for a failure instead of a skip (BRISVEL_REQUIRE_DOVECOT=1).
    static bool Required();
    // The folder of the committed fixture messages.
    static std::string FixtureMailDir();

    DovecotServer();
    explicit DovecotServer(Options options);
    ~DovecotServer();
    DovecotServer(const DovecotServer&) = delete;
    DovecotServer& operator=(const DovecotServer&) = delete;

    // Adds a message to the maildir (before or after Start; a running server sees it at its next
    // login). The label names it in RemainingMessages.
    void AddMessage(const std::string& label, const std::string& content);
    // A file; a relative name is taken from FixtureMailDir(). The label is the file name.
    void AddMessageFile(const std::string& path);

    void Start();
    // Stops the server (bounded wait) and keeps the directory; the destructor also removes it.
    void Stop();
    bool Running() const { return masterPid_ > 0; }

    int Port() const { return port_; }
    // The implicit-TLS port in TLS mode, else 0.
    int TlsPort() const { return tlsPort_; }
    bool Tls() const { return !options_.tlsCertFile.empty() && !options_.tlsKeyFile.empty(); }
    const std::string& Address() const { return options_.address; }
    const std::string& User() const { return options_.user; }
    const std::string& Password() const { return options_.password; }
    const std::string& Directory() const { return dir_; }
    std::string Maildir() const;
    std::string LogText() const;

    // Labels of the added messages whose files are still in the maildir, in the order added.
    std::vector<std::string> RemainingMessages() const;
    // Labels of every added message, in the order added.
    std::vector<std::string> AddedMessages() const;

private:
    void WriteConfiguration() const;
    void StartWatchdog();
    void StopWatchdog();
    enum class Greeting { Ready, MasterExited, TimedOut };
    Greeting WaitForGreeting(double seconds) const;

    Options options_;
    std::string dir_;
    int port_ = 0;
    int tlsPort_ = 0;
    pid_t masterPid_ = -1;
    pid_t watchdogPid_ = -1;
    int watchdogFd_ = -1;
    unsigned uid_ = 0;
    unsigned gid_ = 0;
    std::vector<std::string> labels_;
    std::vector<std::string> baseNames_;
};

// Reads a whole file; throws std::runtime_error when it cannot.
std::string ReadWholeFile(const std::string& path);
