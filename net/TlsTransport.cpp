/*
 * Runs a TLS client over an owned, non-blocking socket: an SSL call either makes progress or asks
 * for readiness, and the transport then polls under a deadline and calls again. OpenSSL reaches
 * the socket through a custom BIO whose callbacks leave errno, end of stream and first bytes in a
 * Wire shared with the transport, and the certificate callback adds the fingerprint there. When a
 * call fails for good, that record and OpenSSL's error queue become one exception. Handshake has
 * to succeed before Write or Read is accepted; Release or the destructor ends the session.
 */
#include "net/TlsTransport.h"

#include "net/SocketLayer.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace brisvel {

// OpenSSL keeps raw pointers to this struct in the BIO and in the SSL's app data, so it must stay
// at one address and outlive both. The transport holds it by unique_ptr and frees the SSL first.
struct TlsTransport::Wire {
    // A second copy of the transport's fd_, for callbacks that are handed just the BIO; Release
    // sets both to -1.
    int fd = -1;
    // The peer ended the TCP stream; OpenSSL asks through BIO_CTRL_EOF to tell it from an error.
    bool eof = false;
    // errno of the last failed recv or send, 0 when none failed.
    int lastErrno = 0;
    // The first bytes the server sent: they tell a server that does not speak TLS.
    std::string firstReceived;
    // Empty until the verification callback has seen a certificate; each Handshake clears it.
    std::string fingerprint;
    // Set by Interrupt: the shut reading side then reads as "nothing yet", never as the peer's
    // end, so that OpenSSL keeps the connection usable for a parting write.
    const std::atomic<bool>* interrupted = nullptr;
};

namespace {

// Also the size of the extra buffer in RaiseFailure, so the bytes kept and the bytes added there
// never exceed this together.
constexpr std::size_t kFirstBytesKept = 64;

// "AB:CD:...", the way certificate fingerprints are usually published.
std::string HexPairs(const unsigned char* bytes, unsigned int size) {
    static const char* digits = "0123456789ABCDEF";
    std::string hex;
    // The separator goes before each pair but the first: a 32-byte SHA-256 gives 64 digits and 31
    // colons, 95 characters.
    for (unsigned int i = 0; i < size; ++i) {
        if (i > 0) {
            hex += ':';
        }
        hex += digits[bytes[i] >> 4];
        hex += digits[bytes[i] & 15];
    }
    return hex;
}

// An absolute time lets a loop of several waits share one limit instead of restarting it. With a
// timeout of 0 the deadline is already due, so WaitFor raises 10060 rather than wait for reading.
long long DeadlineAfter(int timeoutMs) {
    return timeoutMs < 0 ? -1 : NowMs() + timeoutMs;
}

// ---- The socket's BIO: recv and send with MSG_NOSIGNAL, so no write can raise SIGPIPE ----------

TlsTransport::Wire* WireOf(BIO* bio) {
    return static_cast<TlsTransport::Wire*>(BIO_get_data(bio));
}

int SocketWrite(BIO* bio, const char* data, std::size_t size, std::size_t* written) {
    BIO_clear_retry_flags(bio);
    auto* wire = WireOf(bio);
    ssize_t n;
    do {
        n = ::send(wire->fd, data, size, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    if (n >= 0) {
        *written = static_cast<std::size_t>(n);
        return 1;
    }
    // A full send buffer is no failure: with the retry flag set, SSL_get_error reports
    // SSL_ERROR_WANT_WRITE and the caller waits. Other errors are saved at once, because later
    // calls may overwrite errno before RaiseFailure looks.
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
        BIO_set_retry_write(bio);
    } else {
        wire->lastErrno = errno;
    }
    *written = 0;
    return 0;
}

int SocketRead(BIO* bio, char* data, std::size_t size, std::size_t* read) {
    BIO_clear_retry_flags(bio);
    auto* wire = WireOf(bio);
    ssize_t n;
    do {
        n = ::recv(wire->fd, data, size, 0);
    } while (n < 0 && errno == EINTR);
    *read = 0;
    if (n > 0) {
        // Filled over several reads: after a 5-byte record header, a read of 100 bytes adds 59 and
        // the rest is not recorded.
        if (wire->firstReceived.size() < kFirstBytesKept) {
            const std::size_t keep = std::min(kFirstBytesKept - wire->firstReceived.size(), std::size_t(n));
            wire->firstReceived.append(data, keep);
        }
        *read = static_cast<std::size_t>(n);
        return 1;
    }
    // After Interrupt recv returns 0 as well, so the flag is tested before the end is noted. The
    // retry surfaces as SSL_ERROR_WANT_READ, and WaitFor then raises 10058.
    if (n == 0 && wire->interrupted != nullptr && *wire->interrupted) {
        BIO_set_retry_read(bio);
    } else if (n == 0) {
        wire->eof = true;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
        BIO_set_retry_read(bio);
    } else {
        wire->lastErrno = errno;
    }
    return 0;
}

long SocketControl(BIO* bio, int command, long, void*) {
    switch (command) {
    case BIO_CTRL_EOF:
        return WireOf(bio)->eof ? 1 : 0;
    // Nothing is buffered in this BIO, so a flush has nothing to do, but it must report success:
    // OpenSSL flushes during the handshake and takes 0 for a failure.
    case BIO_CTRL_FLUSH:
        return 1;
    default:
        return 0;
    }
}

int SocketCreate(BIO* bio) {
    // OpenSSL refuses to read or write through a BIO that is not marked initialised.
    BIO_set_init(bio, 1);
    return 1;
}

BIO_METHOD* SocketMethod() {
    // Built once, on first use, and kept for the life of the process, since every BIO made from it
    // points back to it. It has no destroy callback: freeing the BIO leaves the descriptor open,
    // which Release depends on.
    static BIO_METHOD* const method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "brisvel socket");
        BIO_meth_set_write_ex(m, SocketWrite);
        BIO_meth_set_read_ex(m, SocketRead);
        BIO_meth_set_ctrl(m, SocketControl);
        BIO_meth_set_create(m, SocketCreate);
        return m;
    }();
    return method;
}

