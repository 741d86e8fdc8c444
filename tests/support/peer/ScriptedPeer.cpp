/*
 * Plays scripts against the clients that connect to a loopback port, one connection after another,
 * and records what each client sends. PeerScript only collects steps; a background thread accepts
 * the connection for each script and lets a Session carry the steps out. The Session matches
 * against its own copy of the input, while the copy for the test, the end flags and the failures
 * are shared under mutex_, with changed_ to wake the waiting methods. Waits are cut into short
 * slices so that stop_ is noticed soon.
 */
#include "tests/support/peer/ScriptedPeer.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Every blocking call waits in slices of this length so that a stop request is seen quickly.
constexpr int kSliceMs = 50;

// Whole milliseconds, rounded down and never negative, so a deadline less than 1 ms away already
// counts as passed in the loops that compare with 0.
int MsLeft(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

Clock::time_point After(int ms) {
    return Clock::now() + std::chrono::milliseconds(ms);
}

// Makes client bytes readable in a failure message: the byte 27 becomes \x1b, from 27 >> 4 = 1 and
// 27 & 15 = 11, the digit b. The loop variable is unsigned so that bytes above 127 cannot give a
// negative index. The cut comes after the byte that takes the output past 200 characters, so an
// escape is never split.
std::string Printable(const std::string& bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c < 32 || c > 126) {
            static const char* digits = "0123456789abcdef";
            out += "\\x";
            out += digits[c >> 4];
            out += digits[c & 15];
        } else {
            out += static_cast<char>(c);
        }
        if (out.size() > 200) {
            out += "...";
            break;
        }
    }
    return out;
}

} // namespace

// ---- PeerScript ------------------------------------------------------------------------------

PeerScript& PeerScript::Send(std::string bytes) {
    steps_.push_back({Step::Kind::Send, std::move(bytes)});
    return *this;
}

PeerScript& PeerScript::SendFill(std::string unit, std::size_t times) {
    steps_.push_back({Step::Kind::SendFill, std::move(unit), times});
    return *this;
}

PeerScript& PeerScript::SendBytewise(std::string bytes, int gapMs) {
    steps_.push_back({Step::Kind::SendBytewise, std::move(bytes), 0, gapMs});
    return *this;
}

PeerScript& PeerScript::Expect(std::string line) {
    steps_.push_back({Step::Kind::Expect, std::move(line)});
    return *this;
}

// Each pair becomes an Expect and then a Send. The line is given without its CRLF, which Expect
// adds when it compares, but the reply goes out exactly as given and needs its own line end.
PeerScript& PeerScript::Converse(const std::vector<std::pair<std::string, std::string>>& exchanges) {
    for (const auto& [line, reply] : exchanges) {
        Expect(line);
        Send(reply);
    }
    return *this;
}

PeerScript& PeerScript::WaitLine() {
    steps_.push_back({Step::Kind::WaitLine, {}});
    return *this;
}

PeerScript& PeerScript::WaitBytes(std::size_t count) {
    steps_.push_back({Step::Kind::WaitBytes, {}, count});
    return *this;
}

PeerScript& PeerScript::WaitText(std::string text) {
    steps_.push_back({Step::Kind::WaitText, std::move(text)});
    return *this;
}

PeerScript& PeerScript::WaitClose() {
    steps_.push_back({Step::Kind::WaitClose, {}});
    return *this;
}

PeerScript& PeerScript::Sleep(int ms) {
    steps_.push_back({Step::Kind::Sleep, {}, 0, ms});
    return *this;
}

PeerScript& PeerScript::Close() {
    steps_.push_back({Step::Kind::Close, {}});
    return *this;
}

PeerScript& PeerScript::CloseNow() {
    steps_.push_back({Step::Kind::CloseNow, {}});
    return *this;
}

PeerScript& PeerScript::Reset() {
    steps_.push_back({Step::Kind::Reset, {}});
    return *this;
}

// ---- one accepted connection -----------------------------------------------------------------

class ScriptedPeer::Session {
public:
    // Takes over fd: the destructor closes it if no step has done so.
    Session(ScriptedPeer& peer, std::size_t index, int fd) : peer_(peer), index_(index), fd_(fd) {}
    ~Session() { CloseFd(); }

