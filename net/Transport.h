#pragma once

#include <cstddef>
#include <string_view>

namespace brisvel {

// A connected byte stream beneath the line connection: a plain TCP socket, or TLS over one.
// One thread uses it at a time; only Interrupt may be called from another thread, to wake a
// worker blocked in Read or Write.
class Transport {
public:
    virtual ~Transport() = default;

    // Sends every byte or raises (SocketError for socket failures). Never raises SIGPIPE.
    virtual void Write(std::string_view bytes) = 0;

    // Waits at most timeoutMs milliseconds (a negative value waits without limit) until bytes
    // can be read, then stores up to `capacity` of them. Returns how many were stored; 0 means
    // the peer ended the stream in order. A wait that runs out raises SocketError 10060.
    virtual std::size_t Read(char* buffer, std::size_t capacity, int timeoutMs) = 0;

    // True when bytes are there to be read now: a look that waits for nothing and takes
    // nothing. The peer's end of the stream is no input. After Interrupt the shut socket tells
    // nothing; only bytes the transport holds already count.
    virtual bool InputWaiting() const noexcept = 0;

    // Shuts the socket's reading side down so that a blocked Read (or a wait inside Write)
    // returns or fails at once. Afterwards a Write that can go out without waiting still does
    // (a parting "Quit"); one that would have to wait fails at once. Safe from any thread; the
    // descriptor stays open until destruction.
    virtual void Interrupt() noexcept = 0;

    // The socket's descriptor, or -1 when there is none.
    virtual int Descriptor() const noexcept = 0;

    // Gives up the socket without closing it (STLS hands a plain socket to TLS) and returns
    // its descriptor; afterwards the transport has none.
    virtual int Release() noexcept = 0;
};

} // namespace brisvel
