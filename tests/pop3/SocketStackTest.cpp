/*
 * Checks the socket layer from address text and error numbers up to live TCP connections on the
 * loopback address. A fixture holds a network component so that the process-wide stack exists
 * while a test uses it, and the tables feed rows of input and expected output through that stack.
 * Host lookup is also tested with a recording subclass, which shows when a name reaches the
 * resolver. Failing calls leave a number in a per-thread last error, which CheckSocketResult turns
 * into an exception. The handle tests build on this with a scripted peer, and go through open,
 * bind, peer address and connect in that order.
 */
#include "pop3/SocketStack.h"
#include "common/Exceptions.h"
#include "pop3/TCPConnection.h"
#include "tests/support/peer/ScriptedPeer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using testing::EndsWith;

// Keeps the process-wide stack alive for the test.
class SocketStackTest : public testing::Test {
protected:
    // Must stay declared before stack_: members are initialised in declaration order, and creating
    // the first component is what sets ActiveStack. With the two swapped, the reference would be
    // taken through a null pointer.
    TNetComponent keepStackAlive_;
    TSocketStack& stack_ = *ActiveStack;
};

// Uses no fixture, because SocketStackTest would already hold a component and the stack would
// exist before the test began.
TEST(SocketStackLifetime, CreatedWithFirstComponentFreedWithLast) {
    ASSERT_EQ(ActiveStack, nullptr);
    {
        TNetComponent first;
        ASSERT_NE(ActiveStack, nullptr);
        // Remembered so that the later checks can tell the same stack from a newly created one.
        TSocketStack* stack = ActiveStack;
        EXPECT_EQ(stack->Version().Name, "POSIX sockets");
        {
            TNetComponent second;
            EXPECT_EQ(ActiveStack, stack);
        }
        // The end of the second component must leave the stack alone while the first is still
        // alive.
        EXPECT_EQ(ActiveStack, stack);
    }
    EXPECT_EQ(ActiveStack, nullptr);
}

struct DottedCase {
    const char* text;
    bool dotted;
};

// WithParamInterface adds the parameter to a fixture that already derives from testing::Test;
// TestWithParam would bring in that base a second time.
class IsDottedAddressTable : public SocketStackTest, public testing::WithParamInterface<DottedCase> {};

TEST_P(IsDottedAddressTable, AcceptsOnlyFourNumbersUpTo255) {
    EXPECT_EQ(stack_.IsDottedAddress(GetParam().text), GetParam().dotted) << "'" << GetParam().text << "'";
}

INSTANTIATE_TEST_SUITE_P(Cases, IsDottedAddressTable,
                         testing::Values(DottedCase{"10.0.0.1", true}, DottedCase{"255.255.255.255", true},
                                         DottedCase{"0.0.0.0", true}, DottedCase{"10.0.0", false},
                                         DottedCase{"10.0.0.1.5", false}, // the rest "1.5" is no number
                                         DottedCase{"10.0.0.-1", false}, DottedCase{"192.168.0.256", false},
                                         DottedCase{"", false}, DottedCase{"10..0.1", false},
                                         DottedCase{"a.b.c.d", false}, DottedCase{"10.0.0.1 ", false},
                                         DottedCase{"localhost", false}));

// Rows with a badPart leave bytes empty, since the test returns before reading them.
struct ParseCase {
    const char* text;
    TAddressBytes bytes;
    const char* badPart; // non-null: the conversion error names this text
};

class ParseDottedAddressTable : public SocketStackTest, public testing::WithParamInterface<ParseCase> {};

// Good rows go through both conversions, which must agree; bad rows check that TextToAddress names
// the part it could not convert.
TEST_P(ParseDottedAddressTable, ConvertsEachPartOrRaisesConversionError) {
    const ParseCase& c = GetParam();
    if (c.badPart != nullptr) {
        try {
            stack_.TextToAddress(c.text);
            FAIL() << "no exception for '" << c.text << "'";
        } catch (const EConvertError& e) {
            EXPECT_EQ(e.Message(), std::string("'") + c.badPart + "' is not a valid integer value");
        }
        return;
    }
    EXPECT_EQ(stack_.ParseDottedAddress(c.text), c.bytes);
    const std::uint32_t value = stack_.TextToAddress(c.text);
    EXPECT_EQ(value, htonl((std::uint32_t{c.bytes[0]} << 24) | (std::uint32_t{c.bytes[1]} << 16) |
                           (std::uint32_t{c.bytes[2]} << 8) | c.bytes[3]));
}