    // Runs the steps in order until one returns false. That means either a failure or a step that
    // ends the connection on purpose (Close, CloseNow, Reset); the latter have closed the
    // descriptor already, and CloseFd then does nothing.
    void Play(const PeerScript& script) {
        for (const PeerScript::Step& step : script.Steps()) {
            if (!RunStep(step)) {
                // A failed step ends the connection at once, so the client is not kept waiting.
                CloseFd();
                return;
            }
            if (fd_ < 0) {
                break;
            }
        }
        if (fd_ >= 0) {
            // The script is over: record until the client closes, then close our end.
            Drain(peer_.options_.lingerMs);
            CloseFd();
        }
    }

private:
    using Kind = PeerScript::Step::Kind;

    bool RunStep(const PeerScript::Step& step) {
        switch (step.kind) {
        case Kind::Send:
            return SendAll(step.text);
        case Kind::SendFill: {
            // An empty unit has nothing to send, and its size is the divisor below.
            if (step.text.empty()) {
                return true;
            }
            // Units are joined into chunks of up to 64 KiB to save system calls; a larger unit
            // goes alone. A unit of 10 bytes gives 6553 per chunk. Sent 10000 times, it makes one
            // full chunk of 65530 bytes and then a cut one of 3447 units, 34470 bytes.
            const std::size_t perChunk = std::max<std::size_t>(1, 65536 / step.text.size());
            std::string chunk;
            for (std::size_t i = 0; i < perChunk; ++i) {
                chunk += step.text;
            }
            for (std::size_t left = step.count; left > 0;) {
                const std::size_t n = std::min(left, perChunk);
                if (!SendAll(n == perChunk ? chunk : chunk.substr(0, n * step.text.size()))) {
                    return false;
                }
                left -= n;
            }
            return true;
        }
        case Kind::SendBytewise:
            for (std::size_t i = 0; i < step.text.size(); ++i) {
                if (!SendAll(step.text.substr(i, 1))) {
                    return false;
                }
                // The pause follows the last byte too, so the next step starts one gap later.
                if (step.ms > 0 && !Pause(step.ms)) {
                    return false;
                }
            }
            return true;
        case Kind::Expect: {
            std::string line;
            if (!WaitFor([&] { return TakeLine(line); }, "the line \"" + Printable(step.text) + "\"")) {
                return false;
            }
            // TakeLine ends a line at the line feed alone, so a client that sends a bare "\n" gets
            // as far as this comparison and fails here, with the difference visible in the
            // message.
            if (line != step.text + "\r\n") {
                Fail("expected the line \"" + Printable(step.text + "\r\n") + "\", the client sent \"" +
                     Printable(line) + "\"");
                return false;
            }
            return true;
        }
        case Kind::WaitLine: {
            std::string line;
            return WaitFor([&] { return TakeLine(line); }, "a line");
        }
        case Kind::WaitBytes:
            return WaitFor(
                [&] {
                    // The subtraction cannot wrap, because cursor_ never passes the end of seen_.
                    if (seen_.size() - cursor_ < step.count) {
                        return false;
                    }
                    cursor_ += step.count;
                    return true;
                },
                std::to_string(step.count) + " bytes");
        case Kind::WaitText:
            return WaitFor(
                [&] {
                    // Bytes before the match are skipped for good. With "DATA\r\nhello\r\n.\r\n"
                    // recorded and the cursor at 6, the text "\r\n.\r\n" is found at 11 and the
                    // cursor moves to 16, the end.
                    const std::size_t at = seen_.find(step.text, cursor_);
                    if (at == std::string::npos) {
                        return false;
                    }
                    cursor_ = at + step.text.size();
                    return true;
                },
                "the text \"" + Printable(step.text) + "\"");
        // Waits for the end of the client's stream only. Bytes that arrive meanwhile are recorded
        // but not checked, so data no step expected does not fail the script.
        case Kind::WaitClose: {
            const auto deadline = After(peer_.options_.stepTimeoutMs);
            while (!eof_) {
                if (peer_.stop_ || MsLeft(deadline) == 0) {
                    Fail("the client did not close the connection");
                    return false;
                }
                if (!ReadSome(std::min(kSliceMs, MsLeft(deadline)))) {
                    return false;
                }
            }
            return true;
        }
        case Kind::Sleep:
            return Pause(step.ms);
        // Closes only the sending side first, so the client sees the end of the stream after the
        // last reply while its remaining bytes are still read and recorded, for at most lingerMs.
        case Kind::Close:
            ::shutdown(fd_, SHUT_WR);
            Drain(peer_.options_.lingerMs);
            CloseFd();
            return false;
        case Kind::CloseNow:
            CloseFd();
            return false;
        case Kind::Reset: {
            // Lingering switched on with a time of 0 makes close abort the connection: the client
            // gets a reset rather than an orderly end.
            linger abort{1, 0};
            ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
            CloseFd();
            return false;
        }
        }
        return false;
    }

