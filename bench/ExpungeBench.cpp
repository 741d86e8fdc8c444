// How long a session's books take to follow a folder being emptied: N messages, then N
// "* 1 EXPUNGE" responses (how servers report a deletion of everything), and N expunges at random
// places; the sequence map against the vector erase it replaced. Prints seconds per case.
#include "imap/SequenceMap.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

namespace {

std::vector<std::uint32_t> Folder(std::uint32_t n) {
    std::vector<std::uint32_t> uids(n);
    for (std::uint32_t i = 0; i < n; ++i) {
        uids[i] = i + 1;
    }
    return uids;
}

std::vector<std::uint32_t> Positions(std::uint32_t n, bool first) {
    std::mt19937 random(n);
    std::vector<std::uint32_t> at(n);
    for (std::uint32_t left = n; left > 0; --left) {
        at[n - left] = first ? 1 : static_cast<std::uint32_t>(random() % left) + 1;
    }
    return at;
}

template <typename F> double Seconds(F f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main() {
    std::printf("%10s %-8s %12s %12s\n", "messages", "expunged", "vector s", "map s");
    for (const std::uint32_t n : {10000u, 100000u, 300000u, 1000000u}) {
        for (const bool first : {true, false}) {
            const std::vector<std::uint32_t> at = Positions(n, first);
            std::uint64_t sum = 0;
            double vectorSeconds = -1;
            // The vector's quadratic cost is only measured while it stays under a minute.
            if (n <= 300000) {
                std::vector<std::uint32_t> uids = Folder(n);
                vectorSeconds = Seconds([&] {
                    for (const std::uint32_t sequence : at) {
                        sum += uids[sequence - 1];
                        uids.erase(uids.begin() + sequence - 1);
                    }
                });
            }
            brisvel::SequenceMap map(Folder(n));
            const double mapSeconds = Seconds([&] {
                for (const std::uint32_t sequence : at) {
                    sum += map.Expunge(sequence);
                }
            });
            std::printf("%10u %-8s %12.4f %12.4f   (%llu)\n", n, first ? "first" : "random", vectorSeconds, mapSeconds,
                        static_cast<unsigned long long>(sum));
        }
    }
    return 0;
}