// ---- Verification -----------------------------------------------------------------------------

// Notes the server's own certificate the first time it is seen, so that a refused one can still
// be named by its fingerprint. Leaves the verdict to OpenSSL.
int NoteLeaf(int ok, X509_STORE_CTX* store) {
    // The callback is given just the store context: its ex data leads to the SSL, whose app data
    // is the Wire that Handshake put there.
    auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    auto* wire = ssl != nullptr ? static_cast<TlsTransport::Wire*>(SSL_get_app_data(ssl)) : nullptr;
    X509* leaf = X509_STORE_CTX_get0_cert(store);
    // OpenSSL may call this several times for one chain; the empty check keeps the digest from
    // being computed again.
    if (wire != nullptr && wire->fingerprint.empty() && leaf != nullptr) {
        unsigned char md[EVP_MAX_MD_SIZE];
        unsigned int size = 0;
        if (X509_digest(leaf, EVP_sha256(), md, &size) == 1) {
            wire->fingerprint = HexPairs(md, size);
        }
    }
    return ok;
}

// Why a certificate was refused, as the log says it.
std::string CertificateReason(long result) {
    const std::string head = "Сертификат сервера не прошёл проверку";
    // Several codes share one sentence because they all mean that no chain to a trusted issuer was
    // found. The exact code is not lost: RaiseFailure passes it on in the TlsError with OpenSSL's
    // own text.
    switch (result) {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_UNTRUSTED:
        return head + ": издатель сертификата неизвестен";
    case X509_V_ERR_CERT_HAS_EXPIRED:
        return head + ": срок действия сертификата истёк";
    case X509_V_ERR_CERT_NOT_YET_VALID:
        return head + ": срок действия сертификата ещё не начался";
    case X509_V_ERR_HOSTNAME_MISMATCH:
        return head + ": сертификат выдан на другое имя";
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
        return head + ": сертификат выдан на другой адрес";
    default:
        return head;
    }
}

