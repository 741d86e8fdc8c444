#pragma once

#include <exception>
#include <string>

namespace brisvel {

// Root of every exception the system raises itself: it carries the message text that the
// GUI's default error handler shows.
class Exception : public std::exception {
public:
    explicit Exception(std::string message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }
    const std::string& Message() const noexcept { return message_; }

private:
    std::string message_;
};

// Root of every network and message exception.
class NetError : public Exception {
public:
    using Exception::Exception;
};

// The runtime's conversion error: "'%s' is not a valid integer value".
class ConvertError : public Exception {
public:
    using Exception::Exception;
};

} // namespace brisvel
