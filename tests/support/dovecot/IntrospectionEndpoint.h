#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <thread>

// An OAuth 2.0 token introspection endpoint (RFC 7662) on 127.0.0.1 for Dovecot's oauth2 password
// database in tests: "POST /introspect" with the form field "token" answers
// {"active":true,"username":<user>} for the one token it knows and {"active":false} for any
// other. One connection at a time, each answered and closed, on a thread of its own that the
// destructor stops within about 50 ms; every wait on a client gives up after 5 s. No Qt and no
// client code.
class IntrospectionEndpoint {
public:
    IntrospectionEndpoint(std::string token, std::string user);
    ~IntrospectionEndpoint();
    IntrospectionEndpoint(const IntrospectionEndpoint&) = delete;
    IntrospectionEndpoint& operator=(const IntrospectionEndpoint&) = delete;

    int Port() const { return port_; }
    // "http://127.0.0.1:<port>/introspect"
    std::string Url() const;
    // Requests answered so far, and how many of them named the known token.
    std::size_t Requests() const { return requests_.load(); }
    std::size_t Accepted() const { return accepted_.load(); }

private:
    void Run();
    void Answer(int fd);

    std::string token_;
    std::string user_;
    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> requests_{0};
    std::atomic<std::size_t> accepted_{0};
    std::thread thread_;
};
