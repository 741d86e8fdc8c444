#pragma once

// A TLS server for tests: it listens on 127.0.0.1 with a port the system chooses, accepts one
// connection, does the server side of the handshake with the given certificate and then runs a
// script on its own thread. OpenSSL works on memory buffers here and the peer moves the bytes
// to and from the socket itself, so that a script can also misbehave at the record level: cut a
// record in half, or close without close_notify.
//
//   TlsPeer peer({pki.Good().cert, pki.Good().key}, [](TlsPeer::Side& side) {
//       side.Send("+OK ready\r\n");
//       side.Expect("QUIT");
//       side.Send("+OK bye\r\n");
//       side.CloseWithoutNotify();
//   });
//   ... connect to 127.0.0.1:peer.Port() ...
//   EXPECT_THAT(peer.Failures(), testing::IsEmpty());   // waits for the script, bounded
//
// Every wait gives up after `stepTimeoutMs`, notes a failure and ends the connection; the
// destructor stops the thread within about 50 ms.

#include "tests/support/tls/TestCertificates.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;
typedef struct bio_st BIO;

class TlsPeer {
public:
    struct Options {
        std::string certFile;
        std::string keyFile;
        // The highest protocol version offered, as OpenSSL numbers it (0: the library's best).
        int maxVersion = 0;
        int stepTimeoutMs = 5000;
    };

    // The server's end of the connection, handed to the script.
    class Side {
    public:
        // Encrypts the bytes as one record and sends it.
        void Send(std::string_view bytes);
        // Encrypts each text as its own record and sends them all in one go.
        void SendRecords(const std::vector<std::string>& texts);
        // Reads the client's next line and checks that it is `line` followed by CR LF.
        void Expect(const std::string& line);
        // Encrypts the bytes as one record, sends only the first half of it and closes.
        void SendCutRecordAndClose(std::string_view bytes);
        // close_notify, then the end of the TCP stream. Ends the script's part: the socket closes
        // when the script returns, without waiting for the client.
        void CloseNotify();
        // The end of the TCP stream without close_notify; ends the script's part likewise.
        void CloseWithoutNotify();
        // Waits until the client closes or the step time-out runs out.
        void WaitClientClose();
        // A POP3 server's part of a login: the greeting, "CAPA" answered with `capa`, the user and
        // password accepted, and "CAPA" answered with `capa` again as the client asks after it.
        void ServeLogin(const std::string& user, const std::string& password, const std::string& capa);

    private:
        friend class TlsPeer;
        Side(TlsPeer& peer, int fd, SSL* ssl, BIO* in, BIO* out);
        bool Handshake();
        void Flush(std::size_t limit = static_cast<std::size_t>(-1));
        bool Fill();
        void Fail(const std::string& what);

        TlsPeer& peer_;
        int fd_;
        SSL* ssl_;
        BIO* in_;
        BIO* out_;
        bool done_ = false;
    };

    using Script = std::function<void(Side&)>;

    TlsPeer(Options options, Script script);
    ~TlsPeer();
    TlsPeer(const TlsPeer&) = delete;
    TlsPeer& operator=(const TlsPeer&) = delete;

    std::uint16_t Port() const { return port_; }

    // Waits (bounded) for the script to end, then returns what went wrong, handshake failures
    // included (a client that refuses the certificate ends the handshake on purpose).
    std::vector<std::string> Failures();

private:
    void Run();
    void Fail(const std::string& what);

    Options options_;
    Script script_;
    SSL_CTX* ctx_ = nullptr;
    int listenFd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    bool finished_ = false;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> failures_;
    std::thread thread_;
};

// Options for a peer serving one of the test certificates with its key.
inline TlsPeer::Options Serving(const TestCertificates::Pair& pair, int maxVersion = 0) {
    TlsPeer::Options options;
    options.certFile = pair.cert;
    options.keyFile = pair.key;
    options.maxVersion = maxVersion;
    return options;
}
