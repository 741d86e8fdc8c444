#pragma once

#include <cstdint>

namespace brisvel {

// A listing's progress in octets as a progress bar shows it: the bar's range is an int, so a
// total beyond it is shown in units of a power of two octets. Plain arithmetic, no widget.
class ProgressScale {
public:
    // The total in octets; -1 when unknown: the bar then shows its busy state (maximum 0) and the
    // position stays at 0. The position is kept within the new range.
    void SetTotal(std::int64_t total);
    // Clamped to 0 .. total, as the bar keeps its value.
    void SetPosition(std::int64_t position);
    // Adds a message's size, clamped the same way; -1 for an unknown size lowers the position.
    void Advance(std::int64_t size);

    // In octets.
    std::int64_t Position() const { return position_; }
    // The bar's maximum and value, in the bar's units.
    int BarMaximum() const;
    int BarValue() const;

private:
    // The bar's range before any listing is 0 .. 100.
    std::int64_t total_ = 100;
    std::int64_t position_ = 0;
    int shift_ = 0;
};

} // namespace brisvel
