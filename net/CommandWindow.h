#pragma once

#include "net/LineConnection.h"

#include <cstddef>
#include <functional>
#include <string>

namespace brisvel {

// Commands written ahead of their replies over one line connection (pipelining), for any
// protocol whose replies come in the order of its commands: the caller makes each command line
// and reads each reply; the window decides when to write. At most `depth` commands are
// unanswered, and never more unanswered bytes than `byteBudget` (a command goes alone when it
// is larger). Once half the window has been answered it is topped up in one write, so that
// writes are few and large. A depth of 1 is one command at a time.
//
// Replies pair with commands only while the peer sends nothing unasked. So whenever every
// command written has been answered (before the first, before each one when they go one at a
// time, and after the last reply), input waiting unread closes the connection and raises
// ProtocolReplyError saying what was waiting.
//
// One thread runs it, the one that drives the connection.
class CommandWindow {
public:
    // A line longer than this is quoted only this far when it was waiting unread.
    static constexpr std::size_t kMaxQuotedLength = 1000;

    CommandWindow(LineConnection& connection, std::size_t depth, std::size_t byteBudget) noexcept;

    // Writes `count` commands, command(i) for the i-th (a line without its CR LF), and calls
    // readReply(i) once the i-th reply is due, in order; readReply reads it from the connection.
    // When readReply returns false, nothing more is written and only the replies already due
    // are read (readReply is called for each of them). Raises UnsafeArgumentError for a
    // command holding CR, LF or NUL (nothing of it is written), InterruptedError after a stop
    // request before a write or when input is waiting then, ProtocolReplyError for input
    // waiting unread, and whatever the connection or readReply raise.
    void Run(std::size_t count, const std::function<std::string(std::size_t)>& command,
             const std::function<bool(std::size_t)>& readReply);

    // The most unanswered command bytes the send buffer of the socket `descriptor` takes
    // without filling; 4096 without a socket to ask (-1).
    static std::size_t SendBudget(int descriptor) noexcept;

    // What was waiting unread, for a log line or an error, in Russian: the first line when a
    // whole one is there without waiting (cut at kMaxQuotedLength), else that data came. Reads
    // from the connection, which is to be closed afterwards.
    static std::string DescribeUnreadInput(LineConnection& connection);

private:
    // Ends the session when input is waiting although every command has been answered.
    void RequireNothingUnread();

    LineConnection& connection_;
    std::size_t depth_;
    std::size_t byteBudget_;
};

} // namespace brisvel
