#pragma once

#include "tests/support/dovecot/RawSocket.h"

#include <cstddef>
#include <string>
#include <vector>

// A bare POP3 line client over a blocking socket: writes a command, reads the reply. No parsing
// beyond line ends and the "." that ends a multi-line reply. Used to check a test server
// independently of the client under test, and as the floor of the benchmarks.
class RawPop3 {
public:
    RawPop3(const std::string& address, int port); // throws std::runtime_error

    // One line without its CR LF.
    std::string ReadLine();
    // Lines up to the "." line, which is not included; dot-stuffing is left as received.
    std::vector<std::string> ReadMultiLine();
    // Same, counting the lines only.
    std::size_t SkipMultiLine();
    void Send(const std::string& line); // appends CR LF
    // Send, then the reply's first line.
    std::string Command(const std::string& line);
    // Closes the socket without "QUIT".
    void Close();

private:
    RawSocket socket_;
};
