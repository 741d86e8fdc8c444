/*
 * Connects by racing attempts to several addresses, then moves bytes over the winning socket
 * within time limits. One poll loop starts the attempts, sleeps until a socket, a stop request or
 * the next start is due, and collects the outcomes. While connecting, a stop request arrives
 * through an event descriptor; on a finished transport it sets a flag and shuts the reading side,
 * which wakes a waiting Read or Write. The transport owns its descriptor until Release gives it
 * away, and -1 marks that it holds none.
 */
#include "net/SocketTransport.h"

#include "net/Interruption.h"
#include "net/NetExceptions.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

namespace brisvel {

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds left until the deadline for poll(): -1 without a limit, never below 0.
int MillisecondsLeft(bool limited, Clock::time_point deadline) {
    if (!limited) {
        return -1;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // poll takes a negative timeout as no limit, so a deadline missed by 5 ms must give 0, not -5.
    return left < 0 ? 0 : static_cast<int>(left);
}

// Waits for the events; false when the time ran out. A signal does not end the wait.
bool WaitFor(int descriptor, short events, int timeoutMs) {
    const bool limited = timeoutMs >= 0;
    // Fixed once before the loop, so a signal does not restart the time: a 1000 ms wait broken
    // after 400 goes on for about 600.
    const auto deadline = Clock::now() + std::chrono::milliseconds(limited ? timeoutMs : 0);
    pollfd p{descriptor, events, 0};
    for (;;) {
        const int r = ::poll(&p, 1, MillisecondsLeft(limited, deadline));
        // poll also reports hang-ups and errors nobody asked for, so true means that the next call
        // will not block, not that bytes have come.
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

// The connection attempts under way, closed unless one is handed over.
class Attempts {
public:
    Attempts() = default;
    Attempts(const Attempts&) = delete;
    Attempts& operator=(const Attempts&) = delete;
    ~Attempts() {
        for (const pollfd& p : sockets_) {
            ::close(p.fd);
        }
    }
    // A pending connect turns writable when it ends, whether it succeeded or failed, so POLLOUT
    // covers both outcomes.
    void Add(int descriptor) { sockets_.push_back({descriptor, POLLOUT, 0}); }
    bool Empty() const { return sockets_.empty(); }
    std::vector<pollfd>& Sockets() { return sockets_; }
    // Stops watching the socket at `index` and hands it over.
    int Take(std::size_t index) {
        // From here the caller must close the descriptor; the entries behind it move down one
        // place.
        const int descriptor = sockets_[index].fd;
        sockets_.erase(sockets_.begin() + static_cast<std::ptrdiff_t>(index));
        return descriptor;
    }

private:
    std::vector<pollfd> sockets_;
};

// What a stop request wakes while connections are being made: several sockets are waited for
// at once, so the request reaches them through an event the wait also watches.
class ConnectWake final : public Transport {
public:
    ConnectWake() : event_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~ConnectWake() override {
        if (event_ >= 0) {
            ::close(event_);
        }
    }
    ConnectWake(const ConnectWake&) = delete;
    ConnectWake& operator=(const ConnectWake&) = delete;

    void Write(std::string_view) override { RaiseSocketError(SocketErrors::Shutdown); }
    std::size_t Read(char*, std::size_t, int) override { RaiseSocketError(SocketErrors::Shutdown); }
    bool InputWaiting() const noexcept override { return false; }
    void Interrupt() noexcept override {
        // An eventfd takes eight bytes and adds them to its counter. Nothing here reads the
        // counter back, so it stays readable and a request made before poll begins still ends that
        // wait.
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(event_, &one, sizeof one);
    }
    int Descriptor() const noexcept override { return event_; }
    int Release() noexcept override { return -1; }

private:
    int event_;
};

// The socket address for an address text of either family.
bool ToSocketAddress(const std::string& address, int port, sockaddr_storage& storage, socklen_t& length) {
    storage = {};
    if (IsIpv6Address(address)) {
        auto& v6 = reinterpret_cast<sockaddr_in6&>(storage);
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(static_cast<std::uint16_t>(port));
        ::inet_pton(AF_INET6, address.c_str(), &v6.sin6_addr);
        // connect wants the size of the family's own structure, not that of the larger storage.
        length = sizeof v6;
        return true;
    }
    if (IsDottedAddress(address)) {
        auto& v4 = reinterpret_cast<sockaddr_in&>(storage);
        v4.sin_family = AF_INET;
        v4.sin_port = htons(static_cast<std::uint16_t>(port));
        // Already in network byte order, unlike the port, so it is not converted again.
        v4.sin_addr.s_addr = TextToAddress(address);
        length = sizeof v4;
        return true;
    }
    return false;
}

} // namespace

SocketTransport::~SocketTransport() {
    if (descriptor_ >= 0) {
        ::close(descriptor_);
    }
}

std::unique_ptr<SocketTransport> SocketTransport::Connect(const std::string& host, int port, int timeoutMs,
                                                          int writeTimeoutMs, const HostLookup& lookup,
                                                          Interruption* interruption) {
    // Taken before the lookup so that its time counts: of 5000 ms, a lookup lasting 2000 leaves
    // 3000 for connecting.
    const long long deadline = timeoutMs < 0 ? -1 : NowMs() + timeoutMs;
    const Addresses addresses = HostToAddresses(host, timeoutMs, lookup);
    return Connect(addresses, port, deadline, writeTimeoutMs, interruption);
}

std::unique_ptr<SocketTransport> SocketTransport::Connect(const Addresses& addresses, int port,
                                                          long long deadline, int writeTimeoutMs,
                                                          Interruption* interruption, int attemptDelayMs) {
    const auto stopped = [interruption] { return interruption != nullptr && interruption->Interrupted(); };
    const Addresses order = ConnectionOrder(addresses);
    if (order.empty()) {
        RaiseSocketError(SocketErrors::HostNotFound);
    }
    ConnectWake wake;
    // Holds the address of wake and is declared after it, so it is destroyed first, on an
    // exception too.
    const Interruption::Scope watched(interruption, &wake);
    Attempts attempts;
    std::size_t next = 0;
    long long nextStart = NowMs();
    int lastError = 0;
    bool anySocket = false;
    int winner = -1;
    while (winner < 0) {
        // A wake from poll needs no handling of its own: the loop comes round and throws here, and
        // the destructor of attempts closes the pending sockets.
        if (stopped()) {
            throw InterruptedError();
        }
        const long long now = NowMs();
        if (deadline >= 0 && now >= deadline) {
            RaiseSocketError(SocketErrors::TimedOut);
        }
        // With two addresses and a delay of 250 ms, the second starts at 250 ms beside the first,
        // or at 40 ms if the first fails then.
        if (next < order.size() && (attempts.Empty() || now >= nextStart)) {
            sockaddr_storage peer{};
            socklen_t length = 0;
            const std::string& address = order[next++];
            if (!ToSocketAddress(address, port, peer, length)) {
                lastError = SocketErrors::HostNotFound;
                continue;
            }
            // Never blocking, so that several attempts and the deadline can be waited for at once.
            const int descriptor = ::socket(peer.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            if (descriptor < 0) {
                lastError = MapErrno(errno);
                continue;
            }
            anySocket = true;
            if (::connect(descriptor, reinterpret_cast<const sockaddr*>(&peer), length) == 0) {
                winner = descriptor;
                break;
            }
            // Both values mean that the connection is still being made in the background; poll
            // reports its end later.
            if (errno != EINPROGRESS && errno != EINTR) {
                // Refused or unreachable at once: the next address goes now.
                lastError = MapErrno(errno);
                ::close(descriptor);
                continue;
            }
            attempts.Add(descriptor);
            nextStart = now + attemptDelayMs;
            continue;
        }
        if (attempts.Empty()) {
            if (!anySocket) {
                throw InvalidSocketError();
            }
            RaiseSocketError(lastError);
        }
        // Sleeps until the nearer of the deadline and the next start, which counts only while
        // addresses are left. With now at 1000, the deadline at 6000 and nextStart at 1250, the
        // wait is 250 ms.
        long long until = deadline;
        if (next < order.size()) {
            until = until < 0 ? nextStart : std::min(until, nextStart);
        }
        int waitMs = -1;
        if (until >= 0) {
            waitMs = static_cast<int>(std::clamp<long long>(until - now, 0, 1 << 30));
        }
        // A copy with the wake event added last, so watch[i] and attempts.Sockets()[i] mean the
        // same socket.
        std::vector<pollfd> watch = attempts.Sockets();
        watch.push_back({wake.Descriptor(), POLLIN, 0});
        const int ready = ::poll(watch.data(), watch.size(), waitMs);
        if (ready < 0 && errno != EINTR) {
            RaiseSocketError(MapErrno(errno));
        }
        if (ready <= 0 || stopped()) {
            continue;
        }
        // Runs backwards because Take erases: removing index 2 leaves 0 and 1 in place, still
        // matching watch.
        for (std::size_t i = attempts.Sockets().size(); i-- > 0;) {
            if (watch[i].revents == 0) {
                continue;
            }
            const int descriptor = attempts.Take(i);
            int error = 0;
            socklen_t size = sizeof error;
            // Readiness only says that the attempt has ended; SO_ERROR says how, with 0 for a
            // connection made.
            if (::getsockopt(descriptor, SOL_SOCKET, SO_ERROR, &error, &size) != 0) {
                error = errno;
            }
            // If two attempts succeed in the same poll, the first one met, at the higher index,
            // wins and the other is closed below.
            if (error == 0 && winner < 0) {
                winner = descriptor;
                continue;
            }
            ::close(descriptor);
            if (error != 0) {
                lastError = MapErrno(error);
                // A failed attempt makes room for the next address at once.
                nextStart = NowMs();
            }
        }
    }
    auto transport = std::make_unique<SocketTransport>(winner);
    transport->SetWriteTimeout(writeTimeoutMs);
    // Only the race needed a non-blocking socket; Write asks for non-blocking behaviour on each
    // send instead.
    const int flags = ::fcntl(winner, F_GETFL, 0);
    ::fcntl(winner, F_SETFL, flags & ~O_NONBLOCK);
    // A stop request during the race went to wake, not to this transport, so it is looked for once
    // more; throwing closes the socket.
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
            // send may take only a part: 600 of 1000 bytes taken leaves 400 for the next turn.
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

// Returns as soon as some bytes are there, up to capacity, and 0 at the end of the stream.
std::size_t SocketTransport::Read(char* buffer, std::size_t capacity, int timeoutMs) {
    if (descriptor_ < 0) {
        RaiseSocketError(MapErrno(EBADF));
    }
    if (interrupted_ || !WaitFor(descriptor_, POLLIN, timeoutMs)) {
        // The flag is read again, so a stop request that came during a wait that ran out is not
        // reported as a timeout.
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

bool SocketTransport::InputWaiting() const noexcept {
    if (descriptor_ < 0) {
        return false;
    }
    // A peek takes nothing; it tells bytes (more than 0) from the peer's end (0) and from none.
    char byte = 0;
    ssize_t n = 0;
    do {
        n = ::recv(descriptor_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    // Asked after the look: a stop request shuts the reading side down at any moment.
    return n > 0 && !interrupted_;
}

void SocketTransport::Interrupt() noexcept {
    // Set before the shutdown, so a wait woken by it already finds the flag.
    interrupted_ = true;
    if (descriptor_ >= 0) {
        ::shutdown(descriptor_, SHUT_RD);
    }
}

int SocketTransport::Release() noexcept {
    const int descriptor = descriptor_;
    // Keeps the destructor from closing the descriptor; later reads and writes then fail as on a
    // bad descriptor.
    descriptor_ = -1;
    return descriptor;
}

} // namespace brisvel
