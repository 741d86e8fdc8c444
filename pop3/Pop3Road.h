#pragma once

#include "net/LineConnection.h"
#include "net/SocketLayer.h"
#include "net/Transport.h"
#include "net/TransportFactory.h"
#include "pop3/ServerAddress.h"

#include <functional>
#include <memory>
#include <string>

namespace brisvel {

// The road to a POP3 server as the server field names it, as far as the greeting: the host
// lookup, the TCP connection, the host form's probe of the implicit-TLS port, and TLS, implicit
// or after STLS, all before one connect deadline. What it reaches is attached to the session's
// line connection; the transports come from a TransportFactory. What is said after the
// greeting is the session's (Pop3Session::Connect); the road says which conversation its kind
// of connection holds.
//
//   pop3://      plaintext on the plain port: Classic;
//   pop3s://     implicit TLS: Capabilities;
//   host:port    that port (995: implicit TLS): MayUpgrade;
//   host         implicit TLS when something accepts on the implicit-TLS port before the probe
//                ends (Capabilities), else the plain port (MayUpgrade).
//
// Once the TCP connection of a TLS road is made, every failure is a TLS failure and ends the
// attempt: there is no fallback to plaintext. The session's thread uses it; a stop request
// through the connection's Interrupter ends each step with InterruptedError.
class Pop3Road {
public:
    // What the conversation asks after the greeting.
    enum class Conversation {
        Classic,      // the login at once, without "CAPA"
        Capabilities, // "CAPA", then the login
        MayUpgrade,   // "CAPA", then STLS when the server lists it
    };

    struct Settings {
        // Where the standard ports 110 and 995 are, wherever the field names them or leaves
        // them out (tests put free ports here).
        int plainPort = 110;
        int implicitTlsPort = 995;
        // How long the host form waits for a TCP connection on implicitTlsPort.
        int implicitTlsProbeMs = 3000;
        // Bounds each wait inside a write (and is the transports' write limit).
        int writeTimeoutMs = 60000;
        // Runs on a thread of its own that nobody waits for after a stop request.
        HostLookup lookup = LookupHost;
    };

    // `notice` receives the log line of a protected session ("Соединение защищено (TLS 1.3)").
    Pop3Road(LineConnection& connection, TransportFactory& transports,
             std::function<void(const std::string&)> notice);

    // Looks the host up and connects as `address` says before `deadline` (NowMs-based;
    // negative: none), then attaches the transport to the connection. Raises SocketError
    // (11001 no address, 10060 past the deadline, else the connection's failure), TlsError for
    // any failure once a TLS road's TCP connection was made, InterruptedError at a stop request.
    Conversation Open(const ServerAddress& address, const Settings& settings, long long deadline);
    // TLS on the attached transport's socket, once the server has agreed to STLS: the handshake
    // for the host Open went to, before Open's deadline. Raises as Open.
    void Secure();
    // True once TLS is set up on this road.
    bool Protected() const noexcept { return protected_; }

    // Milliseconds until the deadline (NowMs-based), never below 0; -1 without one.
    static int MillisecondsLeft(long long deadline);

private:
    Addresses Resolve(const std::string& host);
    // TCP connected by `connectedBy` (NowMs-based; negative: none), then the handshake.
    std::unique_ptr<Transport> ImplicitTls(const Addresses& addresses, int port, long long connectedBy);
    // TLS over the transport: the handshake before the deadline, or TlsError; then the road is
    // protected and says so once.
    std::unique_ptr<Transport> Handshake(std::unique_ptr<Transport> plain);

    LineConnection& connection_;
    TransportFactory& transports_;
    std::function<void(const std::string&)> notice_;
    Settings settings_;
    std::string host_;
    long long deadline_ = -1;
    bool protected_ = false;
};

} // namespace brisvel
