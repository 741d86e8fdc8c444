// The listing road as the mailbox window walks it, without the window: count, total size, then
// for every message its size, a cleared record and its header applied to the record.
//
//   bench_listing_ours HOST PORT USER PASSWORD
#include "message/MailMessage.h"
#include "pop3/POP3.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>

using namespace brisvel;

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s HOST PORT USER PASSWORD\n", argv[0]);
        return 2;
    }
    try {
        const auto start = std::chrono::steady_clock::now();
        brisvel::TPOP3 pop;
        TMailMessage msg;
        pop.Host = std::string("pop3://") + argv[1];
        pop.Port = std::atoi(argv[2]);
        pop.UserId = argv[3];
        pop.Password = argv[4];
        pop.Connect();
        const std::int32_t count = pop.CountMessages();
        const std::int64_t total = pop.MailboxSize();
        std::int64_t sizes = 0;
        std::size_t headerLines = 0;
        int fetched = 0;
        for (std::int64_t i = 1; i <= count; ++i) {
            sizes += pop.MessageSize(i);
            msg.Clear();
            fetched += pop.FetchHeader(i, msg) ? 1 : 0;
            headerLines += static_cast<std::size_t>(msg.RawHeaders.Count());
        }
        pop.Disconnect();
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (sizes != total) {
            std::fprintf(stderr, "sizes %lld differ from the total %lld\n", static_cast<long long>(sizes),
                         static_cast<long long>(total));
            return 1;
        }
        std::printf("messages=%d fetched=%d header_lines=%zu road_seconds=%.6f\n", count, fetched,
                    headerLines, seconds);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "error: %s\n", e.what());
        return 1;
    }
    return 0;
}
