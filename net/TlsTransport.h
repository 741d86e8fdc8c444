#pragma once

#include "net/NetExceptions.h"
#include "net/Transport.h"

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace brisvel {

// TLS client over a connected socket, with OpenSSL. The server's certificate is verified against
// the system's trust store (SSL_CERT_FILE and SSL_CERT_DIR override it) and the host it was asked
// for; TLS 1.2 is the least accepted. The socket is non-blocking underneath so that every wait
// has a time limit and Interrupt can end it; writes never raise SIGPIPE. After Interrupt, reads
// and waits fail at once, while a write that needs no wait still goes out.
//
//   TlsTransport tls(fd);            // owns fd from here on
//   tls.Handshake("pop.example.org", 30000);
//   tls.Write("STAT\r\n");
//   tls.Read(buffer, sizeof buffer, 60000);
//
// Failures: SocketError with the socket layer's numbers for socket failures (10060 when a wait
// runs out, 10058 after Interrupt), TlsError for everything TLS.
class TlsTransport final : public Transport {
public:
    explicit TlsTransport(int fd);
    ~TlsTransport() override;
    TlsTransport(const TlsTransport&) = delete;
    TlsTransport& operator=(const TlsTransport&) = delete;

    // Client handshake for `host` (a name, or an IPv4/IPv6 address without brackets). A name is
    // sent as SNI and checked against the DNS names of the certificate's subjectAltName (never its
    // subject's CN); an address, of either family, against its IP entries. timeoutMs bounds the
    // whole handshake (negative: no limit).
    void Handshake(const std::string& host, int timeoutMs);

    void Write(std::string_view bytes) override;
    std::size_t Read(char* buffer, std::size_t capacity, int timeoutMs) override;
    // Bytes inside OpenSSL (a record taken in but not yet read, or part of one) or on the socket.
    bool InputWaiting() const noexcept override;
    void Interrupt() noexcept override;
    int Descriptor() const noexcept override { return fd_.load(); }
    int Release() noexcept override;

    // Bounds each wait inside Write (negative: no limit, the default).
    void SetWriteTimeout(int timeoutMs) noexcept { writeTimeoutMs_ = timeoutMs; }

    // After Handshake: "TLS 1.2" or "TLS 1.3".
    std::string ProtocolVersion() const;
    // After a handshake that got as far as the server's certificate (even a refused one).
    const std::string& PeerFingerprint() const noexcept;

    // The state the socket's BIO and the verification callback share with the transport.
    struct Wire;

private:
    enum class Wait { Read, Write };
    // Waits for the socket until the deadline (steady-clock milliseconds; negative: none).
    void WaitFor(Wait what, long long deadline);
    // Turns a failed SSL call into the exception it deserves.
    [[noreturn]] void RaiseFailure(int sslError, bool handshake);
    [[noreturn]] void RaiseSocketError(int number);
    void FreeSsl() noexcept;

    std::atomic<int> fd_;
    std::atomic<bool> interrupted_{false};
    std::unique_ptr<Wire> wire_;
    SSL_CTX* ctx_ = nullptr;
    SSL* ssl_ = nullptr;
    bool established_ = false;
    bool failed_ = false;
    int writeTimeoutMs_ = -1;
};

// "AB:CD:..." for a DER-encoded certificate's SHA-256.
std::string Sha256Fingerprint(const unsigned char* der, std::size_t size);

} // namespace brisvel
