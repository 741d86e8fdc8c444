/*
 * Looks up DNS SRV records and returns them in the order in which a client should try them. A
 * query runs on a thread of its own through RunAside, which bounds the wait; there the resolver's
 * raw answer is parsed and the records are ordered by priority and weighted chance. Parsing checks
 * bounds before it reads, since the message comes from the network. A failed query or a malformed
 * answer ends as an empty list, while running out of time or a stop request raises an exception.
 */
#include "net/SrvLookup.h"

#include "net/SocketLayer.h"

#include <algorithm>
#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <memory>
#include <netinet/in.h>
#include <random>
#include <resolv.h>

namespace brisvel {

namespace {

constexpr std::size_t kHeaderSize = 12;
constexpr std::uint16_t kTypeSrv = 33;
constexpr std::uint16_t kClassIn = 1;
constexpr std::size_t kMaxNameLength = 255;

class MessageReader {
public:
    explicit MessageReader(std::span<const unsigned char> message) : message_(message) {}

    // Subtracts instead of adding at and count, so a huge count cannot wrap round and pass.
    bool Has(std::size_t at, std::size_t count) const {
        return at <= message_.size() && count <= message_.size() - at;
    }
    // Big-endian, as DNS sends numbers: bytes 0x01 0xBB give 443. The caller must have checked
    // Has(at, 2) first.
    std::uint16_t Word(std::size_t at) const {
        return static_cast<std::uint16_t>(message_[at] << 8 | message_[at + 1]);
    }

