// The line connection alone, against a scripted loopback server: how fast it reads a long
// listing and a large header block, and how soon it refuses a line beyond the longest it takes.

#include "net/LineConnection.h"
#include "net/NetExceptions.h"
#include "net/SocketTransport.h"
#include "tests/support/peer/ScriptedPeer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

using namespace brisvel;

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point from) {
    return std::chrono::duration<double>(Clock::now() - from).count();
}

// Builds the whole reply up front, so that composing it takes no time from a run. Sizes lie
// between 1000 and 90999: message 12 gives 12 * 7919 = 95028, and 5028 + 1000 = 6028. The product
// fits an int for up to 271181 lines.
std::string Listing(int lines) {
    std::string s = "+OK " + std::to_string(lines) + " messages\r\n";
    for (int i = 1; i <= lines; ++i) {
        s += std::to_string(i) + " " + std::to_string(1000 + (i * 7919) % 90000) + "\r\n";
    }
    return s + ".\r\n";
}

// The size is tested before a line is added, so the block passes `bytes` by less than one line
// plus the ending. `lines` counts the header lines alone, without the status line, the blank line
// and the final "."; HeaderCapture checks its own count against it.
std::string HeaderBlock(std::size_t bytes, int& lines) {
    std::string s = "+OK\r\n";
    lines = 0;
    while (s.size() < bytes) {
        s += "X-Header-" + std::to_string(lines) +
             ": a value of realistic length, with words and <ids@host>\r\n";
        ++lines;
    }
    return s + "\r\n.\r\n";
}

// Called before the clock starts in each benchmark, so that opening the socket is not part of a
// figure.
void Connect(brisvel::LineConnection& connection, const ScriptedPeer& peer) {
    connection.Attach(brisvel::SocketTransport::Connect(ScriptedPeer::Host(), peer.Port(), 10000, 10000));
}

// A "LIST" of `lines` entries read as it arrives.
void StreamedListing(int lines, int runs) {
    const std::string listing = Listing(lines);
    // Each run opens a connection of its own and so needs its own copy of the script.
    std::vector<PeerScript> scripts(static_cast<std::size_t>(runs),
                                    PeerScript().Expect("LIST").Send(listing).WaitClose());
    ScriptedPeer peer(scripts, {20000, 5000});
    std::vector<double> rates;
    for (int r = 0; r < runs; ++r) {
        brisvel::LineConnection connection;
        Connect(connection, peer);
        const auto start = Clock::now();
        connection.WriteLine("LIST");
        // The "+OK" status line is taken off first, so that the loop counts entries only.
        connection.ReadLine();
        int read = 0;
        while (connection.ReadLine() != ".") {
            ++read;
        }
        const double secs = Seconds(start);
        connection.Close();
        if (read != lines) {
            std::printf("  run %d: read %d lines, expected %d\n", r, read, lines);
        }
        rates.push_back(lines / secs);
    }
    // Ascending, so the last rate is the best. With 5 runs the median is index 2; an even count
    // takes the upper of the middle two. `runs` must be at least 1, or there is no element to
    // read.
    std::sort(rates.begin(), rates.end());
    std::printf(
        "LIST of %d lines (%.1f MB), streamed: median %.0f lines/s (%.0f ns/line), best %.0f lines/s\n",
        lines, static_cast<double>(listing.size()) / 1e6, rates[rates.size() / 2],
        1e9 / rates[rates.size() / 2], rates.back());
}

// A header block of `bytes` read line by line up to its final "." line.
void HeaderCapture(std::size_t bytes, int runs) {
    int lines = 0;
    const std::string block = HeaderBlock(bytes, lines);
    std::vector<PeerScript> scripts(static_cast<std::size_t>(runs),
                                    PeerScript().Expect("TOP 1 0").Send(block).WaitClose());
    ScriptedPeer peer(scripts, {20000, 5000});
    std::vector<double> times;
    for (int r = 0; r < runs; ++r) {
        brisvel::LineConnection connection;
        Connect(connection, peer);
        const auto start = Clock::now();
        connection.WriteLine("TOP 1 0");
        connection.ReadLine();
        // The lines are kept, so the time includes storing them as well as reading.
        std::vector<std::string> captured;
        for (std::string line = connection.ReadLine(); !line.empty(); line = connection.ReadLine()) {
            captured.push_back(std::move(line));
        }
        // The loop ended on the blank line after the headers; the "." is still to come, and
        // reading it is part of the time.
        const bool ended = connection.ReadLine() == ".";
        times.push_back(Seconds(start));
        connection.Close();
        if (static_cast<int>(captured.size()) != lines || !ended) {
            std::printf("  run %d: captured %zu lines, expected %d\n", r, captured.size(), lines);
        }
    }
    std::sort(times.begin(), times.end());
    const double t = times[times.size() / 2];
    std::printf("Header block of %.1f MB (%d lines): median %.1f ms, %.0f lines/s, %.0f MB/s\n",
                static_cast<double>(block.size()) / 1e6, lines, t * 1e3, lines / t,
                static_cast<double>(block.size()) / 1e6 / t);
}

// One line of growing length arriving over many receives, up to the longest line taken: the
// search must resume, not restart. Then lines beyond the limit: how soon they are refused and
// how much was held when they were.
void LongLineByLength(const std::vector<std::size_t>& sizes) {
    std::printf("\nOne line arriving in 32 KB receives, read with one ReadLine:\n");
    std::printf("  %10s %12s %12s %16s\n", "KB", "ms", "ns/byte", "held at end KB");
    for (std::size_t size : sizes) {
        ScriptedPeer peer(PeerScript().SendFill("x", size).Send("\r\n").WaitClose(), {30000, 1000});
        brisvel::LineConnection connection;
        Connect(connection, peer);
        const auto start = Clock::now();
        std::string outcome;
        std::size_t held = 0;
        try {
            // Only the length is compared, and it must not include the line ending.
            outcome = connection.ReadLine().size() == size ? "" : "  (!)";
        } catch (const LimitExceededError& e) {
            outcome = std::string("  refused: ") + e.what();
        }
        // Taken before Close, so it tells what the connection still holds once the line was
        // returned or refused.
        held = connection.PendingBytes();
        const double secs = Seconds(start);
        connection.Close();
        // KB here is 1000 bytes, so the 64 << 10 case prints as 65.5. The time per byte divides by
        // the full `size`, also for a refused line.
        std::printf("  %10.1f %12.2f %12.2f %16.1f%s\n", static_cast<double>(size) / 1e3, secs * 1e3,
                    secs * 1e9 / static_cast<double>(size), static_cast<double>(held) / 1e3, outcome.c_str());
    }
}

} // namespace

int main() {
    std::printf("Line connection benchmark (loopback, scripted server)\n\n");
    StreamedListing(100000, 5);
    HeaderCapture(5u << 20, 5);
    LongLineByLength({1u << 10, 16u << 10, 64u << 10, 1u << 20, 16u << 20});
    return 0;
}
