// The socket layer: error numbers and texts, dotted addresses, host lookup and connecting.
#include "net/SocketLayer.h"
#include "common/Exceptions.h"
#include "net/NetExceptions.h"
#include "net/SocketTransport.h"
#include "tests/support/peer/FullBacklogListener.h"
#include "tests/support/peer/ScriptedPeer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace brisvel;

// Exercises address parsing, host resolution, connection order, error numbers and texts, and real
// connections over the loopback. The pure functions run from value tables, each a case struct, a
// parameterized suite and its list of cases. Host resolution gets a substitute HostLookup, so its
// table shows both the addresses returned and whether a lookup was made. The connection tests
// start a scripted peer or a listener first, because the client needs its port, then connect and
// check either the bytes exchanged or the SocketError raised. The Happy Eyeballs cases put both
// address families on one port number, so only the family's behaviour differs.
struct DottedCase {
    const char* text;
    bool dotted;
};

class IsDottedAddressTable : public testing::TestWithParam<DottedCase> {};

TEST_P(IsDottedAddressTable, AcceptsOnlyFourNumbersUpTo255) {
    EXPECT_EQ(IsDottedAddress(GetParam().text), GetParam().dotted) << "'" << GetParam().text << "'";
}

INSTANTIATE_TEST_SUITE_P(Cases, IsDottedAddressTable,
                         testing::Values(DottedCase{"10.0.0.1", true}, DottedCase{"255.255.255.255", true},
                                         DottedCase{"0.0.0.0", true}, DottedCase{"10.0.0", false},
                                         DottedCase{"10.0.0.1.5", false}, // the rest "1.5" is no number
                                         DottedCase{"10.0.0.-1", false}, DottedCase{"192.168.0.256", false},
                                         DottedCase{"", false}, DottedCase{"10..0.1", false},
                                         DottedCase{"a.b.c.d", false}, DottedCase{"10.0.0.1 ", false},
                                         DottedCase{"localhost", false}));

struct AddressCase {
    const char* text;
    std::uint32_t hostOrder;
    const char* badPart; // non-null: the conversion error names this text
};

class TextToAddressTable : public testing::TestWithParam<AddressCase> {};

TEST_P(TextToAddressTable, ConvertsEachPartOrRaisesConversionError) {
    const AddressCase& c = GetParam();
    // The test is for null and not for an empty text: "10.0.0" has badPart "", because its missing
    // fourth part is quoted as '' in the message.
    if (c.badPart != nullptr) {
        try {
            TextToAddress(c.text);
            FAIL() << "no exception for '" << c.text << "'";
        } catch (const ConvertError& e) {
            EXPECT_EQ(e.Message(), std::string("'") + c.badPart + "' is not a valid integer value");
        }
        // Leaves before the conversion below, which would raise again outside the try block.
        return;
    }
    // The result is in network byte order, ready for a socket address, hence htonl on the expected
    // number.
    EXPECT_EQ(TextToAddress(c.text), htonl(c.hostOrder));
}

// Parts out of range are cut and not refused: 300 is 0x12C and keeps 0x2C, -1 keeps 0xFF.
// IsDottedAddress says no to both texts, so the two functions do not agree on what is an address.
// The quoted bad part keeps its leading space, as in " 4a".
INSTANTIATE_TEST_SUITE_P(Cases, TextToAddressTable,
                         testing::Values(AddressCase{"127.0.0.1", 0x7F000001, nullptr},
                                         AddressCase{"10.0.0.300", 0x0A00002C, nullptr}, // low eight bits
                                         AddressCase{"10.0.0.1.5", 0x0A000001, nullptr}, // ends at a dot
                                         AddressCase{"1.2.3.-1", 0x010203FF, nullptr},
                                         AddressCase{"10.0.0.x", 0, "x"}, AddressCase{"10.0.0", 0, ""},
                                         AddressCase{"", 0, ""}, AddressCase{"1.2.3. 4a", 0, " 4a"}));

// lookedUp separates a host that is resolved on the spot from one passed on to the lookup
// function.
struct HostCase {
    const char* host;
    Addresses addresses;
    bool lookedUp;
};

