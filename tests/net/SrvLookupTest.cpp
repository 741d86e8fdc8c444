// SRV records: reading DNS answers, the order RFC 2782 gives them, and asking a DNS server on the
// loopback through the system's resolver library.
#include "net/SrvLookup.h"
#include "net/NetExceptions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <ostream>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace brisvel {
void PrintTo(const SrvRecord& record, std::ostream* out) {
    *out << record.priority << ' ' << record.weight << ' ' << record.port << ' ' << record.target;
}
} // namespace brisvel

namespace {

using namespace brisvel;
using Bytes = std::vector<unsigned char>;

void Put16(Bytes& out, unsigned value) {
    out.push_back(static_cast<unsigned char>(value >> 8));
    out.push_back(static_cast<unsigned char>(value));
}

// "a.b" as labels, ending with the root.
Bytes Name(const std::string& name) {
    Bytes out;
    std::size_t start = 0;
    while (start < name.size()) {
        std::size_t dot = name.find('.', start);
        if (dot == std::string::npos) {
            dot = name.size();
        }
        out.push_back(static_cast<unsigned char>(dot - start));
        out.insert(out.end(), name.begin() + static_cast<long>(start), name.begin() + static_cast<long>(dot));
        start = dot + 1;
    }
    out.push_back(0);
    return out;
}

struct Answer {
    unsigned type = 33;
    SrvRecord srv;
    Bytes target; // the target's bytes as sent; empty: Name(srv.target)
};

// A response to one question with the given answers, each owned by a pointer to the question's
// name, as servers compress them.
Bytes Response(const std::string& question, const std::vector<Answer>& answers, unsigned rcode = 0,
               std::uint16_t id = 0x1234) {
    Bytes out;
    Put16(out, id);
    Put16(out, 0x8180 | rcode);
    Put16(out, 1);
    Put16(out, static_cast<unsigned>(answers.size()));
    Put16(out, 0);
    Put16(out, 0);
    const Bytes name = Name(question);
    out.insert(out.end(), name.begin(), name.end());
    Put16(out, 33);
    Put16(out, 1);
    for (const Answer& answer : answers) {
        Put16(out, 0xC00C);
        Put16(out, answer.type);
        Put16(out, 1);
        Put16(out, 0);
        Put16(out, 300);
        Bytes data;
        Put16(data, answer.srv.priority);
        Put16(data, answer.srv.weight);
        Put16(data, answer.srv.port);
        const Bytes target = answer.target.empty() ? Name(answer.srv.target) : answer.target;
        data.insert(data.end(), target.begin(), target.end());
        Put16(out, static_cast<unsigned>(data.size()));
        out.insert(out.end(), data.begin(), data.end());
    }
    return out;
}

std::optional<std::vector<SrvRecord>> Parse(const Bytes& message) {
    return ParseSrvAnswer(message);
}

const std::string kQuestion = "_imaps._tcp.example.org";

TEST(SrvAnswer, ReadsTheRecordsOfAResponse) {
    const SrvRecord a{10, 60, 993, "imap1.example.org"};
    const SrvRecord b{20, 0, 1993, "Imap_2.Example.NET"};
    Answer compressed{33, {0, 0, 993, "mail.example.org"}, {4, 'm', 'a', 'i', 'l', 0xC0, 12 + 12}};
    EXPECT_EQ(Parse(Response(kQuestion, {{33, a, {}}, {33, b, {}}})), (std::vector<SrvRecord>{a, b}));
    // A target that points back into the question ("example.org" after "_imaps._tcp.").
    EXPECT_EQ(Parse(Response(kQuestion, {compressed})),
              (std::vector<SrvRecord>{{0, 0, 993, "mail.example.org"}}));
    // "." says the service is not offered.
    EXPECT_EQ(Parse(Response(kQuestion, {{33, {0, 0, 0, ""}, {0}}})),
              (std::vector<SrvRecord>{{0, 0, 0, "."}}));
    // Other records beside them (a CNAME's data is a name, read here as anything but SRV).
    Answer cname{5, {}, {}};
    EXPECT_EQ(Parse(Response(kQuestion, {cname, {33, a, {}}})), (std::vector<SrvRecord>{a}));
    EXPECT_EQ(Parse(Response(kQuestion, {})), std::vector<SrvRecord>{});
}

TEST(SrvAnswer, AFailedResponseHasNoRecords) {
    for (const unsigned rcode : {2U, 3U, 5U}) {
        EXPECT_EQ(Parse(Response(kQuestion, {{33, {0, 0, 993, "imap.example.org"}, {}}}, rcode)),
                  std::vector<SrvRecord>{})
            << rcode;
    }
}

TEST(SrvAnswer, PassesOverATargetThatIsNoHostName) {
    // The target would become the server field's text: nothing that could add a port, a path,
    // a user or a line.
    const Bytes bad[] = {
        {3, 'a', '/', 'b', 3, 'o', 'r', 'g', 0},          {3, 'a', ':', '1', 3, 'o', 'r', 'g', 0},
        {3, 'a', '@', 'b', 3, 'o', 'r', 'g', 0},          {3, 'a', ' ', 'b', 3, 'o', 'r', 'g', 0},
        {3, 'a', '\n', 'b', 3, 'o', 'r', 'g', 0},         {3, 'a', 0, 'b', 3, 'o', 'r', 'g', 0},
        {3, 'a', '.', 'b', 3, 'o', 'r', 'g', 0}, // a dot inside a label
        {4, 0xD0, 0xBF, 0xD1, 0x80, 3, 'o', 'r', 'g', 0},
    };
    const SrvRecord good{0, 0, 993, "imap.example.org"};
    for (const Bytes& target : bad) {
        EXPECT_EQ(Parse(Response(kQuestion, {{33, {0, 0, 993, ""}, target}, {33, good, {}}})),
                  (std::vector<SrvRecord>{good}));
    }
}

TEST(SrvAnswer, RefusesAMalformedMessage) {
    const Bytes whole = Response(kQuestion, {{33, {1, 2, 993, "imap.example.org"}, {}}});
    std::vector<Bytes> cases;
    for (const std::size_t size : {std::size_t{0}, std::size_t{11}, std::size_t{20}, whole.size() - 1}) {
        cases.emplace_back(whole.begin(), whole.begin() + static_cast<long>(size));
    }
    Bytes query = whole;
    query[2] &= 0x7F; // a query, not a response
    cases.push_back(query);
    Bytes moreAnswers = whole;
    moreAnswers[7] = 2;
    cases.push_back(moreAnswers);
    // A record whose data does not end where its target does.
    cases.push_back(Response(kQuestion, {{33, {0, 0, 993, ""}, {3, 'o', 'r', 'g', 0, 0}}}));
    cases.push_back(Response(kQuestion, {{33, {0, 0, 993, ""}, {3, 'o', 'r', 'g'}}}));
    // A pointer to itself, one forward, and one whose chain would come back round.
    cases.push_back(Response(kQuestion, {{33, {0, 0, 993, ""}, {0xC0, 0xFF}}}));
    Bytes self = Response(kQuestion, {{33, {0, 0, 993, ""}, {0xC0, 0x00}}});
    const std::size_t pointerAt = self.size() - 2;
    self[pointerAt + 1] = static_cast<unsigned char>(pointerAt);
    cases.push_back(self);
    Bytes loop = Response(kQuestion, {});
    loop[12] = 0xC0; // the question's name points at itself
    loop[13] = 12;
    cases.push_back(loop);
    // Label types other than length and pointer, and a name longer than 255.
    cases.push_back(Response(kQuestion, {{33, {0, 0, 993, ""}, {0x41, 'a', 0}}}));
    Bytes longName;
    for (int i = 0; i < 5; ++i) {
        longName.push_back(63);
        longName.insert(longName.end(), 63, 'a');
    }
    longName.push_back(0);
    cases.push_back(Response(kQuestion, {{33, {0, 0, 993, ""}, longName}}));
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(Parse(cases[i]), std::nullopt) << "case " << i;
    }
    EXPECT_TRUE(Parse(whole).has_value());
}