    // Takes the next complete line (with its line feed) after the cursor.
    bool TakeLine(std::string& line) {
        const std::size_t lf = seen_.find('\n', cursor_);
        if (lf == std::string::npos) {
            return false;
        }
        // With "QUIT\r\nNO" recorded and the cursor at 0, the line feed is at 5, the line is
        // "QUIT\r\n" and the cursor moves to 6. "NO" stays for a later call once its line feed has
        // come.
        line = seen_.substr(cursor_, lf + 1 - cursor_);
        cursor_ = lf + 1;
        return true;
    }

    // Repeats `ready`, which moves the cursor itself when it succeeds, and reads more input
    // between tries. It is asked before the end of the stream and the deadline are looked at, so
    // input recorded by an earlier step counts at once, and so does a last line sent just before
    // the client closed.
    template <typename Pred> bool WaitFor(Pred ready, const std::string& what) {
        const auto deadline = After(peer_.options_.stepTimeoutMs);
        while (!ready()) {
            if (eof_) {
                Fail("the client closed the connection while the peer waited for " + what);
                return false;
            }
            if (peer_.stop_ || MsLeft(deadline) == 0) {
                Fail("timed out waiting for " + what);
                return false;
            }
            if (!ReadSome(std::min(kSliceMs, MsLeft(deadline)))) {
                return false;
            }
        }
        return true;
    }

