#include "tests/support/dovecot/RawPop3.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

RawPop3::RawPop3(const std::string& address, int port) : buf_(1 << 16) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
        throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    }
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        int err = errno;
        Close();
        throw std::runtime_error(std::string("connect: ") + std::strerror(err));
    }
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

RawPop3::~RawPop3() {
    Close();
}

void RawPop3::Close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

bool RawPop3::Fill() {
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

std::string RawPop3::ReadLine() {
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

std::vector<std::string> RawPop3::ReadMultiLine() {
    std::vector<std::string> lines;
    for (std::string line = ReadLine(); line != "."; line = ReadLine()) {
        lines.push_back(std::move(line));
    }
    return lines;
}

std::size_t RawPop3::SkipMultiLine() {
    std::size_t count = 0;
    while (ReadLine() != ".") {
        ++count;
    }
    return count;
}

void RawPop3::Send(const std::string& line) {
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

std::string RawPop3::Command(const std::string& line) {
    Send(line);
    return ReadLine();
}
