// The floor: the listing road's commands over a plain socket, reading each reply and nothing more
// (no parsing beyond the lines, no message record). One command at a time, or with --pipeline
// DEPTH up to DEPTH commands ("LIST i" and "TOP i 0" pairs) written ahead of their replies,
// which are read strictly in order: the floor for a pipelining client.
//
//   bench_listing_raw [--pipeline DEPTH] HOST PORT USER PASSWORD
#include "tests/support/dovecot/RawPop3.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

int main(int argc, char** argv) {
    int depth = 0;
    if (argc == 7 && std::strcmp(argv[1], "--pipeline") == 0) {
        depth = std::atoi(argv[2]);
        argv += 2;
        argc -= 2;
    }
    if (argc != 5 || (depth != 0 && depth < 2)) {
        std::fprintf(stderr, "usage: %s [--pipeline DEPTH>=2] HOST PORT USER PASSWORD\n", argv[0]);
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
        if (depth == 0) {
            for (int i = 1; i <= count; ++i) {
                pop.Command("LIST " + std::to_string(i));
                pop.Command("TOP " + std::to_string(i) + " 0");
                headerLines += pop.SkipMultiLine();
            }
        } else {
            // A sliding window of pairs: each pair answered makes room for the next one. The
            // commands are a few bytes each, far below what the socket buffers hold.
            const int pairs = depth / 2;
            int sent = 0;
            auto sendUpTo = [&](int last) {
                std::string batch;
                for (; sent < last; ++sent) {
                    if (!batch.empty()) {
                        batch += "\r\n";
                    }
                    const std::string n = std::to_string(sent + 1);
                    batch += "LIST " + n + "\r\nTOP " + n + " 0";
                }
                if (!batch.empty()) {
                    pop.Send(batch);
                }
            };
            sendUpTo(std::min(count, pairs));
            for (int i = 1; i <= count; ++i) {
                if (pop.ReadLine().rfind("+OK", 0) != 0 || pop.ReadLine().rfind("+OK", 0) != 0) {
                    std::fprintf(stderr, "message %d refused\n", i);
                    return 1;
                }
                headerLines += pop.SkipMultiLine();
                sendUpTo(std::min(count, i + pairs));
            }
        }
        pop.Command("QUIT");
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("messages=%d header_lines=%zu depth=%d road_seconds=%.6f\n", count, headerLines, depth,
                    seconds);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "error: %s\n", e.what());
        return 1;
    }
    return 0;
}
