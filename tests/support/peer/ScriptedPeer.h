#pragma once

// A scripted TCP server for tests: it listens on 127.0.0.1 with a port the system chooses,
// accepts one connection (or several, one after the other), plays a script on each, and records
// exactly the bytes the client sent on each connection.
//
// Nothing here can hang a test:
//   - every wait (accept, a line from the client, a send that makes no progress) gives up after
//     `stepTimeoutMs` (5 s by default), notes a failure and ends that connection;
//   - after the last step the peer keeps reading (recording) until the client closes, for at most
//     `lingerMs` (5 s by default), then closes its end, so a client blocked on a read wakes up;
//   - the destructor stops the thread within about 50 ms.
//
// Example:
//
//   ScriptedPeer peer(PeerScript()
//                         .Send("+OK ready\r\n")
//                         .Expect("USER x").Send("+OK\r\n")
//                         .Expect("PASS y").Send("-ERR no\r\n")
//                         .WaitClose());
//   client.Host = "127.0.0.1";
//   client.Port = peer.Port();
//   ... drive the client ...
//   EXPECT_EQ(peer.Received(), "USER x\r\nPASS y\r\nQuit\r\n");   // waits for the end, bounded
//   EXPECT_THAT(peer.Failures(), testing::IsEmpty());
//
// The peer depends on nothing but POSIX sockets and std::thread, so it can script servers for
// tests at any layer.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// What to do on one connection, step by step. Builder methods return *this for chaining.
class PeerScript {
public:
    // Sends the bytes (all of them; a large block is sent as the client reads it).
    PeerScript& Send(std::string bytes);
    // Sends `unit` repeated `times` times, made up piece by piece (large streams cost no memory
    // up front).
    PeerScript& SendFill(std::string unit, std::size_t times);
    // Sends the bytes one send() call per byte, with `gapMs` milliseconds between them.
    PeerScript& SendBytewise(std::string bytes, int gapMs = 0);
    // Waits for the client's next line (up to and including a line feed) and checks that it is
    // exactly `line` followed by CR LF. A different line is a failure and ends the connection.
    PeerScript& Expect(std::string line);
    // Conversation table: for each pair, Expect(first) then Send(second).
    PeerScript& Converse(const std::vector<std::pair<std::string, std::string>>& exchanges);
    // Waits for the client's next line, whatever it is.
    PeerScript& WaitLine();
    // Waits until the client has sent `count` more bytes.
    PeerScript& WaitBytes(std::size_t count);
    // Waits until `text` appears in what the client sent after the previous wait.
    PeerScript& WaitText(std::string text);
    // Waits until the client closes its end (reads return end of stream).
    PeerScript& WaitClose();
    PeerScript& Sleep(int ms);
    // Orderly close: stops sending (FIN), keeps recording until the client closes (bounded by
    // lingerMs), then closes. Ends the script.
    PeerScript& Close();
    // Closes the socket at once, without reading further. Unread client bytes make the system
    // answer with a reset. Ends the script.
    PeerScript& CloseNow();
    // Aborts the connection with a reset (SO_LINGER 0). Ends the script.
    PeerScript& Reset();

    struct Step {
        enum class Kind {
            Send,
            SendFill,
            SendBytewise,
            Expect,
            WaitLine,
            WaitBytes,
            WaitText,
            WaitClose,
            Sleep,
            Close,
            CloseNow,
            Reset
        };
        Kind kind;
        std::string text;
        std::size_t count = 0;
        int ms = 0;
    };
    const std::vector<Step>& Steps() const { return steps_; }

private:
    std::vector<Step> steps_;
};

class ScriptedPeer {
public:
    struct Options {
        int stepTimeoutMs = 5000;
        int lingerMs = 5000;
    };

    // One connection.
    explicit ScriptedPeer(PeerScript script);
    ScriptedPeer(PeerScript script, Options options);
    // Several connections accepted one after the other, script i for connection i.
    explicit ScriptedPeer(std::vector<PeerScript> scripts);
    ScriptedPeer(std::vector<PeerScript> scripts, Options options);
    ~ScriptedPeer();

    ScriptedPeer(const ScriptedPeer&) = delete;
    ScriptedPeer& operator=(const ScriptedPeer&) = delete;

    std::uint16_t Port() const { return port_; }
    static std::string Host() { return "127.0.0.1"; }

    // Waits (bounded by stepTimeoutMs + lingerMs) until connection `index` has ended, then returns
    // every byte the client sent on it. Returns what arrived so far if it has not ended by then.
    std::string Received(std::size_t index = 0);
    // What connection `index` has recorded so far, without waiting.
    std::string ReceivedSoFar(std::size_t index = 0);
    // True when the client closed connection `index` (the peer read end of stream). Waits like
    // Received.
    bool ClientClosed(std::size_t index = 0);
    // Waits (bounded) until every script has been played; true when they all ended in time.
    bool WaitFinished(int timeoutMs = 15000);
    // Script failures so far: mismatched lines, waits that ran out, connections never made.
    std::vector<std::string> Failures();
    // Number of connections accepted so far.
    std::size_t Accepted();

    // A loopback port on which nothing listens (bound, then released), for refused connections.
    static std::uint16_t UnusedPort();

private:
    struct Connection {
        std::string received;
        bool ended = false;
        bool clientClosed = false;
    };
    class Session;

    void Start();
    void Run();
    void Fail(std::string what);
    bool WaitEnded(std::size_t index, int timeoutMs);

    std::vector<PeerScript> scripts_;
    Options options_;
    int listenFd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Connection> connections_;
    std::vector<std::string> failures_;
    bool finished_ = false;
    std::size_t accepted_ = 0;
    std::thread thread_;
};
