#pragma once

#include "net/Transport.h"

#include <atomic>
#include <mutex>

namespace brisvel {

// A stop request for one session, made from another thread. Interrupt sets a flag that stays
// set and interrupts the transport watched at that moment; a transport watched later is
// interrupted as soon as it is watched. The worker unwatches a transport before it destroys
// it, so the requesting thread never touches a socket that has gone (both sides take the lock).
class Interruption {
public:
    void Interrupt() noexcept {
        std::lock_guard<std::mutex> lock(mutex_);
        interrupted_ = true;
        if (watched_ != nullptr) {
            watched_->Interrupt();
        }
    }
    bool Interrupted() const noexcept { return interrupted_.load(); }

    void Watch(Transport* transport) noexcept {
        std::lock_guard<std::mutex> lock(mutex_);
        watched_ = transport;
        if (interrupted_ && transport != nullptr) {
            transport->Interrupt();
        }
    }
    void Unwatch(const Transport* transport) noexcept {
        std::lock_guard<std::mutex> lock(mutex_);
        if (watched_ == transport) {
            watched_ = nullptr;
        }
    }

    // Watches a transport for the life of the scope.
    class Scope {
    public:
        Scope(Interruption* interruption, Transport* transport) noexcept
            : interruption_(interruption), transport_(transport) {
            if (interruption_ != nullptr) {
                interruption_->Watch(transport_);
            }
        }
        ~Scope() {
            if (interruption_ != nullptr) {
                interruption_->Unwatch(transport_);
            }
        }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        Interruption* interruption_;
        Transport* transport_;
    };

private:
    std::mutex mutex_;
    std::atomic<bool> interrupted_{false};
    Transport* watched_ = nullptr;
};

} // namespace brisvel
