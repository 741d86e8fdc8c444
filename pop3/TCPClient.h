#pragma once

#include "pop3/TCPConnection.h"

#include <cstdint>
#include <string>

// The command connection with the means to open itself: bind locally, resolve the server name,
// optionally switch on TCP no-delay, connect.
class TTCPClient : public TTCPConnection {
public:
    explicit TTCPClient(TBaseComponent* owner = nullptr);
    ~TTCPClient() override;

    // EAlreadyConnected while the socket is open. When binding, resolving or connecting fails,
    // the overridable Disconnect runs (its own failure is discarded) and the failure propagates.
    virtual void Connect();

    std::string BoundIP;
    std::string Host;
    std::int32_t Port = 0;
    bool UseNagle = true;
};
