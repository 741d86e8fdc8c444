// The floor of an IMAP listing: a raw socket client against a Dovecot IMAP server on loopback,
// which logs in, selects INBOX and sends the whole listing as one command,
//   UID FETCH 1:* (UID RFC822.SIZE BODY.PEEK[HEADER.FIELDS (DATE FROM SUBJECT)])
// then reads the answers (skipping each header literal by its size) to the tagged OK. Nothing is
// parsed beyond the lines and the literals' sizes. The server is seeded with the POP3
// benchmarks' messages (scripts/demo/mailbox.py --count N, written straight into the maildir).
// With --relay MS the client goes through bench/relay.py, which delays every chunk by MS in each
// direction. With --server it lists a running server's INBOX once instead (bench/driver.py puts
// it beside the window) and prints its figures as the driver reads them.
//
//   bench_imap_raw [--counts 10000,100000] [--runs 3] [--relay MS]
//   bench_imap_raw --server HOST PORT USER PASSWORD
#include "tests/support/dovecot/DovecotServer.h"
#include "tests/support/dovecot/RawImap.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs a program to its end with its output read; throws when it fails.
std::string RunProgram(const std::vector<std::string>& args) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe");
    }
    std::vector<char*> argv;
    for (const auto& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
        ::close(out[0]);
        throw std::runtime_error("cannot run " + args[0]);
    }
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) {
        text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error(args[0] + " failed");
    }
    return text;
}

// The POP3 benchmarks' N messages, written into the inbox's maildir before the server starts.
void Seed(const DovecotServer& server, int count) {
    RunProgram({"python3", BRISVEL_SOURCE_DIR "/scripts/demo/mailbox.py", server.Maildir(), "--count",
                std::to_string(count)});
    const passwd* pw = ::getpwnam("dovecot");
    if (pw == nullptr) {
        throw std::runtime_error("no dovecot user");
    }
    for (const auto& entry : fs::recursive_directory_iterator(server.Maildir())) {
        if (::lchown(entry.path().c_str(), pw->pw_uid, pw->pw_gid) != 0) {
            throw std::runtime_error("cannot chown " + entry.path().string());
        }
    }
}

// bench/relay.py in front of a port; it goes away with the object.
class Relay {
public:
    Relay(int targetPort, int delayMs) {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe");
        }
        port_ = FreePort();
        const std::vector<std::string> args = {
            "python3",   BRISVEL_SOURCE_DIR "/bench/relay.py", std::to_string(port_),
            "127.0.0.1", std::to_string(targetPort),           std::to_string(delayMs)};
        std::vector<char*> argv;
        for (const auto& a : args) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        const int rc = ::posix_spawnp(&pid_, "python3", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        std::string said;
        char c = 0;
        while (rc == 0 && said.find('\n') == std::string::npos && ::read(out[0], &c, 1) == 1) {
            said += c;
        }
        ::close(out[0]);
        if (rc != 0 || said != "ready\n") {
            throw std::runtime_error("the relay did not start");
        }
    }
    ~Relay() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }
    Relay(const Relay&) = delete;
    Relay& operator=(const Relay&) = delete;
    int Port() const { return port_; }

private:
    static int FreePort() {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof sa;
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&sa), len) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
            throw std::runtime_error("no free port");
        }
        ::close(fd);
        return ntohs(sa.sin_port);
    }

    int port_ = 0;
    pid_t pid_ = -1;
};

struct Run {
    double road = 0;  // from the connection to the FETCH's tagged OK
    double login = 0; // from the connection to the LOGIN's tagged OK
    double select = 0;
    double first = 0; // from writing the FETCH to its first answer
    double fetch = 0; // from writing the FETCH to its tagged OK
    std::size_t messages = 0;
    std::size_t headerBytes = 0;
};

Run ListOnce(const std::string& host, int port, const std::string& user, const std::string& password) {
    Run run;
    const auto start = Clock::now();
    RawImap imap(host, port);
    imap.Login(user, password);
    run.login = SecondsSince(start);
    const auto selectStart = Clock::now();
    imap.Select("INBOX");
    run.select = SecondsSince(selectStart);
    const auto fetchStart = Clock::now();
    const std::string tag = imap.TakeTag();
    imap.Send(tag + " UID FETCH 1:* (UID RFC822.SIZE BODY.PEEK[HEADER.FIELDS (DATE FROM SUBJECT)])");
    for (;;) {
        const std::string line = imap.ReadLine();
        if (line.rfind(tag + " ", 0) == 0) {
            if (line.compare(tag.size() + 1, 2, "OK") != 0) {
                throw std::runtime_error("FETCH refused: " + line);
            }
            break;
        }
        if (line.rfind("* ", 0) == 0 && line.find(" FETCH (") != std::string::npos) {
            if (++run.messages == 1) {
                run.first = SecondsSince(fetchStart);
            }
        }
        if (const long long size = LiteralAtEnd(line); size >= 0) {
            imap.Skip(static_cast<std::size_t>(size));
            run.headerBytes += static_cast<std::size_t>(size);
        }
    }
    run.fetch = SecondsSince(fetchStart);
    run.road = SecondsSince(start);
    imap.Logout();
    return run;
}

