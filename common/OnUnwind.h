#pragma once

#include <exception>
#include <utility>

namespace brisvel {

// Runs `undo` when the scope is left by an exception, and only then: the tidy-up a failure needs
// (closing a connection, emptying a reader) without a catch that must rethrow whatever comes.
// `undo` must not raise. Any thread; one scope.
template <typename Undo> class OnUnwind {
public:
    explicit OnUnwind(Undo undo) noexcept : undo_(std::move(undo)), exceptions_(std::uncaught_exceptions()) {}
    ~OnUnwind() {
        if (std::uncaught_exceptions() > exceptions_) {
            undo_();
        }
    }
    OnUnwind(const OnUnwind&) = delete;
    OnUnwind& operator=(const OnUnwind&) = delete;

private:
    Undo undo_;
    int exceptions_;
};

} // namespace brisvel
