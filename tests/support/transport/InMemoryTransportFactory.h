#pragma once

// A TransportFactory for tests and fuzzing: each connection takes the next transport handed to
// it (an in-memory or scripted one), so that a session connects through its own Connect as the
// program does. A connection to `refusedPort`, or one with no transport left, fails as a
// refused connection would. "TLS" keeps the same transport, as if a handshake had been made.
// It records the ports and addresses asked for and the hosts secured.

#include "net/SocketLayer.h"
#include "net/TransportFactory.h"

#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace brisvel {

class InMemoryTransportFactory final : public TransportFactory {
public:
    void Add(std::unique_ptr<Transport> transport) { transports_.push_back(std::move(transport)); }

    std::unique_ptr<Transport> Connect(const Addresses& addresses, int port, long long, int,
                                       Interruption*) override {
        ports.push_back(port);
        addressesAsked = addresses;
        if (port == refusedPort || transports_.empty()) {
            RaiseSocketError(SocketErrors::Refused);
        }
        auto transport = std::move(transports_.front());
        transports_.pop_front();
        return transport;
    }

    Secured Secure(std::unique_ptr<Transport> plain, const std::string& host, int, int,
                   Interruption*) override {
        securedHosts.push_back(host);
        return {std::move(plain), "TLS 1.3"};
    }

    int refusedPort = -1;
    std::vector<int> ports;
    Addresses addressesAsked;
    std::vector<std::string> securedHosts;

private:
    std::deque<std::unique_ptr<Transport>> transports_;
};

} // namespace brisvel
