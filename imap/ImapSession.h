#pragma once

#include "imap/ImapCommandBuilder.h"
#include "imap/ImapCommandRunner.h"
#include "imap/ImapResponse.h"
#include "imap/ImapResponseReader.h"
#include "imap/SequenceMap.h"
#include "imap/UidSet.h"
#include "net/LineConnection.h"
#include "net/SocketLayer.h"
#include "net/TransportFactory.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brisvel {

class MailMessage;

// What a folder is for, as the server marks it in "LIST" (RFC 6154).
enum class ImapSpecialUse { None, Trash, Junk, Sent, Drafts, All, Archive };

// One folder of a "LIST" reply.
struct ImapFolder {
    // The name as UTF-8, for display (the wire name as sent when it is not modified UTF-7).
    std::string name;
    // The name as the server sent it, for SELECT and MOVE.
    std::string wireName;
    // The hierarchy delimiter; none for a flat name space.
    std::optional<char> delimiter;
    ImapSpecialUse specialUse = ImapSpecialUse::None;
    // \Noselect or \NonExistent: a folder that holds no messages of its own.
    bool selectable = true;
};

// What "SELECT" found.
struct ImapSelection {
    // The folder's wire name.
    std::string folder;
    std::uint32_t uidValidity = 0;
    // The message count when the selection ended (EXISTS).
    std::uint32_t exists = 0;
    // The folder is the one "LIST" marked \Trash (Folders must have run), or is named so by
    // the caller: a deletion there is final.
    bool trash = false;
};

// One row of a listing: an untagged FETCH that carried a UID.
struct ImapListedMessage {
    std::uint32_t uid = 0;
    // RFC822.SIZE; -1 when the server sent none.
    std::int64_t size = -1;
    // 1 for the first row that arrived, 2 for the next… (not the sequence number).
    std::int64_t position = 0;
    // The header fields came and applied.
    bool headerOk = false;
};

// An IMAP session (RFC 3501, with the extensions a cleaner needs) for one folder at a time.
// Every call blocks until the server has answered, the connection has failed or a time-out has
// run out, and runs on one thread; Interrupt may come from any other.
//
// The road: with implicitTls, TLS from the first byte; otherwise the plain port, "STARTTLS"
// when the server lists it (then its failure ends the attempt: no fallback), plaintext only when
// the server offers no TLS and does not list LOGINDISABLED (a notice warns that the password
// went unencrypted). Everything from the lookup to the greeting stays within connectTimeoutMs.
//
// Untagged responses may come at any time and are kept in order: EXISTS and EXPUNGE update the
// map from sequence numbers to UIDs (built by List), so an EXPUNGE names the UID that left;
// VANISHED names UIDs itself; "OK [ALERT]" goes to onNotice; a UIDVALIDITY code with another
// value than the selection's ends the session (UidValidityChangedError); BYE ends it
// (ConnectionClosedError). TakeExpunged hands over the UIDs the server reported gone.
//
// Failures: a tagged reply with another tag than the one awaited, or a response that breaks the
// grammar, raises ImapProtocolError; input beyond the reader's limits LimitExceededError; socket
// failures, time-outs (readTimeoutMs per line, as LineConnection) and the server's close raise
// as the connection does. Each of them ends the session (the connection is closed). A stop
// request (InterruptedError) ends it too but leaves the connection open for a parting Send (a
// stopped deletion's last words) until Close. A "NO" or "BAD" to a request raises
// ProtocolReplyError with the server's line and leaves the session open.
class ImapSession : public ImapCommandRunner {
public:
    static constexpr std::int32_t kImplicitTlsPort = 993;
    static constexpr std::int32_t kPlainPort = 143;
    // The part of the body a preview asks for.
    static constexpr std::uint32_t kPreviewBodyBytes = 16384;
    // The server's line in a refusal's message is cut here.
    static constexpr std::size_t kMaxErrorText = 1000;
    // A folder said to hold more messages ends the session (LimitExceededError), so that the
    // UIDs kept for its sequence numbers stay bounded (4 bytes each).
    static constexpr std::uint32_t kMaxMessages = 10000000;
    // Untagged responses one command takes before LimitExceededError ends the session: this
    // many, and two for each message of the folder.
    static constexpr std::size_t kMaxUntaggedBase = 100000;
    // A listed header with more lines ends the session (LimitExceededError), as POP3's does.
    static constexpr std::size_t kMaxHeaderLines = 100000;

