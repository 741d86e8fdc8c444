#pragma once

#include "pop3/NetExceptions.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Time-out value meaning "wait without limit".
constexpr std::int32_t WaitForever = -2;

// Socket numbers as the stack hands them out; -1 is "no socket".
using TSocketList = std::vector<std::int32_t>;
// Four address bytes, first number of the dotted text first.
using TAddressBytes = std::array<std::uint8_t, 4>;

// Address family, socket type, option level and the like use the classic BSD numbers.
constexpr std::int32_t kAfInet = 2;
constexpr std::int32_t kSockStream = 1;
constexpr std::int32_t kIpProtoTcp = 6;
constexpr std::int32_t kTcpNoDelay = 1;
constexpr std::int32_t kShutdownSend = 1;
// Largest number of sockets one wait list may hold.
constexpr std::size_t kSocketSetSize = 64;

// Error numbers reported by SockLastError: the Windows Sockets numbers, so that texts and
// numbers read the same on every platform.
namespace SocketErrors {
constexpr std::int32_t Interrupted = 10004;
constexpr std::int32_t BadFile = 10009;
constexpr std::int32_t Access = 10013;
constexpr std::int32_t Fault = 10014;
constexpr std::int32_t Invalid = 10022;
constexpr std::int32_t TooManyFiles = 10024;
constexpr std::int32_t WouldBlock = 10035;
constexpr std::int32_t InProgress = 10036;
constexpr std::int32_t Already = 10037;
constexpr std::int32_t NotSocket = 10038;
constexpr std::int32_t AddressInUse = 10048;
constexpr std::int32_t NetUnreachable = 10051;
constexpr std::int32_t ConnectionReset = 10054;
constexpr std::int32_t NotConnected = 10057;
constexpr std::int32_t Shutdown = 10058;
constexpr std::int32_t TimedOut = 10060;
constexpr std::int32_t ConnectionRefused = 10061;
constexpr std::int32_t HostUnreachable = 10065;
// A host lookup that found no address, and one that failed for the moment.
constexpr std::int32_t HostNotFound = 11001;
constexpr std::int32_t TryAgain = 11002;
} // namespace SocketErrors

// What the socket interface reported about itself when the stack started.
class TSocketStackVersion {
public:
    virtual ~TSocketStackVersion() = default;
    std::int32_t MaxUdpDatagram = 0;
    std::int32_t MaxSockets = 0;
    std::uint16_t HighVersion = 0;
    std::uint16_t Version = 0;
    std::string Description;
    std::string SystemStatus;
    std::string Name;
};

class TSocketStackVersionPosix : public TSocketStackVersion {
public:
    TSocketStackVersionPosix();
};

// The process-wide face of the system's socket interface.
class TSocketStack {
public:
    TSocketStack();
    virtual ~TSocketStack();
    TSocketStack(const TSocketStack&) = delete;
    TSocketStack& operator=(const TSocketStack&) = delete;

    // Operations on the system's sockets; results are the system's (-1 on failure, with the
    // number in SockLastError) unless stated.
    virtual std::int32_t SockBind(std::int32_t socket, std::int32_t family, const std::string& ip,
                                  std::int32_t port) = 0;
    virtual std::int32_t SockClose(std::int32_t socket) = 0;
    virtual std::int32_t SockConnect(std::int32_t socket, std::int32_t family, const std::string& ip,
                                     std::int32_t port) = 0;
    // First IPv4 address of the host as dotted text; raises ESocketError when nothing is found.
    virtual std::string LookupHost(const std::string& host) = 0;
    virtual std::uint16_t HostToNetShort(std::uint16_t value) = 0;
    virtual std::uint16_t NetToHostShort(std::uint16_t value) = 0;
    virtual std::int32_t SockRecv(std::int32_t socket, void* buffer, std::int32_t length,
                                  std::int32_t flags) = 0;
    // Each list may be null. Lists of more than 64 sockets raise ESocketSetSizeExceeded. Each
    // given list is left holding its ready sockets. Returns the ready count, 0 on time-out, -1.
    virtual std::int32_t SockSelect(TSocketList* readList, TSocketList* writeList, std::int32_t timeoutMs,
                                    TSocketList* errorList) = 0;
    virtual std::int32_t SockSend(std::int32_t socket, const void* buffer, std::int32_t length,
                                  std::int32_t flags) = 0;
    virtual std::int32_t SockSetOption(std::int32_t socket, std::int32_t level, std::int32_t option,
                                       const void* value, std::int32_t length) = 0;
    virtual std::int32_t SockCreate(std::int32_t family, std::int32_t type, std::int32_t protocol) = 0;
    virtual std::int32_t SockShutdown(std::int32_t socket, std::int32_t how) = 0;
    // "Socket Error # n\r\ntext", the text empty for a number without one.
    virtual std::string SocketErrorText(std::int32_t number);
    virtual std::int32_t SockLastError() = 0;
    // Raise ESocketError when the system call fails.
    virtual void SockPeerName(std::int32_t socket, std::int32_t& family, std::string& ip,
                              std::int32_t& port) = 0;
    virtual void SockLocalName(std::int32_t socket, std::int32_t& family, std::string& ip,
                               std::int32_t& port) = 0;
    virtual std::string AddressToText(const TAddressBytes& address) = 0;
    // Raises EConvertError for a part that is not an integer.
    virtual TAddressBytes ParseDottedAddress(const std::string& text) = 0;