class HostToAddressesTable : public testing::TestWithParam<HostCase> {};

TEST_P(HostToAddressesTable, LooksUpOnlyRealNames) {
    std::vector<std::string> looked;
    // Notes each name asked for and gives a fixed answer. That answer must stay equal to
    // kLookedUp, which the table expects for names that are looked up.
    const HostLookup recorder = [&looked](const std::string& host, int) {
        looked.push_back(host);
        return Addresses{"2001:db8::5", "1.2.3.4"};
    };
    EXPECT_EQ(HostToAddresses(GetParam().host, 1000, recorder), GetParam().addresses);
    // Counts the calls, so a second lookup of the same name would fail as well as a needless one.
    EXPECT_EQ(looked.size(), GetParam().lookedUp ? 1u : 0u);
}

// What "localhost" stands for in any letter case: both loopbacks, IPv6 first, with no lookup.
const Addresses kLoopbacks{"::1", "127.0.0.1"};
const Addresses kLookedUp{"2001:db8::5", "1.2.3.4"};

INSTANTIATE_TEST_SUITE_P(
    Cases, HostToAddressesTable,
    testing::Values(HostCase{"localhost", kLoopbacks, false}, HostCase{"LocalHost", kLoopbacks, false},
                    HostCase{"LOCALHOST", kLoopbacks, false}, HostCase{"192.168.0.1", {"192.168.0.1"}, false},
                    HostCase{"::1", {"::1"}, false}, HostCase{"2001:db8::1", {"2001:db8::1"}, false},
                    HostCase{"::ffff:127.0.0.1", {"::ffff:127.0.0.1"}, false},
                    HostCase{"192.168.0.256", kLookedUp, true}, HostCase{"mail.example.org", kLookedUp, true},
                    HostCase{"localhost.", kLookedUp, true}, HostCase{"[::1]", kLookedUp, true}));

struct OrderCase {
    const char* name;
    Addresses found;
    Addresses tried;
};

class ConnectionOrderTable : public testing::TestWithParam<OrderCase> {};

TEST_P(ConnectionOrderTable, StartsWithIpv6AndAlternates) {
    EXPECT_EQ(ConnectionOrder(GetParam().found), GetParam().tried);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConnectionOrderTable,
    testing::Values(OrderCase{"none", {}, {}},
                    OrderCase{"IPv4 only", {"10.0.0.1", "10.0.0.2"}, {"10.0.0.1", "10.0.0.2"}},
                    OrderCase{"IPv4 listed first", {"10.0.0.1", "2001:db8::1"}, {"2001:db8::1", "10.0.0.1"}},
                    OrderCase{"more IPv4",
                              {"10.0.0.1", "10.0.0.2", "2001:db8::1", "10.0.0.3"},
                              {"2001:db8::1", "10.0.0.1", "10.0.0.2", "10.0.0.3"}},
                    OrderCase{"more IPv6",
                              {"2001:db8::1", "2001:db8::2", "2001:db8::3", "10.0.0.1"},
                              {"2001:db8::1", "10.0.0.1", "2001:db8::2", "2001:db8::3"}}),
    [](const testing::TestParamInfo<OrderCase>& info) {
        // GoogleTest accepts only letters, digits and underscores in a parameter name, so "IPv4
        // only" becomes "IPv4_only". The names must also stay distinct after this replacement.
        std::string name = info.param.name;
        for (char& c : name) {
            // The cast matters because isalnum is undefined for negative values, which a plain
            // char can hold.
            c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        }
        return name;
    });

// Uses the real lookup. The top-level domain "invalid" is reserved and never resolves, so the test
// depends on no real host.
TEST(LookupHost, UnresolvableNameRaisesHostNotFound) {
    try {
        LookupHost("no-such-host.invalid", 20000);
        FAIL() << "no exception";
    } catch (const SocketError& e) {
        EXPECT_EQ(e.errorNumber, 11001);
        // There is no text for 11001, so the message stops after the line break.
        EXPECT_EQ(e.Message(), "Socket Error # 11001\r\n");
    }
}

struct ErrorTextCase {
    int number;
    const char* text;
};

class SocketErrorTextTable : public testing::TestWithParam<ErrorTextCase> {};

