#pragma once

#include "net/SocketLayer.h"
#include "net/Transport.h"

#include <memory>
#include <string>

namespace brisvel {

class Interruption;

// What a session reaches its server through: a TCP connection to one of a host's addresses,
// and TLS over a connected transport. This one goes over the network (SocketTransport with
// Happy Eyeballs, TlsTransport); tests and the fuzzer derive their own to hand back in-memory
// or scripted transports, so that they connect through the session's own road. Called on the
// session's thread.
class TransportFactory {
public:
    virtual ~TransportFactory() = default;

    // A transport connected to `port` on one of the addresses before `deadline` (NowMs-based;
    // negative: none), as SocketTransport::Connect: its failures and time-out, and
    // InterruptedError at a stop request through `interruption`. Writes that make no progress
    // for writeTimeoutMs raise SocketError 10060.
    virtual std::unique_ptr<Transport> Connect(const Addresses& addresses, int port, long long deadline,
                                               int writeTimeoutMs, Interruption* interruption);

    struct Secured {
        std::unique_ptr<Transport> transport;
        // "TLS 1.2" or "TLS 1.3", for the log.
        std::string version;
    };
    // TLS over `plain`, which gives up its socket: the handshake for `host` (its certificate
    // checked against it) within handshakeMs (negative: no limit), watched by `interruption`
    // while it lasts. Raises TlsError, or SocketError for a socket failure or the time-out.
    virtual Secured Secure(std::unique_ptr<Transport> plain, const std::string& host, int handshakeMs,
                           int writeTimeoutMs, Interruption* interruption);
};

} // namespace brisvel