    // Waits up to `ms` for client bytes and records them. False only on a socket error.
    bool ReadSome(int ms) {
        pollfd p{fd_, POLLIN, 0};
        const int r = ::poll(&p, 1, ms);
        if (r < 0) {
            // An interrupted poll is no error; the caller's loop tries again until its own
            // deadline.
            return errno == EINTR;
        }
        if (r == 0) {
            return true;
        }
        char buf[65536];
        const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) {
                return true;
            }
            // A reset from the client ends the stream as well.
            MarkEof();
            return true;
        }
        if (n == 0) {
            MarkEof();
            return true;
        }
        // seen_ belongs to the peer's thread and needs no lock. The test reads the copy in
        // connections_ from another thread, so that one is changed under the mutex.
        seen_.append(buf, static_cast<std::size_t>(n));
        std::lock_guard<std::mutex> lock(peer_.mutex_);
        peer_.connections_[index_].received.append(buf, static_cast<std::size_t>(n));
        peer_.changed_.notify_all();
        return true;
    }

    // Takes the peer's mutex, which is not recursive, so it must not be called with that mutex
    // held.
    void MarkEof() {
        eof_ = true;
        std::lock_guard<std::mutex> lock(peer_.mutex_);
        peer_.connections_[index_].clientClosed = true;
        peer_.changed_.notify_all();
    }

    // Sends everything, reading (and recording) whatever the client sends meanwhile so that
    // neither side can block the other. Gives up when no byte moves for stepTimeoutMs.
    bool SendAll(const std::string& bytes) {
        std::size_t done = 0;
        auto deadline = After(peer_.options_.stepTimeoutMs);
        while (done < bytes.size()) {
            if (peer_.stop_ || MsLeft(deadline) == 0) {
                Fail("timed out sending to the client (" + std::to_string(done) + " of " +
                     std::to_string(bytes.size()) + " bytes sent)");
                return false;
            }
            // Once the client's stream has ended, its socket stays readable, and asking for POLLIN
            // would make poll return at once each time. Sending goes on, since a client may close
            // just its sending side.
            pollfd p{fd_, static_cast<short>(POLLOUT | (eof_ ? 0 : POLLIN)), 0};
            const int r = ::poll(&p, 1, std::min(kSliceMs, MsLeft(deadline)));
            if (r <= 0) {
                continue;
            }
            if ((p.revents & POLLIN) != 0 && !ReadSome(0)) {
                return false;
            }
            if ((p.revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
                // MSG_DONTWAIT keeps a full send buffer from blocking the thread, which would stop
                // the reading and the look at stop_. MSG_NOSIGNAL gives an error instead of a
                // SIGPIPE that would end the test process.
                const ssize_t n =
                    ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
                if (n < 0) {
                    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
                        continue;
                    }
                    // The client has gone; that is the test's business, not a script failure.
                    MarkEof();
                    CloseFd();
                    return false;
                }
                done += static_cast<std::size_t>(n);
                // Progress renews the time limit, so a long transfer to a slow client may take
                // longer than stepTimeoutMs in total.
                deadline = After(peer_.options_.stepTimeoutMs);
            }
        }
        return true;
    }

    bool Pause(int ms) {
        const auto deadline = After(ms);
        while (MsLeft(deadline) > 0) {
            if (peer_.stop_) {
                return false;
            }
            // Keep recording while sleeping; the client may be writing.
            if (eof_) {
                std::this_thread::sleep_for(std::chrono::milliseconds(std::min(kSliceMs, MsLeft(deadline))));
            } else if (!ReadSome(std::min(kSliceMs, MsLeft(deadline)))) {
                return false;
            }
        }
        return true;
    }

    // Reads and records until the client closes, the time is up or the peer is stopped. Running
    // out of time here is not a failure.
    void Drain(int ms) {
        const auto deadline = After(ms);
        while (!eof_ && !peer_.stop_ && MsLeft(deadline) > 0) {
            if (!ReadSome(std::min(kSliceMs, MsLeft(deadline)))) {
                return;
            }
        }
    }

    void CloseFd() {
        if (fd_ >= 0) {
            ::close(fd_);
            // The -1 makes a second call harmless, so a step, Play and the destructor may each
            // close.
            fd_ = -1;
        }
    }

    void Fail(std::string what) {
        peer_.Fail("connection " + std::to_string(index_) + ": " + std::move(what));
    }

    ScriptedPeer& peer_;
    std::size_t index_;
    int fd_;
    std::string seen_;
    // The index in seen_ of the first byte no step has consumed. It only moves forward, and seen_
    // is never shortened.
    std::size_t cursor_ = 0;
    bool eof_ = false;
};

// ---- ScriptedPeer ----------------------------------------------------------------------------

ScriptedPeer::ScriptedPeer(PeerScript script) : ScriptedPeer(std::vector<PeerScript>{std::move(script)}) {}

ScriptedPeer::ScriptedPeer(PeerScript script, Options options)
    : ScriptedPeer(std::vector<PeerScript>{std::move(script)}, options) {}

ScriptedPeer::ScriptedPeer(std::vector<PeerScript> scripts) : ScriptedPeer(std::move(scripts), Options{}) {}

// The other constructors end up here. There is one connection record per script, made before the
// thread starts and never added to, so an index stays valid throughout. The size is read from
// scripts_, which must therefore be declared before connections_.
ScriptedPeer::ScriptedPeer(std::vector<PeerScript> scripts, Options options)
    : scripts_(std::move(scripts)), options_(options), connections_(scripts_.size()) {
    Start();
}

ScriptedPeer::~ScriptedPeer() {
    // Stop first, so that the join takes about one slice rather than a whole step timeout; the
    // listener is closed only when the thread no longer polls it.
    stop_ = true;
    if (thread_.joinable()) {
        thread_.join();
    }
    if (listenFd_ >= 0) {
        ::close(listenFd_);
    }
}

