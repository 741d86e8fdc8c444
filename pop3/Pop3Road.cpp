/*
 * Brings a line connection to the point where the POP3 talk can start, choosing between plain TCP,
 * implicit TLS and a plain connection that may be upgraded. Open resolves the host once, attaches
 * a transport and returns which conversation should follow. Secure performs the later upgrade with
 * the host, settings and deadline that Open stored, so Open must come first.
 */
#include "pop3/Pop3Road.h"

#include "common/Text.h"
#include "net/NetExceptions.h"

#include <algorithm>

namespace brisvel {

Pop3Road::Pop3Road(LineConnection& connection, TransportFactory& transports,
                   std::function<void(const std::string&)> notice)
    : connection_(connection), transports_(transports), notice_(std::move(notice)) {}

int Pop3Road::MillisecondsLeft(long long deadline) {
    // Negative means no limit, so a deadline already passed must give 0: at 5200, a deadline of
    // 5000 yields 0, not -200. The upper bound keeps the result within int.
    return deadline < 0 ? -1 : static_cast<int>(std::clamp<long long>(deadline - NowMs(), 0, 1 << 30));
}

Pop3Road::Conversation Pop3Road::Open(const ServerAddress& address, const Settings& settings,
                                      long long deadline) {
    settings_ = settings;
    host_ = address.host;
    deadline_ = deadline;
    protected_ = false;
    const auto port = [this](int standard) {
        return standard == kPlainPop3Port     ? settings_.plainPort
               : standard == kImplicitTlsPort ? settings_.implicitTlsPort
                                              : standard;
    };
    // One lookup for every road, so that a missing host is not taken for a silent port.
    const Addresses found = Resolve(address.host);
    Interruption* const interruption = &connection_.Interrupter();
    switch (address.form) {
    case ServerForm::Plain:
        connection_.Attach(transports_.Connect(found, port(address.port), deadline_, settings_.writeTimeoutMs,
                                               interruption));
        return Conversation::Classic;
    case ServerForm::ImplicitTls:
        connection_.Attach(ImplicitTls(found, port(address.port), deadline_));
        return Conversation::Capabilities;
    case ServerForm::Port:
        connection_.Attach(transports_.Connect(found, port(address.port), deadline_, settings_.writeTimeoutMs,
                                               interruption));
        return Conversation::MayUpgrade;
    case ServerForm::Secure:
        break;
    }
    // The probe ends at the earlier of its own limit and the overall deadline: at 1000 with a
    // probe of 4000 and a deadline of 3000, it ends at 3000. The probe's limit covers connecting,
    // while the handshake may use the time left to deadline_.
    long long probeUntil = settings_.implicitTlsProbeMs < 0 ? -1 : NowMs() + settings_.implicitTlsProbeMs;
    if (deadline_ >= 0) {
        probeUntil = probeUntil < 0 ? deadline_ : std::min(probeUntil, deadline_);
    }
    std::unique_ptr<Transport> tls;
    try {
        tls = ImplicitTls(found, settings_.implicitTlsPort, probeUntil);
    } catch (const SocketError&) {
        // Nothing accepted a connection there: the plain port decides.
    }
    if (tls != nullptr) {
        connection_.Attach(std::move(tls));
        return Conversation::Capabilities;
    }
    connection_.Attach(
        transports_.Connect(found, settings_.plainPort, deadline_, settings_.writeTimeoutMs, interruption));
    return Conversation::MayUpgrade;
}

Addresses Pop3Road::Resolve(const std::string& host) {
    const int leftMs = MillisecondsLeft(deadline_);
    // These forms are resolved directly on this thread. Other names go to RunAside, whose work
    // captures the lookup and host by value because it may outlast this call.
    if (SameText(host, "LOCALHOST") || IsDottedAddress(host) || IsIpv6Address(host)) {
        return HostToAddresses(host, leftMs, settings_.lookup);
    }
    // The lookup cannot be woken, so nobody waits for it after a stop request or past the
    // deadline; it keeps its own time limit.
    return RunAside([lookup = settings_.lookup, host, leftMs] { return lookup(host, leftMs); }, leftMs,
                    [this] { return connection_.Interrupted(); });
}

std::unique_ptr<Transport> Pop3Road::ImplicitTls(const Addresses& addresses, int port,
                                                 long long connectedBy) {
    // Only the TCP connection may fail with SocketError here; from the handshake on, a
    // failure is a TLS failure and ends the attempt.
    return Handshake(transports_.Connect(addresses, port, connectedBy, settings_.writeTimeoutMs,
                                         &connection_.Interrupter()));
}

void Pop3Road::Secure() {
    // Detach runs before the handshake, so a failure leaves the connection without a transport.
    connection_.Attach(Handshake(connection_.Detach()));
}

std::unique_ptr<Transport> Pop3Road::Handshake(std::unique_ptr<Transport> plain) {
    TransportFactory::Secured tls;
    try {
        tls = transports_.Secure(std::move(plain), host_, MillisecondsLeft(deadline_),
                                 settings_.writeTimeoutMs, &connection_.Interrupter());
    } catch (const SocketError& e) {
        // A stop request can surface as a socket or TLS failure, so it is asked for first and
        // reported as an interruption.
        if (connection_.Interrupted()) {
            throw InterruptedError();
        }
        // Raised as a TlsError so that Open does not take a failed handshake for a silent port and
        // go on to the plain one.
        throw TlsError(TlsFailure::Handshake, "Сервер не завершил установление TLS", OneLine(e.Message()));
    } catch (const TlsError&) {
        if (connection_.Interrupted()) {
            throw InterruptedError();
        }
        throw;
    }
    protected_ = true;
    if (notice_) {
        notice_("Соединение защищено (" + tls.version + ")");
    }
    return std::move(tls.transport);
}

} // namespace brisvel
