// The listing road over TLS beside plaintext, against one Dovecot on loopback: "STAT", "LIST",
// then "LIST i" and "TOP i 0" for every message, then "QUIT", one command at a time, through the
// same line reader over a plain socket and over TlsTransport (implicit TLS, test CA). Prints the
// median time per message of each, the difference (the cost of encryption per message), the
// handshake time, and this process's CPU time per message (Dovecot's own is not counted).
//
//   bench_tls_listing [--count N] [--runs R]      (as root: it starts Dovecot)
#include "net/TlsTransport.h"
#include "tests/support/dovecot/DovecotServer.h"
#include "tests/support/tls/TestCertificates.h"
#include "tests/support/tls/TransportLines.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The plain side of the comparison: the same interface over a blocking socket.
class PlainTransport final : public brisvel::Transport {
public:
    // Takes over the descriptor: the destructor closes it unless Release has handed it on.
    explicit PlainTransport(int fd) : fd_(fd) {}
    ~PlainTransport() override { ::close(fd_); }
    // Returns only once every byte has been sent, since send may take just part of them.
    // MSG_NOSIGNAL turns a connection the peer has closed into an error to throw, where SIGPIPE
    // would end the process.
    void Write(std::string_view bytes) override {
        while (!bytes.empty()) {
            const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n < 0 && errno != EINTR) {
                throw std::runtime_error(std::string("send: ") + std::strerror(errno));
            }
            // An interrupted send gives -1, which as a size would be huge, so it counts as 0 bytes
            // and the loop tries again. If 4 of 10 bytes went out, 6 remain.
            bytes.remove_prefix(n > 0 ? static_cast<std::size_t>(n) : 0);
        }
    }
    // The time-out covers the wait for the first bytes, and whatever has arrived by then is
    // returned, up to capacity. A result of 0 means the peer has closed its side.
    std::size_t Read(char* buffer, std::size_t capacity, int timeoutMs) override {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0) {
            throw std::runtime_error("read time-out");
        }
        const ssize_t n = ::recv(fd_, buffer, capacity, 0);
        if (n < 0) {
            throw std::runtime_error(std::string("recv: ") + std::strerror(errno));
        }
        return static_cast<std::size_t>(n);
    }
    // Peeks without blocking, so the byte stays for the next Read. An empty queue (-1) and a
    // closed peer (0) both give false.
    bool InputWaiting() const noexcept override {
        char byte = 0;
        return ::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
    }
    // Shuts the connection down but keeps the descriptor open, so a Read waiting in poll wakes up
    // and its number can't be reused under it.
    void Interrupt() noexcept override { ::shutdown(fd_, SHUT_RDWR); }
    int Descriptor() const noexcept override { return fd_; }
    // The caller now owns the descriptor; the -1 left behind makes the destructor's close fail
    // without touching it.
    int Release() noexcept override { return std::exchange(fd_, -1); }

private:
    int fd_;
};

// User plus system time of all threads of this process; child processes are not in RUSAGE_SELF.
double CpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A header of the size real ones have (a Received trace, a folded Cc), and a short body.
std::string Message(int i) {
    std::string text;
    text +=
        "Received: from mx" + std::to_string(i % 7) + ".example.net (mx.example.net [192.0.2." +
        std::to_string(i % 250) + "])\r\n\tby pop.example.org with ESMTPS id " + std::to_string(100000 + i) +
        "\r\n\tfor <alice@example.org>; Mon, 14 Dec 2026 10:" + std::to_string(10 + i % 50) + ":00 +0300\r\n";
    text += "From: =?UTF-8?B?0JjQstCw0L0g0J/QtdGC0YDQvtCy?= <ivan" + std::to_string(i) + "@example.ru>\r\n";
    text += "To: alice@example.org\r\nCc: bob@example.org,\r\n carol@example.org\r\n";
    text += "Subject: =?UTF-8?B?0J7RgtGH0ZHRgiDQt9CwINC00LXQutCw0LHRgNGM?= " + std::to_string(i) + "\r\n";
    text += "Date: Mon, 14 Dec 2026 10:00:00 +0300\r\nMessage-ID: <" + std::to_string(i) +
            "@example.ru>\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=UTF-8\r\n\r\n";
    // "TOP i 0" stops at the blank line above, so the body adds to the message's size but is not
    // sent during the listing.
    text += std::string(2000, 'x') + "\r\n";
    return text;
}

struct Road {
    double seconds = 0;
    double cpu = 0;
    double handshake = 0;
};