void ScriptedPeer::Start() {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) {
        throw std::runtime_error(std::string("scripted peer: socket: ") + std::strerror(errno));
    }
    const int one = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port, which getsockname then reports.
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listenFd_, 16) != 0 ||
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        // The destructor does not run when the constructor throws, so the socket is closed here,
        // after errno has been saved.
        const std::string why = std::strerror(errno);
        ::close(listenFd_);
        listenFd_ = -1;
        throw std::runtime_error("scripted peer: cannot listen: " + why);
    }
    port_ = ntohs(addr.sin_port);
    // Started last, because Run uses listenFd_. The socket already listens, so a client can
    // connect before the thread reaches accept; the connection waits in the queue.
    thread_ = std::thread([this] { Run(); });
}

// The order of acceptance decides the script: the second client gets scripts_[1], and only after
// the first connection has ended. Each wait for a client has its own stepTimeoutMs. If one does
// not come, the remaining scripts are not played.
void ScriptedPeer::Run() {
    for (std::size_t i = 0; i < scripts_.size() && !stop_; ++i) {
        const auto deadline = After(options_.stepTimeoutMs);
        int fd = -1;
        while (fd < 0 && !stop_ && MsLeft(deadline) > 0) {
            pollfd p{listenFd_, POLLIN, 0};
            if (::poll(&p, 1, std::min(kSliceMs, MsLeft(deadline))) > 0) {
                fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            }
        }
        if (fd < 0) {
            if (!stop_) {
                Fail("connection " + std::to_string(i) + ": the client never connected");
            }
            break;
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++accepted_;
        }
        // Without Nagle's algorithm small writes leave at once, which SendBytewise needs for its
        // bytes to travel apart.
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        {
            // The inner block destroys the session, and so closes its socket, before the
            // connection is marked as ended.
            Session session(*this, i, fd);
            session.Play(scripts_[i]);
        }
        std::lock_guard<std::mutex> lock(mutex_);
        connections_[i].ended = true;
        changed_.notify_all();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // Connections that were never made are marked too, so that a caller waiting for one wakes up
    // instead of using its whole timeout.
    for (Connection& c : connections_) {
        c.ended = true;
    }
    finished_ = true;
    changed_.notify_all();
}

// Locks the mutex itself, so callers must not hold it.
void ScriptedPeer::Fail(std::string what) {
    std::lock_guard<std::mutex> lock(mutex_);
    failures_.push_back(std::move(what));
}

bool ScriptedPeer::WaitEnded(std::size_t index, int timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    // An index without a script has nothing to wait for and counts as ended.
    if (index >= connections_.size()) {
        return true;
    }
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [&] { return connections_[index].ended; });
}

std::string ScriptedPeer::Received(std::size_t index) {
    // The wait ends early when the connection does. If it runs out, the bytes recorded by then are
    // returned.
    WaitEnded(index, options_.stepTimeoutMs + options_.lingerMs + 1000);
    return ReceivedSoFar(index);
}

std::string ScriptedPeer::ReceivedSoFar(std::size_t index) {
    std::lock_guard<std::mutex> lock(mutex_);
    return index < connections_.size() ? connections_[index].received : std::string();
}

bool ScriptedPeer::ClientClosed(std::size_t index) {
    WaitEnded(index, options_.stepTimeoutMs + options_.lingerMs + 1000);
    std::lock_guard<std::mutex> lock(mutex_);
    return index < connections_.size() && connections_[index].clientClosed;
}

bool ScriptedPeer::WaitFinished(int timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return finished_; });
}

// A copy of the failures so far; the list is complete once WaitFinished has returned true.
std::vector<std::string> ScriptedPeer::Failures() {
    std::lock_guard<std::mutex> lock(mutex_);
    return failures_;
}

std::size_t ScriptedPeer::Accepted() {
    std::lock_guard<std::mutex> lock(mutex_);
    return accepted_;
}

// Binds to port 0 to learn a free port number and closes the socket without ever listening on it.
// Falls back to port 1 when a call fails.
std::uint16_t ScriptedPeer::UnusedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return 1;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    std::uint16_t port = 1;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
        port = ntohs(addr.sin_port);
    }
    ::close(fd);
    return port;
}
