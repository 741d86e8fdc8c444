/*
 * Opens plain connections and upgrades one to TLS by moving its descriptor from the plain
 * transport into a new TLS transport.
 */
#include "net/TransportFactory.h"

#include "net/Interruption.h"
#include "net/SocketTransport.h"
#include "net/TlsTransport.h"

namespace brisvel {

std::unique_ptr<Transport> TransportFactory::Connect(const Addresses& addresses, int port, long long deadline,
                                                     int writeTimeoutMs, Interruption* interruption) {
    return SocketTransport::Connect(addresses, port, deadline, writeTimeoutMs, interruption);
}

TransportFactory::Secured TransportFactory::Secure(std::unique_ptr<Transport> plain, const std::string& host,
                                                   int handshakeMs, int writeTimeoutMs,
                                                   Interruption* interruption) {
    // Released before the plain transport is destroyed, so the descriptor survives it.
    const int descriptor = plain->Release();
    plain.reset();
    auto tls = std::make_unique<TlsTransport>(descriptor);
    tls->SetWriteTimeout(writeTimeoutMs);
    {
        // The scope covers the handshake alone and ends before tls is moved out.
        const Interruption::Scope watched(interruption, tls.get());
        tls->Handshake(host, handshakeMs);
    }
    // Read first: the braces below are evaluated left to right, and tls is null after the move.
    std::string version = tls->ProtocolVersion();
    return {std::move(tls), std::move(version)};
}

} // namespace brisvel
