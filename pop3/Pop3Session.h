#pragma once

#include "common/BaseComponent.h"
#include "net/LineConnection.h"
#include "net/SocketLayer.h"
#include "net/Transport.h"
#include "net/TransportFactory.h"
#include "pop3/Pop3Reply.h"
#include "pop3/Pop3Road.h"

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

// What a "LIST" listing held: its number of entries and the sum of their sizes.
struct ScanTotals {
    std::int64_t entries = 0;
    std::int64_t total = 0;
};

// How a session ended by "Quit" went: whether the server confirmed it with "+OK", and otherwise
// its "-ERR" line or why no reply came.
struct QuitOutcome {
    bool confirmed = false;
    std::string text;
    // Whether "Quit" went out. When it did not, the server committed nothing: no session was
    // open, input was waiting unread (text says what), or the write failed.
    bool sent = false;
};

// What the server answered for one message of a listing.
struct ListedHeader {
    std::int64_t number = 0;
    // From "LIST n"; -1 when the server refused.
    std::int64_t size = -1;
    // "TOP n 0" was answered "+OK": the header came, even an empty one.
    bool headerSent = false;
    // FetchHeader's result.
    bool headerOk = false;
};

// A POP3 session (RFC 1939, USER/PASS login) with the requests the mailbox window needs. Every
// call blocks until the server has answered, the connection has failed or a time-out has run
// out. Connect reaches the server by Pop3Road, through the transports UseTransports gave (the
// network by default), and holds the one greeting and login every caller goes through.
//
// Replies (Pop3Reply): a reply's first line is "+OK" or "-ERR" followed by the end of the line or a blank,
// in any letter case; empty lines before it are skipped. A "-ERR" reply is a refusal and leaves
// the session open. Anything else, and any number in a reply that is not decimal digits, is a
// protocol error: the session ends at once (the connection is closed without "Quit", so the
// server commits nothing) and ProtocolReplyError carries the line, cut at 1,000 characters.
// Socket failures, time-outs, the connection's end and input beyond the limits also end the
// session; their exceptions pass through every operation unchanged. Multi-line replies are
// always read through their final "." line before an operation returns.
//
// Replies pair with commands only while the server sends nothing unasked. So the batches
// (FetchHeaders, ListHeaders, DeleteMessages, written through a CommandWindow) look, without
// waiting, for unread input whenever every command written has been answered: before their
// first command, before each one when they go one at a time, and after their last reply.
// Anything there is a protocol error that ends the session (ProtocolReplyError, no "Quit").
// Quit looks the same way before it writes.
//
// One thread drives the session; another may stop it at any moment with Interrupt. Then the
// step under way, and every one after it, raises InterruptedError at once without waiting for the
// server: the host lookup (left to finish alone), the TCP connection, the TLS handshake, the
// greeting, the login and every reply. A session stopped after its login stays open for a
// parting Disconnect ("Quit" without waiting for the reply) or Abort (no "Quit").
class Pop3Session : public BaseComponent {
public:
    explicit Pop3Session(BaseComponent* owner = nullptr);

