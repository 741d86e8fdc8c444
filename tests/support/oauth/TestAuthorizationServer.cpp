/*
 * Runs a Python authorization server as a child process and talks to it over loopback. The
 * constructor gives the script pipes for input and output, then waits for one line, "port
 * <number>", which Url and Get need to address it. The output pipe is closed once the port is
 * known, while the write end of the input stays open until End closes it. End is shared by the
 * destructor and the constructor's failure path, and leaves no unreaped child.
 */
#include "tests/support/oauth/TestAuthorizationServer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#ifndef BRISVEL_OAUTH_SUPPORT_DIR
#error "The build names the folder of the server's script in BRISVEL_OAUTH_SUPPORT_DIR"
#endif

extern char** environ;

namespace {

constexpr int kStartMilliseconds = 15000;

[[noreturn]] void Throw(const std::string& what) {
    throw std::runtime_error("test authorization server: " + what);
}

// Reads up to the first line break, waiting at most the time given in all.
std::string ReadLine(int fd, int milliseconds) {
    std::string line;
    // One deadline for the whole line: each poll gets just the time left, so output trickling in
    // cannot extend the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (line.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            Throw("no port within " + std::to_string(milliseconds) + " ms");
        }
        pollfd poller{fd, POLLIN, 0};
        // A timeout or an interrupted poll goes back to the top, where the deadline decides.
        if (::poll(&poller, 1, static_cast<int>(left.count())) <= 0) {
            continue;
        }
        char buffer[256];
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        // The end of output shows that the script exited, which is visible here because the
        // constructor closed its own copy of the write end.
        if (got <= 0) {
            Throw("ended before it listened");
        }
        line.append(buffer, static_cast<std::size_t>(got));
    }
    return line.substr(0, line.find('\n'));
}

} // namespace

std::string TestAuthorizationServer::BrowserProgram() {
    return std::string(BRISVEL_OAUTH_SUPPORT_DIR) + "/browser.py";
}

std::vector<std::pair<std::string, std::string>> TestAuthorizationServer::BrowserEnvironment() {
    return {{"BROWSER", BrowserProgram()}, {"XDG_CURRENT_DESKTOP", "X-Generic"}};
}

TestAuthorizationServer::TestAuthorizationServer() {
    int in[2];
    int out[2];
    // Close-on-exec keeps in[1] out of the child; otherwise the script would hold its own input
    // open and End's close could not end it.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
        Throw(std::string("pipe2: ") + std::strerror(errno));
    }
    std::vector<std::string> args = {"python3",
                                     std::string(BRISVEL_OAUTH_SUPPORT_DIR) + "/authorization_server.py"};
    std::vector<char*> argv;
    for (auto& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    const int rc = ::posix_spawnp(&pid_, "python3", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    stdinFd_ = in[1];
    // No child exists in this case, so the pipe ends are closed by hand and pid_ is reset.
    if (rc != 0) {
        ::close(out[0]);
        ::close(stdinFd_);
        pid_ = -1;
        Throw(std::string("cannot run python3: ") + std::strerror(rc));
    }
    try {
        const std::string line = ReadLine(out[0], kStartMilliseconds);
        // rfind from position 0 tests the prefix. For "port 43210", substr(5) leaves "43210"; a
        // text stoi cannot read throws, and the catch below handles that too.
        if (line.rfind("port ", 0) != 0) {
            Throw("said \"" + line + "\" instead of its port");
        }
        port_ = std::stoi(line.substr(5));
    } catch (...) {
        ::close(out[0]);
        // The destructor does not run when the constructor throws, so the child must be ended
        // here.
        End();
        throw;
    }
    ::close(out[0]);
}

TestAuthorizationServer::~TestAuthorizationServer() {
    End();
}

void TestAuthorizationServer::End() {
    if (stdinFd_ >= 0) {
        ::close(stdinFd_);
        stdinFd_ = -1;
    }
    if (pid_ > 0) {
        // After its input closes, the script gets 200 checks 10 ms apart, about 2 seconds, to exit
        // by itself. After that SIGKILL makes the blocking wait short.
        for (int i = 0; i < 200; ++i) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }
}

std::string TestAuthorizationServer::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::string TestAuthorizationServer::Get(const std::string& pathAndQuery) const {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        Throw(std::string("socket: ") + std::strerror(errno));
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port_));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Limits each recv to 10 seconds, not the answer as a whole.
    timeval limit{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const int error = errno;
        ::close(fd);
        Throw(std::string("connect: ") + std::strerror(error));
    }
    // With HTTP/1.0 and no keep-alive the server closes the connection after its answer, so
    // reading until recv returns 0 collects all of it without parsing a length.
    const std::string request = "GET " + pathAndQuery + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
        ::close(fd);
        Throw("cannot send the request");
    }
    std::string answer;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = ::recv(fd, buffer, sizeof buffer, 0)) > 0) {
        answer.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    const std::size_t body = answer.find("\r\n\r\n");
    // Accepts nothing but status 200 on an HTTP/1.0 status line. In "HTTP/1.0 200 OK\r\n\r\nhi"
    // the blank line is found at 15 and the body starts 4 bytes later, at 19.
    if (answer.rfind("HTTP/1.0 200", 0) != 0 || body == std::string::npos) {
        Throw("GET " + pathAndQuery + " answered: " + answer.substr(0, answer.find('\r')));
    }
    return answer.substr(body + 4);
}