// The parser is looser than IsDottedAddress, which refuses a part over 255, a negative part and a
// fifth part. Here 300 becomes 44 (300 - 256) and -1 becomes 255. "10.0.0" fails on its missing
// fourth part, so the error names an empty text, and " 4a" keeps its leading space in the message.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseDottedAddressTable,
    testing::Values(ParseCase{"127.0.0.1", {127, 0, 0, 1}, nullptr},
                    ParseCase{"10.0.0.300", {10, 0, 0, 44}, nullptr}, // low eight bits
                    ParseCase{"10.0.0.1.5", {10, 0, 0, 1}, nullptr},  // the fourth part ends at a dot
                    ParseCase{"1.2.3.-1", {1, 2, 3, 255}, nullptr}, ParseCase{"10.0.0.x", {}, "x"},
                    ParseCase{"10.0.0", {}, ""}, ParseCase{"", {}, ""}, ParseCase{"1.2.3. 4a", {}, " 4a"}));

TEST_F(SocketStackTest, AddressToTextJoinsDecimalBytes) {
    EXPECT_EQ(stack_.AddressToText({192, 168, 0, 255}), "192.168.0.255");
    EXPECT_EQ(stack_.AddressToText({0, 0, 0, 0}), "0.0.0.0");
}

// Records host lookups instead of asking the system.
class LookupRecorder : public TSocketStackPosix {
public:
    std::string LookupHost(const std::string& host) override {
        looked.push_back(host);
        return "1.2.3.4";
    }
    std::vector<std::string> looked;
};

struct HostCase {
    const char* host;
    const char* address;
    bool lookedUp;
};

class HostToAddressTable : public testing::TestWithParam<HostCase> {};

