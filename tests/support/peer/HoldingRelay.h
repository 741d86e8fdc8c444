#pragma once

// A loopback relay in front of a real server that can make the server stall: once the client has
// sent a given text, the server's bytes stop reaching the client (they wait in the relay). For
// stopping a client in the middle of an exchange with a server that cannot be scripted.
// When the client closes, the relay closes the server's connection at once.
//
// Like the scripted peer it cannot hang a test: every wait is bounded and the destructor stops
// its thread within about 50 ms.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

class HoldingRelay {
public:
    HoldingRelay(std::string serverHost, std::uint16_t serverPort, std::string holdAfter);
    ~HoldingRelay();
    HoldingRelay(const HoldingRelay&) = delete;
    HoldingRelay& operator=(const HoldingRelay&) = delete;

    std::uint16_t Port() const { return port_; }
    // Waits until the client has sent the text, so that the server's replies are held; true if
    // it did within timeoutMs.
    bool WaitHeld(int timeoutMs = 10000);
    // Waits until the client has closed its end; true if it did within timeoutMs.
    bool WaitClientClosed(int timeoutMs = 10000);
    // Every byte the client sent so far.
    std::string ClientSent();

private:
    void Run();

    std::string serverHost_;
    std::uint16_t serverPort_;
    std::string holdAfter_;
    int listenFd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string clientSent_;
    bool held_ = false;
    bool clientClosed_ = false;
    std::thread thread_;
};
