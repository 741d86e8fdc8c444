/*
 * Passes bytes between one client and one server on a background thread, and stops asking for the
 * server's bytes once the client's have contained a given text. The constructor opens the listener
 * before it starts the thread, so the port is known at once. Run owns both connections; mutex_
 * guards what it shares with the waiting methods, and changed_ wakes them.
 */
#include "tests/support/peer/HoldingRelay.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int ListenOnLoopback(std::uint16_t& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 1) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("the relay cannot listen");
    }
    port = ntohs(address.sin_port);
    return fd;
}

// The host must be a numeric IPv4 address, since inet_pton resolves no names. Returns -1 on
// failure, and the caller owns the descriptor otherwise.
int ConnectTo(const std::string& host, std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    ::inet_pton(AF_INET, host.c_str(), &address.sin_addr);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        return fd;
    }
    if (fd >= 0) {
        ::close(fd);
    }
    return -1;
}

bool SendAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        // send may take only part of the data: of 16384 bytes it may accept 10000, and the next
        // round sends the other 6384. MSG_NOSIGNAL turns a closed peer into an error instead of a
        // SIGPIPE.
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

HoldingRelay::HoldingRelay(std::string serverHost, std::uint16_t serverPort, std::string holdAfter)
    : serverHost_(std::move(serverHost)), serverPort_(serverPort), holdAfter_(std::move(holdAfter)) {
    listenFd_ = ListenOnLoopback(port_);
    thread_ = std::thread([this] { Run(); });
}

HoldingRelay::~HoldingRelay() {
    // The thread still polls listenFd_ until it is joined, so the descriptor is closed last.
    stop_ = true;
    thread_.join();
    ::close(listenFd_);
}

void HoldingRelay::Run() {
    int client = -1;
    while (!stop_ && client < 0) {
        pollfd p{listenFd_, POLLIN, 0};
        if (::poll(&p, 1, 50) > 0) {
            client = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        }
    }
    const int server = client >= 0 ? ConnectTo(serverHost_, serverPort_) : -1;
    char buffer[16384];
    bool clientEnded = false;
    while (!stop_ && client >= 0 && server >= 0) {
        bool held = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            held = held_;
        }
        // With no events asked for, the server's data does not wake poll and stays in the socket's
        // receive buffer.
        pollfd p[2] = {{client, POLLIN, 0}, {server, static_cast<short>(held ? 0 : POLLIN), 0}};
        if (::poll(p, 2, 50) <= 0) {
            continue;
        }
        if (p[0].revents != 0) {
            const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
            if (n <= 0) {
                clientEnded = true;
                break;
            }
            // The lock lasts through the send below, so a waiter woken by the notification goes on
            // only after this chunk's forwarding was tried.
            std::lock_guard<std::mutex> lock(mutex_);
            clientSent_.append(buffer, static_cast<std::size_t>(n));
            // The whole record is searched, so a text split over two reads is found: "FET" and
            // then "CH" match "FETCH". An empty text matches at the first bytes.
            if (!held_ && clientSent_.find(holdAfter_) != std::string::npos) {
                held_ = true;
            }
            changed_.notify_all();
            if (!SendAll(server, buffer, static_cast<std::size_t>(n))) {
                break;
            }
        }
        if (p[1].revents != 0) {
            const ssize_t n = ::recv(server, buffer, sizeof buffer, 0);
            if (n <= 0 || !SendAll(client, buffer, static_cast<std::size_t>(n))) {
                break;
            }
        }
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Stays false when the server or the destructor ended the loop.
        clientClosed_ = clientEnded;
        changed_.notify_all();
    }
    if (server >= 0) {
        ::close(server);
    }
    if (client >= 0) {
        ::close(client);
    }
}

bool HoldingRelay::WaitHeld(int timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return held_; });
}

bool HoldingRelay::WaitClientClosed(int timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return clientClosed_; });
}

std::string HoldingRelay::ClientSent() {
    std::lock_guard<std::mutex> lock(mutex_);
    return clientSent_;
}
