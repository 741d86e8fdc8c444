/*
 * Wraps POSIX IPv4 sockets in a stack object and a per-connection handle, reporting errors with
 * Winsock numbers. A TSocketHandle passes its work to the shared ActiveStack, whose low-level
 * calls return -1 and leave the mapped error in a per-thread variable. CheckSocketResult reads
 * that variable and turns it into an exception, so it has to run on the same thread before another
 * call fails. A handle is opened first, then bound or given a peer and connected, and it closes
 * its socket when released or destroyed.
 */
#include "pop3/SocketStack.h"

#include "common/Convert.h"
#include "common/Text.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

// Starts as null and has to be set before a handle is opened, because the handle methods use it
// without a test. ReleaseSocket alone copes with null, so a handle may outlive the stack if this
// pointer is cleared.
TSocketStack* ActiveStack = nullptr;

namespace {

// The calling thread's last socket error, recorded by the failing call itself so that nothing
// run between the call and its check (allocation, logging) can disturb it.
thread_local std::int32_t lastSocketError = 0;

// Has to be the first thing done after a failing call, since later library calls may change errno.
void RecordErrno() {
    lastSocketError = TSocketStackPosix::MapErrno(errno);
}

const char* ErrorText(std::int32_t number) {
    switch (number) {
    case 10004:
        return "Interrupted system call.";
    case 10009:
        return "Bad file number.";
    case 10013:
        return "Access denied.";
    case 10014:
        return "Bad address.";
    case 10022:
        return "Invalid argument.";
    case 10024:
        return "Too many open files.";
    case 10035:
        return "Operation would block. ";
    case 10036:
        return "Operation now in progress.";
    case 10037:
        return "Operation already in progress.";
    case 10038:
        return "Socket operation on non-socket.";
    case 10039:
        return "Destination address required.";
    case 10040:
        return "Message too long.";
    case 10041:
        return "Protocol wrong type for socket.";
    case 10042:
        return "Bad protocol option.";
    case 10043:
        return "Protocol not supported.";
    case 10044:
        return "Socket type not supported.";
    case 10045:
        return "Operation not supported on socket.";
    case 10046:
        return "Protocol family not supported.";
    case 10047:
        return "Address family not supported by protocol family.";
    case 10048:
        return "Address already in use.";
    case 10049:
        return "Cannot assign requested address.";
    case 10050:
        return "Network is down.";
    case 10051:
        return "Network is unreachable.";
    case 10052:
        return "Net dropped connection or reset.";
    case 10053:
        return "Software caused connection abort.";
    case 10054:
        return "Connection reset by peer.";
    case 10055:
        return "No buffer space available.";
    case 10056:
        return "Socket is already connected.";
    case 10057:
        return "Socket is not connected.";
    case 10058:
        return "Cannot send or receive after socket is closed.";
    case 10059:
        return "Too many references, cannot splice.";
    case 10060:
        return "Connection timed out.";
    case 10061:
        return "Connection refused.";
    case 10062:
        return "Too many levels of symbolic links.";
    case 10063:
        return "File name too long.";
    case 10064:
        return "Host is down.";
    case 10065:
        return "No route to host.";
    case 10066:
        return "Directory not empty";
    default:
        return "";
    }
}

// The four parts of a dotted text: before the first dot, between the dots, and the rest. With
// `stopAtFourthDot` the last part ends at a further dot.
std::array<std::string, 4> CutDotted(const std::string& text, bool stopAtFourthDot) {
    // "1.2.3.4.5" gives a last part of "4.5", or "4" with stopAtFourthDot. "10.1" gives "10", "1"
    // and two empty parts; npos in `from` marks that the text has run out.
    std::array<std::string, 4> parts;
    std::size_t from = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        if (from == std::string::npos) {
            break;
        }
        std::size_t dot = std::string::npos;
        if (i < 3 || stopAtFourthDot) {
            dot = text.find('.', from);
        }
        parts[i] = text.substr(from, dot == std::string::npos ? std::string::npos : dot - from);
        from = dot == std::string::npos ? std::string::npos : dot + 1;
    }
    return parts;
}