    // A name, an IPv4 or an IPv6 address (without brackets).
    std::string host;
    std::int32_t port = kImplicitTlsPort;
    // TLS from the first byte (imaps://); otherwise STARTTLS when listed (imap://).
    bool implicitTls = true;
    std::string userId;
    std::string password;
    // Sign in with accessToken (SASL XOAUTH2, or OAUTHBEARER where only that is listed) instead
    // of the password.
    bool oauth2 = false;
    // The OAuth 2.0 access token: a secret like the password, sent only inside the SASL response
    // and never in a notice, a failure reason or an exception's text.
    std::string accessToken;
    // One deadline for the lookup, the TCP connection, the TLS handshake (after STARTTLS too)
    // and the greeting. Negative: no limit.
    int connectTimeoutMs = 30000;
    // Each response line within this long (LineConnection::readTimeoutMs). Negative: no limit.
    int readTimeoutMs = 60000;
    // How host names are looked up; it runs on a thread of its own that nobody waits for once
    // Interrupt has come.
    HostLookup lookup = LookupHost;
    // The server offered TLS in an earlier session (TlsOffered, remembered by the caller): then a
    // plain road whose server now lists no STARTTLS is refused before the user name or the
    // password goes out, as someone on the path may have removed it.
    bool tlsOfferedBefore = false;
    // Lines for the log, in Russian: the protection, a plaintext warning, the server's alerts.
    std::function<void(const std::string&)> onNotice;

    ImapSession();
    ~ImapSession() override;
    ImapSession(const ImapSession&) = delete;
    ImapSession& operator=(const ImapSession&) = delete;

    // What the session connects through; the network by default, in-memory or scripted
    // transports in tests. nullptr puts the network back. Not while Open runs.
    void UseTransports(std::shared_ptr<TransportFactory> transports);

    // Connects, reads the greeting (OK, PREAUTH: no login; BYE: refused), asks "CAPABILITY"
    // unless the greeting carried it (and again after STARTTLS, refusing bytes that came before
    // TLS), and logs in: "LOGIN" with the builder's argument forms, or "AUTHENTICATE PLAIN"
    // (SASL-IR when listed) when LOGINDISABLED is listed and TLS is up. LOGINDISABLED without
    // TLS ends the attempt before the password goes out. With oauth2: "AUTHENTICATE XOAUTH2"
    // (or OAUTHBEARER where only that is listed), the response on the command's line with
    // SASL-IR, else after the "+"; a server listing neither ends the attempt before the token
    // goes out. A continuation carrying the server's error gets OAuthErrorAnswer back (an empty
    // line for XOAUTH2).
    // AlreadyConnectedError while open; a user name or password holding NUL (or, with oauth2, a
    // user name or token holding CR, LF, NUL or 0x01) raises UnsafeArgumentError before anything
    // is sent; a refusal raises ProtocolReplyError (LoginRefusedError for a login refused for the
    // user name or password; with oauth2, TokenRefusedError for a refused or missing token,
    // carrying the status of the server's error). FailureReason says why, in Russian.
    void Open();
    const std::string& FailureReason() const noexcept { return failureReason_; }
    bool IsOpen() const noexcept { return connection_.Open(); }
    // True when the open session runs over TLS.
    bool Protected() const noexcept { return protected_; }
    // The server offered TLS in the last Open (implicit TLS, or STARTTLS listed).
    bool TlsOffered() const noexcept { return tlsOffered_; }
    // The capability names in capitals, as last stated (after the login when its reply or a
    // later "CAPABILITY" stated them).
    const std::vector<std::string>& Capabilities() const noexcept { return capabilities_; }
    bool HasCapability(std::string_view name) const;

    // `LIST "" "*"` (with RETURN (SPECIAL-USE) when SPECIAL-USE is listed), in the server's
    // order. Remembered for Select's trash flag.
    std::vector<ImapFolder> Folders();
    // "SELECT" by wire name. A refusal raises ProtocolReplyError and leaves no folder selected.
    // An empty folder is fine.
    const ImapSelection& Select(const std::string& wireName);
    // The selection in force; nothing before Select.
    const std::optional<ImapSelection>& Selection() const noexcept { return selection_; }