// The first bytes as text for the log: up to the first line end, other controls as \xNN.
std::string Printable(const std::string& bytes) {
    std::string out;
    // The unsigned type matters: as a negative char, a byte of a UTF-8 letter would count as below
    // 32 and be escaped. Such bytes pass through unchanged, while a tab becomes \x09.
    for (unsigned char c : bytes) {
        if (c == '\r' || c == '\n') {
            break;
        }
        if (c < 32 || c == 127) {
            static const char* digits = "0123456789abcdef";
            out += "\\x";
            out += digits[c >> 4];
            out += digits[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string LibraryDetail(unsigned long error) {
    if (error == 0) {
        return "no detail from OpenSSL";
    }
    // OpenSSL returns null for a reason it has no text for; the numeric form below then stands in,
    // cut to the buffer if need be.
    if (const char* reason = ERR_reason_error_string(error)) {
        return reason;
    }
    char text[256];
    ERR_error_string_n(error, text, sizeof text);
    return text;
}

bool IsAddressLiteral(const std::string& host) {
    // Sixteen bytes hold an IPv6 address, the larger of the two forms. An address in brackets
    // matches neither and is treated as a name.
    unsigned char address[16];
    return ::inet_pton(AF_INET, host.c_str(), address) == 1 ||
           ::inet_pton(AF_INET6, host.c_str(), address) == 1;
}

void SetNonBlocking(int fd, bool on) {
    // The other status flags are read first and written back unchanged; if they cannot be read,
    // the descriptor is left as it is.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) {
        ::fcntl(fd, F_SETFL, on ? flags | O_NONBLOCK : flags & ~O_NONBLOCK);
    }
}

} // namespace

// ---- TlsError --------------------------------------------------------------------------------

namespace {
std::string JoinMessage(const std::string& reason, const std::string& detail,
                        const std::string& fingerprint) {
    // Empty parts drop out with their punctuation: "A", "b" and no fingerprint give "A (b)".
    std::string text = reason;
    if (!detail.empty()) {
        text += " (" + detail + ")";
    }
    if (!fingerprint.empty()) {
        text += "; отпечаток SHA-256 сертификата: " + fingerprint;
    }
    return text;
}
} // namespace

// The base class is initialised before the members, so the message is built from the strings
// before they are moved from.
TlsError::TlsError(TlsFailure failure, std::string reason, std::string detail, std::string fingerprint,
                     long verifyResult)
    : NetError(JoinMessage(reason, detail, fingerprint)), failure_(failure), reason_(std::move(reason)),
      detail_(std::move(detail)), fingerprint_(std::move(fingerprint)), verifyResult_(verifyResult) {}

std::string Sha256Fingerprint(const unsigned char* der, std::size_t size) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // Hashes the same DER bytes that X509_digest does for the server's certificate, so the result
    // can be compared directly with PeerFingerprint. A failed digest gives an empty string.
    if (EVP_Digest(der, size, md, &length, EVP_sha256(), nullptr) != 1) {
        return {};
    }
    return HexPairs(md, length);
}

// ---- TlsTransport -----------------------------------------------------------------------------

TlsTransport::TlsTransport(int fd) : fd_(fd), wire_(std::make_unique<Wire>()) {
    wire_->fd = fd;
    wire_->interrupted = &interrupted_;
}

TlsTransport::~TlsTransport() {
    // OpenSSL forbids SSL_shutdown after a fatal error, hence the failed_ test. After Release
    // there is no SSL left, and this step and the close below are both skipped.
    if (ssl_ != nullptr && established_ && !failed_ && !interrupted_) {
        // A courtesy close_notify; the socket is non-blocking, so this never waits.
        SSL_shutdown(ssl_);
    }
    FreeSsl();
    const int fd = fd_.exchange(-1);
    if (fd >= 0) {
        ::close(fd);
    }
}

// Freeing the SSL also frees its BIO. The pointers are reset so that Handshake, Release and the
// destructor can each call this whatever came before, and clearing the thread's error queue keeps
// old entries from colouring a later SSL call.
void TlsTransport::FreeSsl() noexcept {
    if (ssl_ != nullptr) {
        SSL_free(ssl_);
        ssl_ = nullptr;
    }
    if (ctx_ != nullptr) {
        SSL_CTX_free(ctx_);
        ctx_ = nullptr;
    }
    ERR_clear_error();
}

const std::string& TlsTransport::PeerFingerprint() const noexcept {
    return wire_->fingerprint;
}

// Starts from a clean session each time, with the deadline taken first so that the setup counts
// against it. An earlier Interrupt is not undone: the handshake then fails at its first wait.
// After a throw established_ stays false, so Read and Write refuse to run.
void TlsTransport::Handshake(const std::string& host, int timeoutMs) {
    const long long deadline = DeadlineAfter(timeoutMs);
    FreeSsl();
    established_ = false;
    failed_ = false;
    wire_->eof = false;
    wire_->lastErrno = 0;
    wire_->firstReceived.clear();
    wire_->fingerprint.clear();
    if (fd_.load() < 0) {
        RaiseSocketError(brisvel::MapErrno(ENOTSOCK));
    }
    ctx_ = SSL_CTX_new(TLS_client_method());
    if (ctx_ == nullptr) {
        throw TlsError(TlsFailure::Handshake, "Не удалось подготовить TLS", LibraryDetail(ERR_get_error()));
    }
    SSL_CTX_set_min_proto_version(ctx_, TLS1_2_VERSION);
    // Keeps a TLS 1.2 peer from starting a second handshake inside the established session.
    SSL_CTX_set_options(ctx_, SSL_OP_NO_RENEGOTIATION);
    // Without a trust store every certificate fails verification, which is the safe outcome.
    SSL_CTX_set_default_verify_paths(ctx_);
    // With SSL_VERIFY_PEER a client aborts the handshake when the verdict is negative, and
    // NoteLeaf returns that verdict unchanged.
    SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, NoteLeaf);

    ssl_ = SSL_new(ctx_);
    BIO* bio = ssl_ != nullptr ? BIO_new(SocketMethod()) : nullptr;
    if (bio == nullptr) {
        throw TlsError(TlsFailure::Handshake, "Не удалось подготовить TLS", LibraryDetail(ERR_get_error()));
    }
    // The BIO needs its Wire before any I/O. SSL_set_bio then takes ownership; passing the same
    // BIO for both directions uses up one reference, so it must not be freed here.
    BIO_set_data(bio, wire_.get());
    SSL_set_bio(ssl_, bio, bio);
    SSL_set_app_data(ssl_, wire_.get());

    bool checked = false;
    // An address is matched against IP entries and sent without SNI, which carries names only. An
    // empty host takes neither branch and leaves checked false.
    if (IsAddressLiteral(host)) {
        checked = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), host.c_str()) == 1;
    } else if (!host.empty()) {
        // A name only in the subject's CN does not count (RFC 6125): only subjectAltName does.
        SSL_set_hostflags(ssl_, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS | X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
        checked = SSL_set1_host(ssl_, host.c_str()) == 1 && SSL_set_tlsext_host_name(ssl_, host.c_str()) == 1;
    }
    if (!checked) {
        // Never talk TLS to a server whose certificate cannot be matched against what was asked for.
        throw TlsError(TlsFailure::Handshake, "Не удалось подготовить TLS",
                        "cannot check a certificate against host \"" + host + "\"");
    }

    // Must come before the first SSL call: on a blocking socket recv could sit past the deadline
    // without ever reaching WaitFor.
    SetNonBlocking(fd_.load(), true);
    SSL_set_connect_state(ssl_);
    for (;;) {
        // SSL_get_error also looks at the thread's error queue, so an old entry would turn a plain
        // "want read" into a fatal error. A usual course is: hello sent, WANT_READ, wait, call
        // again.
        ERR_clear_error();
        wire_->lastErrno = 0;
        const int result = SSL_do_handshake(ssl_);
        if (result == 1) {
            break;
        }
        const int error = SSL_get_error(ssl_, result);
        if (error == SSL_ERROR_WANT_READ) {
            WaitFor(Wait::Read, deadline);
        } else if (error == SSL_ERROR_WANT_WRITE) {
            WaitFor(Wait::Write, deadline);
        } else {
            RaiseFailure(error, true);
        }
    }
    established_ = true;
}