TEST_P(SocketErrorTextTable, FormatsNumberAndText) {
    EXPECT_EQ(SocketErrorText(GetParam().number), GetParam().text);
}

// The comparison is exact, uneven punctuation included: 10035 ends in a period and a space, 10066
// has no period. A number without a text still gives the first line and its line break.
INSTANTIATE_TEST_SUITE_P(
    Cases, SocketErrorTextTable,
    testing::Values(ErrorTextCase{10061, "Socket Error # 10061\r\nConnection refused."},
                    ErrorTextCase{10035, "Socket Error # 10035\r\nOperation would block. "},
                    ErrorTextCase{10066, "Socket Error # 10066\r\nDirectory not empty"},
                    ErrorTextCase{10004, "Socket Error # 10004\r\nInterrupted system call."},
                    ErrorTextCase{10060, "Socket Error # 10060\r\nConnection timed out."},
                    ErrorTextCase{10058,
                                  "Socket Error # 10058\r\nCannot send or receive after socket is closed."},
                    ErrorTextCase{12345, "Socket Error # 12345\r\n"},
                    ErrorTextCase{11001, "Socket Error # 11001\r\n"},
                    ErrorTextCase{10003, "Socket Error # 10003\r\n"}));

struct ErrnoCase {
    int error;
    int number;
};

class MapErrnoTable : public testing::TestWithParam<ErrnoCase> {};

TEST_P(MapErrnoTable, GivesTheSocketErrorNumber) {
    EXPECT_EQ(MapErrno(GetParam().error), GetParam().number);
}

// Several errno values share a number, so the mapping cannot be turned back: EPIPE and ESHUTDOWN
// both give 10058, EACCES and EPERM 10013, EMFILE and ENFILE 10024, ENOBUFS and ENOMEM 10055.
INSTANTIATE_TEST_SUITE_P(
    Cases, MapErrnoTable,
    testing::Values(ErrnoCase{ECONNREFUSED, 10061}, ErrnoCase{ECONNRESET, 10054}, ErrnoCase{ETIMEDOUT, 10060},
                    ErrnoCase{EPIPE, 10058}, ErrnoCase{ESHUTDOWN, 10058}, ErrnoCase{EADDRINUSE, 10048},
                    ErrnoCase{ENETUNREACH, 10051}, ErrnoCase{EHOSTUNREACH, 10065}, ErrnoCase{EINTR, 10004},
                    ErrnoCase{EBADF, 10009}, ErrnoCase{EACCES, 10013}, ErrnoCase{EPERM, 10013},
                    ErrnoCase{EFAULT, 10014}, ErrnoCase{EINVAL, 10022}, ErrnoCase{EMFILE, 10024},
                    ErrnoCase{ENFILE, 10024}, ErrnoCase{EWOULDBLOCK, 10035}, ErrnoCase{EINPROGRESS, 10036},
                    ErrnoCase{EALREADY, 10037}, ErrnoCase{ENOTSOCK, 10038}, ErrnoCase{EADDRNOTAVAIL, 10049},
                    ErrnoCase{ECONNABORTED, 10053}, ErrnoCase{ENOBUFS, 10055}, ErrnoCase{ENOMEM, 10055},
                    ErrnoCase{ENOTCONN, 10057}, ErrnoCase{EISCONN, 10056}, ErrnoCase{ENOTEMPTY, 10066},
                    ErrnoCase{EIO, EIO})); // no counterpart: reported as itself

// ---- connecting ------------------------------------------------------------------------------

TEST(SocketTransport, RefusedConnectionRaises10061) {
    try {
        SocketTransport::Connect("localhost", ScriptedPeer::UnusedPort(), 5000, 5000);
        FAIL() << "no exception";
    } catch (const SocketError& e) {
        EXPECT_EQ(e.errorNumber, 10061);
        EXPECT_EQ(e.Message(), "Socket Error # 10061\r\nConnection refused.");
    }
}

