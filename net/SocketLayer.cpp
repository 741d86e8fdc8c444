#include "net/SocketLayer.h"

#include "common/Convert.h"
#include "common/Text.h"
#include "net/NetExceptions.h"

#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>

namespace brisvel {

namespace {

struct SocketErrorEntry {
    int number;
    const char* text;
    // The POSIX errno values reported as this number (0 ends the list).
    std::array<int, 3> errnos;
};

// One table for both the mapping and the messages.
// behaviour: Windows Sockets error numbers.
constexpr SocketErrorEntry kSocketErrors[] = {
    {10004, "Interrupted system call.", {EINTR}},
    {10009, "Bad file number.", {EBADF}},
    {10013, "Access denied.", {EACCES, EPERM}},
    {10014, "Bad address.", {EFAULT}},
    {10022, "Invalid argument.", {EINVAL}},
    {10024, "Too many open files.", {EMFILE, ENFILE}},
    {10035, "Operation would block. ", {EAGAIN, EWOULDBLOCK}},
    {10036, "Operation now in progress.", {EINPROGRESS}},
    {10037, "Operation already in progress.", {EALREADY}},
    {10038, "Socket operation on non-socket.", {ENOTSOCK}},
    {10039, "Destination address required.", {EDESTADDRREQ}},
    {10040, "Message too long.", {EMSGSIZE}},
    {10041, "Protocol wrong type for socket.", {EPROTOTYPE}},
    {10042, "Bad protocol option.", {ENOPROTOOPT}},
    {10043, "Protocol not supported.", {EPROTONOSUPPORT}},
    {10044, "Socket type not supported.", {ESOCKTNOSUPPORT}},
    {10045, "Operation not supported on socket.", {EOPNOTSUPP}},
    {10046, "Protocol family not supported.", {EPFNOSUPPORT}},
    {10047, "Address family not supported by protocol family.", {EAFNOSUPPORT}},
    {10048, "Address already in use.", {EADDRINUSE}},
    {10049, "Cannot assign requested address.", {EADDRNOTAVAIL}},
    {10050, "Network is down.", {ENETDOWN}},
    {10051, "Network is unreachable.", {ENETUNREACH}},
    {10052, "Net dropped connection or reset.", {ENETRESET}},
    {10053, "Software caused connection abort.", {ECONNABORTED}},
    {10054, "Connection reset by peer.", {ECONNRESET}},
    {10055, "No buffer space available.", {ENOBUFS, ENOMEM}},
    {10056, "Socket is already connected.", {EISCONN}},
    {10057, "Socket is not connected.", {ENOTCONN}},
    {10058, "Cannot send or receive after socket is closed.", {EPIPE, ESHUTDOWN}},
    {10059, "Too many references, cannot splice.", {ETOOMANYREFS}},
    {10060, "Connection timed out.", {ETIMEDOUT}},
    {10061, "Connection refused.", {ECONNREFUSED}},
    {10062, "Too many levels of symbolic links.", {ELOOP}},
    {10063, "File name too long.", {ENAMETOOLONG}},
    {10064, "Host is down.", {EHOSTDOWN}},
    {10065, "No route to host.", {EHOSTUNREACH}},
    {10066, "Directory not empty", {ENOTEMPTY}},
};

// The four parts of a dotted text: before the first dot, between the dots, and the rest. With
// `stopAtFourthDot` the last part ends at a further dot.
std::array<std::string, 4> CutDotted(std::string_view text, bool stopAtFourthDot) {
    std::array<std::string, 4> parts;
    std::size_t from = 0;
    for (std::size_t i = 0; i < 4 && from != std::string_view::npos; ++i) {
        const std::size_t dot = (i < 3 || stopAtFourthDot) ? text.find('.', from) : std::string_view::npos;
        parts[i] = std::string(text.substr(from, dot == std::string_view::npos ? dot : dot - from));
        from = dot == std::string_view::npos ? dot : dot + 1;
    }
    return parts;
}

// What a thread run aside hands back. The thread owns a share of it, so a caller that stopped
// waiting can go while the work finishes on its own.
struct AsideOutcome {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    Addresses result;
    std::exception_ptr error;
};

// The addresses of the host as text, by the system's lookup, in its order (RFC 6724).
Addresses LookupNow(const std::string& host) {
    addrinfo hints{};
    // Both families whatever the machine has configured: an address that cannot be reached
    // fails at once when connecting, and the next one is tried.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
    Addresses addresses;
    for (const addrinfo* a = rc == 0 ? found : nullptr; a != nullptr; a = a->ai_next) {
        char text[INET6_ADDRSTRLEN] = {};
        const void* raw = nullptr;
        if (a->ai_family == AF_INET && a->ai_addr != nullptr) {
            raw = &reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr;
        } else if (a->ai_family == AF_INET6 && a->ai_addr != nullptr) {
            raw = &reinterpret_cast<const sockaddr_in6*>(a->ai_addr)->sin6_addr;
        }
        if (raw != nullptr && ::inet_ntop(a->ai_family, raw, text, sizeof text) != nullptr &&
            std::find(addresses.begin(), addresses.end(), text) == addresses.end()) {
            addresses.emplace_back(text);
        }
    }
    if (found != nullptr) {
        ::freeaddrinfo(found);
    }
    if (addresses.empty()) {
        RaiseSocketError(rc == EAI_AGAIN ? SocketErrors::TryAgain : SocketErrors::HostNotFound);
    }
    return addresses;
}

} // namespace

long long NowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

bool WaitWritable(int descriptor, long long deadline, const std::atomic<bool>& interrupted) {
    // POLLRDHUP reports the reading side shut, which is how a stop request shows. A peer that
    // ended its own sending also shows so; then the wait goes on in short slices, rechecking.
    short events = POLLOUT | POLLRDHUP;
    for (;;) {
        if (interrupted) {
            RaiseSocketError(SocketErrors::Shutdown);
        }
        long long waitMs = (events & POLLRDHUP) != 0 ? -1 : 50;
        if (deadline >= 0) {
            const long long left = deadline - NowMs();
            if (left <= 0) {
                return false;
            }
            waitMs = waitMs < 0 ? left : std::min(waitMs, left);
        }
        pollfd p{descriptor, events, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(waitMs, 1 << 30)));
        if (ready < 0) {
            if (errno != EINTR) {
                RaiseSocketError(MapErrno(errno));
            }
            continue;
        }
        if (ready > 0 && (p.revents & ~POLLRDHUP) != 0) {
            if (interrupted) {
                RaiseSocketError(SocketErrors::Shutdown);
            }
            return true; // writable, or failed: the next send tells which
        }
        if (ready > 0) {
            events = POLLOUT;
        }
    }
}