    // The server as typed: "host", "host:port", "pop3s://host[:port]" or "pop3://host[:port]";
    // host is a name, an IPv4 address or an IPv6 address (bracketed: "[::1]", "[::1]:110").
    // A name's addresses of both families are tried with Happy Eyeballs (IPv6 first, the next
    // address after 250 ms or at the previous one's failure; the first connection wins).
    //   host        implicit TLS on implicitTlsPort when something accepts there within 3 s;
    //               otherwise Port, with STLS when "CAPA" lists it, else plaintext (a notice
    //               warns that the password went unencrypted);
    //   host:port   that port as above (995: implicit TLS only);
    //   pop3s://    implicit TLS only;
    //   pop3://     plaintext only, without "CAPA" or "STLS".
    // "CAPA" follows the greeting on every road but pop3://, and again after STLS. Once TLS was
    // started or offered, its failure ends the attempt: there is no fallback to plaintext.
    std::string host;
    // Where this session finds the standard ports: port stands for 110 and implicitTlsPort for
    // 995, wherever the server field names them or leaves them out. Tests put free ports here.
    std::int32_t port = 110;
    std::int32_t implicitTlsPort = 995;
    // How long the host form waits for a TCP connection on implicitTlsPort before it turns to
    // port; within connectTimeoutMs, like the rest of connecting.
    int implicitTlsProbeMs = 3000;
    std::string userId;
    std::string password;
    // Sign in with accessToken (SASL XOAUTH2, or OAUTHBEARER where "CAPA" lists only that)
    // instead of USER and PASS.
    bool oauth2 = false;
    // The OAuth 2.0 access token: a secret like the password, sent only inside the SASL response
    // and never in a notice, a failure reason or an exception's text.
    std::string accessToken;
    // One deadline for connecting: the host lookup, the TCP connection, the TLS handshake (after
    // STLS too) and the greeting together give up after this long (SocketError 10060; the
    // handshake's as TlsError). Negative: no limit.
    int connectTimeoutMs = 30000;
    // A silent server gets at most this long before the first byte of a reply line. A reply line
    // must be complete within this long of its first byte, empty lines before it included; a
    // multi-line reply may take longer only while its lines keep completing. Past either,
    // SocketError 10060 ends the session.
    // Negative: no limit.
    int readTimeoutMs = 60000;
    // How host names are looked up; tests put their own here. It runs on a thread of its own
    // that nobody waits for once Interrupt has come, so it must own whatever it uses.
    HostLookup lookup = LookupHost;
    // The most commands written ahead of their replies when the server allows pipelining.
    std::size_t pipelineDepth = 64;
    // Lines for the log while connecting, in Russian: that the session is protected (with the
    // TLS version), or that the password crossed the network unencrypted.
    std::function<void(const std::string&)> onNotice;
    // Whether this server offered TLS in an earlier session (TlsOffered, remembered by the
    // caller). Then the host and host:port forms refuse a server that now lists no STLS, or whose
    // "CAPA" fails, before the user name or the password goes out: someone on the path may have
    // removed it. pop3:// still logs in without TLS, as typed.
    bool tlsOfferedBefore = false;

    // A header block beyond either limit ends the session with LimitExceededError.
    static constexpr std::size_t kMaxHeaderBytes = 16 * 1024 * 1024;
    static constexpr std::size_t kMaxHeaderLines = 100000;
    static constexpr std::size_t kMaxErrorText = Pop3Reply::kMaxErrorText;
    // The same bounds for the text FetchTop returns.
    static constexpr std::size_t kMaxTopBytes = 16 * 1024 * 1024;
    static constexpr std::size_t kMaxTopLines = 100000;
    // A "CAPA" reply beyond either limit (lines after the status line, their bytes without line
    // ends) ends the session with LimitExceededError.
    static constexpr std::size_t kMaxCapabilityBytes = 64 * 1024;
    static constexpr std::size_t kMaxCapabilityLines = 1000;
    // The longest unique id RFC 1939 allows.
    static constexpr std::size_t kMaxUidLength = 70;

