// The floor for one command at a time: the listing road's commands over a plain socket, reading
// each reply and nothing more (no parsing beyond the lines, no message record).
//
//   bench_listing_raw HOST PORT USER PASSWORD
#include "tests/support/dovecot/RawPop3.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s HOST PORT USER PASSWORD\n", argv[0]);
        return 2;
    }
    try {
        const auto start = std::chrono::steady_clock::now();
        RawPop3 pop(argv[1], std::atoi(argv[2]));
        pop.ReadLine();
        pop.Command(std::string("USER ") + argv[3]);
        if (pop.Command(std::string("PASS ") + argv[4]).rfind("+OK", 0) != 0) {
            std::fprintf(stderr, "login refused\n");
            return 1;
        }
        const std::string stat = pop.Command("STAT");
        const int count = std::atoi(stat.c_str() + 4);
        pop.Command("LIST");
        pop.SkipMultiLine();
        std::size_t headerLines = 0;
        for (int i = 1; i <= count; ++i) {
            pop.Command("LIST " + std::to_string(i));
            pop.Command("TOP " + std::to_string(i) + " 0");
            headerLines += pop.SkipMultiLine();
        }
        pop.Command("QUIT");
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("messages=%d header_lines=%zu road_seconds=%.6f\n", count, headerLines, seconds);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "error: %s\n", e.what());
        return 1;
    }
    return 0;
}
