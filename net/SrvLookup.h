#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace brisvel {

// DNS SRV records (RFC 2782), for finding a domain's mail servers (RFC 6186) when the server
// field is empty.

struct SrvRecord {
    std::uint16_t priority = 0;
    std::uint16_t weight = 0;
    std::uint16_t port = 0;
    // A host name of letters, digits, "-", "_" and dots, without the final dot; "." when the
    // record says the service is not offered at this domain.
    std::string target;

    bool operator==(const SrvRecord&) const = default;
};

// The SRV records (class IN) in the answer section of a DNS response message; other records are
// passed over, and so is an SRV record whose target holds any other byte than a host name may
// (it would reach the server field). Empty for a response saying the name does not exist or
// failing otherwise (a non-zero RCODE). Nothing when the message is not a well-formed response:
// cut short, a length beyond its end, a label longer than 63 bytes, a name longer than 255, a
// compression pointer that does not point back. Any thread.
std::optional<std::vector<SrvRecord>> ParseSrvAnswer(std::span<const unsigned char> message);

// Picks a whole number from 0 to `total`, both included, for the weighted choice.
using SrvPick = std::function<std::uint32_t(std::uint32_t total)>;

// The records in the order to try them (RFC 2782): lowest priority first; within a priority, a
// weighted random choice after another, records of weight 0 placed first so that they are
// seldom chosen before the others. Without `pick`, a random one. Any thread.
std::vector<SrvRecord> OrderSrvRecords(std::vector<SrvRecord> records, const SrvPick& pick = {});

// Asks the system's resolver (libresolv, as /etc/resolv.conf names it) for the SRV records of
// `name` ("_imaps._tcp.example.org") and returns them in the order to try them. Empty when the
// name or its records do not exist or the resolver fails or gives a malformed answer. The
// resolver cannot be given a time limit: it runs on a thread nobody waits for after the limit
// (timeoutMs; negative: none), when the wait ends with SocketError 10060, or after `stopped` says
// so, when it ends with InterruptedError. Raises std::system_error when no thread can be made.
// Any thread.
std::vector<SrvRecord> LookupSrv(const std::string& name, int timeoutMs,
                                 const std::function<bool()>& stopped = {});

// LookupSrv asking the DNS server at an IPv4 address and UDP port instead of the system's, for
// tests against a server on the loopback.
std::vector<SrvRecord> LookupSrvAt(const std::string& name, const std::string& ipv4, std::uint16_t port,
                                   int timeoutMs, const std::function<bool()>& stopped = {});

// A lookup as the layers above take it, so that tests can hand in their own records.
using SrvLookup = std::function<std::vector<SrvRecord>(const std::string& name, int timeoutMs)>;

} // namespace brisvel