TEST(SrvOrder, LowestPriorityFirstAndByWeightWithin) {
    const SrvRecord p10a{10, 0, 1, "a"}, p10b{10, 30, 1, "b"}, p10c{10, 70, 1, "c"}, p5{5, 0, 1, "d"};
    const auto picking = [](std::vector<std::uint32_t> picks) {
        return [picks, next = std::size_t{0}](std::uint32_t total) mutable {
            EXPECT_LT(next, picks.size());
            return std::min(picks.at(next++), total);
        };
    };
    const struct {
        std::vector<std::uint32_t> picks;
        std::vector<SrvRecord> ordered;
    } cases[] = {
        // Totals 100, then what is left: a weight-0 record is taken only on a pick of 0.
        {{0, 0, 0, 0}, {p5, p10a, p10b, p10c}},
        {{0, 1, 1, 0}, {p5, p10b, p10c, p10a}},
        {{0, 31, 0, 0}, {p5, p10c, p10a, p10b}},
        {{0, 100, 30, 0}, {p5, p10c, p10b, p10a}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(OrderSrvRecords({p10a, p10b, p10c, p5}, picking(c.picks)), c.ordered);
    }
    // Without a pick of its own every record still comes once, lowest priority first.
    const auto random = OrderSrvRecords({p10c, p10b, p5, p10a});
    ASSERT_EQ(random.size(), 4U);
    EXPECT_EQ(random.front(), p5);
    EXPECT_THAT(random, ::testing::UnorderedElementsAre(p10a, p10b, p10c, p5));
}

// A DNS server on a loopback UDP port that answers each SRV question from its table (a name it
// does not know gets NXDOMAIN), or stays silent.
class LoopbackDns {
public:
    LoopbackDns(std::map<std::string, std::vector<Answer>> table, bool silent = false)
        : table_(std::move(table)), silent_(silent) {
        socket_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        socklen_t size = sizeof address;
        ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &size);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~LoopbackDns() {
        stop_ = true;
        thread_.join();
        ::close(socket_);
    }
    std::uint16_t Port() const { return port_; }
    std::vector<std::string> Questions() {
        std::lock_guard<std::mutex> lock(mutex_);
        return questions_;
    }

private:
    void Serve() {
        while (!stop_) {
            pollfd wait{socket_, POLLIN, 0};
            if (::poll(&wait, 1, 20) <= 0) {
                continue;
            }
            unsigned char query[512];
            sockaddr_in from{};
            socklen_t fromSize = sizeof from;
            const ssize_t got =
                ::recvfrom(socket_, query, sizeof query, 0, reinterpret_cast<sockaddr*>(&from), &fromSize);
            if (got < 13) {
                continue;
            }
            std::string name;
            for (std::size_t at = 12; at < static_cast<std::size_t>(got) && query[at] != 0;
                 at += query[at] + 1U) {
                if (!name.empty()) {
                    name += '.';
                }
                name.append(reinterpret_cast<const char*>(query) + at + 1, query[at]);
            }
            {
                std::lock_guard<std::mutex> lock(mutex_);
                questions_.push_back(name);
            }
            if (silent_) {
                continue;
            }
            const auto found = table_.find(name);
            const std::uint16_t id = static_cast<std::uint16_t>(query[0] << 8 | query[1]);
            const Bytes reply =
                found == table_.end() ? Response(name, {}, 3, id) : Response(name, found->second, 0, id);
            ::sendto(socket_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), fromSize);
        }
    }

    std::map<std::string, std::vector<Answer>> table_;
    bool silent_;
    int socket_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<std::string> questions_;
    std::thread thread_;
};