// The host lookup counts against the connect time-out: a lookup that takes it all ends the
// connect with the time-out error.
TEST(SocketTransport, LookupGetsTheConnectTimeOutAndItsFailurePasses) {
    int given = 0;
    // The return type has to be spelled out: the body returns no value, so a deduced type would be
    // void and would not fit HostLookup.
    const HostLookup slow = [&given](const std::string&, int timeoutMs) -> Addresses {
        given = timeoutMs;
        RaiseSocketError(SocketErrors::TimedOut);
    };
    try {
        SocketTransport::Connect("mail.example.org", 110, 1234, 5000, slow);
        FAIL() << "no exception";
    } catch (const SocketError& e) {
        EXPECT_EQ(e.errorNumber, 10060);
    }
    // 1234 is the connect time-out; 5000 here would mean that the other time-out had been handed
    // to the lookup.
    EXPECT_EQ(given, 1234);
}

TEST(SocketTransport, ReadWaitThatRunsOutRaises10060AndPeerCloseReadsZero) {
    // The peer sends nothing until it has read "go", so the first read below is certain to find no
    // data.
    ScriptedPeer peer(PeerScript().WaitText("go").Send("ab").Close());
    auto transport = SocketTransport::Connect(ScriptedPeer::Host(), peer.Port(), 5000, 5000);
    char buffer[8];
    try {
        transport->Read(buffer, sizeof buffer, 20);
        FAIL() << "no exception";
    } catch (const SocketError& e) {
        EXPECT_EQ(e.errorNumber, 10060);
    }
    // Releases the peer, and shows that a read that timed out leaves the connection usable.
    transport->Write("go");
    std::string got;
    // TCP may deliver "ab" in one piece or two, so the pieces are joined until a read returns 0,
    // the peer's close.
    for (std::size_t n; (n = transport->Read(buffer, sizeof buffer, 5000)) != 0;) {
        got.append(buffer, n);
    }
    EXPECT_EQ(got, "ab");
}

TEST(SocketTransport, WriteToAPeerThatResetRaisesWithoutSignal) {
    ScriptedPeer peer(PeerScript().Reset());
    try {
        // The reset may already be there when the connection's own check runs: that is the same
        // error, raised a step earlier.
        auto transport = SocketTransport::Connect(ScriptedPeer::Host(), peer.Port(), 5000, 5000);
        // Makes sure the peer has finished its script, reset included, before the first write.
        ASSERT_TRUE(peer.WaitFinished());
        // One write may still be accepted by the system before the error shows, hence the
        // repetition.
        for (int i = 0; i < 100; ++i) {
            transport->Write(std::string(1000, 'x'));
        }
        FAIL() << "no exception";
    } catch (const SocketError& e) {
        // Which one comes depends on when the reset is noticed: ECONNRESET maps to 10054, EPIPE to
        // 10058.
        EXPECT_THAT(e.errorNumber, testing::AnyOf(10054, 10058));
    }
}

TEST(SocketTransport, ReleaseHandsTheSocketOver) {
    ScriptedPeer peer(PeerScript().WaitClose());
    auto transport = SocketTransport::Connect(ScriptedPeer::Host(), peer.Port(), 5000, 5000);
    const int descriptor = transport->Descriptor();
    EXPECT_GE(descriptor, 0);
    EXPECT_EQ(transport->Release(), descriptor);
    EXPECT_EQ(transport->Descriptor(), -1);
    // The first owner has to be gone before the descriptor is used again; otherwise the write
    // below would not prove that Release gave up ownership.
    transport.reset();
    SocketTransport again(descriptor); // still open: it was not closed with the first
    again.Write("x");
}

} // namespace

// ---- Happy Eyeballs ------------------------------------------------------------------------

namespace {

// A listening socket on [::1]:port that the system answers for (nobody accepts; none needed).
class Ipv6Listener {
public:
    // Takes the port from the caller, so that ::1 can share the number of an IPv4 peer. A failure
    // does not raise; it shows in Bound().
    explicit Ipv6Listener(std::uint16_t port) : fd_(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(port);
        a.sin6_addr = in6addr_loopback;
        // listen runs only after a successful bind. If the socket could not be created, bind fails
        // on the bad descriptor and bound_ stays false.
        bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 8) == 0;
    }
    ~Ipv6Listener() { ::close(fd_); }
    // A copy would close the same descriptor twice.
    Ipv6Listener(const Ipv6Listener&) = delete;
    Ipv6Listener& operator=(const Ipv6Listener&) = delete;
    bool Bound() const { return bound_; }

private:
    int fd_;
    bool bound_ = false;
};

