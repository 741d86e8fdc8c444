/*
 * Serves one TLS connection on a background thread and lets a script drive the server's end.
 * OpenSSL works on two memory BIOs: encrypted output reaches the client only when Flush moves it
 * to the socket, and input reaches OpenSSL only when Fill fetches it. The constructor listens
 * before it starts the thread, so a client may connect at once; Run then accepts, shakes hands,
 * calls the script and marks the end. The first failure or a close sets `done_`, after which Send
 * and Expect do nothing. The failure list and the end flag are shared with the test's thread under
 * a mutex.
 */
#include "tests/support/peer/TlsPeer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
// Longest single poll. The loops look at `stop_` between slices, which bounds how long the
// destructor's join waits for them.
constexpr int kSliceMs = 50;

// Reports the oldest queued error and drops the rest, so that they cannot colour the result of a
// later SSL_get_error on this thread.
std::string LastSslError() {
    const unsigned long error = ERR_get_error();
    ERR_clear_error();
    if (error == 0) {
        return "no OpenSSL detail";
    }
    char text[256];
    ERR_error_string_n(error, text, sizeof text);
    return text;
}

} // namespace

// ---- TlsPeer::Side ----------------------------------------------------------------------------

TlsPeer::Side::Side(TlsPeer& peer, int fd, SSL* ssl, BIO* in, BIO* out)
    : peer_(peer), fd_(fd), ssl_(ssl), in_(in), out_(out) {}

void TlsPeer::Side::Fail(const std::string& what) {
    // Only the first failure is noted, since later ones tend to follow from it. After a deliberate
    // close nothing more is noted either.
    if (!done_) {
        peer_.Fail(what);
    }
    done_ = true;
}

// Sends what OpenSSL has written, at most `limit` bytes of it (the rest is dropped).
void TlsPeer::Side::Flush(std::size_t limit) {
    char buffer[16384];
    for (;;) {
        const int n = BIO_read(out_, buffer, sizeof buffer);
        if (n <= 0) {
            return;
        }
        // With a limit of 50 and 100 bytes waiting, 50 are sent and the limit falls to 0. The loop
        // still empties the BIO, because bytes left there would go out with the next Flush.
        std::size_t size = std::min(static_cast<std::size_t>(n), limit);
        limit -= size;
        std::size_t sent = 0;
        // send may accept only part of the block, so the loop goes on from the first unsent byte.
        while (sent < size) {
            const ssize_t m = ::send(fd_, buffer + sent, size - sent, MSG_NOSIGNAL);
            if (m < 0) {
                if (errno == EINTR) {
                    continue;
                }
                Fail(std::string("send: ") + std::strerror(errno));
                return;
            }
            sent += static_cast<std::size_t>(m);
        }
    }
}

// Moves bytes from the socket into OpenSSL; false at the end of the stream or the time-out.
bool TlsPeer::Side::Fill() {
    const auto deadline = Clock::now() + std::chrono::milliseconds(peer_.options_.stepTimeoutMs);
    while (Clock::now() < deadline && !peer_.stop_) {
        pollfd p{fd_, POLLIN, 0};
        // Zero means the slice passed without data and a negative value an interrupted or failed
        // poll; both go back to the deadline and stop checks.
        if (::poll(&p, 1, kSliceMs) <= 0) {
            continue;
        }
        char buffer[16384];
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n > 0) {
            // One successful read is enough to return: the caller repeats its SSL call, which asks
            // again if the record is still incomplete.
            BIO_write(in_, buffer, static_cast<int>(n));
            return true;
        }
        if (n == 0 || errno != EINTR) {
            return false;
        }
    }
    return false;
}

bool TlsPeer::Side::Handshake() {
    for (;;) {
        // SSL_get_error also looks at the thread's error queue, so a stale entry could make a
        // plain need for input look like a failure.
        ERR_clear_error();
        const int result = SSL_do_handshake(ssl_);
        // Flushed before the result is judged: a finished handshake may leave last messages in the
        // BIO, and a failed one the alert that tells the client why.
        Flush();
        if (result == 1) {
            return true;
        }
        // Needing more input is the one outcome that Fill can resolve; anything else ends the
        // handshake.
        if (SSL_get_error(ssl_, result) != SSL_ERROR_WANT_READ) {
            Fail("handshake: " + LastSslError());
            return false;
        }
        if (!Fill()) {
            Fail("handshake: the client closed or went silent");
            return false;
        }
    }
}

void TlsPeer::Side::Send(std::string_view bytes) {
    SendRecords({std::string(bytes)});
}

void TlsPeer::Side::SendRecords(const std::vector<std::string>& texts) {
    if (done_) {
        return;
    }
    for (const auto& text : texts) {
        // This only queues the record in the memory BIO. Flushing after the loop sends the records
        // back to back, so the client may find several in one read. A text stays one record up to
        // 16,384 bytes, the TLS limit.
        if (SSL_write(ssl_, text.data(), static_cast<int>(text.size())) <= 0) {
            Fail("SSL_write: " + LastSslError());
            return;
        }
    }
    Flush();
}

void TlsPeer::Side::Expect(const std::string& line) {
    std::string got;
    while (!done_ && got.find('\n') == std::string::npos) {
        char c;
        // Reading single bytes stops right after the line feed and leaves whatever follows inside
        // OpenSSL for the next Expect.
        const int n = SSL_read(ssl_, &c, 1);
        if (n == 1) {
            got += c;
            continue;
        }
        if (SSL_get_error(ssl_, n) != SSL_ERROR_WANT_READ || !Fill()) {
            Fail("expected \"" + line + "\", got \"" + got + "\" and then the end");
            return;
        }
    }
    // The line ending is kept in `got`, so for "QUIT" the client's "QUIT\n" is a mismatch and only
    // "QUIT\r\n" passes.
    if (!done_ && got != line + "\r\n") {
        Fail("expected \"" + line + "\", got \"" + got + "\"");
    }
}

