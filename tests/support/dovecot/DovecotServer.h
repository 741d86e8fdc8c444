#pragma once

#include "tests/support/dovecot/IntrospectionEndpoint.h"
#include "tests/support/process/ChildProcess.h"

#include <cstddef>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

// A throw-away Dovecot POP3 server on loopback for tests and benchmarks, optionally serving IMAP
// beside it (Options::imap) with a Trash and a Junk folder or without them: its configuration,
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
// Messages are listed by the server in the order they were added (message 1 is the first); over
// IMAP their UIDs follow the same order in each folder (AddMessageTo seeds other folders).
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
        // IMAP beside POP3 ("protocols = pop3 imap"): a plain port (STARTTLS offered in TLS
        // mode) and, in TLS mode, an implicit-TLS port. The inbox namespace uses "/" as its
        // separator.
        bool imap = false;
        int imapPort = 0;    // 0: pick a free loopback port
        int imapTlsPort = 0; // 0: pick a free loopback port (TLS mode only)
        // Folders made at login with their special-use marks; an empty name leaves the folder out
        // (a server without a Trash, as far as SPECIAL-USE tells).
        std::string trashFolder = "Trash"; // \Trash
        std::string junkFolder = "Junk";   // \Junk
        // Sign-in by OAuth 2.0 access token beside the password: with a token here, XOAUTH2 and
        // OAUTHBEARER are offered (POP3 and IMAP) and Dovecot's oauth2 password database asks
        // an introspection endpoint on 127.0.0.1, started with the server, that takes this
        // token for `user` and refuses any other.
        std::string accessToken;
        // With accessToken set: the introspection address Dovecot asks instead of the endpoint
        // started with the server, such as the tests' authorization server's, whose tokens
        // change with each sign-in.
        std::string introspectionUrl;
    };

    // Empty when a server can be started here; otherwise why not (no dovecot binary, not root,
    // no "dovecot" user; with `imap`, no IMAP service either).
    static std::string UnavailableReason(bool imap = false);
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
    // Adds a message to a folder: "INBOX" (any letter case) or another folder's name as IMAP
    // names it (modified UTF-7, "/" between levels). The folder is made when missing; a running
    // server sees it at its next login.
    void AddMessageTo(const std::string& folder, const std::string& label, const std::string& content);

    void Start();
    // Stops the server (bounded wait) and keeps the directory; the destructor also removes it.
    void Stop();
    bool Running() const { return masterPid_ > 0; }

    int Port() const { return port_; }
    // The implicit-TLS port in TLS mode, else 0.
    int TlsPort() const { return tlsPort_; }
    bool Tls() const { return !options_.tlsCertFile.empty() && !options_.tlsKeyFile.empty(); }
    bool Imap() const { return options_.imap; }
    // The IMAP plain port with `imap`, else 0.
    int ImapPort() const { return imapPort_; }
    // The IMAP implicit-TLS port with `imap` in TLS mode, else 0.
    int ImapTlsPort() const { return imapTlsPort_; }
    const std::string& TrashFolder() const { return options_.trashFolder; }
    const std::string& JunkFolder() const { return options_.junkFolder; }
    const std::string& Address() const { return options_.address; }
    const std::string& User() const { return options_.user; }
    const std::string& Password() const { return options_.password; }
    // The introspection endpoint Dovecot asks about tokens; null without Options::accessToken.
    const IntrospectionEndpoint* Introspection() const { return introspection_.get(); }
    const std::string& Directory() const { return dir_; }
    // The inbox's maildir.
    std::string Maildir() const;
    // A folder's maildir (see AddMessageTo for the names).
    std::string FolderMaildir(const std::string& folder) const;
    std::string LogText() const;

    // Labels of the messages added to the inbox whose files are still in its maildir, in the
    // order added.
    std::vector<std::string> RemainingMessages() const;
    // The same for the messages added to a folder (AddMessageTo).
    std::vector<std::string> RemainingMessagesIn(const std::string& folder) const;
    // Labels of every message added to the inbox, in the order added.
    std::vector<std::string> AddedMessages() const;

private:
    void WriteConfiguration() const;
    void MakeMaildir(const std::string& path) const;
    void PickPorts();
    void StartWatchdog();
    enum class Greeting { Ready, MasterExited, TimedOut };
    Greeting WaitForGreeting(double seconds) const;

    Options options_;
    std::string dir_;
    int port_ = 0;
    int tlsPort_ = 0;
    int imapPort_ = 0;
    int imapTlsPort_ = 0;
    pid_t masterPid_ = -1;
    testsupport::Watchdog watchdog_;
    unsigned uid_ = 0;
    unsigned gid_ = 0;
    struct Added {
        std::string folder; // as FolderMaildir takes it; "INBOX" for the inbox
        std::string label;
        std::string baseName;
    };
    std::vector<Added> added_;
    std::unique_ptr<IntrospectionEndpoint> introspection_;
};

// Reads a whole file; throws std::runtime_error when it cannot.
std::string ReadWholeFile(const std::string& path);
