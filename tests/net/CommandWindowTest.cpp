// The in-flight command window over an in-process peer: order, depth, byte budget, stopping
// early, and input that nobody asked for.
#include "net/CommandWindow.h"
#include "net/NetExceptions.h"
#include "net/SocketLayer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace brisvel;
using testing::ElementsAreArray;

// A peer inside the process that answers each command line with "=" and the line, one reply per
// read and only when the client reads: at every write, what it was written minus what it has
// handed out is exactly what the client has in flight. `unasked` holds lines it sends, unasked,
// right after the reply to the command of that index (-1: before any command).
class Peer final : public Transport {
public:
    struct Figures {
        std::vector<std::string> commands;
        std::size_t writes = 0;
        std::size_t mostCommands = 0;
        std::size_t mostBytes = 0;
    };

    Peer(Figures& figures, std::map<int, std::string> unasked = {})
        : figures_(figures), unasked_(std::move(unasked)) {
        if (const auto first = unasked_.find(-1); first != unasked_.end()) {
            due_.push_back({first->second + "\r\n", 0});
        }
    }

    void Write(std::string_view bytes) override {
        ++figures_.writes;
        partial_.append(bytes);
        for (std::size_t end; (end = partial_.find("\r\n")) != std::string::npos;) {
            const std::string line = partial_.substr(0, end);
            partial_.erase(0, end + 2);
            const int index = static_cast<int>(figures_.commands.size());
            figures_.commands.push_back(line);
            std::string reply = "=" + line + "\r\n";
            if (const auto extra = unasked_.find(index); extra != unasked_.end()) {
                reply += extra->second + "\r\n";
            }
            due_.push_back({reply, line.size() + 2});
            inFlight_ += line.size() + 2;
            ++commandsInFlight_;
        }
        figures_.mostCommands = std::max(figures_.mostCommands, commandsInFlight_);
        figures_.mostBytes = std::max(figures_.mostBytes, inFlight_);
    }
    std::size_t Read(char* buffer, std::size_t capacity, int) override {
        if (due_.empty()) {
            // A silent peer: the look for unread input must never come here.
            RaiseSocketError(SocketErrors::TimedOut);
        }
        const auto [reply, commandBytes] = due_.front();
        due_.pop_front();
        inFlight_ -= commandBytes;
        commandsInFlight_ -= commandBytes > 0 ? 1 : 0;
        EXPECT_LE(reply.size(), capacity);
        std::memcpy(buffer, reply.data(), reply.size());
        return reply.size();
    }
    bool InputWaiting() const noexcept override { return !due_.empty() && due_.front().second == 0; }
    void Interrupt() noexcept override {}
    int Descriptor() const noexcept override { return -1; }
    int Release() noexcept override { return -1; }

private:
    Figures& figures_;
    std::map<int, std::string> unasked_;
    std::deque<std::pair<std::string, std::size_t>> due_;
    std::size_t inFlight_ = 0;
    std::size_t commandsInFlight_ = 0;
    std::string partial_;
};

std::string Command(std::size_t i) {
    return "cmd " + std::to_string(i);
}

// Reads each reply and checks that it answers its own command.
struct Replies {
    LineConnection& connection;
    std::vector<std::size_t> read;
    bool operator()(std::size_t i) {
        EXPECT_EQ(connection.ReadLine(), "=" + Command(i));
        read.push_back(i);
        return true;
    }
};

std::vector<std::size_t> Upto(std::size_t count) {
    std::vector<std::size_t> all(count);
    for (std::size_t i = 0; i < count; ++i) {
        all[i] = i;
    }
    return all;
}

// Every command goes out, in order, each reply read once in the same order; the window never
// holds more commands than its depth nor more bytes than its budget, except that a command
// larger than the budget goes alone. (Without a mark for the most commands, only bounds.)
TEST(CommandWindow, KeepsOrderDepthAndBudget) {
    struct Case {
        const char* name;
        std::size_t depth;
        std::size_t budget;
        std::size_t count;
        std::size_t mostCommands;
        std::size_t mostBytes;
    };
    // "cmd i\r\n" is 7 bytes below ten, 8 up to 99, 9 from 100.
    const Case cases[] = {
        {"one at a time", 1, 4096, 5, 1, 7},          {"depth zero is one at a time", 0, 4096, 3, 1, 7},
        {"depth bounds", 3, 4096, 10, 3, 21},         {"budget bounds", 64, 40, 100, 5, 40},
        {"budget below one command", 64, 4, 4, 1, 7}, {"deep window", 100000, 4096, 2000, 0, 4096},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Peer::Figures figures;
        LineConnection connection;
        connection.Attach(std::make_unique<Peer>(figures));
        Replies replies{connection, {}};
        CommandWindow(connection, c.depth, c.budget).Run(c.count, Command, std::ref(replies));
        EXPECT_EQ(replies.read, Upto(c.count));
        ASSERT_EQ(figures.commands.size(), c.count);
        EXPECT_EQ(figures.commands.back(), Command(c.count - 1));
        if (c.mostCommands != 0) {
            EXPECT_EQ(figures.mostCommands, c.mostCommands);
            EXPECT_EQ(figures.mostBytes, c.mostBytes);
        } else {
            EXPECT_LE(figures.mostBytes, c.mostBytes);
            EXPECT_GT(figures.mostCommands, 100u);
        }
        EXPECT_TRUE(connection.Open());
    }
}

