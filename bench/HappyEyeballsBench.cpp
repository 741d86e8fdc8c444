// How soon a connection is made when a name has an IPv6 address that never answers before a
// working IPv4 one (the IPv4 attempt starts after SocketTransport::kAttemptDelayMs), beside an
// IPv6 address that answers and one that refuses. All on loopback: the silent IPv6 address is
// ::1 with a full accept queue, so its SYNs are dropped.
//
//   bench_happy_eyeballs [--runs R]   (default 20)

#include "net/SocketTransport.h"
#include "tests/support/peer/FullBacklogListener.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using namespace brisvel;

namespace {

// A listening socket on a loopback address of either family; accepts are taken after each run.
class Listener {
public:
    Listener(int family, std::uint16_t port) : fd_(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_storage storage{};
        socklen_t length = 0;
        if (family == AF_INET6) {
            auto& a = reinterpret_cast<sockaddr_in6&>(storage);
            a.sin6_family = AF_INET6;
            a.sin6_port = htons(port);
            a.sin6_addr = in6addr_loopback;
            length = sizeof a;
        } else {
            auto& a = reinterpret_cast<sockaddr_in&>(storage);
            a.sin_family = AF_INET;
            a.sin_port = htons(port);
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            length = sizeof a;
        }
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&storage), length) != 0 || ::listen(fd_, 16) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&storage), &length) != 0) {
            std::perror("listener");
            std::exit(2);
        }
        port_ = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(storage).sin6_port
                                         : reinterpret_cast<sockaddr_in&>(storage).sin_port);
    }
    ~Listener() { ::close(fd_); }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    std::uint16_t Port() const { return port_; }
    void TakeOne() const {
        const int accepted = ::accept(fd_, nullptr, nullptr);
        if (accepted >= 0) {
            ::close(accepted);
        }
    }

private:
    int fd_;
    std::uint16_t port_ = 0;
};

enum class Ipv6 { NeverAnswers, Answers, Refuses };

void Run(const char* name, Ipv6 ipv6, int runs) {
    Listener ipv4(AF_INET, 0);
    std::unique_ptr<FullBacklogListener> silent;
    std::unique_ptr<Listener> answering;
    if (ipv6 == Ipv6::NeverAnswers) {
        silent = std::make_unique<FullBacklogListener>("::1", ipv4.Port());
    } else if (ipv6 == Ipv6::Answers) {
        answering = std::make_unique<Listener>(AF_INET6, ipv4.Port());
    }
    // What a lookup of a name with both families finds; the IPv4 address listed first changes
    // nothing, IPv6 is tried first.
    const Addresses found{"127.0.0.1", "::1"};
    std::vector<double> ms;
    int viaIpv4 = 0;
    for (int r = 0; r < runs; ++r) {
        const long long start = NowMs();
        const auto begin = std::chrono::steady_clock::now();
        auto transport = SocketTransport::Connect(found, ipv4.Port(), start + 10000, 10000);
        ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count());
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        ::getpeername(transport->Descriptor(), reinterpret_cast<sockaddr*>(&peer), &length);
        transport.reset();
        if (peer.ss_family == AF_INET) {
            ++viaIpv4;
            ipv4.TakeOne();
        } else if (answering != nullptr) {
            answering->TakeOne();
        }
    }
    std::sort(ms.begin(), ms.end());
    std::printf("%-34s %5d %9.2f %9.2f %9.2f %9d\n", name, runs, ms.front(), ms[ms.size() / 2], ms.back(),
                viaIpv4);
}

} // namespace

int main(int argc, char** argv) {
    int runs = 20;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0) {
            runs = std::max(1, std::atoi(argv[i + 1]));
        }
    }
    std::printf("Happy Eyeballs on loopback: time to a connection, lookup finding 127.0.0.1 and ::1 "
                "(attempt delay %d ms)\n",
                SocketTransport::kAttemptDelayMs);
    std::printf("%-34s %5s %9s %9s %9s %9s\n", "IPv6 address", "runs", "min ms", "median ms", "max ms",
                "via IPv4");
    std::printf("%s\n", std::string(80, '-').c_str());
    Run("never answers (SYN dropped)", Ipv6::NeverAnswers, runs);
    Run("answers", Ipv6::Answers, runs);
    Run("refuses", Ipv6::Refuses, runs);
    return 0;
}