sockaddr_in MakeAddress(TSocketStack& stack, std::int32_t family, const std::string& ip, std::int32_t port) {
    sockaddr_in addr{};
    addr.sin_family = static_cast<sa_family_t>(family);
    addr.sin_port = stack.HostToNetShort(static_cast<std::uint16_t>(port));
    // Both branches yield network byte order, so no swap follows. An empty ip means every local
    // interface when binding.
    addr.sin_addr.s_addr = ip.empty() ? htonl(INADDR_ANY) : stack.TextToAddress(ip);
    return addr;
}

} // namespace

// ---- TSocketStack ----------------------------------------------------------------------------

TSocketStack::TSocketStack() = default;
TSocketStack::~TSocketStack() = default;

std::string TSocketStack::SocketErrorText(std::int32_t number) {
    // A number without a known text, such as an errno that MapErrno passes through, still gives
    // the first line with nothing after the line break.
    return "Socket Error # " + std::to_string(number) + "\r\n" + ErrorText(number);
}

// Returns false on success and true when the error is in the ignore list; other errors throw
// ESocketError. With an empty list, passing -1 therefore amounts to throwing the last recorded
// error.
bool TSocketStack::CheckSocketResult(std::int32_t result, const std::vector<std::int32_t>& ignore) {
    if (result != -1) {
        return false;
    }
    const std::int32_t number = SockLastError();
    for (std::int32_t n : ignore) {
        if (n == number) {
            return true;
        }
    }
    RaiseSocketFailure(number);
}

void TSocketStack::RaiseSocketFailure(std::int32_t number) {
    throw ESocketError(number, SocketErrorText(number));
}

// The exception carries no number, but the cause stays readable through SockLastError on this
// thread.
std::int32_t TSocketStack::NewSocketOrFail(std::int32_t type, std::int32_t protocol) {
    const std::int32_t s = SockCreate(kAfInet, type, protocol);
    if (s == -1) {
        throw EInvalidSocket();
    }
    return s;
}

// Local and already numeric hosts are settled first, so the resolver is asked only for real names.
std::string TSocketStack::HostToAddress(const std::string& host) {
    if (SameText(host, "LOCALHOST")) {
        return "127.0.0.1";
    }
    if (IsDottedAddress(host)) {
        return host;
    }
    return LookupHost(host);
}

bool TSocketStack::IsDottedAddress(const std::string& text) {
    for (const std::string& part : CutDotted(text, false)) {
        const auto n = TryStrToInt(part);
        if (!n || *n < 0 || *n > 255) {
            return false;
        }
    }
    return true;
}

std::uint32_t TSocketStack::TextToAddress(const std::string& text) {
    const TAddressBytes bytes = ParseDottedAddress(text);
    std::uint32_t value = 0;
    std::memcpy(&value, bytes.data(), sizeof value);
    return value;
}

// ---- TSocketStackPosix -----------------------------------------------------------------------

TSocketStackVersionPosix::TSocketStackVersionPosix() {
    // The same limit that SockSelect enforces for each list.
    MaxSockets = static_cast<std::int32_t>(kSocketSetSize);
    Version = 0x0101;
    HighVersion = 0x0101;
    Description = "POSIX sockets";
    SystemStatus = "Running";
    Name = "POSIX sockets";
}

TSocketStackPosix::TSocketStackPosix() {
    version_ = std::make_unique<TSocketStackVersionPosix>();
}

