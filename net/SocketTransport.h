#pragma once

#include "net/SocketLayer.h"
#include "net/Transport.h"

#include <atomic>
#include <memory>
#include <string>

namespace brisvel {

class Interruption;

// A Transport over a connected IPv4 TCP socket in blocking mode.
class SocketTransport final : public Transport {
public:
    // Takes over a connected socket; it is closed with the transport.
    explicit SocketTransport(int descriptor) noexcept : descriptor_(descriptor) {}
    ~SocketTransport() override;
    SocketTransport(const SocketTransport&) = delete;
    SocketTransport& operator=(const SocketTransport&) = delete;

    // Resolves the host (see HostToAddress) and connects, all within timeoutMs milliseconds
    // (negative: no limit). Raises InvalidSocketError when no socket can be made, SocketError for a
    // failed lookup or connection (10060 when the time runs out). Writes that make no progress
    // for writeTimeoutMs raise SocketError 10060 as well. With `interruption`, the socket is
    // watched while it connects, and a stop request raises InterruptedError.
    static std::unique_ptr<SocketTransport> Connect(const std::string& host, int port, int timeoutMs,
                                                    int writeTimeoutMs,
                                                    const HostLookup& lookup = LookupHost,
                                                    Interruption* interruption = nullptr);

    void Write(std::string_view bytes) override;
    std::size_t Read(char* buffer, std::size_t capacity, int timeoutMs) override;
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
