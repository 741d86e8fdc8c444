// The socket layer: error numbers and texts, dotted addresses, host lookup and connecting.
#include "net/SocketLayer.h"
#include "common/Exceptions.h"
#include "net/NetExceptions.h"
#include "net/SocketTransport.h"
#include "tests/support/peer/ScriptedPeer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <string>
#include <vector>

namespace {

using namespace brisvel;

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
    if (c.badPart != nullptr) {
        try {
            TextToAddress(c.text);
            FAIL() << "no exception for '" << c.text << "'";
        } catch (const ConvertError& e) {
            EXPECT_EQ(e.Message(), std::string("'") + c.badPart + "' is not a valid integer value");
        }
        return;
    }
    EXPECT_EQ(TextToAddress(c.text), htonl(c.hostOrder));
}

INSTANTIATE_TEST_SUITE_P(Cases, TextToAddressTable,
                         testing::Values(AddressCase{"127.0.0.1", 0x7F000001, nullptr},
                                         AddressCase{"10.0.0.300", 0x0A00002C, nullptr}, // low eight bits
                                         AddressCase{"10.0.0.1.5", 0x0A000001, nullptr}, // ends at a dot
                                         AddressCase{"1.2.3.-1", 0x010203FF, nullptr},
                                         AddressCase{"10.0.0.x", 0, "x"}, AddressCase{"10.0.0", 0, ""},
                                         AddressCase{"", 0, ""}, AddressCase{"1.2.3. 4a", 0, " 4a"}));

struct HostCase {
    const char* host;
    const char* address;
    bool lookedUp;
};

class HostToAddressTable : public testing::TestWithParam<HostCase> {};

TEST_P(HostToAddressTable, LooksUpOnlyRealNames) {
    std::vector<std::string> looked;
    const HostLookup recorder = [&looked](const std::string& host, int) {
        looked.push_back(host);
        return std::string("1.2.3.4");
    };
    EXPECT_EQ(HostToAddress(GetParam().host, 1000, recorder), GetParam().address);
    EXPECT_EQ(looked.size(), GetParam().lookedUp ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostToAddressTable,
    testing::Values(HostCase{"localhost", "127.0.0.1", false}, HostCase{"LocalHost", "127.0.0.1", false},
                    HostCase{"LOCALHOST", "127.0.0.1", false}, HostCase{"192.168.0.1", "192.168.0.1", false},
                    HostCase{"192.168.0.256", "1.2.3.4", true}, HostCase{"mail.example.org", "1.2.3.4", true},
                    HostCase{"localhost.", "1.2.3.4", true}));

TEST(LookupHost, UnresolvableNameRaisesHostNotFound) {
    try {
        LookupHost("no-such-host.invalid", 20000);
        FAIL() << "no exception";
    } catch (const SocketError& e) {
        EXPECT_EQ(e.ErrorNumber, 11001);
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
        EXPECT_EQ(e.ErrorNumber, 10061);
        EXPECT_EQ(e.Message(), "Socket Error # 10061\r\nConnection refused.");
    }
}

// The host lookup counts against the connect time-out: a lookup that takes it all ends the
// connect with the time-out error.
TEST(SocketTransport, LookupGetsTheConnectTimeOutAndItsFailurePasses) {
    int given = 0;
    const HostLookup slow = [&given](const std::string&, int timeoutMs) -> std::string {
        given = timeoutMs;
        RaiseSocketError(SocketErrors::TimedOut);
    };
    try {
        SocketTransport::Connect("mail.example.org", 110, 1234, 5000, slow);
        FAIL() << "no exception";
    } catch (const SocketError& e) {
        EXPECT_EQ(e.ErrorNumber, 10060);
    }
    EXPECT_EQ(given, 1234);
}

TEST(SocketTransport, ReadWaitThatRunsOutRaises10060AndPeerCloseReadsZero) {
    ScriptedPeer peer(PeerScript().WaitText("go").Send("ab").Close());
    auto transport = SocketTransport::Connect(ScriptedPeer::Host(), peer.Port(), 5000, 5000);
    char buffer[8];
    try {
        transport->Read(buffer, sizeof buffer, 20);
        FAIL() << "no exception";
    } catch (const SocketError& e) {
        EXPECT_EQ(e.ErrorNumber, 10060);
    }
    transport->Write("go");
    std::string got;
    for (std::size_t n; (n = transport->Read(buffer, sizeof buffer, 5000)) != 0;) {
        got.append(buffer, n);
    }
    EXPECT_EQ(got, "ab");
}

TEST(SocketTransport, WriteToAPeerThatResetRaisesWithoutSignal) {
    ScriptedPeer peer(PeerScript().Reset());
    auto transport = SocketTransport::Connect(ScriptedPeer::Host(), peer.Port(), 5000, 5000);
    ASSERT_TRUE(peer.WaitFinished());
    try {
        for (int i = 0; i < 100; ++i) {
            transport->Write(std::string(1000, 'x'));
        }
        FAIL() << "no exception";
    } catch (const SocketError& e) {
        EXPECT_THAT(e.ErrorNumber, testing::AnyOf(10054, 10058));
    }
}

TEST(SocketTransport, ReleaseHandsTheSocketOver) {
    ScriptedPeer peer(PeerScript().WaitClose());
    auto transport = SocketTransport::Connect(ScriptedPeer::Host(), peer.Port(), 5000, 5000);
    const int descriptor = transport->Descriptor();
    EXPECT_GE(descriptor, 0);
    EXPECT_EQ(transport->Release(), descriptor);
    EXPECT_EQ(transport->Descriptor(), -1);
    transport.reset();
    SocketTransport again(descriptor); // still open: it was not closed with the first
    again.Write("x");
}

} // namespace