TEST_P(HostToAddressTable, LooksUpOnlyRealNames) {
    LookupRecorder stack;
    EXPECT_EQ(stack.HostToAddress(GetParam().host), GetParam().address);
    // Comparing the count, not just whether it is empty, also catches a name that is looked up
    // twice.
    EXPECT_EQ(stack.looked.size(), GetParam().lookedUp ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostToAddressTable,
    testing::Values(HostCase{"localhost", "127.0.0.1", false}, HostCase{"LocalHost", "127.0.0.1", false},
                    HostCase{"LOCALHOST", "127.0.0.1", false}, HostCase{"192.168.0.1", "192.168.0.1", false},
                    HostCase{"192.168.0.256", "1.2.3.4", true}, HostCase{"mail.example.org", "1.2.3.4", true},
                    HostCase{"localhost.", "1.2.3.4", true}));

TEST_F(SocketStackTest, UnresolvableNameRaisesHostNotFound) {
    try {
        // The top-level name "invalid" is reserved for names that do not exist, so the real
        // resolver can be asked here and still has to fail.
        stack_.HostToAddress("no-such-host.invalid");
        FAIL() << "no exception";
    } catch (const ESocketError& e) {
        EXPECT_EQ(e.ErrorNumber, 11001);
        EXPECT_EQ(e.Message(), "Socket Error # 11001\r\n");
    }
}

struct ErrorTextCase {
    std::int32_t number;
    const char* text;
};

class SocketErrorTextTable : public SocketStackTest, public testing::WithParamInterface<ErrorTextCase> {};

TEST_P(SocketErrorTextTable, FormatsNumberAndText) {
    EXPECT_EQ(stack_.SocketErrorText(GetParam().number), GetParam().text);
}

// The text is the number, a line break, then the description. Numbers without a description keep
// the line break and end there, as 12345 does. Descriptions are compared exactly, including the
// space after "Operation would block." and the absent full stop in the 10066 row.
INSTANTIATE_TEST_SUITE_P(
    Cases, SocketErrorTextTable,
    testing::Values(ErrorTextCase{10061, "Socket Error # 10061\r\nConnection refused."},
                    ErrorTextCase{10035, "Socket Error # 10035\r\nOperation would block. "},
                    ErrorTextCase{10066, "Socket Error # 10066\r\nDirectory not empty"},
                    ErrorTextCase{10058,
                                  "Socket Error # 10058\r\nCannot send or receive after socket is closed."},
                    ErrorTextCase{12345, "Socket Error # 12345\r\n"},
                    ErrorTextCase{11001, "Socket Error # 11001\r\n"},
                    ErrorTextCase{10003, "Socket Error # 10003\r\n"}));

struct ErrnoCase {
    int error;
    std::int32_t number;
};

class MapErrnoTable : public testing::TestWithParam<ErrnoCase> {};

TEST_P(MapErrnoTable, GivesTheSocketErrorNumber) {
    EXPECT_EQ(TSocketStackPosix::MapErrno(GetParam().error), GetParam().number);
}

// The mapping cannot be reversed, as EPIPE and ESHUTDOWN both give 10058. EWOULDBLOCK and
// EINPROGRESS stay apart as 10035 and 10036.
INSTANTIATE_TEST_SUITE_P(
    Cases, MapErrnoTable,
    testing::Values(ErrnoCase{ECONNREFUSED, 10061}, ErrnoCase{ECONNRESET, 10054}, ErrnoCase{ETIMEDOUT, 10060},
                    ErrnoCase{EPIPE, 10058}, ErrnoCase{ESHUTDOWN, 10058}, ErrnoCase{EADDRINUSE, 10048},
                    ErrnoCase{ENETUNREACH, 10051}, ErrnoCase{EHOSTUNREACH, 10065}, ErrnoCase{EINTR, 10004},
                    ErrnoCase{EBADF, 10009}, ErrnoCase{EACCES, 10013}, ErrnoCase{EFAULT, 10014},
                    ErrnoCase{EINVAL, 10022}, ErrnoCase{EMFILE, 10024}, ErrnoCase{EWOULDBLOCK, 10035},
                    ErrnoCase{EINPROGRESS, 10036}, ErrnoCase{EALREADY, 10037}, ErrnoCase{ENOTSOCK, 10038},
                    ErrnoCase{EADDRNOTAVAIL, 10049}, ErrnoCase{ECONNABORTED, 10053},
                    ErrnoCase{ENOTCONN, 10057}, ErrnoCase{EISCONN, 10056}, ErrnoCase{ENOTEMPTY, 10066},
                    ErrnoCase{EIO, EIO})); // no counterpart: reported as itself

TEST_F(SocketStackTest, CheckSocketResultIgnoresListedErrorsAndRaisesOthers) {
    EXPECT_FALSE(stack_.CheckSocketResult(0));
    // A result of 5 stands for success, so the ignore list plays no part and the answer is false.
    EXPECT_FALSE(stack_.CheckSocketResult(5, {10058}));
    // The number has to be set before the check, which gets just -1 and takes the cause from the
    // last error. A listed cause gives true; the unlisted 10054 below raises.
    TSocketStackPosix::SetLastError(10058);
    EXPECT_TRUE(stack_.CheckSocketResult(-1, {10058}));
    TSocketStackPosix::SetLastError(10054);
    try {
        stack_.CheckSocketResult(-1, {10058});
        FAIL() << "no exception";
    } catch (const ESocketError& e) {
        EXPECT_EQ(e.ErrorNumber, 10054);
        EXPECT_THAT(e.Message(), EndsWith("\r\nConnection reset by peer."));
    }
}

TEST_F(SocketStackTest, FailingCallSetsTheLastErrorOfItsThread) {
    char byte = 0;
    // -1 is no valid descriptor, so the system reports EBADF, which maps to 10009.
    EXPECT_EQ(stack_.SockRecv(-1, &byte, 1, 0), -1);
    EXPECT_EQ(stack_.SockLastError(), 10009);
    std::int32_t other = 0;
    std::thread([&] {
        // Cleared first, so that the 10009 expected in other comes from this thread's own failing
        // connect.
        TSocketStackPosix::SetLastError(0);
        other =
            ActiveStack->SockConnect(-1, kAfInet, "127.0.0.1", 1) == -1 ? ActiveStack->SockLastError() : 0;
    }).join();
    // Safe to read without a lock because join() has already waited for the thread that wrote it.
    EXPECT_EQ(other, 10009);
    EXPECT_EQ(stack_.SockLastError(), 10009);
}

TEST_F(SocketStackTest, WaitListOver64SocketsRaises) {
    // One entry over the limit of 64. The list is passed as the first set and then as the last, so
    // both places must be checked for size.
    TSocketList list(65, 0);
    EXPECT_THROW(stack_.SockSelect(&list, nullptr, 0, nullptr), ESocketSetSizeExceeded);
    try {
        stack_.SockSelect(nullptr, nullptr, 0, &list);
    } catch (const ESocketSetSizeExceeded& e) {
        EXPECT_EQ(e.Message(), "Set Size Exceeded.");
    }
}

// ---- TSocketHandle ---------------------------------------------------------------------------

class SocketHandleTest : public SocketStackTest {
protected:
    // Returns void because ASSERT_EQ leaves a function with a plain return. Each caller passes a
    // fresh handle, which is open and connected afterwards.
    void ConnectTo(TSocketHandle& h, std::uint16_t port) {
        h.OpenSocket(kSockStream, 0);
        h.BindLocal();
        h.SetPeerAddress("127.0.0.1", port);
        ASSERT_EQ(h.ConnectToPeer(kAfInet), 0);
    }
};

TEST_F(SocketHandleTest, BindWithoutAddressTakesWhatTheSystemChooses) {
    TSocketHandle h;
    h.OpenSocket(kSockStream, 0);
    EXPECT_TRUE(h.SocketOpen);
    EXPECT_GE(h.SysSocket, 0);
    h.BindLocal();
    // With no IP set the socket is bound to all local addresses, and the port the system picked is
    // read back into the handle.
    EXPECT_EQ(h.IP, "0.0.0.0");
    EXPECT_GT(h.Port, 0);
}

TEST_F(SocketHandleTest, ConnectFillsBothAddresses) {
    ScriptedPeer peer(PeerScript().Sleep(50));
    TSocketHandle h;
    ConnectTo(h, peer.Port());
    EXPECT_EQ(h.RemoteIP, "127.0.0.1");
    EXPECT_EQ(h.RemotePort, peer.Port());
    EXPECT_EQ(h.IP, "127.0.0.1");
    EXPECT_GT(h.Port, 0);
}

TEST_F(SocketHandleTest, BindToAPortInUseRaisesCouldNotBind) {
    ScriptedPeer busy(PeerScript{});
    TSocketHandle h;
    h.OpenSocket(kSockStream, 0);
    h.IP = "127.0.0.1";
    // The peer already holds this port on the loopback address, so binding to the same pair has to
    // fail.
    h.Port = busy.Port();
    try {
        h.BindLocal();
        FAIL() << "no exception";
    } catch (const ECouldNotBindSocket& e) {
        EXPECT_EQ(e.Message(), "Could not bind socket. Address and port are already in use.");
    }
    EXPECT_TRUE(h.SocketOpen); // the caller closes it
}

TEST_F(SocketHandleTest, RefusedConnectReturnsMinusOneAndChecksAs10061) {
    TSocketHandle h;
    h.OpenSocket(kSockStream, 0);
    h.BindLocal();
    h.SetPeerAddress("127.0.0.1", ScriptedPeer::UnusedPort());
    // A refused connect is returned as -1, not thrown. The cause stays in the last error until
    // CheckSocketResult raises it, so no other socket call should come between the two.
    const std::int32_t r = h.ConnectToPeer(kAfInet);
    EXPECT_EQ(r, -1);
    try {
        stack_.CheckSocketResult(r);
        FAIL() << "no exception";
    } catch (const ESocketError& e) {
        EXPECT_EQ(e.ErrorNumber, 10061);
        EXPECT_EQ(e.Message(), "Socket Error # 10061\r\nConnection refused.");
    }
}

TEST_F(SocketHandleTest, WaitReadableTimesOutThenSeesDataAndClose) {
    ScriptedPeer peer(PeerScript().WaitText("go").Send("x").Close());
    TSocketHandle h;
    ConnectTo(h, peer.Port());
    // The peer sends nothing until it has received "go", so this short wait must run out.
    EXPECT_FALSE(h.WaitReadable(1));
    ASSERT_EQ(h.SendBytes("go", 2), 2);
    EXPECT_TRUE(h.WaitReadable(WaitForever));
    char buf[8];
    EXPECT_EQ(h.ReceiveBytes(buf, sizeof buf), 1);
    EXPECT_TRUE(h.WaitReadable(5000)); // the peer's close is readable
    // Zero bytes mark the orderly end of the stream, which is why the wait before it counted the
    // close as readable.
    EXPECT_EQ(h.ReceiveBytes(buf, sizeof buf), 0);
}

TEST_F(SocketHandleTest, ReleasedHandleRaisesOnWaitAndReleasesOnce) {
    ScriptedPeer peer(PeerScript().Sleep(50));
    TSocketHandle h;
    ConnectTo(h, peer.Port());
    // Saved because releasing sets SysSocket to -1, and the old number is needed to ask the system
    // about it.
    const std::int32_t fd = h.SysSocket;
    h.ReleaseSocket(false);
    EXPECT_FALSE(h.SocketOpen);
    EXPECT_EQ(h.SysSocket, -1);
    EXPECT_EQ(h.RemoteIP, "");
    EXPECT_EQ(h.RemotePort, 0);
    EXPECT_EQ(h.IP, "127.0.0.1"); // kept: no reset of the local side
    // fcntl fails on a closed descriptor, so this shows that the system socket itself is gone, not
    // just the handle's record of it.
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
    h.ReleaseSocket(true); // nothing to do
    EXPECT_EQ(h.IP, "127.0.0.1");
    try {
        h.WaitReadable(1);
        FAIL() << "no exception";
    } catch (const EConnClosedGracefully& e) {
        EXPECT_EQ(e.Message(), "Connection Closed Gracefully.");
    }
}

TEST_F(SocketHandleTest, OpenOnAnOpenHandleClosesTheOldSocketFirst) {
    TSocketHandle h;
    h.OpenSocket(kSockStream, 0);
    h.BindLocal();
    const std::int32_t old = h.SysSocket;
    // Reopening clears the local address and port, unlike ReleaseSocket(false), which keeps the
    // address.
    h.OpenSocket(kSockStream, 0);
    EXPECT_TRUE(h.SocketOpen);
    EXPECT_EQ(h.IP, "");
    EXPECT_EQ(h.Port, 0);
    // The system hands out the lowest free number, so the old one was free again.
    EXPECT_EQ(h.SysSocket, old);
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    // Asks the system directly, since a cleared Port in the handle would not prove that the socket
    // behind it is new.
    ASSERT_EQ(::getsockname(h.SysSocket, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    EXPECT_EQ(addr.sin_port, 0); // a fresh, unbound socket
}

TEST_F(SocketHandleTest, AssignCopiesAddressesNotTheSocket) {
    TSocketHandle a;
    a.IP = "1.2.3.4";
    a.Port = 5;
    a.SetPeerAddress("6.7.8.9", 10);
    TSocketHandle b;
    b.Assign(a);
    EXPECT_EQ(b.IP, "1.2.3.4");
    EXPECT_EQ(b.Port, 5);
    EXPECT_EQ(b.RemoteIP, "6.7.8.9");
    EXPECT_EQ(b.RemotePort, 10);
    EXPECT_FALSE(b.SocketOpen);
}

TEST_F(SocketHandleTest, SetOptionFailureRaisesSocketError) {
    TSocketHandle h;
    h.OpenSocket(kSockStream, 0);
    // A valid value of the right size, so the unknown option number 9999 is what makes the call
    // fail.
    const std::int32_t on = 1;
    EXPECT_THROW(h.SetOption(kIpProtoTcp, 9999, &on, sizeof on), ESocketError);
}

} // namespace
