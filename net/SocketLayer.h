#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace brisvel {

// Socket failures carry the Windows Sockets numbers and texts on every platform, so that the
// numbers and messages a person sees read the same everywhere.
namespace SocketErrors {
constexpr int Reset = 10054;
constexpr int Shutdown = 10058;
constexpr int TimedOut = 10060;
constexpr int Refused = 10061;
// A host lookup that found no address, and one that failed for the moment. Neither has a text.
constexpr int HostNotFound = 11001;
constexpr int TryAgain = 11002;
} // namespace SocketErrors

// "Socket Error # n\r\ntext"; the text is empty for a number the table does not list.
std::string SocketErrorText(int number);
// The socket error number for a POSIX errno value; a value without a counterpart stays itself.
int MapErrno(int error);
// Raises SocketError with the number and its text.
[[noreturn]] void RaiseSocketError(int number);

// Steady-clock milliseconds, for deadlines.
long long NowMs();
// Waits until the socket can take more bytes or a deadline (NowMs-based; negative: none) has
// passed; false when it has passed. Raises SocketError 10058 once `interrupted` is set: a shut
// reading side wakes the wait, so a stop request never waits for the peer to read.
bool WaitWritable(int descriptor, long long deadline, const std::atomic<bool>& interrupted);

// Four whole numbers from 0 to 255 joined by dots (each read by the integer reader, so "$7F"
// counts as a number, as it always has).
bool IsDottedAddress(std::string_view text);
// The address of a dotted text in network byte order. Each part is read as an integer and its
// low eight bits become one byte; a part that is not an integer raises ConvertError.
std::uint32_t TextToAddress(const std::string& text);

// An address of either family as text: dotted IPv4 or IPv6 without brackets.
using Addresses = std::vector<std::string>;

// Finds the addresses of a host name, of both families, in the order the system prefers them,
// within timeoutMs milliseconds (negative: no limit). Raises SocketError: 11001 when nothing is
// found, 11002 when the lookup failed for the moment, 10060 when it ran out of time.
using HostLookup = std::function<Addresses(const std::string& host, int timeoutMs)>;
Addresses LookupHost(const std::string& host, int timeoutMs);

// Runs `work` on a thread of its own that nobody has to wait for, and waits for its answer at
// most timeoutMs (negative: no limit; SocketError 10060 after). `stopped`, when given, is asked
// every 10 ms: once it says so, the wait ends with InterruptedError and the answer is dropped when it
// comes. A standard exception from `work` is raised here.
Addresses RunAside(std::function<Addresses()> work, int timeoutMs, const std::function<bool()>& stopped = {});

// True for an IPv6 address without brackets.
bool IsIpv6Address(const std::string& text);

// "localhost" in any letter case is ::1 and 127.0.0.1, and an address of either family is
// itself, without a lookup; any other name goes to `lookup`.
Addresses HostToAddresses(const std::string& host, int timeoutMs, const HostLookup& lookup);

// The order in which connections are tried (RFC 8305): IPv6 first, then the families take
// turns, each keeping its own order.
Addresses ConnectionOrder(const Addresses& addresses);

} // namespace brisvel
