#pragma once

#include "net/Transport.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

// A connected blocking loopback socket for tests and benchmarks that drive a transport by hand.
inline int ConnectLoopback(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    }
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<std::uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        const int err = errno;
        ::close(fd);
        throw std::runtime_error(std::string("connect: ") + std::strerror(err));
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// POP3 lines over a brisvel::Transport: just line ends and the "." of a multi-line reply.
class TransportLines {
public:
    explicit TransportLines(brisvel::Transport& transport, int timeoutMs = 10000)
        : transport_(transport), timeoutMs_(timeoutMs) {}

    // One line without its CR LF; throws std::runtime_error at the end of the stream.
    std::string ReadLine() {
        for (;;) {
            const auto lf = buffer_.find('\n', start_);
            if (lf != std::string::npos) {
                const auto stop = lf > start_ && buffer_[lf - 1] == '\r' ? lf - 1 : lf;
                std::string line = buffer_.substr(start_, stop - start_);
                start_ = lf + 1;
                return line;
            }
            buffer_.erase(0, start_);
            start_ = 0;
            char chunk[16384];
            const std::size_t n = transport_.Read(chunk, sizeof chunk, timeoutMs_);
            if (n == 0) {
                throw std::runtime_error("the stream ended");
            }
            buffer_.append(chunk, n);
        }
    }

    std::vector<std::string> ReadMultiLine() {
        std::vector<std::string> lines;
        for (std::string line = ReadLine(); line != "."; line = ReadLine()) {
            lines.push_back(std::move(line));
        }
        return lines;
    }

    std::string Command(const std::string& line) {
        transport_.Write(line + "\r\n");
        return ReadLine();
    }

    // Bytes received but not yet returned as lines.
    std::size_t Buffered() const { return buffer_.size() - start_; }

private:
    brisvel::Transport& transport_;
    int timeoutMs_;
    std::string buffer_;
    std::size_t start_ = 0;
};
