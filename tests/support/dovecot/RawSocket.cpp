/*
 * Carries lines and counted runs of bytes over one TCP connection through a shared read buffer.
 * Bytes received but not yet handed out lie in buf_ from start_ up to end_: ReadLine, Append and
 * Skip consume at start_, and Fill adds at end_. As all three work on the same window, line reads
 * and counted reads can follow each other without losing bytes.
 */
#include "tests/support/dovecot/RawSocket.h"

#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

RawSocket::RawSocket(const std::string& address, int port) : buf_(1 << 16) {
    addrinfo hints{};
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(address.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 ||
        found == nullptr) {
        throw std::runtime_error("not an address: " + address);
    }
    fd_ = ::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Kept at once, since Close and freeaddrinfo may change errno before the message is built.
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
}

RawSocket::~RawSocket() {
    Close();
}

void RawSocket::Close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

bool RawSocket::Fill() {
    // Moving the unread bytes to the front frees the consumed space, so the buffer doubles (65536
    // to 131072 the first time) when unread bytes alone fill it. Positions taken before the call
    // no longer hold.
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

std::string RawSocket::ReadLine() {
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
        // Kept as a length because Fill moves the window: with start_ 100 and end_ 140, 40 bytes
        // are searched, and after Fill the search goes on at 40.
        std::size_t offset = end_ - start_;
        if (fd_ < 0 || !Fill()) {
            throw std::runtime_error("connection closed by the server");
        }
        scanned = start_ + offset;
    }
}

void RawSocket::Append(std::string& out, std::size_t bytes) {
    // With 10 bytes buffered and 25 wanted, the first round takes the 10 and leaves 15 to wait
    // for.
    while (end_ - start_ < bytes) {
        out.append(buf_.data() + start_, end_ - start_);
        bytes -= end_ - start_;
        start_ = end_;
        if (fd_ < 0 || !Fill()) {
            throw std::runtime_error("connection closed by the server");
        }
    }
    out.append(buf_.data() + start_, bytes);
    start_ += bytes;
}

void RawSocket::Skip(std::size_t bytes) {
    while (end_ - start_ < bytes) {
        bytes -= end_ - start_;
        start_ = end_;
        if (fd_ < 0 || !Fill()) {
            throw std::runtime_error("connection closed by the server");
        }
    }
    start_ += bytes;
}

void RawSocket::Send(const std::string& line) {
    std::string data = line + "\r\n";
    std::size_t done = 0;
    while (done < data.size()) {
        // send may take part of the data, so the loop goes on from done. MSG_NOSIGNAL makes a
        // closed connection an EPIPE error instead of a signal that would end the process.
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