std::vector<int> Counts(const std::string& text) {
    std::vector<int> counts;
    std::stringstream in(text);
    for (std::string item; std::getline(in, item, ',');) {
        if (!item.empty()) {
            counts.push_back(std::atoi(item.c_str()));
        }
    }
    return counts;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<int> counts = {10000, 100000};
    int runs = 3;
    int relayMs = 0;
    if (argc == 6 && std::strcmp(argv[1], "--server") == 0) {
        try {
            const Run run = ListOnce(argv[2], std::atoi(argv[3]), argv[4], argv[5]);
            std::printf("messages=%zu road_seconds=%.6f login_seconds=%.6f fetch_seconds=%.6f "
                        "header_bytes=%zu\n",
                        run.messages, run.road, run.login, run.fetch, run.headerBytes);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "error: %s\n", e.what());
            return 1;
        }
        return 0;
    }
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--counts" && i + 1 < argc) {
            counts = Counts(argv[++i]);
        } else if (arg == "--runs" && i + 1 < argc) {
            runs = std::atoi(argv[++i]);
        } else if (arg == "--relay" && i + 1 < argc) {
            relayMs = std::atoi(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: %s [--counts 10000,100000] [--runs 3] [--relay MS]\n", argv[0]);
            return 2;
        }
    }
    if (counts.empty() || runs < 1 || relayMs < 0) {
        std::fprintf(stderr, "usage: %s [--counts 10000,100000] [--runs 3] [--relay MS]\n", argv[0]);
        return 2;
    }
    try {
        if (const std::string why = DovecotServer::UnavailableReason(true); !why.empty()) {
            throw std::runtime_error(why);
        }
        std::string version = "(version unknown)";
        try {
            version = RunProgram({"dovecot", "--version"});
            version.erase(version.find_last_not_of(" \n") + 1);
        } catch (const std::runtime_error&) {
            // Only the heading loses it.
        }
        std::printf("Raw IMAP listing (one UID FETCH 1:*, read to the tagged OK) against Dovecot %s, %s\n",
                    version.c_str(),
                    relayMs > 0
                        ? ("through a relay adding " + std::to_string(relayMs) + " ms each way").c_str()
                        : "on loopback");
        std::printf("%8s %5s %9s %9s %9s %11s %9s %9s %12s %9s %12s\n", "N", "runs", "median s", "min s",
                    "max s", "messages/s", "login s", "select s", "1st answer s", "fetch s", "header bytes");
        for (const int count : counts) {
            DovecotServer::Options options;
            options.imap = true;
            DovecotServer server(options);
            const auto seedStart = Clock::now();
            Seed(server, count);
            const double seeded = SecondsSince(seedStart);
            server.Start();
            std::unique_ptr<Relay> relay;
            int port = server.ImapPort();
            // The first listing of a fresh maildir reads every file and fills Dovecot's cache: not timed.
            const auto warmStart = Clock::now();
            const Run warm = ListOnce("127.0.0.1", port, server.User(), server.Password());
            const double warmed = SecondsSince(warmStart);
            if (warm.messages != static_cast<std::size_t>(count)) {
                throw std::runtime_error("listed " + std::to_string(warm.messages) + " of " +
                                         std::to_string(count));
            }
            if (relayMs > 0) {
                relay = std::make_unique<Relay>(port, relayMs);
                port = relay->Port();
            }
            std::vector<Run> results;
            for (int r = 0; r < runs; ++r) {
                results.push_back(ListOnce("127.0.0.1", port, server.User(), server.Password()));
                if (results.back().messages != static_cast<std::size_t>(count)) {
                    throw std::runtime_error("listed " + std::to_string(results.back().messages) + " of " +
                                             std::to_string(count));
                }
            }
            std::sort(results.begin(), results.end(),
                      [](const Run& a, const Run& b) { return a.road < b.road; });
            const Run& median = results[results.size() / 2];
            std::printf("%8d %5d %9.3f %9.3f %9.3f %11.0f %9.3f %9.3f %12.3f %9.3f %12zu\n", count, runs,
                        median.road, results.front().road, results.back().road, count / median.road,
                        median.login, median.select, median.first, median.fetch, median.headerBytes);
            std::printf("         (seeding %.1f s, first listing of the fresh maildir %.3f s)\n", seeded,
                        warmed);
            std::fflush(stdout);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "error: %s\n", e.what());
        return 1;
    }
    return 0;
}
