#pragma once

#include "net/LineConnection.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brisvel {

// The POP3 reply grammar as this client reads it from a line connection (RFC 1939, with what
// real servers do). A reply's first line is "+OK" or "-ERR" followed by the end of the line or a
// blank, in any letter case; empty lines before it are skipped (within the line's time limit).
// A multi-line reply's lines follow up to a line that is exactly "."; a line beginning with ".."
// stands for one beginning with ".". Numbers are decimal digits only.
//
// What breaks the grammar closes the connection (so the server commits nothing) and raises
// ProtocolReplyError with the offending line cut at kMaxErrorText; a multi-line reply beyond
// its limits closes it and raises LimitExceededError. The connection's own failures pass
// through unchanged.
struct Pop3Reply {
    bool ok = false;
    // The status line, trimmed.
    std::string line;

    static constexpr std::size_t kMaxErrorText = 1000;

    // The next reply's status line.
    static Pop3Reply Read(LineConnection& connection);
    // The next line that is not empty, trimmed. Empty lines before it take its time: from the
    // first of them the line must be whole within the connection's readTimeoutMs (SocketError
    // 10060), so that a server sending empty lines forever is ended like a silent one.
    static std::string FirstLine(LineConnection& connection);
    // Closes the connection and raises ProtocolReplyError for a line that breaks the grammar.
    [[noreturn]] static void Malformed(LineConnection& connection, const std::string& line);

    // True when the line begins with the status word, in any letter case, followed by its end
    // or a blank.
    static bool HasStatus(std::string_view line, std::string_view status) noexcept;
    // The words of a text separated by blanks.
    static std::vector<std::string_view> Words(std::string_view text);
    // Decimal digits only, at most `limit`; nothing for anything else (signs, "$" and "0x"
    // forms, an empty text, a value past the limit).
    static std::optional<std::int64_t> Decimal(std::string_view text, std::int64_t limit) noexcept;

    // The next line of a multi-line reply as it came; false at its final "." line. Compared
    // before unstuffing: ".." is a line of one dot.
    static bool NextLine(LineConnection& connection, std::string& line);
    // Undoes dot-stuffing: a line beginning with ".." loses its first dot.
    static void Unstuff(std::string& line) noexcept;

    // How much of a multi-line reply this client takes, and the error texts past each bound.
    struct Limits {
        std::size_t lines;
        std::size_t bytes;
        const char* tooManyLines;
        const char* tooLarge;
    };
    // Closes the connection and raises LimitExceededError when what was read so far passes
    // the limits (the lines are looked at first).
    static void Within(LineConnection& connection, const Limits& limits, std::size_t lines,
                       std::size_t bytes);
};

} // namespace brisvel
