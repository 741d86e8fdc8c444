#pragma once

#include "common/Exceptions.h"

#include <string>

namespace brisvel {

// The exceptions of the network layers and the POP3 session (common/Exceptions.h holds the
// policy). Every class derives from NetError; the classes with a fixed text supply it
// themselves.

// Root of every network exception.
class NetError : public Exception {
public:
    using Exception::Exception;
};

class AlreadyConnectedError : public NetError {
public:
    AlreadyConnectedError() : NetError("Already connected.") {}
};

// The peer ended the connection, or a read or write met a connection already closed.
class ConnectionClosedError : public NetError {
public:
    ConnectionClosedError() : NetError("Connection Closed Gracefully.") {}
};

// A POP3 reply that is not "+OK": the server's "-ERR" line, or a line that is no reply at all
// (then the session has been ended). The message is the line.
class ProtocolReplyError : public NetError {
public:
    explicit ProtocolReplyError(std::string line) : NetError(std::move(line)) {}
};

// A login the server refused for its user name or password, rather than for a reason of the
// moment: POP3's "-ERR" to USER or PASS without a response code or with [AUTH] (RFC 3206), IMAP's
// "NO" to the login without a code or with AUTHENTICATIONFAILED or EXPIRED (RFC 5530). Whoever
// keeps that password should drop it. The message is the server's line.
class LoginRefusedError : public ProtocolReplyError {
public:
    using ProtocolReplyError::ProtocolReplyError;
};

// A sign-in by OAuth 2.0 access token (XOAUTH2, OAUTHBEARER) that the server refused: the token
// has expired or was revoked, so the caller may refresh it once and try again before it asks the
// person. Not a LoginRefusedError: no password is involved. The message is the server's final
// line (never the token); Status() is the status of the error the server sent before it
// ("401", "invalid_token"), empty when it sent none.
class TokenRefusedError : public ProtocolReplyError {
public:
    TokenRefusedError(std::string line, std::string status)
        : ProtocolReplyError(std::move(line)), status_(std::move(status)) {}
    const std::string& Status() const noexcept { return status_; }

private:
    std::string status_;
};

// A failed socket call; the message is "Socket Error # n\r\ntext".
class SocketError : public NetError {
public:
    SocketError(int number, std::string message) : NetError(std::move(message)), errorNumber(number) {}
    int errorNumber;
};

class InvalidSocketError : public NetError {
public:
    InvalidSocketError() : NetError("Cannot allocate socket.") {}
};

// A command whose argument would end the line early: a CR, LF or NUL typed or pasted into a
// field would otherwise reach the server as commands of its own.
class UnsafeArgumentError : public NetError {
public:
    UnsafeArgumentError() : NetError("A command argument holds a line break or a NUL byte.") {}
};

// Input from the server beyond what the client takes: the session has been ended.
class LimitExceededError : public NetError {
public:
    explicit LimitExceededError(const char* message) : NetError(message) {}
};

// The session was stopped from another thread (Pop3Session::Interrupt) while it waited.
class InterruptedError : public NetError {
public:
    InterruptedError() : NetError("Работа прервана") {}
};

// The server field holds something that is not a server; the message says what, in Russian.
class ServerAddressError : public NetError {
public:
    using NetError::NetError;
};

// A TLS failure: a Russian reason for the log, the library's own detail, and the SHA-256
// fingerprint of the server's certificate when one was seen. The message joins them in one line.
enum class TlsFailure {
    Certificate,  // the certificate cannot be verified (see VerifyResult)
    Handshake,    // the handshake failed for another reason
    NotTls,       // the server answered with something that is not TLS
    UncleanClose, // the server ended the stream between records without close_notify: a normal
                  // end after the reply to "Quit", an error anywhere else
    CutRecord,    // the server ended the stream in the middle of a record
    Protocol,     // a broken record or an alert after the handshake
};

// Its constructor lives with the TLS transport (net/TlsTransport.cpp).
class TlsError : public NetError {
public:
    TlsError(TlsFailure failure, std::string reason, std::string detail, std::string fingerprint = {},
              long verifyResult = 0);

    TlsFailure Failure() const noexcept { return failure_; }
    const std::string& Reason() const noexcept { return reason_; }
    const std::string& Detail() const noexcept { return detail_; }
    // "AB:CD:..." (32 pairs), empty when no certificate was seen.
    const std::string& Fingerprint() const noexcept { return fingerprint_; }
    // The X509_V_ERR_* number for TlsFailure::Certificate, else 0.
    long VerifyResult() const noexcept { return verifyResult_; }

private:
    TlsFailure failure_;
    std::string reason_;
    std::string detail_;
    std::string fingerprint_;
    long verifyResult_;
};

inline constexpr const char* LineTooLongMessage = "A line from the server is longer than 65536 bytes.";
inline constexpr const char* HeaderTooLargeMessage = "A message header is larger than 16777216 bytes.";
inline constexpr const char* TooManyHeaderLinesMessage = "A message header has more than 100000 lines.";
inline constexpr const char* TopTooLargeMessage = "A message preview is larger than 16777216 bytes.";
inline constexpr const char* TooManyTopLinesMessage = "A message preview has more than 100000 lines.";
inline constexpr const char* CapabilitiesTooLargeMessage = "A CAPA reply is larger than 65536 bytes.";
inline constexpr const char* TooManyCapabilityLinesMessage = "A CAPA reply has more than 1000 lines.";

} // namespace brisvel
