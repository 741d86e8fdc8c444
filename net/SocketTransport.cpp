#include "net/SocketTransport.h"

#include "net/Interruption.h"
#include "net/NetExceptions.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace brisvel {

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds left until the deadline for poll(): -1 without a limit, never below 0.
int MillisecondsLeft(bool limited, Clock::time_point deadline) {
    if (!limited) {
        return -1;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

// Waits for the events; false when the time ran out. A signal does not end the wait.
bool WaitFor(int descriptor, short events, int timeoutMs) {
    const bool limited = timeoutMs >= 0;
    const auto deadline = Clock::now() + std::chrono::milliseconds(limited ? timeoutMs : 0);
    pollfd p{descriptor, events, 0};
    for (;;) {
        const int r = ::poll(&p, 1, MillisecondsLeft(limited, deadline));
        if (r > 0) {
            return true;
        }
        if (r == 0) {
            return false;
        }
        if (errno != EINTR) {
            RaiseSocketError(MapErrno(errno));
        }
    }
}

// Closes the socket unless handed over.
struct SocketOwner {
    int descriptor;
    ~SocketOwner() {
        if (descriptor >= 0) {
            ::close(descriptor);
        }
    }
};

} // namespace

SocketTransport::~SocketTransport() {
    if (descriptor_ >= 0) {
        ::close(descriptor_);
    }
}

std::unique_ptr<SocketTransport> SocketTransport::Connect(const std::string& host, int port, int timeoutMs,
                                                          int writeTimeoutMs, const HostLookup& lookup,
                                                          Interruption* interruption) {
    const bool limited = timeoutMs >= 0;
    const auto deadline = Clock::now() + std::chrono::milliseconds(limited ? timeoutMs : 0);
    const std::string address = HostToAddress(host, timeoutMs, lookup);
    const auto stopped = [interruption] { return interruption != nullptr && interruption->Interrupted(); };
    if (stopped()) {
        throw InterruptedError();
    }

    const int descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (descriptor < 0) {
        throw InvalidSocketError();
    }
    auto transport = std::make_unique<SocketTransport>(descriptor);
    transport->SetWriteTimeout(writeTimeoutMs);
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<std::uint16_t>(port));
    peer.sin_addr.s_addr = TextToAddress(address);

    // Connected without blocking, so that the wait can be given the time that is left. A stop
    // request shuts the socket down, which ends a connection still being made at once.
    const Interruption::Scope watched(interruption, transport.get());
    const int flags = ::fcntl(descriptor, F_GETFL, 0);
    ::fcntl(descriptor, F_SETFL, flags | O_NONBLOCK);
    if (::connect(descriptor, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) {
        if (errno != EINPROGRESS && errno != EINTR) {
            if (stopped()) {
                throw InterruptedError();
            }
            RaiseSocketError(MapErrno(errno));
        }
        const bool ready = WaitFor(descriptor, POLLOUT, MillisecondsLeft(limited, deadline));
        if (stopped()) {
            throw InterruptedError();
        }
        if (!ready) {
            RaiseSocketError(SocketErrors::TimedOut);
        }
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(descriptor, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
            error = errno;
        }
        if (error != 0) {
            RaiseSocketError(MapErrno(error));
        }
    }
    ::fcntl(descriptor, F_SETFL, flags);
    if (stopped()) {
        throw InterruptedError();
    }
    return transport;
}

void SocketTransport::Write(std::string_view bytes) {
    if (descriptor_ < 0) {
        RaiseSocketError(MapErrno(EBADF));
    }
    const long long deadline = writeTimeoutMs_ < 0 ? -1 : NowMs() + writeTimeoutMs_;
    while (!bytes.empty()) {
        // MSG_NOSIGNAL: a peer that has gone must give an error, never end the process. Never
        // blocking in send lets a stop request end the wait for room.
        const ssize_t n = ::send(descriptor_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            RaiseSocketError(MapErrno(errno));
        }
        if (!WaitWritable(descriptor_, deadline, interrupted_)) {
            RaiseSocketError(SocketErrors::TimedOut);
        }
    }
}

std::size_t SocketTransport::Read(char* buffer, std::size_t capacity, int timeoutMs) {
    if (descriptor_ < 0) {
        RaiseSocketError(MapErrno(EBADF));
    }
    if (interrupted_ || !WaitFor(descriptor_, POLLIN, timeoutMs)) {
        RaiseSocketError(interrupted_ ? SocketErrors::Shutdown : SocketErrors::TimedOut);
    }
    for (;;) {
        const ssize_t n = ::recv(descriptor_, buffer, capacity, 0);
        if (n >= 0) {
            return static_cast<std::size_t>(n);
        }
        if (errno != EINTR) {
            RaiseSocketError(MapErrno(errno));
        }
    }
}

void SocketTransport::Interrupt() noexcept {
    interrupted_ = true;
    if (descriptor_ >= 0) {
        ::shutdown(descriptor_, SHUT_RD);
    }
}

int SocketTransport::Release() noexcept {
    const int descriptor = descriptor_;
    descriptor_ = -1;
    return descriptor;
}

} // namespace brisvel
