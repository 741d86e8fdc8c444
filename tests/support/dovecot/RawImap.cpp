#include "tests/support/dovecot/RawImap.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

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

RawImap::RawImap(const std::string& address, int port) : buf_(1 << 16) {
    addrinfo hints{};
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(address.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 ||
        found == nullptr) {
        throw std::runtime_error("not an address: " + address);
    }
    fd_ = ::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int err = errno;
    if (fd_ >= 0 && ::connect(fd_, found->ai_addr, found->ai_addrlen) != 0) {
        err = errno;
        Close();
    }
    ::freeaddrinfo(found);
    if (fd_ < 0) {
        throw std::runtime_error(std::string("connect: ") + std::strerror(err));
    }
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    greeting_ = ReadLine();
}

RawImap::~RawImap() {
    Close();
}

void RawImap::Close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

bool RawImap::Fill() {
    if (start_ > 0) {
        std::memmove(buf_.data(), buf_.data() + start_, end_ - start_);
        end_ -= start_;
        start_ = 0;
    }
    if (end_ == buf_.size()) {
        buf_.resize(buf_.size() * 2);
    }
    for (;;) {
        ssize_t n = ::read(fd_, buf_.data() + end_, buf_.size() - end_);
        if (n > 0) {
            end_ += static_cast<std::size_t>(n);
            return true;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        return false;
    }
}

std::string RawImap::ReadLine() {
    std::size_t scanned = start_;
    for (;;) {
        const void* lf = std::memchr(buf_.data() + scanned, '\n', end_ - scanned);
        if (lf != nullptr) {
            std::size_t at = static_cast<std::size_t>(static_cast<const char*>(lf) - buf_.data());
            std::size_t stop = (at > start_ && buf_[at - 1] == '\r') ? at - 1 : at;
            std::string line(buf_.data() + start_, stop - start_);
            start_ = at + 1;
            return line;
        }
        std::size_t offset = end_ - start_;
        if (fd_ < 0 || !Fill()) {
            throw std::runtime_error("connection closed by the server");
        }
        scanned = start_ + offset;
    }
}

void RawImap::Skip(std::size_t bytes) {
    while (end_ - start_ < bytes) {
        bytes -= end_ - start_;
        start_ = end_;
        if (fd_ < 0 || !Fill()) {
            throw std::runtime_error("connection closed by the server");
        }
    }
    start_ += bytes;
}

std::string RawImap::ReadResponseLine() {
    std::string line = ReadLine();
    for (long long size = LiteralAtEnd(line); size >= 0; size = LiteralAtEnd(line)) {
        line += "\r\n";
        auto left = static_cast<std::size_t>(size);
        while (end_ - start_ < left) {
            line.append(buf_.data() + start_, end_ - start_);
            left -= end_ - start_;
            start_ = end_;
            if (fd_ < 0 || !Fill()) {
                throw std::runtime_error("connection closed by the server");
            }
        }
        line.append(buf_.data() + start_, left);
        start_ += left;
        line += ReadLine();
    }
    return line;
}

void RawImap::Send(const std::string& line) {
    std::string data = line + "\r\n";
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::send(fd_, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw std::runtime_error(std::string("send: ") + std::strerror(errno));
        }
        done += static_cast<std::size_t>(n);
    }
}

RawImap::Reply RawImap::Command(const std::string& command) {
    const std::string tag = TakeTag();
    Send(tag + " " + command);
    Reply reply;
    for (;;) {
        std::string line = ReadResponseLine();
        if (line.rfind(tag + " ", 0) == 0) {
            reply.tagged = line.substr(tag.size() + 1);
            return reply;
        }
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
        std::vector<std::string>& flags = result[static_cast<std::uint32_t>(uid)];
        std::string list = line.substr(open + 7, close - open - 7);
        for (std::size_t at = 0; at < list.size();) {
            const auto blank = std::min(list.find(' ', at), list.size());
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
            if (end == at) {
                break;
            }
            result.push_back(static_cast<std::uint32_t>(uid));
        }
    }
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
