#pragma once

#include "net/Interruption.h"
#include "net/Transport.h"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace brisvel {

// Lines over a Transport: reads lines ended by a line feed and writes lines ended by CR LF. It
// knows nothing of replies. Every failure of a read or a write closes the connection, so that
// no later read can take the rest of a broken exchange for something new.
//
// A stop request (Interrupter().Interrupt(), from any thread) wakes a blocked read, which then
// raises InterruptedError, as does every read after it. Such a read leaves the connection open, so
// that a parting line can still be written; a write that fails closes it as always.
class LineConnection {
public:
    // A line longer than this (without its line end) is refused.
    static constexpr std::size_t kMaxLineLength = 64 * 1024;
    // What one read from the transport asks for.
    static constexpr std::size_t kReadChunk = 32 * 1024;

    LineConnection() = default;
    LineConnection(const LineConnection&) = delete;
    LineConnection& operator=(const LineConnection&) = delete;

    // Goes on over a new transport. An open connection is closed first and starts with nothing
    // pending; after Detach the bytes received before it stay pending.
    void Attach(std::unique_ptr<Transport> transport);
    // Hands the transport over (STLS puts TLS on the same socket) for a later Attach. Bytes
    // already received stay pending: a caller switching to TLS must refuse any (they did not
    // come through TLS).
    std::unique_ptr<Transport> Detach();
    // Drops the transport (closing its socket) and everything pending.
    void Close() noexcept;
    bool Open() const noexcept { return transport_ != nullptr; }
    // The transport's socket, or -1.
    int Descriptor() const noexcept { return transport_ != nullptr ? transport_->Descriptor() : -1; }
    // Stop requests for this connection and whatever transport is attached to it.
    Interruption& Interrupter() noexcept { return interruption_; }
    bool Interrupted() const noexcept { return interruption_.Interrupted(); }

    // The next line without its line feed and without one CR before it. Raises
    // ConnectionClosedError when the connection is closed or the peer ends it before a whole
    // line (a cut line is lost), SocketError on a socket failure (10060 when the line's first
    // byte does not come within readTimeoutMs, when the line is not complete within
    // readTimeoutMs of its first byte, or when deadline passes), LimitExceededError for a line
    // longer than kMaxLineLength.
    std::string ReadLine();
    // Between 1 and `most` bytes of what follows, taken from what is pending first and only then
    // read (a literal's bytes, which may hold line feeds). It raises as ReadLine does: the first
    // byte must come within readTimeoutMs of the call and before deadline. std::invalid_argument
    // for a `most` of 0.
    std::string ReadBytes(std::size_t most);
    // Writes the text and CR LF. Raises ConnectionClosedError when closed, SocketError on a
    // socket failure.
    void WriteLine(std::string_view text);
    // Writes bytes that are already whole lines ended by CR LF (several commands at once).
    void WriteLines(std::string_view lines);

    // Received bytes not yet taken as lines.
    std::size_t PendingBytes() const noexcept { return pending_.size() - head_; }
    // True when input is waiting unread: bytes pending here, or bytes the transport can hand
    // over now (a look that waits for nothing and takes nothing).
    bool InputWaiting() const noexcept {
        return PendingBytes() > 0 || (transport_ != nullptr && transport_->InputWaiting());
    }

    // How long a line may take: until its first byte and from there to its end, each. A peer
    // dripping a line byte by byte gets no more, and a multi-line reply takes longer only while
    // its lines keep completing. Negative: wait without limit.
    int readTimeoutMs = 60000;
    // No read waits past this moment (NowMs-based; negative: none), whatever readTimeoutMs
    // leaves: connecting has one deadline, the greeting included.
    long long deadline = -1;

private:
    // Raises InterruptedError when a stop request has come.
    void CheckInterrupted() const;
    // One read from the transport onto what is pending, waiting at most readTimeoutMs from
    // clockStart (NowMs-based) and never past deadline. False after a stop request (what came
    // is kept but nothing more is read); raises for the peer's end, a closed connection, a
    // time-out or a socket failure.
    bool Receive(long long clockStart);

    Interruption interruption_;
    std::unique_ptr<Transport> transport_;
    std::string pending_;
    // Start of the bytes not yet taken, and how many of them are known to hold no line feed.
    std::size_t head_ = 0;
    std::size_t scanned_ = 0;
    // When the last read brought bytes, and when the first pending byte came (NowMs).
    long long lastArrivalMs_ = 0;
    long long lineStartMs_ = 0;
};

} // namespace brisvel
