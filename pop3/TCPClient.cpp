#include "pop3/TCPClient.h"

TTCPClient::TTCPClient(TBaseComponent* owner) : TTCPConnection(owner) {}

TTCPClient::~TTCPClient() = default;

void TTCPClient::Connect() {
    if (SocketHandle.SocketOpen) {
        throw EAlreadyConnected();
    }
    ResetState();
    SocketHandle.OpenSocket(kSockStream, 0);
    try {
        SocketHandle.IP = BoundIP;
        SocketHandle.BindLocal();
        SocketHandle.SetPeerAddress(ActiveStack->HostToAddress(Host), Port);
        if (!UseNagle) {
            const std::int32_t on = 1;
            SocketHandle.SetOption(kIpProtoTcp, kTcpNoDelay, &on, sizeof on);
        }
        ActiveStack->CheckSocketResult(SocketHandle.ConnectToPeer(kAfInet));
    } catch (...) {
        try {
            Disconnect();
        } catch (...) {
            // The goodbye of a connection that never opened cannot be delivered; the original
            // failure is the one to report.
        }
        throw;
    }
}