// Several errno values may share one number, so the mapping cannot be reversed. Callers and
// ErrorText compare against these numbers, not against errno.
std::int32_t TSocketStackPosix::MapErrno(int error) {
    switch (error) {
    case EINTR:
        return 10004;
    case EBADF:
        return 10009;
    case EACCES:
    case EPERM:
        return 10013;
    case EFAULT:
        return 10014;
    case EINVAL:
        return 10022;
    case EMFILE:
    case ENFILE:
        return 10024;
#if EWOULDBLOCK != EAGAIN
    // Compiled only where the two names have different values, since equal ones would be a
    // duplicate case label.
    case EWOULDBLOCK:
#endif
    case EAGAIN:
        return 10035;
    case EINPROGRESS:
        return 10036;
    case EALREADY:
        return 10037;
    case ENOTSOCK:
        return 10038;
    case EDESTADDRREQ:
        return 10039;
    case EMSGSIZE:
        return 10040;
    case EPROTOTYPE:
        return 10041;
    case ENOPROTOOPT:
        return 10042;
    case EPROTONOSUPPORT:
        return 10043;
    case ESOCKTNOSUPPORT:
        return 10044;
    case EOPNOTSUPP:
        return 10045;
    case EPFNOSUPPORT:
        return 10046;
    case EAFNOSUPPORT:
        return 10047;
    case EADDRINUSE:
        return 10048;
    case EADDRNOTAVAIL:
        return 10049;
    case ENETDOWN:
        return 10050;
    case ENETUNREACH:
        return 10051;
    case ENETRESET:
        return 10052;
    case ECONNABORTED:
        return 10053;
    case ECONNRESET:
        return 10054;
    case ENOBUFS:
    case ENOMEM:
        return 10055;
    case EISCONN:
        return 10056;
    case ENOTCONN:
        return 10057;
    // Sending to a peer that has gone ends up here, because SockSend suppresses the signal and
    // gets EPIPE instead.
    case EPIPE:
    case ESHUTDOWN:
        return 10058;
    case ETOOMANYREFS:
        return 10059;
    case ETIMEDOUT:
        return 10060;
    case ECONNREFUSED:
        return 10061;
    case ELOOP:
        return 10062;
    case ENAMETOOLONG:
        return 10063;
    case EHOSTDOWN:
        return 10064;
    case EHOSTUNREACH:
        return 10065;
    case ENOTEMPTY:
        return 10066;
    default:
        // An errno without a counterpart is passed on unchanged, so the cause is not lost.
        return error;
    }
}

void TSocketStackPosix::SetLastError(std::int32_t number) {
    lastSocketError = number;
}

// Successful calls do not clear the value, so it means something only right after a call has
// returned -1.
std::int32_t TSocketStackPosix::SockLastError() {
    return lastSocketError;
}

std::int32_t TSocketStackPosix::SockCreate(std::int32_t family, std::int32_t type, std::int32_t protocol) {
    // Setting close-on-exec in the same call leaves no moment in which another thread could start
    // a program that inherits the socket.
    const int s = ::socket(family, type | SOCK_CLOEXEC, protocol);
    if (s < 0) {
        RecordErrno();
        return -1;
    }
    return s;
}