// The family of the address a connected socket reached.
int PeerFamily(int descriptor) {
    // sockaddr_storage has room for an address of either family.
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    // -1 equals neither AF_INET nor AF_INET6, so a socket that is not connected fails the caller's
    // comparison.
    return ::getpeername(descriptor, reinterpret_cast<sockaddr*>(&peer), &length) == 0 ? peer.ss_family : -1;
}

enum class OnIpv6 { Answers, Refuses, NeverAnswers };

} // namespace

// The same port number on ::1 and 127.0.0.1, each family doing its part; the first connection
// made wins. Whatever the order of the lookup, IPv6 goes first.
TEST(HappyEyeballs, FirstConnectionWinsIpv6First) {
    struct Case {
        const char* name;
        OnIpv6 ipv6;
        Addresses found;
        int family;
    };
    const Case cases[] = {
        {"IPv6 answers, listed second", OnIpv6::Answers, {"127.0.0.1", "::1"}, AF_INET6},
        {"IPv6 refuses: IPv4 at once", OnIpv6::Refuses, {"::1", "127.0.0.1"}, AF_INET},
        {"IPv6 never answers: IPv4 after the delay", OnIpv6::NeverAnswers, {"::1", "127.0.0.1"}, AF_INET},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Made first in each round, since the IPv6 side borrows its port.
        ScriptedPeer ipv4(PeerScript().WaitClose(), ScriptedPeer::Options{5000, 500});
        // Both pointers stay null for Refuses: with nobody listening on ::1 at that port, the
        // system itself refuses the connection.
        std::unique_ptr<Ipv6Listener> answering;
        std::unique_ptr<FullBacklogListener> silent;
        if (c.ipv6 == OnIpv6::Answers) {
            answering = std::make_unique<Ipv6Listener>(ipv4.Port());
            ASSERT_TRUE(answering->Bound());
        } else if (c.ipv6 == OnIpv6::NeverAnswers) {
            silent = std::make_unique<FullBacklogListener>("::1", ipv4.Port());
        }
        // This overload takes a point in time as its limit, NowMs() plus 10 seconds, where the one
        // taking a host name gets a duration.
        auto transport = SocketTransport::Connect(c.found, ipv4.Port(), NowMs() + 10000, 5000);
        EXPECT_EQ(PeerFamily(transport->Descriptor()), c.family);
        // Closes the connection, which the IPv4 peer's script waits for, before the peer is
        // questioned.
        transport.reset();
        if (c.family == AF_INET6) {
            EXPECT_EQ(ipv4.Accepted(), 0u) << "IPv4 was not needed";
        } else {
            EXPECT_TRUE(ipv4.ClientClosed());
        }
    }
}

TEST(HappyEyeballs, FailureWhenNoAddressAnswers) {
    FullBacklogListener silentV4("127.0.0.1");
    // Takes the port of the IPv4 listener, so one port number is silent in both families.
    FullBacklogListener silentV6("::1", silentV4.Port());
    const std::uint16_t unused = ScriptedPeer::UnusedPort();
    struct Case {
        const char* name;
        Addresses found;
        std::uint16_t port;
        int error;
    };
    const Case cases[] = {
        {"both never answer", {"::1", "127.0.0.1"}, silentV4.Port(), 10060},
        {"both refuse", {"::1", "127.0.0.1"}, unused, 10061},
        {"one refuses, one never answers", {"::1", "127.0.0.1", "127.0.0.2"}, silentV4.Port(), 10060},
        {"nothing found", {}, unused, 11001},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            // The silent cases last until this limit, so it is kept short.
            SocketTransport::Connect(c.found, c.port, NowMs() + 400, 5000);
            // Unlike FAIL, this does not leave the function, so the remaining cases still run.
            ADD_FAILURE() << "connected";
        } catch (const SocketError& e) {
            EXPECT_EQ(e.errorNumber, c.error);
            EXPECT_EQ(e.Message(), SocketErrorText(c.error));
        }
    }
}
