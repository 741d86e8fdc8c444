// The reply grammar over a line connection fed from memory: status lines, numbers, the lines of
// a multi-line reply. Its limits are the session's tests' (HostileServerTest).
#include "pop3/Pop3Reply.h"
#include "net/NetExceptions.h"
#include "tests/support/transport/InMemoryTransport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace brisvel;
using testing::ElementsAre;

std::unique_ptr<LineConnection> Receiving(std::string bytes) {
    auto connection = std::make_unique<LineConnection>();
    connection->Attach(std::make_unique<InMemoryTransport>(std::move(bytes)));
    return connection;
}

struct StatusCase {
    std::string received;
    std::optional<bool> ok; // nothing: a protocol error
    std::string line;       // the reply's line, or the error's message
};

class StatusLineTable : public testing::TestWithParam<StatusCase> {};

// A line that is no reply closes the connection; the next reply is read from where the last
// one ended.
TEST_P(StatusLineTable, ReadsTheStatusOrEndsTheSession) {
    const StatusCase& c = GetParam();
    auto connection = Receiving(c.received + "+OK next\r\n");
    if (!c.ok) {
        try {
            Pop3Reply::Read(*connection);
            ADD_FAILURE() << "no exception";
        } catch (const ProtocolReplyError& e) {
            EXPECT_EQ(e.Message(), c.line);
        }
        EXPECT_FALSE(connection->Open());
        return;
    }
    const Pop3Reply reply = Pop3Reply::Read(*connection);
    EXPECT_EQ(reply.ok, *c.ok);
    EXPECT_EQ(reply.line, c.line);
    EXPECT_EQ(Pop3Reply::Read(*connection).line, "+OK next");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StatusLineTable,
    testing::Values(StatusCase{"+OK\r\n", true, "+OK"}, StatusCase{"+ok 2 320\r\n", true, "+ok 2 320"},
                    StatusCase{"-ERR no\r\n", false, "-ERR no"}, StatusCase{"-eRr\n", false, "-eRr"},
                    StatusCase{"\r\n\n \r\n+OK after empty lines \r\n", true, "+OK after empty lines"},
                    StatusCase{"+OKAY\r\n", std::nullopt, "+OKAY"},
                    StatusCase{"-ERROR\r\n", std::nullopt, "-ERROR"},
                    StatusCase{"* OK IMAP4rev1\r\n", std::nullopt, "* OK IMAP4rev1"},
                    StatusCase{"+OK\tready\r\n", std::nullopt, "+OK\tready"},
                    StatusCase{std::string(5000, 'A') + "\r\n", std::nullopt, std::string(1000, 'A')}));

TEST(Pop3Reply, DecimalIsDigitsOnlyWithinTheLimit) {
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    struct Case {
        const char* text;
        std::int64_t limit;
        std::optional<std::int64_t> value;
    };
    for (const Case& c :
         {Case{"0", kMax, 0}, Case{"007", kMax, 7}, Case{"9223372036854775807", kMax, kMax},
          Case{"9223372036854775808", kMax, std::nullopt}, Case{"2147483647", 2147483647, 2147483647},
          Case{"2147483648", 2147483647, std::nullopt}, Case{"", kMax, std::nullopt},
          Case{"-3", kMax, std::nullopt}, Case{"+3", kMax, std::nullopt}, Case{"$10", kMax, std::nullopt},
          Case{"0x10", kMax, std::nullopt}, Case{"1 ", kMax, std::nullopt}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Pop3Reply::Decimal(c.text, c.limit), c.value);
    }
    EXPECT_THAT(Pop3Reply::Words("  +OK 2  320 octets "), ElementsAre("+OK", "2", "320", "octets"));
}

// Lines come as sent up to the bare "."; unstuffing is the caller's, after that comparison.
TEST(Pop3Reply, MultiLineReplyEndsAtTheBareDot) {
    auto connection = Receiving("a\r\n..b\r\n..\r\n\r\n.\r\n+OK next\r\n");
    std::vector<std::string> sent;
    std::vector<std::string> unstuffed;
    for (std::string line; Pop3Reply::NextLine(*connection, line);) {
        sent.push_back(line);
        Pop3Reply::Unstuff(line);
        unstuffed.push_back(line);
    }
    EXPECT_THAT(sent, ElementsAre("a", "..b", "..", ""));
    EXPECT_THAT(unstuffed, ElementsAre("a", ".b", ".", ""));
    EXPECT_EQ(Pop3Reply::Read(*connection).line, "+OK next");
}

} // namespace