std::int32_t TSocketStackPosix::SockBind(std::int32_t socket, std::int32_t family, const std::string& ip,
                                         std::int32_t port) {
    const sockaddr_in addr = MakeAddress(*this, family, ip, port);
    if (::bind(socket, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        RecordErrno();
        return -1;
    }
    return 0;
}

// Takes a numeric address only; names have to go through HostToAddress first. Unlike SockRecv, an
// interrupting signal is reported as 10004 and the call is not repeated.
std::int32_t TSocketStackPosix::SockConnect(std::int32_t socket, std::int32_t family, const std::string& ip,
                                            std::int32_t port) {
    const sockaddr_in addr = MakeAddress(*this, family, ip, port);
    if (::connect(socket, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        RecordErrno();
        return -1;
    }
    return 0;
}

std::int32_t TSocketStackPosix::SockClose(std::int32_t socket) {
    // An interrupted close is not retried: the descriptor may already be free and in use by
    // another thread.
    if (::close(socket) != 0) {
        RecordErrno();
        return -1;
    }
    return 0;
}

std::int32_t TSocketStackPosix::SockShutdown(std::int32_t socket, std::int32_t how) {
    if (::shutdown(socket, how) != 0) {
        RecordErrno();
        return -1;
    }
    return 0;
}

// Gives the first IPv4 address the resolver returns, as dotted text, and throws ESocketError when
// there is none.
std::string TSocketStackPosix::LookupHost(const std::string& host) {
    addrinfo hints{};
    // Limits the answer to IPv4, which the copy into sockaddr_in below depends on.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
    std::string text;
    if (rc == 0 && found != nullptr && found->ai_addr != nullptr) {
        sockaddr_in addr{};
        std::memcpy(&addr, found->ai_addr, sizeof addr);
        TAddressBytes bytes{};
        std::memcpy(bytes.data(), &addr.sin_addr.s_addr, bytes.size());
        text = AddressToText(bytes);
    }
    // The list is freed before the check below, which leaves by an exception when nothing was
    // found.
    if (found != nullptr) {
        ::freeaddrinfo(found);
    }
    if (text.empty()) {
        // The resolver reports through its return code rather than errno, so the number is set by
        // hand. Only a temporary failure is told apart; other failures count as host not found.
        lastSocketError = rc == EAI_AGAIN ? SocketErrors::TryAgain : SocketErrors::HostNotFound;
        CheckSocketResult(-1);
    }
    return text;
}

std::uint16_t TSocketStackPosix::HostToNetShort(std::uint16_t value) {
    return htons(value);
}

std::uint16_t TSocketStackPosix::NetToHostShort(std::uint16_t value) {
    return ntohs(value);
}

// Returns the bytes read, which may be fewer than asked for, 0 when the peer has closed its side,
// or -1 with the error recorded. A negative length is treated as 0, since the cast would otherwise
// make it huge.
std::int32_t TSocketStackPosix::SockRecv(std::int32_t socket, void* buffer, std::int32_t length,
                                         std::int32_t flags) {
    for (;;) {
        const ssize_t n = ::recv(socket, buffer, length < 0 ? 0 : static_cast<std::size_t>(length), flags);
        if (n >= 0) {
            return static_cast<std::int32_t>(n);
        }
        // A signal is no failure of the connection: the call simply goes on.
        if (errno != EINTR) {
            RecordErrno();
            return -1;
        }
    }
}

// May accept only part of the buffer, so the caller has to compare the result with length and send
// the rest.
std::int32_t TSocketStackPosix::SockSend(std::int32_t socket, const void* buffer, std::int32_t length,
                                         std::int32_t flags) {
    for (;;) {
        // MSG_NOSIGNAL: a peer that has gone must give an error, never kill the process.
        const ssize_t n =
            ::send(socket, buffer, length < 0 ? 0 : static_cast<std::size_t>(length), flags | MSG_NOSIGNAL);
        if (n >= 0) {
            return static_cast<std::int32_t>(n);
        }
        if (errno != EINTR) {
            RecordErrno();
            return -1;
        }
    }
}

// Gives select behaviour on top of poll. On success each given list is cut down to its ready
// sockets and the sum of their sizes is returned, so a socket ready in two lists counts twice. A
// timeout returns 0 and empties the lists; -1 leaves them as they were.
std::int32_t TSocketStackPosix::SockSelect(TSocketList* readList, TSocketList* writeList,
                                           std::int32_t timeoutMs, TSocketList* errorList) {
    TSocketList* lists[3] = {readList, writeList, errorList};
    const short wanted[3] = {POLLIN, POLLOUT, POLLPRI};
    std::vector<pollfd> polls;
    for (TSocketList* list : lists) {
        if (list == nullptr) {
            continue;
        }
        if (list->size() > kSocketSetSize) {
            throw ESocketSetSizeExceeded();
        }
    }
    // Puts the sockets in one array in the order read, write, error. The result loop below walks
    // the lists in the same order and depends on it.
    for (int k = 0; k < 3; ++k) {
        if (lists[k] != nullptr) {
            for (std::int32_t s : *lists[k]) {
                polls.push_back({s, wanted[k], 0});
            }
        }
    }
    if (timeoutMs < 0 && timeoutMs != WaitForever) {
        lastSocketError = SocketErrors::Invalid;
        return -1;
    }
    using Clock = std::chrono::steady_clock;
    // A fixed deadline keeps signals from stretching the wait: if a 1000 ms wait is interrupted
    // after 300 ms, the next poll gets about 700 ms.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    int r;
    for (;;) {
        int wait = -1;
        if (timeoutMs != WaitForever) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            // A deadline that has passed must become 0, because poll takes a negative timeout as
            // waiting without end.
            wait = left < 0 ? 0 : static_cast<int>(left);
        }
        r = ::poll(polls.data(), polls.size(), wait);
        if (r >= 0 || errno != EINTR) {
            break;
        }
    }
    if (r < 0) {
        RecordErrno();
        return -1;
    }
    // Poll reports a closed or invalid descriptor as an event, not as a failure. It is turned into
    // an error here, before any list is changed.
    for (const pollfd& p : polls) {
        if ((p.revents & POLLNVAL) != 0) {
            lastSocketError = SocketErrors::NotSocket;
            return -1;
        }
    }
    // Readable and writable include a closed or failed socket, whose next call then reports it.
    std::int32_t ready = 0;
    // Runs on across all three lists, so it stays in step with the order in which polls was
    // filled.
    std::size_t at = 0;
    for (int k = 0; k < 3; ++k) {
        if (lists[k] == nullptr) {
            continue;
        }
        TSocketList kept;
        for (std::size_t i = 0; i < lists[k]->size(); ++i, ++at) {
            // Poll can set POLLERR and POLLHUP without being asked. They count as ready for
            // reading and writing, but the error list reacts to urgent data only.
            const short mask = k == 2 ? POLLPRI : static_cast<short>(wanted[k] | POLLERR | POLLHUP);
            if ((polls[at].revents & mask) != 0) {
                kept.push_back(polls[at].fd);
            }
        }
        ready += static_cast<std::int32_t>(kept.size());
        *lists[k] = std::move(kept);
    }
    return ready;
}

std::int32_t TSocketStackPosix::SockSetOption(std::int32_t socket, std::int32_t level, std::int32_t option,
                                              const void* value, std::int32_t length) {
    if (::setsockopt(socket, level, option, value, static_cast<socklen_t>(length < 0 ? 0 : length)) != 0) {
        RecordErrno();
        return -1;
    }
    return 0;
}

namespace {

// getpeername or getsockname, with the address as dotted text and the port in host order.
void QueryAddress(TSocketStackPosix& stack, int (*query)(int, sockaddr*, socklen_t*), std::int32_t socket,
                  std::int32_t& family, std::string& ip, std::int32_t& port) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    // The outputs are written only after the query succeeds; on failure the check below throws and
    // the caller's values stay untouched.
    if (query(socket, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        RecordErrno();
        stack.CheckSocketResult(-1);
    }
    TAddressBytes bytes{};
    std::memcpy(bytes.data(), &addr.sin_addr.s_addr, bytes.size());
    family = addr.sin_family;
    ip = stack.AddressToText(bytes);
    port = stack.NetToHostShort(addr.sin_port);
}

} // namespace

// Throws when the socket has no peer, for example before it is connected.
void TSocketStackPosix::SockPeerName(std::int32_t socket, std::int32_t& family, std::string& ip,
                                     std::int32_t& port) {
    QueryAddress(*this, ::getpeername, socket, family, ip, port);
}

void TSocketStackPosix::SockLocalName(std::int32_t socket, std::int32_t& family, std::string& ip,
                                      std::int32_t& port) {
    QueryAddress(*this, ::getsockname, socket, family, ip, port);
}

std::string TSocketStackPosix::AddressToText(const TAddressBytes& address) {
    return std::to_string(address[0]) + "." + std::to_string(address[1]) + "." + std::to_string(address[2]) +
           "." + std::to_string(address[3]);
}

// Keeps the low eight bits of each part and drops text after a fourth dot, so 256 becomes 0.
// Whether the text is a proper address is tested by IsDottedAddress, not here.
TAddressBytes TSocketStackPosix::ParseDottedAddress(const std::string& text) {
    const auto parts = CutDotted(text, true);
    TAddressBytes bytes{};
    for (std::size_t i = 0; i < 4; ++i) {
        bytes[i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(StrToInt(parts[i])) & 0xFFu);
    }
    return bytes;
}

// The caller owns the new object. ActiveStack is not set here.
TSocketStack* CreateDefaultStack() {
    return new TSocketStackPosix();
}

// ---- TSocketHandle ---------------------------------------------------------------------------

TSocketHandle::~TSocketHandle() {
    // The qualified name selects this class's own release, as any derived part is already
    // destroyed at this point.
    TSocketHandle::ReleaseSocket(true);
}

// Copies addresses but not the descriptor or the open flag, so the two handles do not end up
// closing the same socket.
void TSocketHandle::Assign(const TSocketHandle& other) {
    IP = other.IP;
    Port = other.Port;
    RemoteIP = other.RemoteIP;
    RemotePort = other.RemotePort;
}

// Releasing an open handle clears IP and Port, so a local address for BindLocal has to be set
// after this call in that case. On a closed handle they survive. If creation throws, the handle
// stays closed.
void TSocketHandle::OpenSocket(std::int32_t type, std::int32_t protocol) {
    ReleaseSocket(true);
    SysSocket = ActiveStack->NewSocketOrFail(type, protocol);
    SocketOpen = true;
}

// With resetLocal false the local IP and Port are kept, so the handle can be opened and bound to
// them again. Closing may overwrite the thread's last error, so read that first.
void TSocketHandle::ReleaseSocket(bool resetLocal) {
    if (!SocketOpen) {
        return;
    }
    // Cleared before the socket is touched, so a repeated call does nothing and the descriptor
    // cannot be closed twice.
    SocketOpen = false;
    if (ActiveStack != nullptr) {
        // The result is ignored because shutdown fails on a socket that was not connected, which
        // is no reason to stop the close.
        ActiveStack->SockShutdown(SysSocket, kShutdownSend);
        ActiveStack->SockClose(SysSocket);
    } else {
        ::close(SysSocket);
    }
    ClearBinding(resetLocal);
}

// Forgets the descriptor without closing it; ReleaseSocket does the closing first.
void TSocketHandle::ClearBinding(bool resetLocal) {
    SocketOpen = false;
    SysSocket = -1;
    if (resetLocal) {
        IP.clear();
        Port = 0;
    }
    RemoteIP.clear();
    RemotePort = 0;
}

// Needs an open socket. An address in use gives ECouldNotBindSocket, other errors ESocketError.
void TSocketHandle::BindLocal() {
    const std::int32_t r = ActiveStack->SockBind(SysSocket, kAfInet, IP, Port);
    if (ActiveStack->CheckSocketResult(r, {SocketErrors::AddressInUse})) {
        throw ECouldNotBindSocket();
    }
    // Reads back what the system chose: a Port of 0 is replaced by the port actually assigned.
    RefreshLocalAddress();
}

// Only stores the values for ConnectToPeer. The address has to be numeric, as no lookup follows.
void TSocketHandle::SetPeerAddress(const std::string& address, std::int32_t port) {
    RemoteIP = address;
    RemotePort = port;
}

// A failed connect returns -1 without throwing, so the caller can inspect the error. After success
// both addresses are read from the system, and that step can throw.
std::int32_t TSocketHandle::ConnectToPeer(std::int32_t family) {
    const std::int32_t r = ActiveStack->SockConnect(SysSocket, family, RemoteIP, RemotePort);
    if (r != -1) {
        RefreshLocalAddress();
        RefreshPeerAddress();
    }
    return r;
}

bool TSocketHandle::WaitReadable(std::int32_t timeoutMs) {
    if (!SocketOpen) {
        throw EConnClosedGracefully();
    }
    TSocketList readList{SysSocket};
    // One socket is in the list, so 1 means ready, while a timeout (0) and a failure (-1) both
    // give false. A connection closed by the peer counts as readable, and the next ReceiveBytes
    // then returns 0.
    return ActiveStack->SockSelect(&readList, nullptr, timeoutMs, nullptr) == 1;
}

std::int32_t TSocketHandle::ReceiveBytes(void* buffer, std::int32_t length, std::int32_t flags) {
    return ActiveStack->SockRecv(SysSocket, buffer, length, flags);
}

std::int32_t TSocketHandle::SendBytes(const void* buffer, std::int32_t length, std::int32_t flags) {
    return ActiveStack->SockSend(SysSocket, buffer, length, flags);
}

// Throws on failure, unlike ReceiveBytes and SendBytes, which return -1 and leave the check to the
// caller.
void TSocketHandle::SetOption(std::int32_t level, std::int32_t option, const void* value,
                              std::int32_t length) {
    ActiveStack->CheckSocketResult(ActiveStack->SockSetOption(SysSocket, level, option, value, length));
}

void TSocketHandle::RefreshLocalAddress() {
    std::int32_t family = 0;
    ActiveStack->SockLocalName(SysSocket, family, IP, Port);
}

// Replaces the stored peer with the address the system reports for the connection; the family is
// discarded.
void TSocketHandle::RefreshPeerAddress() {
    std::int32_t family = 0;
    ActiveStack->SockPeerName(SysSocket, family, RemoteIP, RemotePort);
}