    // Reads the name at `at`; `next` becomes the position after it where it began (compression
    // pointers jump elsewhere only for the rest of the name). `hostLike` turns false when a label
    // holds a byte a host name may not. False when the name is malformed.
    bool Name(std::size_t at, std::size_t& next, std::string& name, bool& hostLike) const {
        name.clear();
        hostLike = true;
        std::size_t length = 0;
        bool jumped = false;
        // A pointer must point before the label it stands in, so a chain of them always ends.
        std::size_t limit = at;
        while (true) {
            if (!Has(at, 1)) {
                return false;
            }
            const unsigned char size = message_[at];
            // Two set top bits mark a pointer, whose other 14 bits are an offset from the start of
            // the message: 0xC0 0x0C points to 12.
            if ((size & 0xC0) == 0xC0) {
                if (!Has(at, 2)) {
                    return false;
                }
                const std::size_t target = Word(at) & 0x3FFF;
                if (target >= limit) {
                    return false;
                }
                // Only the first jump fixes next, since the field after the name follows the first
                // pointer, wherever later ones lead.
                if (!jumped) {
                    next = at + 2;
                    jumped = true;
                }
                at = target;
                // Each jump must land lower than the last: from a name at 40 a pointer may go to
                // 12, but from there only below 12. This is what ends a loop of pointers.
                limit = target;
                continue;
            }
            if ((size & 0xC0) != 0) {
                return false;
            }
            // Counts the length byte of each label and the closing zero, so "a.bc" takes 2 + 3 + 1
            // = 6 of the 255.
            length += size + 1U;
            if (length > kMaxNameLength) {
                return false;
            }
            if (size == 0) {
                if (!jumped) {
                    next = at + 1;
                }
                return true;
            }
            if (!Has(at + 1, size)) {
                return false;
            }
            if (!name.empty()) {
                name += '.';
            }
            for (std::size_t i = 0; i < size; ++i) {
                const char c = static_cast<char>(message_[at + 1 + i]);
                // A dot inside a label is not allowed either; in the joined text it would look
                // like a separator between labels.
                const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                                     (c >= '0' && c <= '9') || c == '-' || c == '_';
                hostLike = hostLike && allowed;
                name += c;
            }
            at += 1U + size;
        }
    }

private:
    std::span<const unsigned char> message_;
};

std::uint32_t RandomPick(std::uint32_t total) {
    thread_local std::mt19937 engine{std::random_device{}()};
    // Both ends are included, so total itself can be drawn, as the choice in OrderSrvRecords
    // expects.
    return std::uniform_int_distribution<std::uint32_t>(0, total)(engine);
}

// The answer of res_nquery (libresolv), asking the system's servers or the one given.
std::vector<SrvRecord> QueryNow(const std::string& name, const std::optional<sockaddr_in>& server) {
    struct __res_state state {};
    if (res_ninit(&state) != 0) {
        return {};
    }
    // Replaces the first server and cuts the list to one, so the system's other servers are not
    // asked.
    if (server) {
        state.nsaddr_list[0] = *server;
        state.nscount = 1;
    }
    // The largest size a DNS message can have, as its length over TCP is a 16-bit number.
    std::vector<unsigned char> answer(65535);
    const int size =
        res_nquery(&state, name.c_str(), ns_c_in, ns_t_srv, answer.data(), static_cast<int>(answer.size()));
    res_nclose(&state);
    if (size <= 0) {
        // No such name, no records, or no answer: all mean nothing found here.
        return {};
    }
    const auto records =
        ParseSrvAnswer(std::span<const unsigned char>(answer.data(), static_cast<std::size_t>(size)));
    return records ? OrderSrvRecords(*records) : std::vector<SrvRecord>{};
}

std::vector<SrvRecord> QueryAside(const std::string& name, const std::optional<sockaddr_in>& server,
                                  int timeoutMs, const std::function<bool()>& stopped) {
    // RunAside carries addresses; the records travel beside them, written before the thread
    // reports its end and read only after it has.
    auto records = std::make_shared<std::vector<SrvRecord>>();
    // The lambda holds its own share of the records, so a query that outlives the wait still has
    // somewhere to write after this function has thrown.
    RunAside(
        [name, server, records] {
            *records = QueryNow(name, server);
            return Addresses{};
        },
        timeoutMs, stopped);
    return std::move(*records);
}

} // namespace

// No value means that the message is malformed or not a response; an empty list means a readable
// answer without usable records.
std::optional<std::vector<SrvRecord>> ParseSrvAnswer(std::span<const unsigned char> message) {
    const MessageReader reader(message);
    if (!reader.Has(0, kHeaderSize)) {
        return std::nullopt;
    }
    const std::uint16_t flags = reader.Word(2);
    if ((flags & 0x8000) == 0) {
        return std::nullopt; // a query, not a response
    }
    // A response code other than 0, such as 3 for a name that does not exist, counts as nothing
    // found.
    if ((flags & 0x000F) != 0) {
        return std::vector<SrvRecord>{};
    }
    const std::uint16_t questions = reader.Word(4);
    const std::uint16_t answers = reader.Word(6);
    std::size_t at = kHeaderSize;
    std::string name;
    bool hostLike = true;
    for (std::uint16_t i = 0; i < questions; ++i) {
        // The first argument is a copy, so at can also receive the new position. The four bytes
        // after the name are the type and class.
        if (!reader.Name(at, at, name, hostLike) || !reader.Has(at, 4)) {
            return std::nullopt;
        }
        at += 4;
    }
    std::vector<SrvRecord> records;
    for (std::uint16_t i = 0; i < answers; ++i) {
        // Ten fixed bytes follow the owner's name: type 2, class 2, time to live 4 and data length
        // 2, hence the length at offset 8.
        if (!reader.Name(at, at, name, hostLike) || !reader.Has(at, 10)) {
            return std::nullopt;
        }
        const std::uint16_t type = reader.Word(at);
        const std::uint16_t klass = reader.Word(at + 2);
        const std::uint16_t length = reader.Word(at + 8);
        at += 10;
        if (!reader.Has(at, length)) {
            return std::nullopt;
        }
        const std::size_t end = at + length;
        if (type == kTypeSrv && klass == kClassIn) {
            // Priority, weight and port take six bytes, and even the shortest target, the root,
            // takes one more.
            if (length < 7) {
                return std::nullopt;
            }
            SrvRecord record;
            record.priority = reader.Word(at);
            record.weight = reader.Word(at + 2);
            record.port = reader.Word(at + 4);
            std::size_t after = 0;
            // The target must fill the data exactly. Its end is where it stood in the record, even
            // when a pointer led elsewhere.
            if (!reader.Name(at + 6, after, record.target, hostLike) || after != end) {
                return std::nullopt;
            }
            // The root as target says that the service is not offered (RFC 2782); it is kept as
            // "." so that callers can tell it from no record.
            if (record.target.empty()) {
                record.target.push_back('.');
                records.push_back(std::move(record));
            } else if (hostLike) {
                records.push_back(std::move(record));
            }
        }
        // Records of other types, such as a CNAME, are stepped over by their length.
        at = end;
    }
    return records;
}

// Lower priorities come first; within one priority the order is drawn by weight (RFC 2782).
std::vector<SrvRecord> OrderSrvRecords(std::vector<SrvRecord> records, const SrvPick& pick) {
    std::stable_sort(records.begin(), records.end(),
                     [](const SrvRecord& a, const SrvRecord& b) { return a.priority < b.priority; });
    std::vector<SrvRecord> ordered;
    ordered.reserve(records.size());
    auto group = records.begin();
    while (group != records.end()) {
        const auto groupEnd = std::find_if(group, records.end(),
                                           [&](const SrvRecord& r) { return r.priority != group->priority; });
        std::vector<SrvRecord> left(group, groupEnd);
        // With zero weights in front, they are chosen only when 0 is drawn; further back they
        // could never be.
        std::stable_partition(left.begin(), left.end(), [](const SrvRecord& r) { return r.weight == 0; });
        while (!left.empty()) {
            std::uint32_t total = 0;
            for (const SrvRecord& r : left) {
                total += r.weight;
            }
            // Capped at total, so the loop below always stops at a record and it can be
            // dereferenced.
            const std::uint32_t chosen = pick ? std::min(pick(total), total) : RandomPick(total);
            std::uint32_t running = 0;
            auto it = left.begin();
            for (; it != left.end(); ++it) {
                running += it->weight;
                // For weights 0, 10 and 30, a draw of 0 takes the first, 1 to 10 the second and 11
                // to 40 the third. The rest is then drawn again with a new total.
                if (running >= chosen) {
                    break;
                }
            }
            ordered.push_back(std::move(*it));
            left.erase(it);
        }
        group = groupEnd;
    }
    return ordered;
}

std::vector<SrvRecord> LookupSrv(const std::string& name, int timeoutMs,
                                 const std::function<bool()>& stopped) {
    return QueryAside(name, std::nullopt, timeoutMs, stopped);
}

std::vector<SrvRecord> LookupSrvAt(const std::string& name, const std::string& ipv4, std::uint16_t port,
                                   int timeoutMs, const std::function<bool()>& stopped) {
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(port);
    // A text that is not a dotted IPv4 address gives an empty list without a query.
    if (::inet_pton(AF_INET, ipv4.c_str(), &server.sin_addr) != 1) {
        return {};
    }
    return QueryAside(name, server, timeoutMs, stopped);
}

} // namespace brisvel
