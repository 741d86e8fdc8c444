#include "net/LineConnection.h"

#include "net/NetExceptions.h"
#include "net/SocketLayer.h"

#include <algorithm>
#include <climits>
#include <stdexcept>

namespace brisvel {

namespace {

// Closes the connection when the scope is left by an exception.
class CloseOnFailure {
public:
    explicit CloseOnFailure(LineConnection& connection) : connection_(connection) {}
    ~CloseOnFailure() {
        if (!done_) {
            connection_.Close();
        }
    }
    CloseOnFailure(const CloseOnFailure&) = delete;
    CloseOnFailure& operator=(const CloseOnFailure&) = delete;
    void Done() { done_ = true; }

private:
    LineConnection& connection_;
    bool done_ = false;
};

} // namespace

void LineConnection::Attach(std::unique_ptr<Transport> transport) {
    if (transport_ != nullptr) {
        Close();
    }
    transport_ = std::move(transport);
    interruption_.Watch(transport_.get());
}

std::unique_ptr<Transport> LineConnection::Detach() {
    interruption_.Unwatch(transport_.get());
    return std::move(transport_);
}

void LineConnection::Close() noexcept {
    // Unwatched first: a stop request must never reach a socket being closed.
    interruption_.Unwatch(transport_.get());
    transport_.reset();
    pending_.clear();
    pending_.shrink_to_fit();
    head_ = 0;
    scanned_ = 0;
}

void LineConnection::CheckInterrupted() const {
    if (interruption_.Interrupted()) {
        throw InterruptedError();
    }
}

std::string LineConnection::ReadLine() {
    CheckInterrupted();
    CloseOnFailure guard(*this);
    const long long started = NowMs();
    for (;;) {
        const std::size_t end = pending_.find('\n', head_ + scanned_);
        if (end != std::string::npos) {
            std::size_t length = end - head_;
            if (length > 0 && pending_[end - 1] == '\r') {
                --length;
            }
            if (length > kMaxLineLength) {
                throw LimitExceededError(LineTooLongMessage);
            }
            std::string line = pending_.substr(head_, length);
            head_ = end + 1;
            scanned_ = 0;
            // More is read only while no whole line is pending, so what follows this line came
            // with the last read.
            lineStartMs_ = lastArrivalMs_;
            // Move the rest to the front only when that costs no more than what was taken.
            if (head_ == pending_.size()) {
                pending_.clear();
                head_ = 0;
            } else if (head_ >= kReadChunk && head_ >= pending_.size() - head_) {
                pending_.erase(0, head_);
                head_ = 0;
            }
            guard.Done();
            return line;
        }
        scanned_ = pending_.size() - head_;
        // One more byte for the CR that may stand before the line feed still to come.
        if (scanned_ > kMaxLineLength + 1) {
            throw LimitExceededError(LineTooLongMessage);
        }
        // The line's clock runs from its first byte, or from the start of this call while none
        // has come.
        if (!Receive(PendingBytes() > 0 ? lineStartMs_ : started)) {
            guard.Done();
            throw InterruptedError();
        }
    }
}

bool LineConnection::Receive(long long clockStart) {
    if (transport_ == nullptr) {
        throw ConnectionClosedError();
    }
    long long until = -1;
    if (readTimeoutMs >= 0) {
        until = clockStart + readTimeoutMs;
    }
    if (deadline >= 0) {
        until = until < 0 ? deadline : std::min(until, deadline);
    }
    int waitMs = -1;
    if (until >= 0) {
        // A limit of 0 still takes what has already arrived: one look without waiting.
        const long long left = std::max<long long>(until - NowMs(), readTimeoutMs == 0 ? 0 : -1);
        if (left < 0 || (left == 0 && readTimeoutMs != 0)) {
            RaiseSocketError(SocketErrors::TimedOut);
        }
        waitMs = static_cast<int>(std::min<long long>(left, INT_MAX));
    }
    const std::size_t old = pending_.size();
    pending_.resize(old + kReadChunk);
    std::size_t n = 0;
    try {
        n = transport_->Read(pending_.data() + old, kReadChunk, waitMs);
    } catch (const Exception&) {
        pending_.resize(old);
        if (interruption_.Interrupted()) {
            return false;
        }
        throw;
    }
    pending_.resize(old + n);
    if (n > 0) {
        lastArrivalMs_ = NowMs();
        if (old == head_) {
            lineStartMs_ = lastArrivalMs_;
        }
    }
    if (interruption_.Interrupted()) {
        // What arrived is dropped with the rest of the exchange: nothing more is read.
        return false;
    }
    if (n == 0) {
        throw ConnectionClosedError();
    }
    return true;
}

std::string LineConnection::ReadBytes(std::size_t most) {
    if (most == 0) {
        throw std::invalid_argument("ReadBytes needs room for one byte at least");
    }
    CheckInterrupted();
    CloseOnFailure guard(*this);
    if (PendingBytes() == 0 && !Receive(NowMs())) {
        guard.Done();
        throw InterruptedError();
    }
    const std::size_t n = std::min(most, PendingBytes());
    std::string bytes = pending_.substr(head_, n);
    head_ += n;
    scanned_ = scanned_ > n ? scanned_ - n : 0;
    // What is left came with the last read: a line begun there is timed from then.
    lineStartMs_ = lastArrivalMs_;
    if (head_ == pending_.size()) {
        pending_.clear();
        head_ = 0;
    } else if (head_ >= kReadChunk && head_ >= pending_.size() - head_) {
        pending_.erase(0, head_);
        head_ = 0;
    }
    guard.Done();
    return bytes;
}

void LineConnection::WriteLine(std::string_view text) {
    std::string line;
    line.reserve(text.size() + 2);
    line.append(text);
    line += "\r\n";
    WriteLines(line);
}

void LineConnection::WriteLines(std::string_view lines) {
    if (transport_ == nullptr) {
        throw ConnectionClosedError();
    }
    CloseOnFailure guard(*this);
    try {
        transport_->Write(lines);
    } catch (const Exception&) {
        CheckInterrupted();
        throw;
    }
    guard.Done();
}

} // namespace brisvel