void TlsPeer::Side::SendCutRecordAndClose(std::string_view bytes) {
    if (SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size())) <= 0) {
        Fail("SSL_write: " + LastSslError());
        return;
    }
    // Earlier sends have emptied the BIO, so what is pending is this record alone. If it is 100
    // bytes, 50 go out, and its header promises more than ever arrives.
    Flush(static_cast<std::size_t>(BIO_pending(out_)) / 2);
    CloseWithoutNotify();
}

void TlsPeer::Side::CloseNotify() {
    // A single call queues close_notify; the client's own close_notify is not awaited.
    SSL_shutdown(ssl_);
    Flush();
    CloseWithoutNotify();
}

// Shuts down only the sending direction, so WaitClientClose can still read afterwards. Run closes
// the descriptor once the script has returned.
void TlsPeer::Side::CloseWithoutNotify() {
    ::shutdown(fd_, SHUT_WR);
    done_ = true;
}

void TlsPeer::Side::WaitClientClose() {
    const auto deadline = Clock::now() + std::chrono::milliseconds(peer_.options_.stepTimeoutMs);
    while (Clock::now() < deadline && !peer_.stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, kSliceMs) <= 0) {
            continue;
        }
        // Bytes that arrive are discarded without being decrypted; only the end of the stream or
        // an error matters here.
        char buffer[4096];
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n == 0 || (n < 0 && errno != EINTR)) {
            return;
        }
    }
}

void TlsPeer::Side::ServeLogin(const std::string& user, const std::string& password,
                               const std::string& capa) {
    Send("+OK ready\r\n");
    Expect("CAPA");
    Send(capa);
    Expect("USER " + user);
    Send("+OK\r\n");
    Expect("PASS " + password);
    Send("+OK\r\n");
    Expect("CAPA");
    Send(capa);
}

// ---- TlsPeer ----------------------------------------------------------------------------------

TlsPeer::TlsPeer(Options options, Script script) : options_(std::move(options)), script_(std::move(script)) {
    ctx_ = SSL_CTX_new(TLS_server_method());
    if (ctx_ == nullptr || SSL_CTX_use_certificate_chain_file(ctx_, options_.certFile.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx_, options_.keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
        // The destructor does not run when a constructor throws, so each error path here releases
        // what was acquired so far.
        const std::string why = LastSslError();
        SSL_CTX_free(ctx_);
        throw std::runtime_error("TlsPeer: cannot load the certificate: " + why);
    }
    if (options_.maxVersion != 0) {
        SSL_CTX_set_max_proto_version(ctx_, options_.maxVersion);
    }
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays zero, which asks the system for a free one; getsockname then writes the
    // chosen port back into `sa`.
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
        ::listen(listenFd_, 4) != 0 ||
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
        // Saved first because close may overwrite errno.
        const int err = errno;
        if (listenFd_ >= 0) {
            ::close(listenFd_);
        }
        SSL_CTX_free(ctx_);
        throw std::runtime_error(std::string("TlsPeer: cannot listen: ") + std::strerror(err));
    }
    port_ = ntohs(sa.sin_port);
    // Started last, since Run uses the context, the socket and the options from its first moment.
    thread_ = std::thread([this] { Run(); });
}

TlsPeer::~TlsPeer() {
    // The flag must be set before the join, and the socket and context may go only after it,
    // because the thread uses both.
    stop_ = true;
    if (thread_.joinable()) {
        thread_.join();
    }
    ::close(listenFd_);
    SSL_CTX_free(ctx_);
}

void TlsPeer::Fail(const std::string& what) {
    std::lock_guard<std::mutex> lock(mutex_);
    failures_.push_back(what);
}

std::vector<std::string> TlsPeer::Failures() {
    std::unique_lock<std::mutex> lock(mutex_);
    // At the default this is 3 x 5000 ms = 15 s, which leaves room for the accept, the handshake
    // and script steps that each run long.
    changed_.wait_for(lock, std::chrono::milliseconds(3 * options_.stepTimeoutMs),
                      [this] { return finished_; });
    std::vector<std::string> result = failures_;
    if (!finished_) {
        // Added to the copy only, so a later call that finds the script finished does not report
        // it.
        result.push_back("the script did not end in time");
    }
    return result;
}

void TlsPeer::Run() {
    int fd = -1;
    const auto deadline = Clock::now() + std::chrono::milliseconds(options_.stepTimeoutMs);
    while (fd < 0 && Clock::now() < deadline && !stop_) {
        pollfd p{listenFd_, POLLIN, 0};
        if (::poll(&p, 1, kSliceMs) > 0) {
            fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        }
    }
    if (fd < 0) {
        Fail("no connection came");
    } else {
        SSL* ssl = SSL_new(ctx_);
        BIO* in = BIO_new(BIO_s_mem());
        BIO* out = BIO_new(BIO_s_mem());
        // The SSL object takes ownership of both BIOs, and SSL_free releases them; Side only
        // borrows the pointers.
        SSL_set_bio(ssl, in, out);
        SSL_set_accept_state(ssl);
        Side side(*this, fd, ssl, in, out);
        if (side.Handshake()) {
            script_(side);
        }
        SSL_free(ssl);
        ::close(fd);
    }
    ERR_clear_error();
    // Set under the mutex so that a waiting Failures cannot miss the wake-up. By now the
    // connection is closed.
    std::lock_guard<std::mutex> lock(mutex_);
    finished_ = true;
    changed_.notify_all();
}
