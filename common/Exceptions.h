#pragma once

#include <exception>
#include <string>

// The exceptions of the core's common layer, and the error policy of the whole program.
//
// One header per layer holds that layer's exceptions: this one (Exception, ConvertError,
// FolderNameError), message/MessageExceptions.h (TimeZoneUnavailableError) and
// net/NetExceptions.h (NetError and everything the network layers and the POP3 session raise).
// Every class derives from Exception, whose message is the text a person is shown.
//
// Who catches:
// - The core catches only what it means to handle, by its own classes: a failed "Quit" becomes
//   an outcome, a failed connection a reason for the log (Pop3Session::FailureReason).
// - The mailbox window's jobs (mailbox/MailboxWindow.cpp) catch Exception, which covers all the
//   session raises, and report it: a failed connection as a box naming the server with the
//   reason in the log, any other failure as the default handler's box.
// - Anything else (std::bad_alloc, a std::system_error from starting a thread) runs on to the
//   session worker's boundary (mailbox/SessionWorker.cpp), which ends the session without "Quit",
//   so that the server deletes nothing, and hands the exception to the window: its text goes to
//   the log and into the default handler's box.
// - On the window's thread, an exception that escapes an event handler reaches the application's
//   default handler (gui/BrisvelApplication.cpp), which shows its text in an error box and goes on.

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

// The runtime's conversion error: "'%s' is not a valid integer value".
class ConvertError : public Exception {
public:
    using Exception::Exception;
};

// A folder typed in the server field that names no folder; the message says why, in Russian.
class FolderNameError : public Exception {
public:
    using Exception::Exception;
};

} // namespace brisvel
