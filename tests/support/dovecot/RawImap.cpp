/*
 * Speaks IMAP as a plain blocking client, one command at a time: Command sends a tagged line and
 * collects the untagged responses until the tagged one comes back. The higher methods build a
 * command, mostly let Checked turn a refusal into an exception, and parse what was collected.
 * Flags, Uids, Store and Expunge act on the folder opened by the last Select, which therefore has
 * to come first.
 */
#include "tests/support/dovecot/RawImap.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

namespace {

// A quoted string: IMAP escapes only the backslash and the double quote in one.
std::string Quoted(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    return out + "\"";
}

// The number after "NAME " in a FETCH response's data, or -1.
long long NumberAfter(const std::string& line, const std::string& name) {
    const auto at = line.find(name + " ");
    if (at == std::string::npos) {
        return -1;
    }
    return std::strtoll(line.c_str() + at + name.size() + 1, nullptr, 10);
}

} // namespace

// Gives the size announced by a literal marker at the line's end, or -1 without one: both {342}
// and {342+} give 342.
long long LiteralAtEnd(const std::string& line) {
    if (line.empty() || line.back() != '}') {
        return -1;
    }
    const auto open = line.rfind('{');
    if (open == std::string::npos) {
        return -1;
    }
    std::string digits = line.substr(open + 1, line.size() - open - 2);
    if (!digits.empty() && digits.back() == '+') {
        digits.pop_back();
    }
    if (digits.empty() || digits.size() > 12 || digits.find_first_not_of("0123456789") != std::string::npos) {
        return -1;
    }
    return std::stoll(digits);
}

RawImap::RawImap(const std::string& address, int port) : socket_(address, port) {
    // The server speaks first; left unread, the greeting would turn up among the untagged lines of
    // the first command.
    greeting_ = ReadLine();
}

void RawImap::Close() {
    socket_.Close();
}

std::string RawImap::ReadLine() {
    return socket_.ReadLine();
}

void RawImap::Skip(std::size_t bytes) {
    socket_.Skip(bytes);
}

std::string RawImap::ReadResponseLine() {
    std::string line = ReadLine();
    // Literal bytes are taken by count because they may hold line breaks of their own. The text
    // after them belongs to the same response and may end in another marker, hence the loop.
    for (long long size = LiteralAtEnd(line); size >= 0; size = LiteralAtEnd(line)) {
        line += "\r\n";
        socket_.Append(line, static_cast<std::size_t>(size));
        line += ReadLine();
    }
    return line;
}

void RawImap::Send(const std::string& line) {
    socket_.Send(line);
}

RawImap::Reply RawImap::Command(const std::string& command) {
    const std::string tag = TakeTag();
    Send(tag + " " + command);
    Reply reply;
    for (;;) {
        std::string line = ReadResponseLine();
        // The blank after the tag keeps it from matching a longer tag that begins the same way.
        if (line.rfind(tag + " ", 0) == 0) {
            reply.tagged = line.substr(tag.size() + 1);
            return reply;
        }
        // After an unasked BYE the server closes, so no tagged line would follow; LOGOUT is
        // answered with a BYE first and then its tagged line.
        if (line.rfind("* BYE", 0) == 0 && command != "LOGOUT") {
            throw std::runtime_error("the server said goodbye: " + line);
        }
        reply.untagged.push_back(std::move(line));
    }
}

namespace {

RawImap::Reply Checked(RawImap::Reply reply, const std::string& what) {
    if (!reply.Ok()) {
        throw std::runtime_error(what + " refused: " + reply.tagged);
    }
    return reply;
}

} // namespace

void RawImap::Login(const std::string& user, const std::string& password) {
    // The password is not part of the error.
    Checked(Command("LOGIN " + Quoted(user) + " " + Quoted(password)), "LOGIN");
}

std::size_t RawImap::Select(const std::string& folder, bool readOnly) {
    const Reply reply =
        Checked(Command(std::string(readOnly ? "EXAMINE " : "SELECT ") + Quoted(folder)), "SELECT " + folder);
    for (const std::string& line : reply.untagged) {
        // The shortest match, "* 0 EXISTS", has 10 characters; parsing starts after the leading "*
        // ".
        if (line.size() > 9 && line.compare(line.size() - 7, 7, " EXISTS") == 0) {
            return static_cast<std::size_t>(std::strtoull(line.c_str() + 2, nullptr, 10));
        }
    }
    throw std::runtime_error("SELECT " + folder + " gave no EXISTS");
}

std::map<std::uint32_t, std::vector<std::string>> RawImap::Flags() {
    std::map<std::uint32_t, std::vector<std::string>> result;
    for (const std::string& line : Checked(Command("UID FETCH 1:* (UID FLAGS)"), "UID FETCH").untagged) {
        const long long uid = NumberAfter(line, "UID");
        const auto open = line.find("FLAGS (");
        if (line.find(" FETCH (") == std::string::npos || uid < 0 || open == std::string::npos) {
            continue;
        }
        const auto close = line.find(')', open);
        // Indexing makes the entry even when the flag list is empty, so a message without flags
        // still shows up in the map.
        std::vector<std::string>& flags = result[static_cast<std::uint32_t>(uid)];
        std::string list = line.substr(open + 7, close - open - 7);
        for (std::size_t at = 0; at < list.size();) {
            const auto blank = std::min(list.find(' ', at), list.size());
            // \Recent depends on which session saw the message first, so it is left out of the
            // result.
            if (blank > at && list.compare(at, blank - at, "\\Recent") != 0) {
                flags.push_back(list.substr(at, blank - at));
            }
            at = blank + 1;
        }
    }
    return result;
}

std::vector<std::uint32_t> RawImap::Uids() {
    std::vector<std::uint32_t> result;
    for (const std::string& line : Checked(Command("UID SEARCH ALL"), "UID SEARCH").untagged) {
        if (line.rfind("* SEARCH", 0) != 0) {
            continue;
        }
        const char* at = line.c_str() + 8;
        for (char* end = nullptr;; at = end) {
            const unsigned long long uid = std::strtoull(at, &end, 10);
            // No digits were consumed, so the list has ended; a bare "* SEARCH" from an empty
            // folder stops here at once.
            if (end == at) {
                break;
            }
            result.push_back(static_cast<std::uint32_t>(uid));
        }
    }
    // IMAP does not promise ascending order in SEARCH results.
    std::sort(result.begin(), result.end());
    return result;
}

void RawImap::Store(const std::string& uidSet, const std::string& change) {
    Checked(Command("UID STORE " + uidSet + " " + change), "UID STORE");
}

void RawImap::Expunge() {
    Checked(Command("EXPUNGE"), "EXPUNGE");
}

void RawImap::Logout() {
    Command("LOGOUT");
    Close();
}