TEST(SrvLookup, AsksTheResolverAndOrdersTheAnswer) {
    LoopbackDns dns(
        {{kQuestion,
          {{33, {20, 0, 993, "backup.example.org"}, {}}, {33, {10, 5, 993, "imap.example.org"}, {}}}}});
    EXPECT_EQ(LookupSrvAt(kQuestion, "127.0.0.1", dns.Port(), 10000),
              (std::vector<SrvRecord>{{10, 5, 993, "imap.example.org"}, {20, 0, 993, "backup.example.org"}}));
    EXPECT_EQ(LookupSrvAt("_pop3s._tcp.example.org", "127.0.0.1", dns.Port(), 10000),
              std::vector<SrvRecord>{});
    EXPECT_THAT(dns.Questions(), ::testing::Contains("_pop3s._tcp.example.org"));
}

TEST(SrvLookup, ASilentServerEndsTheWaitAtTheDeadlineOrAStop) {
    LoopbackDns dns({}, true);
    try {
        LookupSrvAt(kQuestion, "127.0.0.1", dns.Port(), 200);
        ADD_FAILURE() << "no error";
    } catch (const SocketError& error) {
        EXPECT_EQ(error.errorNumber, 10060);
    }
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        stopped = true;
    });
    EXPECT_THROW(LookupSrvAt(kQuestion, "127.0.0.1", dns.Port(), -1, [&] { return stopped.load(); }),
                 InterruptedError);
    stopper.join();
}

} // namespace
