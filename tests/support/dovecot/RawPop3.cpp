/*
 * Turns POP3 exchanges into line reads and writes on a RawSocket, whose buffer keeps bytes that
 * arrive early for the next read.
 */
#include "tests/support/dovecot/RawPop3.h"

RawPop3::RawPop3(const std::string& address, int port) : socket_(address, port) {}

void RawPop3::Close() {
    socket_.Close();
}

std::string RawPop3::ReadLine() {
    return socket_.ReadLine();
}

std::vector<std::string> RawPop3::ReadMultiLine() {
    std::vector<std::string> lines;
    // A stuffed line such as ".." differs from "." and stays in the list; a connection that ends
    // first makes ReadLine throw.
    for (std::string line = ReadLine(); line != "."; line = ReadLine()) {
        lines.push_back(std::move(line));
    }
    return lines;
}

std::size_t RawPop3::SkipMultiLine() {
    std::size_t count = 0;
    while (ReadLine() != ".") {
        ++count;
    }
    return count;
}

void RawPop3::Send(const std::string& line) {
    socket_.Send(line);
}

std::string RawPop3::Command(const std::string& line) {
    Send(line);
    return ReadLine();
}