void TlsTransport::Write(std::string_view bytes) {
    // After Interrupt a write still goes out as long as it need not wait (WaitFor raises).
    if (!established_) {
        RaiseSocketError(SocketErrors::Shutdown);
    }
    // One deadline covers the whole call, however many waits it takes.
    const long long deadline = DeadlineAfter(writeTimeoutMs_);
    while (!bytes.empty()) {
        ERR_clear_error();
        wire_->lastErrno = 0;
        std::size_t written = 0;
        // A retry after a wait must repeat the same data and length; this holds because bytes is
        // shortened only after success.
        const int result = SSL_write_ex(ssl_, bytes.data(), bytes.size(), &written);
        if (result == 1) {
            bytes.remove_prefix(written);
            continue;
        }
        const int error = SSL_get_error(ssl_, result);
        if (error == SSL_ERROR_WANT_WRITE) {
            WaitFor(Wait::Write, deadline);
        } else if (error == SSL_ERROR_WANT_READ) {
            // TLS may have to take in a record before it can send, so a write can wait for reading
            // too, and a read for writing.
            WaitFor(Wait::Read, deadline);
        } else {
            RaiseFailure(error, false);
        }
    }
}

std::size_t TlsTransport::Read(char* buffer, std::size_t capacity, int timeoutMs) {
    if (!established_ || interrupted_) {
        RaiseSocketError(SocketErrors::Shutdown);
    }
    // Returns the same 0 as an orderly end, without looking at the stream.
    if (capacity == 0) {
        return 0;
    }
    const long long deadline = DeadlineAfter(timeoutMs);
    for (;;) {
        // SSL_read first: a record already buffered inside OpenSSL never shows on the socket.
        ERR_clear_error();
        wire_->lastErrno = 0;
        std::size_t got = 0;
        const int result = SSL_read_ex(ssl_, buffer, capacity, &got);
        if (result == 1) {
            return got;
        }
        const int error = SSL_get_error(ssl_, result);
        if (error == SSL_ERROR_ZERO_RETURN) {
            return 0; // close_notify: the orderly end
        }
        // Can follow a record that carried no application data, such as a TLS 1.3 session ticket;
        // the loop goes on under the same deadline.
        if (error == SSL_ERROR_WANT_READ) {
            WaitFor(Wait::Read, deadline);
        } else if (error == SSL_ERROR_WANT_WRITE) {
            WaitFor(Wait::Write, deadline);
        } else {
            RaiseFailure(error, false);
        }
    }
}