// Topped up once half the window has been answered: 12 commands through a window of 4 go out in
// one write of 4, then writes of 2.
TEST(CommandWindow, TopsUpInBatches) {
    Peer::Figures figures;
    LineConnection connection;
    connection.Attach(std::make_unique<Peer>(figures));
    Replies replies{connection, {}};
    CommandWindow(connection, 4, 4096).Run(12, Command, std::ref(replies));
    EXPECT_EQ(figures.writes, 5u);
    EXPECT_EQ(replies.read, Upto(12));
}

// When a reply says stop, nothing more is written, and the replies already due are still read.
TEST(CommandWindow, StopsWritingAndReadsWhatIsDue) {
    Peer::Figures figures;
    LineConnection connection;
    connection.Attach(std::make_unique<Peer>(figures));
    std::vector<std::size_t> read;
    CommandWindow(connection, 4, 4096).Run(10, Command, [&](std::size_t i) {
        EXPECT_EQ(connection.ReadLine(), "=" + Command(i));
        read.push_back(i);
        return i != 1;
    });
    EXPECT_THAT(read, ElementsAreArray({0u, 1u, 2u, 3u}));
    EXPECT_EQ(figures.commands.size(), 4u);
    EXPECT_EQ(connection.PendingBytes(), 0u);
    EXPECT_TRUE(connection.Open());
}

// Input waiting once every command has been answered means the replies no longer pair with the
// commands: the connection closes with the waiting line, before anything more is written.
TEST(CommandWindow, InputNobodyAskedForEndsTheRun) {
    struct Case {
        const char* name;
        std::size_t depth;
        std::map<int, std::string> unasked;
        std::size_t written;
        std::size_t read;
    };
    const Case cases[] = {
        {"before the first command", 4, {{-1, "+OK hello again"}}, 0, 0},
        {"after the last reply", 4, {{5, "+OK hello again"}}, 6, 6},
        {"between commands one at a time", 1, {{2, "+OK hello again"}}, 3, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Peer::Figures figures;
        LineConnection connection;
        connection.Attach(std::make_unique<Peer>(figures, c.unasked));
        std::size_t read = 0;
        try {
            CommandWindow(connection, c.depth, 4096).Run(6, Command, [&](std::size_t i) {
                EXPECT_EQ(connection.ReadLine(), "=" + Command(i));
                ++read;
                return true;
            });
            ADD_FAILURE() << "no exception";
        } catch (const ProtocolReplyError& e) {
            EXPECT_EQ(e.Message(), "Сервер прислал строку, о которой его не спрашивали: +OK hello again");
        }
        EXPECT_EQ(read, c.read);
        EXPECT_EQ(figures.commands.size(), c.written);
        EXPECT_FALSE(connection.Open());
    }
}

TEST(CommandWindow, RefusesACommandThatWouldSplitAndWritesNothingOfIt) {
    for (const std::string& bad :
         std::vector<std::string>{"cmd\r\nDELE 1", "cmd\n", std::string("cmd\0", 4)}) {
        Peer::Figures figures;
        LineConnection connection;
        connection.Attach(std::make_unique<Peer>(figures));
        EXPECT_THROW(CommandWindow(connection, 4, 4096)
                         .Run(
                             3, [&bad](std::size_t i) { return i == 1 ? bad : Command(i); },
                             [](std::size_t) { return true; }),
                     UnsafeArgumentError);
        EXPECT_TRUE(figures.commands.empty());
    }
}

// A stop request before a write: nothing is written; with input waiting, the stop is the reason.
TEST(CommandWindow, StopRequestWritesNothing) {
    for (const bool waiting : {false, true}) {
        Peer::Figures figures;
        LineConnection connection;
        connection.Attach(std::make_unique<Peer>(figures, waiting ? std::map<int, std::string>{{-1, "x"}}
                                                                  : std::map<int, std::string>{}));
        connection.Interrupter().Interrupt();
        EXPECT_THROW(CommandWindow(connection, 4, 4096).Run(3, Command, [](std::size_t) { return true; }),
                     InterruptedError);
        EXPECT_TRUE(figures.commands.empty());
    }
}

} // namespace
