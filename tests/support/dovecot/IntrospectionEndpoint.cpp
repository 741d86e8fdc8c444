/*
 * Answers token queries over HTTP on a loopback port, from a thread that the constructor starts
 * and the destructor ends. The thread polls the listening socket in short slices, so that it
 * notices the stop flag, and serves one client at a time: it reads the request, takes the token
 * from the form body, replies in JSON and closes the connection. The stop flag and the counters
 * are atomic because the owner's side uses them while the thread runs.
 */
#include "tests/support/dovecot/IntrospectionEndpoint.h"

#include "common/Text.h"

#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace {

constexpr int kWaitMs = 5000;
constexpr std::size_t kMaxRequest = 64 * 1024;

// A form field's value, "+" and percent escapes undone; empty when the field is missing.
std::string FormField(const std::string& body, const std::string& name) {
    std::size_t at = 0;
    while (at <= body.size()) {
        std::size_t end = body.find('&', at);
        if (end == std::string::npos) {
            end = body.size();
        }
        const std::string pair = body.substr(at, end - at);
        // Matching from the start of the pair, equals sign included, keeps token from matching
        // token_type_hint.
        if (pair.rfind(name + "=", 0) == 0) {
            std::string value;
            for (std::size_t i = name.size() + 1; i < pair.size(); ++i) {
                if (pair[i] == '+') {
                    value += ' ';
                } else if (pair[i] == '%' && i + 2 < pair.size() && brisvel::HexValue(pair[i + 1]) >= 0 &&
                           brisvel::HexValue(pair[i + 2]) >= 0) {
                    // For example %2B gives 2 * 16 + 11 = 43, a plus sign. A broken or cut-off
                    // escape falls to the last branch and stays as written.
                    value += static_cast<char>(brisvel::HexValue(pair[i + 1]) * 16 + brisvel::HexValue(pair[i + 2]));
                    i += 2;
                } else {
                    value += pair[i];
                }
            }
            return value;
        }
        at = end + 1;
    }
    return {};
}

// JSON's string form of a user name made of printable ASCII.
std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    return out + "\"";
}

bool WaitReadable(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, ms) > 0;
}

void SendAll(int fd, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // Without MSG_NOSIGNAL a client that has gone could raise SIGPIPE and end the test
        // process; a short send goes round the loop again.
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            return;
        }
        sent += static_cast<std::size_t>(n);
    }
}

} // namespace

IntrospectionEndpoint::IntrospectionEndpoint(std::string token, std::string user)
    : token_(std::move(token)), user_(std::move(user)) {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) {
        throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // Port 0 lets the kernel choose a free one, and getsockname then writes the choice back into
    // address.
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listenFd_, 16) != 0 ||
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        const int error = errno;
        ::close(listenFd_);
        throw std::runtime_error(std::string("introspection endpoint: ") + std::strerror(error));
    }
    port_ = ntohs(address.sin_port);
    // Started last, since Run uses the listening socket and a constructor that throws must leave
    // no thread running.
    thread_ = std::thread([this] { Run(); });
}

IntrospectionEndpoint::~IntrospectionEndpoint() {
    stop_ = true;
    // The join comes before the close, so the thread never polls a descriptor that is closed or
    // already reused.
    thread_.join();
    ::close(listenFd_);
}

std::string IntrospectionEndpoint::Url() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/introspect";
}

void IntrospectionEndpoint::Run() {
    while (!stop_) {
        if (!WaitReadable(listenFd_, 50)) {
            continue;
        }
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        Answer(fd);
        ::close(fd);
    }
}

void IntrospectionEndpoint::Answer(int fd) {
    // The head, then as much body as Content-Length says.
    std::string request;
    std::size_t bodyStart = std::string::npos;
    std::size_t length = 0;
    char buffer[4096];
    // The request is complete at bodyStart + length: a head of 200 bytes with its blank line and a
    // length of 30 stop the reading at 230.
    while (!stop_ && request.size() < kMaxRequest &&
           (bodyStart == std::string::npos || request.size() < bodyStart + length)) {
        if (!WaitReadable(fd, kWaitMs)) {
            return;
        }
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            return;
        }
        request.append(buffer, static_cast<std::size_t>(n));
        if (bodyStart == std::string::npos) {
            const std::size_t end = request.find("\r\n\r\n");
            if (end == std::string::npos) {
                continue;
            }
            bodyStart = end + 4;
            std::string head = request.substr(0, end);
            for (char& c : head) {
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            }
            // The line break in the pattern ties it to the start of a header line, and 17 is the
            // pattern's length. Without this header the body counts as empty and the token as
            // inactive.
            const std::size_t field = head.find("\r\ncontent-length:");
            if (field != std::string::npos) {
                length = std::strtoul(head.c_str() + field + 17, nullptr, 10);
            }
        }
    }
    if (bodyStart == std::string::npos) {
        return;
    }
    // Counted before the answer is sent, so a client that has its reply finds the counters up to
    // date. A 404 counts as well.
    ++requests_;
    std::string status = "200 OK";
    std::string json = "{\"active\":false}";
    if (request.rfind("POST /introspect ", 0) != 0) {
        status = "404 Not Found";
        json = "{}";
    } else if (const std::string token = FormField(request.substr(bodyStart, length), "token");
               !token.empty() && token == token_) {
        ++accepted_;
        json = "{\"active\":true,\"username\":" + JsonString(user_) + "}";
    }
    SendAll(fd, "HTTP/1.1 " + status + "\r\nContent-Type: application/json\r\nContent-Length: " +
                    std::to_string(json.size()) + "\r\nConnection: close\r\n\r\n" + json);
}
