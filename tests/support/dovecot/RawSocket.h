#pragma once

#include <cstddef>
#include <string>
#include <vector>

// A blocking plaintext TCP connection (either address family) read by lines, the wire under the
// bare second clients (RawPop3, RawImap). Every failure throws std::runtime_error.
class RawSocket {
public:
    // Connects to a numeric address.
    RawSocket(const std::string& address, int port);
    ~RawSocket();
    RawSocket(const RawSocket&) = delete;
    RawSocket& operator=(const RawSocket&) = delete;

    // One line without its CR LF (or bare LF).
    std::string ReadLine();
    // Appends the next `bytes` bytes to `out`, as they come.
    void Append(std::string& out, std::size_t bytes);
    // Reads the next `bytes` bytes and drops them.
    void Skip(std::size_t bytes);
    void Send(const std::string& line); // appends CR LF
    void Close();

private:
    bool Fill();
    int fd_ = -1;
    std::vector<char> buf_;
    std::size_t start_ = 0;
    std::size_t end_ = 0;
};
