/*
 * Reads and checks POP3 replies on a line connection that the caller owns, keeping no state of its
 * own. Read takes the status line through FirstLine; for a multi-line reply the caller then loops
 * over NextLine, using Unstuff and Within as it goes. Malformed lines and exceeded limits close
 * the connection before raising, since the unread rest would be taken for the next reply.
 */
#include "pop3/Pop3Reply.h"

#include "common/OnUnwind.h"
#include "common/Text.h"
#include "net/NetExceptions.h"
#include "net/SocketLayer.h"

#include <algorithm>

namespace brisvel {

Pop3Reply Pop3Reply::Read(LineConnection& connection) {
    std::string line = FirstLine(connection);
    if (HasStatus(line, "+OK")) {
        return {true, std::move(line)};
    }
    if (HasStatus(line, "-ERR")) {
        return {false, std::move(line)};
    }
    Malformed(connection, line);
}

std::string Pop3Reply::FirstLine(LineConnection& connection) {
    std::string line = Trim(connection.ReadLine());
    if (!line.empty() || connection.readTimeoutMs < 0) {
        return line;
    }
    // Each empty line would start a fresh limit: the first one starts the line's.
    const long long before = connection.deadline;
    const long long limit = NowMs() + connection.readTimeoutMs;
    // A deadline already set can be tightened but not extended: with 9000 set, the clock at 5000
    // and a limit of 3000, the line must arrive by 8000. A negative deadline means none.
    connection.deadline = before < 0 ? limit : std::min(before, limit);
    // Puts the caller's deadline back when ReadLine throws; the normal path does so after the
    // loop.
    const OnUnwind restore([&connection, before] { connection.deadline = before; });
    while (line.empty()) {
        line = Trim(connection.ReadLine());
    }
    connection.deadline = before;
    return line;
}

void Pop3Reply::Malformed(LineConnection& connection, const std::string& line) {
    connection.Close();
    throw ProtocolReplyError(line.substr(0, kMaxErrorText));
}

bool Pop3Reply::HasStatus(std::string_view line, std::string_view status) noexcept {
    return line.size() >= status.size() && SameText(line.substr(0, status.size()), status) &&
           (line.size() == status.size() || line[status.size()] == ' ');
}

std::vector<std::string_view> Pop3Reply::Words(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && text[i] == ' ') {
            ++i;
        }
        const std::size_t start = i;
        while (i < text.size() && text[i] != ' ') {
            ++i;
        }
        if (i > start) {
            words.push_back(text.substr(start, i - start));
        }
    }
    return words;
}

std::optional<std::int64_t> Pop3Reply::Decimal(std::string_view text, std::int64_t limit) noexcept {
    if (text.empty()) {
        return std::nullopt;
    }
    std::int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        const int digit = c - '0';
        // Checks for room before multiplying. With limit 100, "100" passes at its last digit
        // because 10 is not above 100 / 10, while "101" fails because 10 is above 99 / 10 = 9.
        if (value > (limit - digit) / 10) {
            return std::nullopt;
        }
        value = value * 10 + digit;
    }
    return value;
}

bool Pop3Reply::NextLine(LineConnection& connection, std::string& line) {
    line = connection.ReadLine();
    return line != ".";
}

void Pop3Reply::Unstuff(std::string& line) noexcept {
    if (line.size() >= 2 && line[0] == '.' && line[1] == '.') {
        line.erase(0, 1);
    }
}

void Pop3Reply::Within(LineConnection& connection, const Limits& limits, std::size_t lines,
                       std::size_t bytes) {
    // Reaching a limit exactly is accepted; one more line or byte is not.
    if (lines > limits.lines) {
        connection.Close();
        throw LimitExceededError(limits.tooManyLines);
    }
    if (bytes > limits.bytes) {
        connection.Close();
        throw LimitExceededError(limits.tooLarge);
    }
}

} // namespace brisvel
