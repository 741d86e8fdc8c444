// The command connection alone, against a scripted loopback server: how fast it reads a long
// listing and a large header block, and whether the cost of one line grows with the amount of
// data waiting in the receive buffer (it must not).

#include "pop3/TCPClient.h"
#include "tests/support/peer/ScriptedPeer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point from) {
    return std::chrono::duration<double>(Clock::now() - from).count();
}

double CpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

std::string Listing(int lines) {
    std::string s = "+OK " + std::to_string(lines) + " messages\r\n";
    for (int i = 1; i <= lines; ++i) {
        s += std::to_string(i) + " " + std::to_string(1000 + (i * 7919) % 90000) + "\r\n";
    }
    return s + ".\r\n";
}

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

void Connect(TTCPClient& client, const ScriptedPeer& peer) {
    client.Host = ScriptedPeer::Host();
    client.Port = peer.Port();
    client.Connect();
}

// A "LIST" of `lines` entries read as it arrives.
void StreamedListing(int lines, int runs) {
    const std::string listing = Listing(lines);
    std::vector<PeerScript> scripts(static_cast<std::size_t>(runs),
                                    PeerScript().Expect("LIST").Send(listing).WaitClose());
    ScriptedPeer peer(scripts, {20000, 5000});
    std::vector<double> rates;
    for (int r = 0; r < runs; ++r) {
        TTCPClient client;
        Connect(client, peer);
        const auto start = Clock::now();
        client.SendCommand("LIST", std::int16_t{1});
        int read = 0;
        while (client.ReadLine() != ".") {
            ++read;
        }
        const double secs = Seconds(start);
        client.Disconnect();
        if (read != lines) {
            std::printf("  run %d: read %d lines, expected %d\n", r, read, lines);
        }
        rates.push_back(lines / secs);
    }
    std::sort(rates.begin(), rates.end());
    std::printf(
        "LIST of %d lines (%.1f MB), streamed: median %.0f lines/s (%.0f ns/line), best %.0f lines/s\n",
        lines, static_cast<double>(listing.size()) / 1e6, rates[rates.size() / 2],
        1e9 / rates[rates.size() / 2], rates.back());
}

// A header block of `bytes` captured line by line up to its empty line.
void HeaderCapture(std::size_t bytes, int runs) {
    int lines = 0;
    const std::string block = HeaderBlock(bytes, lines);
    std::vector<PeerScript> scripts(static_cast<std::size_t>(runs),
                                    PeerScript().Expect("TOP 1 0").Send(block).WaitClose());
    ScriptedPeer peer(scripts, {20000, 5000});
    std::vector<double> times;
    for (int r = 0; r < runs; ++r) {
        TTCPClient client;
        Connect(client, peer);
        const auto start = Clock::now();
        client.SendCommand("TOP 1 0", std::int16_t{1});
        TStringList captured;
        client.CaptureLines(captured, "", true);
        const bool ended = client.ReadLine() == ".";
        times.push_back(Seconds(start));
        client.Disconnect();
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

// Everything received first, then read line by line: the time per line at each amount pending.
void CostPerLineByPending(const std::vector<int>& counts) {
    std::printf("\nCost of one ReadLine with everything already received (16-byte lines):\n");
    std::printf("  %10s %12s %12s %14s\n", "lines", "pending MB", "ns/line", "CPU ns/line");
    for (int lines : counts) {
        std::string data;
        for (int i = 0; i < lines; ++i) {
            char line[32];
            std::snprintf(line, sizeof line, "%08d 12345\r\n", i % 100000000);
            data += line;
        }
        ScriptedPeer peer(PeerScript().Send(data).WaitClose(), {30000, 5000});
        TTCPClient client;
        Connect(client, peer);
        while (client.PendingCount() < static_cast<std::int32_t>(data.size())) {
            client.FillPendingInput(true, 10000);
        }
        const double cpu0 = CpuSeconds();
        const auto start = Clock::now();
        std::size_t total = 0;
        for (int i = 0; i < lines; ++i) {
            total += client.ReadLine().size();
        }
        const double secs = Seconds(start);
        const double cpu = CpuSeconds() - cpu0;
        client.Disconnect();
        std::printf("  %10d %12.2f %12.1f %14.1f%s\n", lines, static_cast<double>(data.size()) / 1e6,
                    secs * 1e9 / lines, cpu * 1e9 / lines,
                    total == static_cast<std::size_t>(lines) * 14 ? "" : "  (!)");
    }
}

// One line of growing length arriving over many receives: the search must resume, not restart.
void LongLineByLength(const std::vector<std::size_t>& sizes) {
    std::printf("\nOne line arriving in 32 KB receives, read with one ReadLine:\n");
    std::printf("  %10s %12s %12s\n", "MB", "ms", "ns/byte");
    for (std::size_t size : sizes) {
        ScriptedPeer peer(PeerScript().SendFill("x", size).Send("\r\n").WaitClose(), {30000, 5000});
        TTCPClient client;
        Connect(client, peer);
        const auto start = Clock::now();
        const std::string line = client.ReadLine();
        const double secs = Seconds(start);
        client.Disconnect();
        std::printf("  %10.1f %12.1f %12.2f%s\n", static_cast<double>(size) / 1e6, secs * 1e3,
                    secs * 1e9 / size, line.size() == size ? "" : "  (!)");
    }
}

} // namespace

int main() {
    std::printf("Command connection benchmark (loopback, scripted server)\n\n");
    StreamedListing(100000, 5);
    HeaderCapture(5u << 20, 5);
    CostPerLineByPending({1000, 10000, 100000, 1000000});
    LongLineByLength({1u << 20, 4u << 20, 16u << 20});
    return 0;
}
