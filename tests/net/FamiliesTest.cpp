// Addresses of either family: the stand-in's lookup of both families and
// its IPv6 sockets, and TOrvelSocket's staggered connect to the addresses of
// a name (RFC 8305), on real loopback sockets.
#include "net/orvelsock.h"
#include "platform/WinsockTestHooks.h"
#include "tests/net/NetTestSupport.h"
#include "tests/support/Pump.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

using namespace nettest;
using platform::winsock_test::OpenSocketCount;

// A POSIX listener on an address of either family, port chosen by the system.
struct Listener {
    // A colon picks IPv6, since dotted IPv4 text never holds one. With atPort 0 the system chooses
    // the port. A failed bind or listen leaves fd at -1 and port at 0, so a test has to check fd
    // before it relies on port.
    explicit Listener(const char* address, int backlog = 16, WORD atPort = 0)
    {
        sockaddr_storage ss{};
        socklen_t len = 0;
        if (std::string(address).find(':') != std::string::npos) {
            auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
            a->sin6_family = AF_INET6;
            inet_pton(AF_INET6, address, &a->sin6_addr);
            a->sin6_port = htons(atPort);
            len = sizeof *a;
        } else {
            auto* a = reinterpret_cast<sockaddr_in*>(&ss);
            a->sin_family = AF_INET;
            inet_pton(AF_INET, address, &a->sin_addr);
            a->sin_port = htons(atPort);
            len = sizeof *a;
        }
        fd = ::socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // When the system lacks the family, socket has already returned -1 and bind fails on it,
        // so that case ends in the same branch as a taken port.
        if (::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0 || ::listen(fd, backlog) != 0) {
            ::close(fd);
            fd = -1;
            return;
        }
        // After a bind to port 0 only getsockname knows the number the system picked. It
        // overwrites ss with the bound address, and the family in it decides which record the port
        // is read from.
        getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
        port = ntohs(ss.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port
                                              : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
    }
    ~Listener()
    {
        if (fd >= 0)
            ::close(fd);
        if (filler >= 0)
            ::close(filler);
    }
    // Fills the accept queue of a listener with backlog 0: the kernel then
    // drops every further SYN, so a connect to it hangs as to a host that
    // never answers.
    void FillQueue()
    {
        // The listener connects to itself and nobody accepts, so this one connection occupies the
        // queue. It has to stay open for as long as the listener should be silent, which is why
        // only the destructor closes it. The address record is the IPv4 one, so this works for an
        // IPv4 listener alone.
        filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        socklen_t len = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        ::connect(filler, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    int fd = -1;
    int filler = -1;
    WORD port = 0;
};

// Each test gets a started socket whose events go to rec. The handlers hold a pointer to rec, and
// rec is destroyed before s because it is declared after it, so TearDown closes s while both still
// exist.
class Families : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(s.StartWinsock());
        ASSERT_TRUE(s.ResolvesEveryFamily());
        rec.Attach(s);
    }
    void TearDown() override { s.Close(); }
    TSockAddress Address(const char* text)
    {
        // ASSERT_TRUE needs a function that returns void, so a bad text is only reported here and
        // the test goes on with whatever a holds.
        TSockAddress a{};
        EXPECT_TRUE(s.AddressFromText(text, a)) << text;
        return a;
    }
    std::vector<std::string> Texts(const std::vector<TSockAddress>& list)
    {
        std::vector<std::string> out;
        for (const TSockAddress& a : list)
            out.push_back(s.TextOf(a));
        return out;
    }
    TOrvelSocket s;
    Recorder rec;
};

// Binding a throwaway listener to ::1 is the probe: on a machine without IPv6 loopback the bind
// fails, and the tests that need it skip instead of failing.
bool HasIpv6Loopback()
{
    Listener l("::1");
    return l.fd >= 0;
}

TEST_F(Families, TheLookupGivesTheAddressesOfTheFamilyAskedFor)
{
    struct Case {
        const char* name;
        int family;
        WORD error;
        std::vector<std::string> addresses;
    };
    const Case cases[] = {
        {"::1", AF_UNSPEC_WS, 0, {"::1"}},
        {"::1", AF_INET6_WS, 0, {"::1"}},
        {"127.0.0.1", AF_UNSPEC_WS, 0, {"127.0.0.1"}},
        {"2001:db8::5", AF_UNSPEC_WS, 0, {"2001:db8::5"}},
        // Never an address of the other family in place of the one asked for.
        {"::1", AF_INET_WS, WSANO_DATA, {}},
        {"127.0.0.1", AF_INET6_WS, WSANO_DATA, {}},
        {"nosuchhost.invalid", AF_UNSPEC_WS, WSAHOST_NOT_FOUND, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " family " + std::to_string(c.family));
        // The wait below ends as soon as a line exists, so a line left by the previous case would
        // end it before this answer came.
        rec.lines.clear();
        s.ResolveAddresses(c.name, c.family);
        // LastError is 0 here because the lookup has started. The lookup's own result comes later
        // with the event, where the recorder prints LastError after "resolved".
        ASSERT_EQ(s.LastError, 0);
        ASSERT_TRUE(PumpUntil([&] { return !rec.lines.empty(); }, 10000));
        EXPECT_EQ(rec.lines, std::vector<std::string>{"resolved " + std::to_string(c.error)});
        // A failed lookup has to leave the list empty even though an earlier case filled it: the
        // first failing case follows the one that found 2001:db8::5.
        EXPECT_EQ(Texts(s.ResolvedAddresses), c.addresses);
        EXPECT_EQ(s.ResolveTask, HANDLE(0));
    }
}

TEST_F(Families, AnIpv4LookupAfterAnotherFamilysReadsItsHostEntry)
{
    s.ResolveAddresses("::1", AF_UNSPEC_WS);
    ASSERT_TRUE(PumpUntil([&] { return !rec.lines.empty(); }, 10000));
    rec.lines.clear();
    // Cleared so that the loopback address checked below can only come from the ResolveHost call
    // that follows.
    s.ResolvedAddress = 0;
    s.ResolveHost("127.0.0.1");
    ASSERT_TRUE(PumpUntil([&] { return !rec.lines.empty(); }, 10000));
    EXPECT_EQ(rec.lines, std::vector<std::string>{"resolved 0"});
    EXPECT_EQ(s.ResolvedAddress, kLoopback);
    // The list held ::1 from the first lookup. ResolveHost reports through ResolvedAddress alone
    // and must not leave the old list beside it.
    EXPECT_TRUE(s.ResolvedAddresses.empty());
}

TEST_F(Families, AddressTextOfBothFamilies)
{
    // Each text is already in its shortest form, so parsing and printing must give back the same
    // characters. A longer spelling such as 0:0::1 would come back as ::1.
    for (const char* text : {"::1", "2001:db8::1", "::ffff:192.0.2.1", "192.0.2.7"}) {
        EXPECT_EQ(s.TextOf(Address(text)), text);
    }
    TSockAddress a{};
    // Only bare literals count as addresses: brackets, a zone after %, a name and a dotted form
    // with three parts are all turned down.
    for (const char* bad : {"", "::g", "1.2.3", "[::1]", "fe80::1%lo", "localhost"})
        EXPECT_FALSE(s.AddressFromText(bad, a)) << bad;
    EXPECT_EQ(AddressLength(Address("::1")), 28);
    EXPECT_EQ(AddressLength(Address("127.0.0.1")), 16);
    EXPECT_TRUE(SameHost(Address("::ffff:127.0.0.1"), Address("127.0.0.1")));
    EXPECT_TRUE(SameHost(Address("::1"), Address("0:0::1")));
    EXPECT_FALSE(SameHost(Address("::1"), Address("127.0.0.1")));
    EXPECT_FALSE(SameHost(Address("::2"), Address("::1")));
}

TEST_F(Families, AnIpv6ListenerAcceptsAnIpv6ConnectionFromTheSamePeer)
{
    if (!HasIpv6Loopback())
        GTEST_SKIP() << "no IPv6 loopback here";
    TOrvelSocket listener;
    ASSERT_TRUE(listener.StartWinsock());
    listener.UseAddress(Address("::1"));
    listener.SetAddressPort(0);
    listener.CreateSocket();
    listener.Listen();
    ASSERT_EQ(listener.LastError, 0);
    EXPECT_EQ(listener.GetLocalAddressText(), "::1");
    const WORD port = listener.GetLocalPort();
    ASSERT_NE(port, 0);
    TOrvelSocket accepted;
    ASSERT_TRUE(accepted.StartWinsock());
    listener.OnAccept = [&](TObject*) { accepted.Accept(listener); };

    s.ConnectAddresses({Address("::1")}, port);
    ASSERT_EQ(s.LastError, 0);
    // The two ends learn of the connection through separate events, so the wait needs both before
    // either side is examined.
    ASSERT_TRUE(PumpUntil([&] { return rec.Count("connect 0") == 1 && accepted.Connected; }));
    EXPECT_EQ(s.AddressFamily, AF_INET6_WS);
    EXPECT_EQ(s.GetAddressText(), "::1");
    EXPECT_EQ(s.GetLocalAddressText(), "::1");
    EXPECT_EQ(accepted.AddressFamily, AF_INET6_WS);
    EXPECT_TRUE(accepted.SamePeerAs(s));
    EXPECT_EQ(s.Send("hi", 2), 2);
    // Zeroed so that the two bytes received are followed by a terminator for the string
    // comparison.
    char buf[8]{};
    ASSERT_TRUE(PumpUntil([&] { return accepted.Receive(buf, sizeof buf) == 2; }));
    EXPECT_STREQ(buf, "hi");
    accepted.Close();
    listener.Close();
}

TEST_F(Families, TheSocketCallsTakeTheIpv6RecordByItsFamilyAndLength)
{
    if (!HasIpv6Loopback())
        GTEST_SKIP() << "no IPv6 loopback here";
    const SOCKET v6 = Winsock.socket(AF_INET6_WS, SOCK_STREAM_WS, 0);
    ASSERT_NE(v6, INVALID_SOCKET);
    TSockAddress any = Address("::1");
    // 16 bytes cannot hold the IPv6 record.
    EXPECT_EQ(Winsock.bind(v6, &any.v4, 16), SOCKET_ERROR);
    EXPECT_EQ(Winsock.WSAGetLastError(), WSAEFAULT);
    EXPECT_EQ(Winsock.bind(v6, &any.v4, 28), 0);
    TSockAddress local{};
    // The length goes in as the room available and comes out as the size used. 16 bytes are too
    // few for the 28 of an IPv6 record, so the call has to fail instead of cutting it short.
    int len = 16;
    EXPECT_EQ(Winsock.getsockname(v6, &local.v4, &len), SOCKET_ERROR);
    EXPECT_EQ(Winsock.WSAGetLastError(), WSAEFAULT);
    len = 28;
    ASSERT_EQ(Winsock.getsockname(v6, &local.v4, &len), 0);
    EXPECT_EQ(len, 28);
    EXPECT_EQ(local.family, AF_INET6_WS);
    EXPECT_EQ(s.TextOf(local), "::1");
    Winsock.closesocket(v6);
    // An IPv4 socket keeps the 16-byte record, and refuses the other family.
    const SOCKET v4 = Winsock.socket(AF_INET_WS, SOCK_STREAM_WS, 0);
    // The length is right for the IPv6 record this time, so the refusal can only come from its
    // family.
    EXPECT_EQ(Winsock.bind(v4, &any.v4, 28), SOCKET_ERROR);
    EXPECT_EQ(Winsock.WSAGetLastError(), WSAEAFNOSUPPORT);
    TSockAddress other{};
    other.family = 99;
    EXPECT_EQ(Winsock.connect(v4, &other.v4, 28), SOCKET_ERROR);
    EXPECT_EQ(Winsock.WSAGetLastError(), WSAEAFNOSUPPORT);
    Winsock.closesocket(v4);
    // The lookup of both families refuses a family it does not know.
    char buf[64];
    EXPECT_EQ(Winsock.WSAAsyncGetAddrInfo(s.WindowHandle, WM_HOSTRESOLVED, "::1", 99, buf, sizeof buf), HANDLE(0));
    EXPECT_EQ(Winsock.WSAGetLastError(), WSAEAFNOSUPPORT);
}

TEST_F(Families, AFailedAddressHandsOnToTheNextAtOnce)
{
    // Nothing listens on 127.0.0.2 at that port: refused, and the next
    // address is tried at once, long before the stagger's minute.
    Listener open("127.0.0.1");
    ASSERT_GE(open.fd, 0);
    // The stagger is six times the 10 second wait below, so the test can pass only if the refusal
    // itself starts the second attempt.
    s.ConnectStaggerMs = 60000;
    s.ConnectAddresses({Address("127.0.0.2"), Address("127.0.0.1")}, open.port);
    ASSERT_EQ(s.LastError, 0);
    ASSERT_TRUE(PumpUntil([&] { return !rec.lines.empty(); }, 10000));
    EXPECT_EQ(rec.lines[0], "connect 0");
    EXPECT_EQ(s.GetAddressText(), "127.0.0.1");
    EXPECT_TRUE(s.Connected);
}

TEST_F(Families, ASilentAddressGetsCompanyAfterTheStaggerAndTheFirstConnectionWins)
{
    // The first address never answers (a full accept queue drops the SYN),
    // the second does: it is tried after the stagger and wins, and the
    // first attempt is closed.
    Listener silent("127.0.0.2", 0);
    ASSERT_GE(silent.fd, 0);
    silent.FillQueue();
    Listener open("127.0.0.1", 4, silent.port);
    if (open.fd < 0)
        GTEST_SKIP() << "port " << silent.port << " is taken on 127.0.0.1";
    const std::size_t before = OpenSocketCount();
    s.ConnectStaggerMs = 100;
    s.TimeOutConnect = 20;
    s.ConnectAddresses({Address("127.0.0.2"), Address("127.0.0.1")}, silent.port);
    ASSERT_EQ(s.LastError, 0);
    EXPECT_EQ(OpenSocketCount(), before + 1);   // one attempt until the stagger
    ASSERT_TRUE(PumpUntil([&] { return !rec.lines.empty(); }, 10000));
    EXPECT_EQ(rec.lines[0], "connect 0");
    EXPECT_EQ(s.GetAddressText(), "127.0.0.1");
    // The silent attempt went; only the winner is left.
    EXPECT_EQ(OpenSocketCount(), before + 1);
    // Three more stagger periods give the losing attempt time to report something late.
    PumpFor(300);
    EXPECT_EQ(rec.Count("connect 0"), 1u);
    EXPECT_EQ(rec.lines.size(), 2u);   // and the write that follows a connect
}

TEST_F(Families, WhenEveryAddressFailsTheLastFailureComesOnce)
{
    ClosedPort refused;
    s.ConnectAddresses({Address("127.0.0.2"), Address("127.0.0.1")}, refused.port);
    ASSERT_EQ(s.LastError, 0);
    ASSERT_TRUE(PumpUntil([&] { return !rec.lines.empty(); }, 10000));
    // Two addresses are refused, so a second report would arrive in this extra time. The
    // comparison with a list of one line then rules it out.
    PumpFor(100);
    EXPECT_EQ(rec.lines, std::vector<std::string>{"connect " + std::to_string(WSAECONNREFUSED)});
    EXPECT_EQ(s.SocketHandle, INVALID_SOCKET);
    EXPECT_FALSE(s.Connected);
    // No address at all: nothing starts, and LastError says so.
    rec.lines.clear();
    // With an empty list the error is there as soon as the call returns, and no event follows it.
    s.ConnectAddresses({}, 21);
    EXPECT_EQ(s.LastError, WSANO_DATA);
    PumpFor(50);
    EXPECT_TRUE(rec.lines.empty());
}

TEST_F(Families, TheConnectTimeOutCoversEveryAttemptAndClosesThem)
{
    Listener silent("127.0.0.2", 0);
    ASSERT_GE(silent.fd, 0);
    silent.FillQueue();
    const std::size_t before = OpenSocketCount();
    s.ConnectStaggerMs = 50;
    s.TimeOutConnect = 1;
    // The same silent address twice makes two attempts that both hang, the second starting 50 ms
    // after the first. One time-out has to end both, so the socket count returns to its starting
    // value.
    s.ConnectAddresses({Address("127.0.0.2"), Address("127.0.0.2")}, silent.port);
    ASSERT_EQ(s.LastError, 0);
    ASSERT_TRUE(PumpUntil([&] { return !rec.lines.empty(); }, 10000));
    EXPECT_EQ(rec.lines, std::vector<std::string>{"timeout 0"});
    EXPECT_EQ(OpenSocketCount(), before);
}

}  // namespace