    // Connects as Host says, reads the greeting and logs in. AlreadyConnectedError while a session
    // is open. A "-ERR" greeting or login reply sends "Quit", closes and raises
    // ProtocolReplyError with the server's line (LoginRefusedError for a refused user name or
    // password, not one refused for the moment: [IN-USE], [LOGIN-DELAY], [SYS/TEMP], [SYS/PERM]).
    // TLS failures raise TlsError, a server field that names no POP3 server (an IMAP form
    // included) ServerAddressError, and a user name or password holding CR, LF or NUL
    // UnsafeArgumentError before anything is sent. After a failure, FailureReason says why.
    // With oauth2 the login is "AUTH XOAUTH2" (or OAUTHBEARER when the "CAPA" reply's SASL line
    // lists only that; a "CAPA" whose SASL line lists neither ends the attempt before the token
    // goes out), the "+", then the response on a line of its own: never on the AUTH line, which
    // some servers refuse. An error the server sends as "+ <base64>" gets OAuthErrorAnswer back
    // (an empty line for XOAUTH2). A refused or missing token raises TokenRefusedError with the status of the server's error;
    // a user name or token holding CR, LF, NUL or 0x01 raises UnsafeArgumentError first.
    void Connect();
    // Why the last Connect failed, in Russian, with the library's or the server's detail; empty
    // after a Connect that succeeded.
    const std::string& FailureReason() const noexcept { return failureReason_; }
    // True when the open session runs over TLS.
    bool Protected() const noexcept { return protected_; }
    // True when the last Connect found the server offering TLS: implicit TLS set up, or STLS
    // listed in "CAPA" (even when the upgrade then failed). For the caller to remember.
    bool TlsOffered() const noexcept { return tlsOffered_; }
    // What the session connects through; by default the network (TransportFactory). Tests and
    // the fuzzer hand in their own, so that they take Connect's road with in-memory or scripted
    // transports. Nothing (nullptr) puts the network back. Not while Connect runs.
    void UseTransports(std::shared_ptr<TransportFactory> transports);
    // Stops the session from any thread, at any moment, also before Connect; the request stays
    // for the object's life. It only sets a flag and shuts the socket's reading side down.
    void Interrupt() noexcept { connection_.Interrupter().Interrupt(); }
    bool Interrupted() const noexcept { return connection_.Interrupted(); }
    // True when the server listed PIPELINING in its last "CAPA" reply before the login, or in
    // the one asked right after the login when that one lacked it (RFC 2449 6.6).
    bool Pipelining() const noexcept { return pipelining_; }
    // True when the server listed UIDL in the "CAPA" replies Pipelining looks at.
    bool ListsUids() const noexcept { return uids_; }
    // True while the session is open; a server's close is noticed by the next read or write.
    bool Connected() const noexcept { return connection_.Open(); }
    // Writes "Quit" and closes without waiting for the reply. ConnectionClosedError when no
    // session is open; a "Quit" that cannot be written still closes, then raises. After
    // Interrupt it never waits and never raises: "Quit" goes out if it can, then it closes.
    void Disconnect();
    // Writes "Quit", reads its reply for at most timeoutMs and closes: the end of a session
    // that deleted messages, whose server commits them only now. When input is waiting unread,
    // a reply may have been taken for another's ("+OK" for a refused "DELE"): then it closes
    // without "Quit", so that nothing is committed. Never raises for the server's answer or its
    // silence; the outcome says how it went.
    QuitOutcome Quit(int timeoutMs = 10000);
    // Closes without "Quit": the server commits nothing.
    void Abort() noexcept { connection_.Close(); }

    // "STAT": the message count. A "-ERR" raises ProtocolReplyError; the session stays open.
    std::int32_t CountMessages();
    // "LIST": the entries and the sum of their sizes (text after a size is allowed); nothing
    // when the server refuses. Empty lines in the listing are passed over.
    std::optional<ScanTotals> ScanListing();
    // ScanListing's total; -1 when the server refuses.
    std::int64_t MailboxSize();
    // "UIDL": the unique id of each message from 1 to last, by number (element n - 1; empty for
    // a number the reply did not name); nothing when the server refuses. Entries for other
    // numbers are passed over, and for a number named twice the first counts. An entry other
    // than a number and an id of at most kMaxUidLength characters is a protocol error.
    std::optional<std::vector<std::string>> UniqueIds(std::int64_t last);
    // "LIST n": the message's size; -1 when the server refuses. The reply must name n.
    std::int64_t MessageSize(std::int64_t number);
    // "TOP n 0": the header lines into message.rawHeaders (appended; the caller clears the
    // record first), dot-stuffing undone, then applied with ApplyHeaders. Lines after the
    // header's empty line are read and dropped. True when the reply held only the header and it
    // applied; false when the server refused, body lines followed, or applying it failed.
    bool FetchHeader(std::int64_t number, MailMessage& message);
    // "DELE n". A "-ERR" raises ProtocolReplyError; the session stays open.
    void DeleteMessage(std::int64_t number);