    // One "UID FETCH 1:* (UID RFC822.SIZE BODY.PEEK[HEADER.FIELDS (DATE FROM SUBJECT X-SPAM-FLAG
    // X-SPAM-STATUS X-SPAM AUTHENTICATION-RESULTS)])" (the last four for the server's spam verdict):
    // onCount with the message count first, then onMessage for each FETCH carrying a UID as it
    // arrives, with the header fields applied to a record cleared before each. When onMessage
    // returns false, the rest is read and dropped up to the tagged reply and the session stays
    // open. An exception from onMessage, an interruption or any failure closes the connection
    // (nothing has changed on the server). A "NO" to the fetch raises ProtocolReplyError.
    void List(const std::function<void(std::uint32_t messages)>& onCount,
              const std::function<bool(const ImapListedMessage&, const MailMessage&)>& onMessage);
    // `UID FETCH uid (BODY.PEEK[HEADER] BODY.PEEK[TEXT]<0.16384>)`: the header as sent (with a
    // blank line after it when it lacked one) and the body's first bytes, within the reader's
    // bounds. Sets no flag. ProtocolReplyError when the server refuses or sends no such message.
    std::string Preview(std::uint32_t uid);

    // The UIDs the server reported gone (EXPUNGE of a known sequence number, VANISHED) since the
    // last call, in the order reported.
    std::vector<std::uint32_t> TakeExpunged();
    // The selected folder's UIDs by sequence number (message n at index n - 1; 0 where not known),
    // as the listing's answers gave them and every EXPUNGE, VANISHED and FETCH since has kept
    // them: what a deletion reads the server's EXPUNGE responses by (ImapDeletion). Messages that
    // arrived after the listing are not in it; they come last and shift none of these. Empty
    // before a listing, and after an EXISTS below the count known without an EXPUNGE.
    std::vector<std::uint32_t> UidsBySequence() const { return uids_.Uids(); }

    // "LOGOUT", read up to its tagged reply (BYE before it) within readTimeoutMs, then closes.
    // Never raises.
    void Logout() noexcept;
    // Closes without a word to the server.
    void Close() noexcept;
    // From any thread, at any moment: every wait ends at once with InterruptedError; the
    // request stays for the object's life.
    void Interrupt() noexcept { connection_.Interrupter().Interrupt(); }
    bool Interrupted() const noexcept { return connection_.Interrupted(); }

    // ImapCommandRunner.
    ImapCommandBuilder& Commands() override { return builder_; }
    ImapResponse Run(const ImapCommandText& command,
                     const std::function<void(const ImapResponse&)>& onUntagged) override;
    void Send(const ImapCommandText& command) override;

    // The line connection beneath, for tests.
    const LineConnection& Connection() const noexcept { return connection_; }

private:
    class Road;

    void Connect();
    void Greet(Road& road);
    void LogIn();
    // The AUTHENTICATE command that carries the access token.
    ImapCommandText AuthenticateByToken();
    void StartTls(Road& road);
    void AskCapabilities();
    void SetCapabilities(std::vector<std::string> names);
    // Reads one response and keeps the session's books on it; BYE raises.
    ImapResponse ReadResponse();
    void Observe(const ImapResponse& response);
    // Run, raising ProtocolReplyError for a tagged NO or BAD.
    ImapResponse Require(const ImapCommandText& command,
                         const std::function<void(const ImapResponse&)>& onUntagged = {});
    std::uint32_t Exists() const noexcept;
    // The header lines into the record, then applied; false when applying failed.
    static bool ApplyHeader(std::string_view bytes, MailMessage& message);
    void Notice(const std::string& text);
    [[noreturn]] void Fail(const std::string& reason, const std::string& line);

    LineConnection connection_;
    ImapResponseReader reader_;
    ImapCommandBuilder builder_;
    std::shared_ptr<TransportFactory> transports_;
    std::string failureReason_;
    std::vector<std::string> capabilities_;
    // The text of the last continuation request: after a refused token, the server's error. Kept
    // whole (one line, bounded by the reader), for the error's status may stand at its end.
    std::string challenge_;
    std::vector<ImapFolder> folders_;
    std::optional<ImapSelection> selection_;
    // UIDs by sequence number; 0 where the UID is not known yet.
    SequenceMap uids_;
    std::vector<std::uint32_t> expunged_;
    bool protected_ = false;
    bool tlsOffered_ = false;
    bool selecting_ = false;
    // A BYE is the expected answer to LOGOUT.
    bool loggingOut_ = false;
    long long connectDeadline_ = -1;
};

} // namespace brisvel
