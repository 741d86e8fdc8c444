#pragma once

#include "common/Exceptions.h"

#include <cstdint>
#include <string>

// The exception tree of the network layers. Every class derives from ENetException; the classes
// with a fixed text supply it themselves.

class EAlreadyConnected : public ENetException {
public:
    EAlreadyConnected() : ENetException("Already connected.") {}
};

// Failures that end an operation without being the user's problem (a peer that said goodbye).
class ESilentException : public ENetException {
public:
    using ENetException::ENetException;
};

class EConnClosedGracefully : public ESilentException {
public:
    EConnClosedGracefully() : ESilentException("Connection Closed Gracefully.") {}
};

// A reply whose code is not among the allowed ones; the message is the reply line.
class EProtocolReplyError : public ENetException {
public:
    EProtocolReplyError(std::int32_t code, std::string text)
        : ENetException(std::move(text)), ReplyNumber(code) {}
    std::int32_t ReplyNumber;
};

// A failed socket call; the message is "Socket Error # n\r\ntext".
class ESocketError : public ENetException {
public:
    ESocketError(std::int32_t number, std::string message)
        : ENetException(std::move(message)), ErrorNumber(number) {}
    std::int32_t ErrorNumber;
};

class ETCPConnectionError : public ENetException {
public:
    using ENetException::ENetException;
};

class ENotEnoughDataInBuffer : public ETCPConnectionError {
public:
    ENotEnoughDataInBuffer() : ETCPConnectionError("Not enough data in buffer.") {}
};

// Loading and starting a socket library: no such step exists with POSIX sockets, but the
// classes keep their texts for stacks that have one.
class ECanNotLoadSocketLibrary : public ENetException {
public:
    explicit ECanNotLoadSocketLibrary(const std::string& library)
        : ENetException(library + " could not be loaded.") {}
};

class ESocketStackError : public ENetException {
public:
    using ENetException::ENetException;
};

class ESocketStackInitFailed : public ESocketStackError {
public:
    ESocketStackInitFailed() : ESocketStackError("Winsock Initialization Error.") {}
};

class ESocketSetSizeExceeded : public ESocketStackError {
public:
    ESocketSetSizeExceeded() : ESocketStackError("Set Size Exceeded.") {}
};

class EInvalidSocket : public ENetException {
public:
    EInvalidSocket() : ENetException("Cannot allocate socket.") {}
};

class ESocketHandleError : public ENetException {
public:
    using ENetException::ENetException;
};

class ECouldNotBindSocket : public ESocketHandleError {
public:
    ECouldNotBindSocket()
        : ESocketHandleError("Could not bind socket. Address and port are already in use.") {}
};
