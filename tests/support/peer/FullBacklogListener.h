#pragma once

#include <cstdint>
#include <string>

// A loopback address that never answers a connection: a listening socket whose accept queue is
// already full, so that the system drops every further SYN and a connection to it stays half
// made until the client gives up. Nothing leaves the machine.
//
//   FullBacklogListener silent("::1", peer.Port());   // the same port number as a working peer
//   ... a connection to [::1]:port hangs, one to 127.0.0.1:port is answered ...
//
// Throws std::runtime_error when the address and port cannot be taken.
class FullBacklogListener {
public:
    // `address` is a loopback address of either family; port 0 lets the system choose.
    explicit FullBacklogListener(const std::string& address, std::uint16_t port = 0);
    ~FullBacklogListener();
    FullBacklogListener(const FullBacklogListener&) = delete;
    FullBacklogListener& operator=(const FullBacklogListener&) = delete;

    std::uint16_t Port() const { return port_; }

private:
    int listener_ = -1;
    int filler_ = -1;
    std::uint16_t port_ = 0;
};