    // The listing: for each number from first to last, "LIST n" then "TOP n 0", and onHeader
    // with MessageSize's size and FetchHeader's result for a record cleared before each header.
    // onHeader runs in order, once per number, after both replies. With Pipelining() the
    // commands go out ahead of their replies (at most pipelineDepth, and never more unanswered
    // bytes than the socket's send buffer takes with room to spare); otherwise one at a time.
    // Refusals and failures as in MessageSize and FetchHeader; an exception from onHeader
    // closes the connection (no "Quit") and passes on.
    void FetchHeaders(std::int64_t first, std::int64_t last,
                      const std::function<void(std::int64_t number, std::int64_t size,
                                               const MailMessage& message, bool headerOk)>& onHeader);
    // The same listing, telling onHeader whether each reply was a refusal. When onHeader
    // returns false, nothing more is sent; the replies already due are read and dropped without
    // a call, and the session stays open.
    void ListHeaders(std::int64_t first, std::int64_t last,
                     const std::function<bool(const ListedHeader& listed, const MailMessage& message)>&
                         onHeader);
    // "DELE k" for each number in the order given, pipelined like FetchHeaders. At the first
    // "-ERR" nothing more is sent, the replies to the commands already sent are read and
    // dropped, and ProtocolReplyError carries the refusal; the session stays open, and the
    // caller ends it without "Quit" so that none of the deletions is committed.
    void DeleteMessages(const std::vector<std::int64_t>& numbers);
    // "TOP n lines": the header, the empty line and the first lines of the body as the server
    // sent them, dot-stuffing undone, joined by CR LF. A "-ERR" raises ProtocolReplyError and
    // leaves the session open; more than kMaxTopBytes or kMaxTopLines ends it with
    // LimitExceededError. A negative count asks for none.
    std::string FetchTop(std::int64_t number, int lines);

    // The line connection beneath, for tests that look at what is pending.
    const LineConnection& Connection() const noexcept { return connection_; }

private:
    // Writes the command and reads its reply's status line.
    Pop3Reply Command(const std::string& command);
    // Raises ProtocolReplyError for a "-ERR" reply.
    std::string Require(const std::string& command);
    // Sends "Quit" and closes after a refused greeting or login; LoginRefusedError when the
    // server refused the user name or password (`credentials`), else ProtocolReplyError.
    [[noreturn]] void RefuseLogin(const std::string& line, bool credentials = false);
    // UnsafeArgumentError for a CR, LF or NUL, which would split the command line.
    static void CheckArgument(std::string_view argument);

    void ConnectAsTyped();
    // Reads the greeting and logs in, asking "CAPA" first and upgrading with STLS as the road's
    // conversation says.
    void Converse(Pop3Road& road, const std::string& serverHost, Pop3Road::Conversation conversation);
    // "CAPA": the capability names in capitals; none for "-ERR". The SASL line's mechanisms,
    // in capitals, go to `sasl` when given.
    std::vector<std::string> Capabilities(std::vector<std::string>* sasl = nullptr);
    // USER and PASS, or with oauth2 the token (AuthenticateByToken, `sasl` as there); then, when
    // `capabilities` lacked PIPELINING, "CAPA" once more.
    void LogIn(const std::vector<std::string>* capabilities, const std::vector<std::string>* sasl);
    // "AUTH" with the access token in two steps. `sasl`: the mechanisms "CAPA" listed, or
    // nothing when no "CAPA" answered (then XOAUTH2).
    void AuthenticateByToken(const std::vector<std::string>* sasl);
    // Sends `count` commands and hands the reply to each to readReply, in order, through a
    // CommandWindow: one at a time, or with Pipelining() at most pipelineDepth ahead of their
    // replies within the socket's send budget.
    void RunCommands(std::size_t count, const std::function<std::string(std::size_t)>& command,
                     const std::function<bool(std::size_t)>& readReply);
    // What follows the reply line of "LIST n" and "TOP n 0".
    std::int64_t SizeFrom(const Pop3Reply& reply, std::int64_t number);
    bool HeaderFrom(const Pop3Reply& reply, MailMessage& message);
    // "STLS", then TLS on the road's socket; the server's refusal, or bytes that came before
    // the handshake, end the attempt.
    void StartTls(Pop3Road& road);
    void Notice(const std::string& text);
    [[noreturn]] void Fail(const std::string& reason, const std::string& line);

    LineConnection connection_;
    std::shared_ptr<TransportFactory> transports_ = std::make_shared<TransportFactory>();
    std::string failureReason_;
    bool protected_ = false;
    bool pipelining_ = false;
    bool uids_ = false;
    bool tlsOffered_ = false;
    // While connecting: when the lookup, TCP, TLS and the greeting must be done (NowMs-based;
    // negative: none).
    long long connectDeadline_ = -1;
};

} // namespace brisvel