std::string SocketErrorText(int number) {
    const char* text = "";
    for (const SocketErrorEntry& e : kSocketErrors) {
        if (e.number == number) {
            text = e.text;
        }
    }
    return "Socket Error # " + std::to_string(number) + "\r\n" + text;
}

int MapErrno(int error) {
    for (const SocketErrorEntry& e : kSocketErrors) {
        for (int value : e.errnos) {
            if (value != 0 && value == error) {
                return e.number;
            }
        }
    }
    return error;
}

void RaiseSocketError(int number) {
    throw SocketError(number, SocketErrorText(number));
}

bool IsDottedAddress(std::string_view text) {
    for (const std::string& part : CutDotted(text, false)) {
        const auto n = TryStrToInt(part);
        if (!n || *n < 0 || *n > 255) {
            return false;
        }
    }
    return true;
}

std::uint32_t TextToAddress(const std::string& text) {
    std::array<std::uint8_t, 4> bytes{};
    const auto parts = CutDotted(text, true);
    for (std::size_t i = 0; i < 4; ++i) {
        bytes[i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(StrToInt(parts[i])) & 0xFFu);
    }
    std::uint32_t value = 0;
    std::memcpy(&value, bytes.data(), sizeof value);
    return value;
}

Addresses RunAside(std::function<Addresses()> work, int timeoutMs, const std::function<bool()>& stopped) {
    auto outcome = std::make_shared<AsideOutcome>();
    std::thread([outcome, work = std::move(work)] {
        Addresses result;
        std::exception_ptr error;
        // Carried to the waiting thread: a failure escaping a detached thread would end the
        // program.
        try {
            result = work();
        } catch (const std::exception&) {
            error = std::current_exception();
        }
        std::lock_guard<std::mutex> lock(outcome->mutex);
        outcome->result = std::move(result);
        outcome->error = error;
        outcome->finished = true;
        outcome->done.notify_all();
    }).detach();
    const bool limited = timeoutMs >= 0;
    const long long deadline = limited ? NowMs() + timeoutMs : -1;
    std::unique_lock<std::mutex> lock(outcome->mutex);
    while (!outcome->finished) {
        if (stopped && stopped()) {
            throw InterruptedError();
        }
        long long waitMs = stopped ? 10 : -1;
        if (limited) {
            const long long left = deadline - NowMs();
            if (left <= 0) {
                RaiseSocketError(SocketErrors::TimedOut);
            }
            waitMs = waitMs < 0 ? left : std::min(waitMs, left);
        }
        if (waitMs < 0) {
            outcome->done.wait(lock);
        } else {
            outcome->done.wait_for(lock, std::chrono::milliseconds(waitMs));
        }
    }
    if (outcome->error) {
        std::rethrow_exception(outcome->error);
    }
    return outcome->result;
}

Addresses LookupHost(const std::string& host, int timeoutMs) {
    // The system's lookup cannot be given a time limit: a caller that runs out of time leaves it
    // to finish alone.
    return RunAside([host] { return LookupNow(host); }, timeoutMs);
}

bool IsIpv6Address(const std::string& text) {
    in6_addr address{};
    return ::inet_pton(AF_INET6, text.c_str(), &address) == 1;
}

Addresses HostToAddresses(const std::string& host, int timeoutMs, const HostLookup& lookup) {
    if (SameText(host, "LOCALHOST")) {
        return {"::1", "127.0.0.1"};
    }
    if (IsDottedAddress(host) || IsIpv6Address(host)) {
        return {host};
    }
    return lookup(host, timeoutMs);
}

Addresses ConnectionOrder(const Addresses& addresses) {
    Addresses v6;
    Addresses v4;
    for (const std::string& a : addresses) {
        (IsIpv6Address(a) ? v6 : v4).push_back(a);
    }
    Addresses order;
    order.reserve(addresses.size());
    for (std::size_t i = 0; i < std::max(v6.size(), v4.size()); ++i) {
        if (i < v6.size()) {
            order.push_back(v6[i]);
        }
        if (i < v4.size()) {
            order.push_back(v4[i]);
        }
    }
    return order;
}

} // namespace brisvel
