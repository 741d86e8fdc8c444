#pragma once

#include "net/SocketLayer.h"
#include "net/Transport.h"

#include <atomic>
#include <memory>
#include <string>

namespace brisvel {

class Interruption;

// A Transport over a connected TCP socket (IPv4 or IPv6) in blocking mode.
class SocketTransport final : public Transport {
public:
    // Takes over a connected socket; it is closed with the transport.
    explicit SocketTransport(int descriptor) noexcept : descriptor_(descriptor) {}
    ~SocketTransport() override;
    SocketTransport(const SocketTransport&) = delete;
    SocketTransport& operator=(const SocketTransport&) = delete;

    // After this long without a connection, the next address is tried beside the ones still
    // being tried (RFC 8305's connection attempt delay).
    static constexpr int kAttemptDelayMs = 250;

    // Connects to the port of the first address that answers, all before `deadline` (NowMs-based;
    // negative: none), with Happy Eyeballs (RFC 8305): in ConnectionOrder, IPv6 first; each next
    // address is tried when the one before has failed or after attemptDelayMs, while the earlier
    // attempts go on; the first connection made wins and the others are closed. Raises
    // InvalidSocketError when no socket can be made, SocketError 11001 for no address, 10060 when
    // the deadline passes, else the error of the last attempt that failed. Writes that make no
    // progress for writeTimeoutMs raise SocketError 10060 as well. With `interruption`, a stop
    // request ends the attempts at once with InterruptedError.
    static std::unique_ptr<SocketTransport> Connect(const Addresses& addresses, int port, long long deadline,
                                                    int writeTimeoutMs, Interruption* interruption = nullptr,
                                                    int attemptDelayMs = kAttemptDelayMs);
    // The same after resolving the host (see HostToAddresses), lookup and connection together
    // within timeoutMs milliseconds (negative: no limit).
    static std::unique_ptr<SocketTransport> Connect(const std::string& host, int port, int timeoutMs,
                                                    int writeTimeoutMs,
                                                    const HostLookup& lookup = LookupHost,
                                                    Interruption* interruption = nullptr);

    void Write(std::string_view bytes) override;
    std::size_t Read(char* buffer, std::size_t capacity, int timeoutMs) override;
    bool InputWaiting() const noexcept override;
    void Interrupt() noexcept override;
    int Descriptor() const noexcept override { return descriptor_; }
    int Release() noexcept override;

    // Bounds each wait inside Write (negative: no limit, the default).
    void SetWriteTimeout(int timeoutMs) noexcept { writeTimeoutMs_ = timeoutMs; }

private:
    int descriptor_;
    std::atomic<bool> interrupted_{false};
    int writeTimeoutMs_ = -1;
};

} // namespace brisvel
