/*
 * Opens a listening socket with a backlog of 0 and then takes up its queue with a connection of
 * its own, so that later attempts to connect get no answer. The order matters: the filler needs
 * the bound port. Both descriptors stay open for the object's life, because closing either would
 * end that state.
 */
#include "tests/support/peer/FullBacklogListener.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

FullBacklogListener::FullBacklogListener(const std::string& address, std::uint16_t port) {
    sockaddr_storage storage{};
    socklen_t length = 0;
    const bool v6 = address.find(':') != std::string::npos;
    if (v6) {
        auto& a = reinterpret_cast<sockaddr_in6&>(storage);
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(port);
        ::inet_pton(AF_INET6, address.c_str(), &a.sin6_addr);
        length = sizeof a;
    } else {
        auto& a = reinterpret_cast<sockaddr_in&>(storage);
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        ::inet_pton(AF_INET, address.c_str(), &a.sin_addr);
        length = sizeof a;
    }
    auto* raw = reinterpret_cast<sockaddr*>(&storage);
    listener_ = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A backlog of 0 holds one connection that is never accepted; the SYN after it is dropped.
    if (listener_ < 0 || ::bind(listener_, raw, length) != 0 || ::listen(listener_, 0) != 0 ||
        ::getsockname(listener_, raw, &length) != 0) {
        // errno is copied before close can change it. The destructor does not run when a
        // constructor throws, so the descriptors are closed by hand.
        const std::string why = std::strerror(errno);
        if (listener_ >= 0) {
            ::close(listener_);
        }
        throw std::runtime_error("cannot listen on " + address + ": " + why);
    }
    port_ = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(raw)->sin6_port
                     : reinterpret_cast<sockaddr_in*>(raw)->sin_port);
    // getsockname has put the chosen port into raw, so this reaches the listener even when port
    // was 0.
    filler_ = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (filler_ < 0 || ::connect(filler_, raw, length) != 0) {
        const std::string why = std::strerror(errno);
        ::close(listener_);
        if (filler_ >= 0) {
            ::close(filler_);
        }
        throw std::runtime_error("cannot fill the queue on " + address + ": " + why);
    }
}

FullBacklogListener::~FullBacklogListener() {
    ::close(filler_);
    ::close(listener_);
}