    // False when the result is not -1; true when it is and the last error is one of `ignore`;
    // otherwise raises ESocketError for the last error.
    bool CheckSocketResult(std::int32_t result, const std::vector<std::int32_t>& ignore = {});
    [[noreturn]] void RaiseSocketFailure(std::int32_t number);
    std::int32_t NewSocketOrFail(std::int32_t type, std::int32_t protocol);
    std::string HostToAddress(const std::string& host);
    bool IsDottedAddress(const std::string& text);
    // The address in network byte order (first byte lowest in memory).
    std::uint32_t TextToAddress(const std::string& text);

    const TSocketStackVersion& Version() const { return *version_; }

protected:
    std::unique_ptr<TSocketStackVersion> version_;
};

// The stack on the POSIX socket interface (IPv4, blocking calls).
class TSocketStackPosix : public TSocketStack {
public:
    TSocketStackPosix();

    std::int32_t SockBind(std::int32_t socket, std::int32_t family, const std::string& ip,
                          std::int32_t port) override;
    std::int32_t SockClose(std::int32_t socket) override;
    std::int32_t SockConnect(std::int32_t socket, std::int32_t family, const std::string& ip,
                             std::int32_t port) override;
    std::string LookupHost(const std::string& host) override;
    std::uint16_t HostToNetShort(std::uint16_t value) override;
    std::uint16_t NetToHostShort(std::uint16_t value) override;
    std::int32_t SockRecv(std::int32_t socket, void* buffer, std::int32_t length,
                          std::int32_t flags) override;
    std::int32_t SockSelect(TSocketList* readList, TSocketList* writeList, std::int32_t timeoutMs,
                            TSocketList* errorList) override;
    std::int32_t SockSend(std::int32_t socket, const void* buffer, std::int32_t length,
                          std::int32_t flags) override;
    std::int32_t SockSetOption(std::int32_t socket, std::int32_t level, std::int32_t option,
                               const void* value, std::int32_t length) override;
    std::int32_t SockCreate(std::int32_t family, std::int32_t type, std::int32_t protocol) override;
    std::int32_t SockShutdown(std::int32_t socket, std::int32_t how) override;
    std::int32_t SockLastError() override;
    void SockPeerName(std::int32_t socket, std::int32_t& family, std::string& ip,
                      std::int32_t& port) override;
    void SockLocalName(std::int32_t socket, std::int32_t& family, std::string& ip,
                       std::int32_t& port) override;
    std::string AddressToText(const TAddressBytes& address) override;
    TAddressBytes ParseDottedAddress(const std::string& text) override;

    // The socket error number for a POSIX errno value; a value without a counterpart is
    // reported as itself.
    static std::int32_t MapErrno(int error);
    // Sets the calling thread's last socket error (as a failing call would).
    static void SetLastError(std::int32_t number);
};

// The process-wide stack; null until the first network component exists.
extern TSocketStack* ActiveStack;
TSocketStack* CreateDefaultStack();

// One socket with its local and peer address.
class TSocketHandle {
public:
    TSocketHandle() = default;
    virtual ~TSocketHandle();
    TSocketHandle(const TSocketHandle&) = delete;
    TSocketHandle& operator=(const TSocketHandle&) = delete;

    // Takes over the other handle's addresses and ports (not its socket).
    void Assign(const TSocketHandle& other);

    virtual void ReleaseSocket(bool resetLocal);
    // 0 on success, -1 on failure (the caller checks it).
    virtual std::int32_t ConnectToPeer(std::int32_t family);

    void OpenSocket(std::int32_t type, std::int32_t protocol);
    void BindLocal();
    void SetPeerAddress(const std::string& address, std::int32_t port);
    bool WaitReadable(std::int32_t timeoutMs);
    std::int32_t ReceiveBytes(void* buffer, std::int32_t length, std::int32_t flags = 0);
    std::int32_t SendBytes(const void* buffer, std::int32_t length, std::int32_t flags = 0);
    void SetOption(std::int32_t level, std::int32_t option, const void* value, std::int32_t length);
    void ClearBinding(bool resetLocal);
    void RefreshLocalAddress();
    void RefreshPeerAddress();

    std::int32_t SysSocket = -1;
    bool SocketOpen = false;
    std::string IP;
    std::string RemoteIP;
    std::int32_t Port = 0;
    std::int32_t RemotePort = 0;
};
