#pragma once

// A Transport inside the process, for tests and fuzzing: the client reads what the "server"
// has queued and every line the client writes goes to a handler that may queue the answer.
// When the queue is empty a read ends the stream (0) or, with `stallAtEnd`, raises the time-out
// a silent socket would give.

#include "net/SocketLayer.h"
#include "net/Transport.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>

namespace brisvel {

class InMemoryTransport final : public Transport {
public:
    using LineHandler = std::function<void(InMemoryTransport& server, const std::string& line)>;

    explicit InMemoryTransport(std::string toClient = {}, LineHandler onLine = {})
        : toClient_(std::move(toClient)), onLine_(std::move(onLine)) {}

    // Bytes for the client to read.
    void Queue(std::string_view bytes) { toClient_.append(bytes); }
    // Everything the client wrote.
    const std::string& Written() const { return written_; }
    // How many bytes one read hands over at most (1 splits every reply byte by byte).
    std::size_t chunk = 1 << 20;
    bool stallAtEnd = false;
    // Also receives everything the client writes, and outlives the transport.
    std::string* record = nullptr;

    void Write(std::string_view bytes) override {
        written_.append(bytes);
        if (record != nullptr) {
            record->append(bytes);
        }
        partial_.append(bytes);
        for (std::size_t end; (end = partial_.find("\r\n")) != std::string::npos;) {
            const std::string line = partial_.substr(0, end);
            partial_.erase(0, end + 2);
            if (onLine_) {
                onLine_(*this, line);
            }
        }
    }

    std::size_t Read(char* buffer, std::size_t capacity, int) override {
        if (read_ == toClient_.size()) {
            if (stallAtEnd) {
                RaiseSocketError(SocketErrors::TimedOut);
            }
            return 0;
        }
        const std::size_t n = std::min({capacity, chunk, toClient_.size() - read_});
        std::memcpy(buffer, toClient_.data() + read_, n);
        read_ += n;
        return n;
    }

    bool InputWaiting() const noexcept override { return read_ < toClient_.size(); }
    void Interrupt() noexcept override {}
    int Descriptor() const noexcept override { return -1; }
    int Release() noexcept override { return -1; }

private:
    std::string toClient_;
    std::size_t read_ = 0;
    LineHandler onLine_;
    std::string written_;
    std::string partial_;
};

} // namespace brisvel
