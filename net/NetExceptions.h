#pragma once

#include "common/Exceptions.h"

#include <string>

namespace brisvel {

// The exceptions of the network layers. Every class derives from NetError; the classes
// with a fixed text supply it themselves.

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

// A failed socket call; the message is "Socket Error # n\r\ntext".
class SocketError : public NetError {
public:
    SocketError(int number, std::string message) : NetError(std::move(message)), ErrorNumber(number) {}
    int ErrorNumber;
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

inline constexpr const char* LineTooLongMessage = "A line from the server is longer than 65536 bytes.";
inline constexpr const char* HeaderTooLargeMessage = "A message header is larger than 16777216 bytes.";
inline constexpr const char* TooManyHeaderLinesMessage = "A message header has more than 100000 lines.";
inline constexpr const char* TopTooLargeMessage = "A message preview is larger than 16777216 bytes.";
inline constexpr const char* TooManyTopLinesMessage = "A message preview has more than 100000 lines.";

} // namespace brisvel