bool TlsTransport::InputWaiting() const noexcept {
    if (ssl_ == nullptr || !established_) {
        return false;
    }
    if (SSL_has_pending(ssl_) == 1) {
        return true;
    }
    const int fd = fd_.load();
    if (fd < 0) {
        return false;
    }
    // Any record counts, whatever it holds (a closing alert too): an honest server sends nothing
    // between its replies.
    char byte = 0;
    ssize_t n = 0;
    do {
        // The peek leaves the byte for the BIO to read later; taking it would corrupt the record
        // stream. End of stream (0) and an empty socket (-1) both come out as false.
        n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    // Asked after the look: a stop request shuts the reading side down at any moment.
    return n > 0 && !interrupted_;
}

void TlsTransport::WaitFor(Wait what, long long deadline) {
    if (what == Wait::Write) {
        if (!WaitWritable(fd_.load(), deadline, interrupted_)) {
            RaiseSocketError(SocketErrors::TimedOut);
        }
        return;
    }
    for (;;) {
        // Tested before poll for a stop that came earlier and again after it, because the shutdown
        // in Interrupt is itself what makes poll return.
        if (interrupted_) {
            RaiseSocketError(SocketErrors::Shutdown);
        }
        int waitMs = -1;
        if (deadline >= 0) {
            // Recomputed on each pass, so a signal does not extend the wait: with a deadline of
            // 5000, a wait begun at 4200 gets 800 ms, and after a signal at 4500 it gets 500.
            const long long left = deadline - NowMs();
            if (left <= 0) {
                RaiseSocketError(SocketErrors::TimedOut);
            }
            // Caps one poll at about 12 days so the value fits an int. When it runs out early,
            // poll returns 0 and the loop waits again; at the real deadline the check above
            // raises.
            waitMs = static_cast<int>(std::min<long long>(left, 1 << 30));
        }
        pollfd p{fd_.load(), POLLIN, 0};
        const int ready = ::poll(&p, 1, waitMs);
        if (ready > 0) {
            if (interrupted_) {
                RaiseSocketError(SocketErrors::Shutdown);
            }
            return; // readable, writable, or failed: the next SSL call tells which
        }
        if (ready < 0 && errno != EINTR) {
            RaiseSocketError(brisvel::MapErrno(errno));
        }
    }
}

void TlsTransport::RaiseSocketError(int number) {
    // Timeouts and interruptions count too: the destructor then sends no close_notify.
    failed_ = true;
    ERR_clear_error();
    throw SocketError(number, brisvel::SocketErrorText(number));
}

// The causes are tried from outside in: a stop request first, then the socket's errno, and only
// then TLS, since the first two also make the SSL call fail and would otherwise be reported as
// protocol errors. Everything needed from OpenSSL is read before its queue is cleared.
void TlsTransport::RaiseFailure(int sslError, bool handshake) {
    failed_ = true;
    if (interrupted_) {
        RaiseSocketError(SocketErrors::Shutdown);
    }
    if (wire_->lastErrno != 0) {
        RaiseSocketError(brisvel::MapErrno(wire_->lastErrno));
    }
    const unsigned long error = ERR_peek_last_error();
    // An end of stream shows either in the BIO's flag or as OpenSSL's own error reason; either is
    // enough.
    const bool eof = wire_->eof || (ERR_GET_LIB(error) == ERR_LIB_SSL &&
                                    ERR_GET_REASON(error) == SSL_R_UNEXPECTED_EOF_WHILE_READING);
    std::string detail = LibraryDetail(error);
    if (sslError == SSL_ERROR_SYSCALL && error == 0) {
        detail = eof ? "unexpected eof while reading" : "system call failed";
    }
    // Bytes left inside OpenSSL at the end of the stream mean a record was begun but not
    // completed, for example 40 bytes of a 100-byte one.
    const bool pendingBytes = ssl_ != nullptr && SSL_has_pending(ssl_) == 1;
    // A reference, not a copy: the bytes appended further down must show up in the message.
    const std::string& first = wire_->firstReceived;
    const std::string fingerprint = wire_->fingerprint;
    ERR_clear_error();

    if (handshake) {
        // Looked at before the other causes, because a refused certificate makes OpenSSL end the
        // handshake with an error of its own that says less.
        const long verify = ssl_ != nullptr ? SSL_get_verify_result(ssl_) : X509_V_OK;
        if (verify != X509_V_OK) {
            throw TlsError(TlsFailure::Certificate, CertificateReason(verify),
                            X509_verify_cert_error_string(verify), fingerprint, verify);
        }
        // A TLS server's first record is a handshake (22) or an alert (21).
        if (!first.empty() && first[0] != '\x16' && first[0] != '\x15') {
            // OpenSSL stopped at the record header: the rest of the line says more to a person.
            char more[kFirstBytesKept];
            // With a 5-byte header kept, at most 59 more are asked for. MSG_DONTWAIT takes only
            // what has already arrived, so reporting the failure never blocks.
            const ssize_t n = ::recv(fd_.load(), more, kFirstBytesKept - first.size(), MSG_DONTWAIT);
            if (n > 0) {
                wire_->firstReceived.append(more, static_cast<std::size_t>(n));
            }
            throw TlsError(TlsFailure::NotTls, "Сервер не отвечает по TLS",
                            detail + "; сервер прислал «" + Printable(first) + "»");
        }
        if (eof) {
            throw TlsError(TlsFailure::Handshake,
                            first.empty() ? "Сервер закрыл соединение, не ответив на приветствие TLS"
                                          : "Сервер закрыл соединение посреди установления TLS",
                            detail, fingerprint);
        }
        throw TlsError(TlsFailure::Handshake, "Не удалось установить защищённое соединение", detail,
                        fingerprint);
    }
    if (eof) {
        if (pendingBytes) {
            throw TlsError(TlsFailure::CutRecord, "Сервер оборвал запись TLS на середине", detail);
        }
        throw TlsError(TlsFailure::UncleanClose,
                        "Сервер закрыл соединение без завершения TLS (close_notify)", detail);
    }
    throw TlsError(TlsFailure::Protocol, "Ошибка протокола TLS", detail);
}

void TlsTransport::Interrupt() noexcept {
    // The flag is set before the shutdown: a thread woken by it must already find the flag, or
    // SocketRead would record the peer's end.
    interrupted_ = true;
    const int fd = fd_.load();
    if (fd >= 0) {
        ::shutdown(fd, SHUT_RD);
    }
}

// Drops the TLS session without a close_notify and passes ownership of the descriptor to the
// caller. Blocking mode is restored because Handshake switched it off; a second call returns -1.
int TlsTransport::Release() noexcept {
    FreeSsl();
    established_ = false;
    const int fd = fd_.exchange(-1);
    wire_->fd = -1;
    if (fd >= 0) {
        SetNonBlocking(fd, false);
    }
    return fd;
}

std::string TlsTransport::ProtocolVersion() const {
    if (ssl_ == nullptr || !established_) {
        return {};
    }
    switch (SSL_version(ssl_)) {
    case TLS1_2_VERSION:
        return "TLS 1.2";
    case TLS1_3_VERSION:
        return "TLS 1.3";
    default:
        return SSL_get_version(ssl_);
    }
}

} // namespace brisvel
