// The listing road as the mailbox window walks it, without the window: count, total size, then
// FetchHeaders for every message (its size, a cleared record and its header applied to it).
// Plain, the server is typed "pop3://host": no "CAPA", one command at a time. With --pipelined
// it is typed "host:port": "CAPA" is asked, and when the server lists PIPELINING the commands go
// out ahead of their replies. A HOST with a scheme ("pop3s://127.0.0.1") is taken as typed.
//
//   bench_listing_ours [--pipelined] HOST PORT USER PASSWORD
#include "message/MailMessage.h"
#include "pop3/Pop3Session.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

using namespace brisvel;

int main(int argc, char** argv) {
    bool pipelined = false;
    if (argc == 6 && std::strcmp(argv[1], "--pipelined") == 0) {
        pipelined = true;
        ++argv;
        --argc;
    }
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s [--pipelined] HOST PORT USER PASSWORD\n", argv[0]);
        return 2;
    }
    try {
        const auto start = std::chrono::steady_clock::now();
        brisvel::Pop3Session pop;
        const std::string host = argv[1];
        if (host.find("://") != std::string::npos) {
            pop.host = host + ":" + argv[2];
        } else {
            pop.host = pipelined ? host + ":" + argv[2] : "pop3://" + host;
        }
        pop.port = std::atoi(argv[2]);
        pop.userId = argv[3];
        pop.password = argv[4];
        pop.Connect();
        if (pipelined && !pop.Pipelining()) {
            std::fprintf(stderr, "the server did not list PIPELINING\n");
            return 1;
        }
        const std::int32_t count = pop.CountMessages();
        const std::int64_t total = pop.MailboxSize();
        std::int64_t sizes = 0;
        std::size_t headerLines = 0;
        int fetched = 0;
        pop.FetchHeaders(1, count, [&](std::int64_t, std::int64_t size, const MailMessage& msg, bool ok) {
            sizes += size;
            fetched += ok ? 1 : 0;
            headerLines += static_cast<std::size_t>(msg.rawHeaders.Count());
        });
        const bool pipelining = pop.Pipelining();
        pop.Disconnect();
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (sizes != total) {
            std::fprintf(stderr, "sizes %lld differ from the total %lld\n", static_cast<long long>(sizes),
                         static_cast<long long>(total));
            return 1;
        }
        std::printf("messages=%d fetched=%d header_lines=%zu pipelining=%d road_seconds=%.6f\n", count,
                    fetched, headerLines, pipelining ? 1 : 0, seconds);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "error: %s\n", e.what());
        return 1;
    }
    return 0;
}