Road Walk(const DovecotServer& server, bool tls, int expected) {
    Road road;
    const double cpu0 = CpuSeconds();
    // Started before connecting, so the road includes connection, handshake and login. A 5 ms
    // handshake over 2000 messages adds 2.5 us to each.
    const auto start = Clock::now();
    std::unique_ptr<brisvel::Transport> transport;
    if (tls) {
        auto secure = std::make_unique<brisvel::TlsTransport>(ConnectLoopback(server.TlsPort()));
        const auto before = Clock::now();
        secure->Handshake("localhost", 10000);
        road.handshake = std::chrono::duration<double>(Clock::now() - before).count();
        transport = std::move(secure);
    } else {
        transport = std::make_unique<PlainTransport>(ConnectLoopback(server.Port()));
    }
    TransportLines pop(*transport);
    // The server speaks first: left unread, its greeting would be taken for the reply to USER and
    // every later reply would be one command behind.
    pop.ReadLine();
    pop.Command("USER " + server.User());
    if (pop.Command("PASS " + server.Password()).rfind("+OK", 0) != 0) {
        throw std::runtime_error("login refused");
    }
    // Skips "+OK " and stops at the next space: "+OK 2000 4800000" gives 2000. An error reply
    // gives no such number and fails the check below.
    const int count = std::atoi(pop.Command("STAT").c_str() + 4);
    if (count != expected) {
        throw std::runtime_error("STAT gave " + std::to_string(count) + " messages");
    }
    pop.Command("LIST");
    // The list has to be read to its end before the next command. "LIST i" below answers in one
    // line and needs no such read, but TOP does.
    pop.ReadMultiLine();
    for (int i = 1; i <= count; ++i) {
        pop.Command("LIST " + std::to_string(i));
        pop.Command("TOP " + std::to_string(i) + " 0");
        pop.ReadMultiLine();
    }
    // Nothing was marked for deletion, so the next walk finds the same messages.
    pop.Command("QUIT");
    road.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    road.cpu = CpuSeconds() - cpu0;
    return road;
}

// Sorts its own copy, leaving the caller's order alone. An even count gives the upper middle value
// (3 of 1, 2, 3, 4); the vector must not be empty.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    int count = 2000;
    int runs = 5;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--count") == 0) {
            count = std::atoi(argv[i + 1]);
        } else if (std::strcmp(argv[i], "--runs") == 0) {
            runs = std::atoi(argv[i + 1]);
        }
    }
    // Also catches values that are not numbers, which atoi turns into 0. Zero runs would leave
    // Median nothing to pick from, and a zero count would be divided by.
    if (count < 1 || runs < 1) {
        std::fprintf(stderr, "usage: %s [--count N] [--runs R]\n", argv[0]);
        return 2;
    }
    try {
        if (const std::string why = DovecotServer::UnavailableReason(); !why.empty()) {
            std::fprintf(stderr, "%s\n", why.c_str());
            return 1;
        }
        TestCertificates pki;
        pki.TrustOnlyThisCa();
        DovecotServer::Options options;
        options.tlsCertFile = pki.Good().cert;
        options.tlsKeyFile = pki.Good().key;
        DovecotServer server(options);
        for (int i = 0; i < count; ++i) {
            server.AddMessage(std::to_string(i), Message(i));
        }
        server.Start();
        Walk(server, false, count); // warms Dovecot's index and the page cache

        std::vector<double> plain, plainCpu, secure, secureCpu, handshake;
        for (int r = 0; r < runs; ++r) {
            // The two transports take turns within each run, so a slow change in the machine's
            // load falls on both.
            const Road p = Walk(server, false, count);
            const Road s = Walk(server, true, count);
            plain.push_back(p.seconds);
            plainCpu.push_back(p.cpu);
            secure.push_back(s.seconds);
            secureCpu.push_back(s.cpu);
            handshake.push_back(s.handshake);
        }
        // Seconds for the road to microseconds per message: 0.5 s over 2000 messages is 250 us.
        const double perPlain = Median(plain) / count * 1e6;
        const double perSecure = Median(secure) / count * 1e6;
        std::printf("Listing road over loopback, Dovecot, %d messages, median of %d runs\n", count, runs);
        std::printf("%-22s %10s %12s %14s\n", "transport", "road s", "us/message", "cpu us/message");
        std::printf("%-22s %10.3f %12.1f %14.1f\n", "plaintext", Median(plain), perPlain,
                    Median(plainCpu) / count * 1e6);
        std::printf("%-22s %10.3f %12.1f %14.1f\n", "TLS (implicit)", Median(secure), perSecure,
                    Median(secureCpu) / count * 1e6);
        std::printf("TLS costs %.1f us per message (%.0f%%); handshake %.1f ms\n", perSecure - perPlain,
                    (perSecure / perPlain - 1) * 100, Median(handshake) * 1e3);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "error: %s\n", e.what());
        return 1;
    }
    return 0;
}
