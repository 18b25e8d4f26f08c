// The sockets stand-in through its ordinal table: error codes, conversions,
// notification rules and the fate of notifications for closed sockets.
#include "net/orvelsock.h"
#include "platform/WinsockEntries.h"
#include "platform/WinsockErrors.h"
#include "platform/WinsockReadAhead.h"
#include "platform/WinsockTestHooks.h"
#include "tests/net/NetTestSupport.h"
#include "tests/support/Pump.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <cstring>
#include <memory>
#include <netdb.h>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace nettest;

TEST(StandInErrors, PosixErrorsMapToWinsockCodes)
{
    struct Case {
        int posix;
        int wsa;
    };
    const Case cases[] = {
        {ECONNREFUSED, 10061}, {ETIMEDOUT, 10060},    {ENETUNREACH, 10051}, {EHOSTUNREACH, 10065},
        {ECONNRESET, 10054},   {ECONNABORTED, 10053}, {EMFILE, 10024},      {EADDRINUSE, 10048},
        {EADDRNOTAVAIL, 10049}, {EBADF, 10038},       {ENOTSOCK, 10038},    {EINVAL, 10022},
        {ENOTCONN, 10057},     {EPIPE, 10058},        {EACCES, 10013},      {ENOBUFS, 10055},
        {ENETDOWN, 10050},     {EISCONN, 10056},      {EAFNOSUPPORT, 10047}, {EOPNOTSUPP, 10045},
        {EMSGSIZE, 10040},     {EFAULT, 10014},       {EINTR, 10004},       {EAGAIN, 10035},
        {EWOULDBLOCK, 10035},  {EINPROGRESS, 10035},  {0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::ws::MapErrno(c.posix), c.wsa) << "errno " << c.posix;

    struct Lookup {
        int gai;
        int wsa;
    };
    const Lookup lookups[] = {
        {EAI_NONAME, 11001}, {EAI_AGAIN, 11002}, {EAI_FAIL, 11003}, {EAI_NODATA, 11004}, {0, 0}};
    for (const Lookup& l : lookups)
        EXPECT_EQ(platform::ws::MapLookupError(l.gai, 0), l.wsa) << "gai " << l.gai;
}

TEST(StandInReadAhead, GrowsWhileReadsFillItAndKeepsEveryByteInOrder)
{
    // The peer keeps the socket full while we take 2048 bytes at a time;
    // the buffer has to grow between reads without losing or reordering
    // what it holds.
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    for (int fd : sv)
        ASSERT_EQ(::fcntl(fd, F_SETFL, O_NONBLOCK), 0);
    const int big = 1 << 20;
    ::setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
    const std::string sent = RandomBytes(3 << 20, 11);
    std::size_t written = 0;
    std::string got;
    platform::ws::ReadAhead ahead;
    std::size_t most = 0;
    for (int turns = 0; got.size() < sent.size() && turns < 1000000; ++turns) {
        while (written < sent.size()) {
            const ssize_t n = ::send(sv[0], sent.data() + written, sent.size() - written, 0);
            if (n <= 0)
                break;
            written += static_cast<std::size_t>(n);
        }
        char buf[2048];
        const ssize_t n = ahead.Recv(sv[1], buf, sizeof buf, 0);
        if (n > 0)
            got.append(buf, static_cast<std::size_t>(n));
        else
            ASSERT_EQ(errno, EAGAIN);
        most = std::max(most, ahead.Capacity());
    }
    EXPECT_TRUE(got == sent) << "received " << got.size() << " of " << sent.size();
    EXPECT_GE(most, 4 * platform::ws::ReadAhead::kFirstCapacity);
    EXPECT_LE(most, platform::ws::ReadAhead::kMostCapacity);
    ::close(sv[0]);
    ::close(sv[1]);
}

TEST(StandInReadAhead, KernelReadsLandOnAPageAtEverySize)
{
    // The kernel's copy into a buffer 16 bytes into a page (where the heap
    // puts a large one) ran at a third of its speed; every size the buffer
    // grows through has to start on a page. The peer keeps the socket full
    // while we take 2048 bytes at a time, so the buffer grows.
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    for (int fd : sv)
        ASSERT_EQ(::fcntl(fd, F_SETFL, O_NONBLOCK), 0);
    const int big = 4 << 20;
    ::setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
    const std::string block = RandomBytes(1 << 20, 12);
    platform::ws::ReadAhead ahead;
    std::vector<std::size_t> sizes;
    for (int turns = 0; turns < 200000 && ahead.Capacity() < platform::ws::ReadAhead::kMostCapacity; ++turns) {
        for (;;) {
            const ssize_t n = ::send(sv[0], block.data(), block.size(), 0);
            if (n <= 0)
                break;
        }
        char buf[2048];
        ASSERT_TRUE(ahead.Recv(sv[1], buf, sizeof buf, 0) > 0 || errno == EAGAIN);
        if (ahead.Storage() && (sizes.empty() || sizes.back() != ahead.Capacity())) {
            sizes.push_back(ahead.Capacity());
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(ahead.Storage()) % 4096, 0u)
                << "capacity " << ahead.Capacity();
        }
    }
    // At least the sizes the heap serves with a page of its own (from 128 KiB).
    ASSERT_FALSE(sizes.empty());
    EXPECT_GE(sizes.back(), 256u * 1024) << sizes.size() << " sizes";
    ::close(sv[0]);
    ::close(sv[1]);
}

// A socket pair that carries `sent` from its first end to its second, both
// non-blocking: what fits goes in at once, the rest while the test reads;
// the first end closes after the last byte, so reads end with 0.
struct FeedingPair {
    int out = -1;
    int in = -1;
    std::string sent;
    std::size_t written = 0;
    explicit FeedingPair(std::string bytes) : sent(std::move(bytes))
    {
        int sv[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0)
            return;
        out = sv[0];
        in = sv[1];
        // Room for megabyte reads: forced where allowed, else up to wmem_max.
        const int big = 8 << 20;
        if (::setsockopt(out, SOL_SOCKET, SO_SNDBUFFORCE, &big, sizeof big) != 0)
            ::setsockopt(out, SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
        for (int fd : sv)
            ::fcntl(fd, F_SETFL, O_NONBLOCK);
        Feed();
    }
    ~FeedingPair()
    {
        for (int fd : {out, in})
            if (fd >= 0)
                ::close(fd);
    }
    void Feed()
    {
        while (out >= 0 && written < sent.size()) {
            const ssize_t n = ::send(out, sent.data() + written, sent.size() - written, 0);
            if (n <= 0)
                return;
            written += static_cast<std::size_t>(n);
        }
        if (out >= 0 && written == sent.size()) {
            ::close(out);
            out = -1;
        }
    }
    // Everything up to the close, 2048 bytes a call.
    std::string ReadAll(platform::ws::ReadAhead& ahead, std::size_t* most = nullptr)
    {
        std::string got;
        for (int turns = 0; turns < 1000000; ++turns) {
            Feed();
            char buf[2048];
            const ssize_t n = ahead.Recv(in, buf, sizeof buf, 0);
            if (n == 0 || (n < 0 && errno != EAGAIN))
                break;
            if (n > 0)
                got.append(buf, static_cast<std::size_t>(n));
            if (most)
                *most = std::max(*most, ahead.Capacity());
        }
        return got;
    }
};

TEST(StandInReadAhead, ClosedSocketsFullBufferServesTheNextOneWithOnlyItsOwnBytes)
{
    using platform::ws::ReadAhead;
    const std::size_t pooledBefore = ReadAhead::Pooled();
    {
        // Grows to full size on bytes that must never show again.
        const std::string first(4 << 20, 'A');
        FeedingPair pair(first);
        ASSERT_GE(pair.in, 0);
        ReadAhead ahead;
        std::size_t most = 0;
        EXPECT_TRUE(pair.ReadAll(ahead, &most) == first);
        if (most < ReadAhead::kMostCapacity)
            GTEST_SKIP() << "a socket pair holds less than 1 MiB here (net.core.wmem_max)";
    }
    const std::size_t pooled = ReadAhead::Pooled();
    // It took a pooled buffer while growing, if one waited, and gave one back.
    ASSERT_EQ(pooled, std::max<std::size_t>(pooledBefore, 1));

    // A little more than the first capacity: one read fills it, the buffer
    // grows by taking the pooled one at full size, and the rest comes in a
    // short read. Holding more than was read would hand out the A bytes.
    const std::string second = RandomBytes(ReadAhead::kFirstCapacity + 100, 12);
    FeedingPair pair(second);
    ASSERT_GE(pair.in, 0);
    ReadAhead ahead;
    char buf[2048];
    ASSERT_EQ(ahead.Recv(pair.in, buf, sizeof buf, 0), 2048);
    EXPECT_EQ(ahead.Capacity(), ReadAhead::kMostCapacity);
    EXPECT_EQ(ReadAhead::Pooled(), pooled - 1);
    EXPECT_EQ(ahead.Held(), ReadAhead::kFirstCapacity - 2048);
    const std::string got = std::string(buf, 2048) + pair.ReadAll(ahead);
    EXPECT_EQ(got.size(), second.size());
    EXPECT_TRUE(got == second);
    EXPECT_EQ(got.find(std::string(64, 'A')), std::string::npos);
}

TEST(StandInReadAhead, PoolKeepsAtMostItsBoundAndSmallBuffersAreNotKept)
{
    using platform::ws::ReadAhead;
    const std::string big(2 << 20, 'B');
    {
        // More full-size buffers let go at once than the pool keeps.
        std::vector<std::unique_ptr<ReadAhead>> many;
        for (std::size_t i = 0; i < ReadAhead::kMostPooled + 2; ++i) {
            FeedingPair pair(big);
            ASSERT_GE(pair.in, 0);
            many.push_back(std::make_unique<ReadAhead>());
            std::size_t most = 0;
            EXPECT_TRUE(pair.ReadAll(*many.back(), &most) == big);
            EXPECT_EQ(most, ReadAhead::kMostCapacity);
        }
        // Each took a pooled buffer or made its own: none is left waiting.
        EXPECT_EQ(ReadAhead::Pooled(), 0u);
    }
    EXPECT_EQ(ReadAhead::Pooled(), ReadAhead::kMostPooled);
    {
        // A buffer that never grew stays with its socket.
        FeedingPair pair(std::string(100, 'c'));
        ReadAhead ahead;
        EXPECT_EQ(pair.ReadAll(ahead), std::string(100, 'c'));
        EXPECT_EQ(ahead.Capacity(), ReadAhead::kFirstCapacity);
    }
    EXPECT_EQ(ReadAhead::Pooled(), ReadAhead::kMostPooled);
}

class StandIn : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(owner.StartWinsock());
        wnd = AllocateHWnd([this](TMessage& m) {
            if (m.Msg == kMsg)
                got.push_back({m.WParam, LoWord(m.LParam), HiWord(m.LParam)});
        });
    }
    void TearDown() override { DeallocateHWnd(wnd); }

    struct Note {
        SOCKET s;
        WORD event;
        WORD error;
    };
    std::size_t Count(SOCKET s, WORD event) const
    {
        std::size_t n = 0;
        for (const Note& x : got)
            n += x.s == s && x.event == event;
        return n;
    }
    SOCKET ConnectedTo(WORD port, long events)
    {
        SOCKET s = Winsock.socket(2, 1, 0);
        TSockAddrIn a{2, (Winsock.htons)(port), kLoopback, {}};
        Winsock.WSAAsyncSelect(s, wnd, kMsg, events);
        EXPECT_EQ(Winsock.connect(s, &a, 16), SOCKET_ERROR);
        EXPECT_EQ(Winsock.WSAGetLastError(), WSAEWOULDBLOCK);
        return s;
    }

    // A connection whose both ends take little, so the kernel soon refuses
    // more: its peer's descriptor in `peer`.
    SOCKET SmallBufferConnection(PosixListener& server, int& peer)
    {
        const int small = 4096;
        ::setsockopt(server.fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        SOCKET s = ConnectedTo(server.port, FD_CONNECT | FD_WRITE | FD_CLOSE);
        Winsock.setsockopt(s, 0xFFFF, 0x1001, reinterpret_cast<const char*>(&small), sizeof small);
        peer = server.Accept();
        EXPECT_TRUE(PumpUntil([&] { return Count(s, FD_CONNECT) == 1; }));
        return s;
    }
    // Sends the payload in 2048-byte blocks until the first refusal; what
    // send took.
    std::size_t SendUntilRefused(SOCKET s, const std::string& payload)
    {
        std::size_t taken = 0;
        while (taken + 2048 <= payload.size()) {
            const int n = Winsock.send(s, payload.data() + taken, 2048, 0);
            if (n == SOCKET_ERROR) {
                EXPECT_EQ(Winsock.WSAGetLastError(), WSAEWOULDBLOCK);
                break;
            }
            taken += static_cast<std::size_t>(n);
        }
        return taken;
    }

    static constexpr UINT kMsg = 1025;
    TOrvelSocket owner;   // holds the load and the start-up
    HWND wnd = 0;
    std::vector<Note> got;
};

TEST_F(StandIn, AddressConversions)
{
    EXPECT_EQ(Winsock.inet_addr("127.0.0.1"), kLoopback);
    EXPECT_EQ(Winsock.inet_addr("not an address"), 0xFFFFFFFFu);
    EXPECT_EQ(Winsock.inet_addr(""), 0xFFFFFFFFu);
    EXPECT_EQ(Winsock.inet_addr(nullptr), 0xFFFFFFFFu);
    char* a = Winsock.inet_ntoa(0x0403020A);
    EXPECT_STREQ(a, "10.2.3.4");
    char* b = Winsock.inet_ntoa(kLoopback);
    EXPECT_EQ(a, b);   // one static buffer
    EXPECT_STREQ(b, "127.0.0.1");
    EXPECT_EQ((Winsock.htons)(0x1234), 0x3412);
    EXPECT_EQ((Winsock.ntohs)(0x3412), 0x1234);
    EXPECT_EQ((Winsock.htonl)(1u), 0x01000000u);
}

TEST_F(StandIn, SocketIdsAreNeverReused)
{
    SOCKET a = Winsock.socket(2, 1, 0);
    ASSERT_NE(a, INVALID_SOCKET);
    ASSERT_EQ(Winsock.closesocket(a), 0);
    SOCKET b = Winsock.socket(2, 1, 0);
    EXPECT_NE(a, b);
    EXPECT_EQ(Winsock.closesocket(a), SOCKET_ERROR);
    EXPECT_EQ(Winsock.WSAGetLastError(), WSAENOTSOCK);
    Winsock.closesocket(b);
    EXPECT_EQ(Winsock.socket(99, 1, 0), INVALID_SOCKET);
    EXPECT_EQ(Winsock.WSAGetLastError(), WSAEAFNOSUPPORT);
}

TEST_F(StandIn, QueuedNotificationForClosedSocketIsNeverDelivered)
{
    PosixListener server;
    // FD_CONNECT and FD_WRITE are queued together; closing in the first
    // handler must drop the second, even though a new socket follows at once.
    SOCKET first = ConnectedTo(server.port, FD_CONNECT | FD_WRITE | FD_READ | FD_CLOSE);
    SOCKET second = INVALID_SOCKET;
    HWND closer = AllocateHWnd([&](TMessage& m) {
        if (m.Msg != kMsg)
            return;
        got.push_back({m.WParam, LoWord(m.LParam), HiWord(m.LParam)});
        if (m.WParam == first && LoWord(m.LParam) == FD_CONNECT) {
            Winsock.closesocket(first);
            second = ConnectedTo(server.port, FD_CONNECT | FD_WRITE);
        }
    });
    Winsock.WSAAsyncSelect(first, closer, kMsg, FD_CONNECT | FD_WRITE | FD_READ | FD_CLOSE);
    ASSERT_TRUE(PumpUntil([&] { return second != INVALID_SOCKET && Count(second, FD_WRITE) == 1; }));
    PumpFor(100);
    EXPECT_EQ(Count(first, FD_CONNECT), 1u);
    EXPECT_EQ(Count(first, FD_WRITE), 0u);
    EXPECT_NE(first, second);
    Winsock.closesocket(second);
    DeallocateHWnd(closer);
}

TEST_F(StandIn, ReadComesAgainOnlyAfterRecvAndCloseOnceAfterTheData)
{
    PosixListener server;
    SOCKET s = ConnectedTo(server.port, FD_CONNECT | FD_READ | FD_CLOSE);
    int peer = server.Accept();
    ASSERT_GE(peer, 0);
    ASSERT_TRUE(PumpUntil([&] { return Count(s, FD_CONNECT) == 1; }));
    ASSERT_EQ(::send(peer, "abcdef", 6, 0), 6);
    ::close(peer);

    // Without a recv, one FD_READ and nothing else, not even the close.
    ASSERT_TRUE(PumpUntil([&] { return Count(s, FD_READ) == 1; }));
    PumpFor(100);
    EXPECT_EQ(Count(s, FD_READ), 1u);
    EXPECT_EQ(Count(s, FD_CLOSE), 0u);

    // Two bytes per FD_READ: two more FD_READs, then the close, once.
    std::string data;
    std::size_t reads = 1;
    ASSERT_TRUE(PumpUntil([&] {
        std::size_t n = Count(s, FD_READ);
        if (n == reads) {
            char buf[2];
            int r = Winsock.recv(s, buf, 2, 0);
            if (r > 0)
                data.append(buf, static_cast<std::size_t>(r));
            ++reads;
        }
        return Count(s, FD_CLOSE) == 1;
    }));
    EXPECT_EQ(data, "abcdef");
    EXPECT_EQ(Count(s, FD_READ), 3u);
    // The close came after all of the data.
    EXPECT_EQ(got.back().event, FD_CLOSE);
    EXPECT_EQ(got.back().error, 0);
    char c;
    EXPECT_EQ(Winsock.recv(s, &c, 1, 0), 0);
    PumpFor(100);
    EXPECT_EQ(Count(s, FD_CLOSE), 1u);
    Winsock.closesocket(s);
}

TEST_F(StandIn, EachRecvThatLeavesDataBringsExactlyOneMoreRead)
{
    PosixListener server;
    SOCKET s = ConnectedTo(server.port, FD_CONNECT | FD_READ | FD_WRITE | FD_CLOSE);
    int peer = server.Accept();
    ASSERT_GE(peer, 0);
    ASSERT_TRUE(PumpUntil([&] { return Count(s, FD_CONNECT) == 1; }));
    const std::string first = RandomBytes(5000, 31);
    ASSERT_EQ(::send(peer, first.data(), first.size(), 0), static_cast<ssize_t>(first.size()));
    ASSERT_TRUE(PumpUntil([&] { return Count(s, FD_READ) == 1; }));

    // 1000 bytes per recv: five recvs, each but the last followed by one
    // FD_READ and never two, also when a send is held across a recv.
    std::string data;
    char buf[1000];
    for (std::size_t reads = 1; reads <= 5; ++reads) {
        ASSERT_EQ(Count(s, FD_READ), reads);
        if (reads == 3) {
            ASSERT_EQ(Winsock.send(s, "ping", 4, 0), 4);
        }
        const int r = Winsock.recv(s, buf, sizeof buf, 0);
        ASSERT_EQ(r, 1000);
        data.append(buf, 1000);
        if (reads < 5) {
            ASSERT_TRUE(PumpUntil([&] { return Count(s, FD_READ) == reads + 1; }));
        }
        PumpFor(50);
        EXPECT_EQ(Count(s, FD_READ), reads < 5 ? reads + 1 : 5u);
    }
    EXPECT_EQ(data, first);
    EXPECT_EQ(ReadAvailable(peer, 4), "ping");

    // Drained, the socket is watched again: new data brings one FD_READ.
    ASSERT_EQ(::send(peer, "more", 4, 0), 4);
    ASSERT_TRUE(PumpUntil([&] { return Count(s, FD_READ) == 6; }));
    PumpFor(50);
    EXPECT_EQ(Count(s, FD_READ), 6u);
    EXPECT_EQ(Winsock.recv(s, buf, sizeof buf, 0), 4);
    EXPECT_EQ(std::string(buf, 4), "more");
    PumpFor(50);
    EXPECT_EQ(Count(s, FD_READ), 6u);
    EXPECT_EQ(Count(s, FD_CLOSE), 0u);
    ::close(peer);
    ASSERT_TRUE(PumpUntil([&] { return Count(s, FD_CLOSE) == 1; }));
    Winsock.closesocket(s);
}

TEST_F(StandIn, DataTakenFromTheKernelStillCountsAsUnread)
{
    // A small recv takes more from the kernel than it returns; the rest must
    // still be seen by FIONREAD, a peek, select and FD_READ, and the peer's
    // close must wait until it has been read.
    PosixListener server;
    SOCKET s = Winsock.socket(2, 1, 0);
    TSockAddrIn a{2, (Winsock.htons)(server.port), kLoopback, {}};
    ASSERT_EQ(Winsock.connect(s, &a, 16), 0);   // blocking, not selected yet
    int peer = server.Accept();
    ASSERT_GE(peer, 0);
    const std::string sent = RandomBytes(10000, 3);
    ASSERT_EQ(::send(peer, sent.data(), sent.size(), 0), 10000);
    constexpr long kFionread = 0x4004667FL;
    u_long32 avail = 0;
    ASSERT_TRUE(PumpUntil([&] { return Winsock.ioctlsocket(s, kFionread, &avail) == 0 && avail == 10000; }));

    char buf[2048];
    ASSERT_EQ(Winsock.recv(s, buf, 100, 0), 100);
    std::string received(buf, 100);
    ASSERT_EQ(Winsock.ioctlsocket(s, kFionread, &avail), 0);
    EXPECT_EQ(avail, 9900u);
    ASSERT_EQ(Winsock.recv(s, buf, 50, 2 /* MSG_PEEK */), 50);
    EXPECT_EQ(std::string(buf, 50), sent.substr(100, 50));
    platform::ws::TFdSet readSet{1, {s}};
    platform::ws::TTimeVal zero{0, 0};
    EXPECT_EQ(Winsock.select(0, &readSet, nullptr, nullptr, &zero), 1);

    // Selected now, with the kernel's queue empty: FD_READ still comes, and
    // again after each recv while bytes remain; FD_CLOSE only after them.
    Winsock.WSAAsyncSelect(s, wnd, kMsg, FD_READ | FD_CLOSE);
    ASSERT_TRUE(PumpUntil([&] { return Count(s, FD_READ) == 1; }, 2000));
    ::close(peer);
    std::size_t handled = 0;
    ASSERT_TRUE(PumpUntil([&] {
        if (Count(s, FD_READ) > handled) {
            ++handled;
            EXPECT_EQ(Count(s, FD_CLOSE), 0u) << "close before the data";
            int n = Winsock.recv(s, buf, sizeof buf, 0);
            if (n > 0)
                received.append(buf, static_cast<std::size_t>(n));
        }
        return Count(s, FD_CLOSE) == 1;
    }));
    EXPECT_EQ(received, sent);
    EXPECT_EQ(Winsock.recv(s, buf, sizeof buf, 0), 0);
    Winsock.closesocket(s);
}

TEST_F(StandIn, AcceptedSocketStartsWithItsListenersSelection)
{
    SOCKET l = Winsock.socket(2, 1, 0);
    TSockAddrIn a{2, 0, kLoopback, {}};
    ASSERT_EQ(Winsock.bind(l, &a, 16), 0);
    ASSERT_EQ(Winsock.WSAAsyncSelect(l, wnd, kMsg, FD_ACCEPT | FD_READ), 0);
    ASSERT_EQ(Winsock.listen(l, 2), 0);
    int len = 16;
    ASSERT_EQ(Winsock.getsockname(l, &a, &len), 0);
    int peer1 = ConnectPosix((Winsock.ntohs)(a.sin_port));
    int peer2 = ConnectPosix((Winsock.ntohs)(a.sin_port));
    ASSERT_TRUE(PumpUntil([&] { return Count(l, FD_ACCEPT) == 1; }));
    PumpFor(100);
    EXPECT_EQ(Count(l, FD_ACCEPT), 1u);   // re-enabled only by accept
    TSockAddrIn peerAddr{};
    len = 16;
    SOCKET s = Winsock.accept(l, &peerAddr, &len);
    ASSERT_NE(s, INVALID_SOCKET);
    EXPECT_EQ(peerAddr.sin_addr, kLoopback);
    ASSERT_TRUE(PumpUntil([&] { return Count(l, FD_ACCEPT) == 2; }));
    // The accepted socket reports FD_READ to the listener's window.
    ASSERT_EQ(::send(peer1, "x", 1, 0), 1);
    ASSERT_TRUE(PumpUntil([&] { return Count(s, FD_READ) == 1; }));
    SOCKET s2 = Winsock.accept(l, nullptr, nullptr);
    EXPECT_NE(s2, INVALID_SOCKET);
    EXPECT_EQ(Winsock.accept(l, nullptr, nullptr), INVALID_SOCKET);
    EXPECT_EQ(Winsock.WSAGetLastError(), WSAEWOULDBLOCK);
    for (SOCKET x : {s, s2, l})
        Winsock.closesocket(x);
    ::close(peer1);
    ::close(peer2);
}

TEST_F(StandIn, SendNeverRaisesSigpipe)
{
    PosixListener server;
    SOCKET s = ConnectedTo(server.port, FD_CONNECT | FD_CLOSE);
    int peer = server.Accept();
    ASSERT_TRUE(PumpUntil([&] { return Count(s, FD_CONNECT) == 1; }));
    ResetClose(peer);
    ASSERT_TRUE(PumpUntil([&] { return Count(s, FD_CLOSE) == 1; }));
    // The test main ignores SIGPIPE; check the flag is used by looking at
    // the outcome only: an error value, never a signal.
    int r = 0;
    for (int i = 0; i < 3 && r != SOCKET_ERROR; ++i)
        r = Winsock.send(s, "x", 1, 0);
    EXPECT_EQ(r, SOCKET_ERROR);
    int e = Winsock.WSAGetLastError();
    EXPECT_TRUE(e == WSAESHUTDOWN || e == WSAECONNRESET) << e;
    Winsock.closesocket(s);
}

// Bytes waiting in the kernel for a plain descriptor.
std::size_t Unread(int fd)
{
    int n = 0;
    return ::ioctl(fd, FIONREAD, &n) == 0 ? static_cast<std::size_t>(n) : 0;
}

TEST_F(StandIn, SmallSendsAreCollectedUntilTheLoopIdlesOrTheBufferFills)
{
    PosixListener server;
    SOCKET s = ConnectedTo(server.port, FD_CONNECT | FD_READ | FD_WRITE | FD_CLOSE);
    int peer = server.Accept();
    ASSERT_GE(peer, 0);
    ASSERT_TRUE(PumpUntil([&] { return Count(s, FD_CONNECT) == 1; }));

    // Held on our side until the loop has nothing else to do.
    const std::string small = RandomBytes(1000, 21);
    for (std::size_t at = 0; at < small.size(); at += 100)
        ASSERT_EQ(Winsock.send(s, small.data() + at, 100, 0), 100);
    EXPECT_EQ(Unread(peer), 0u);
    EXPECT_EQ(ReadAvailable(peer, small.size()), small);

    // A full buffer goes at once, without the loop.
    const std::string blocks = RandomBytes(65536, 22);
    for (std::size_t at = 0; at < blocks.size(); at += 2048)
        ASSERT_EQ(Winsock.send(s, blocks.data() + at, 2048, 0), 2048);
    EXPECT_EQ(Unread(peer), blocks.size());

    // So does what is held before a receive: the peer may be waiting for it.
    ASSERT_EQ(Winsock.send(s, "ping", 4, 0), 4);
    EXPECT_EQ(Unread(peer), blocks.size());
    char buf[16];
    EXPECT_EQ(Winsock.recv(s, buf, sizeof buf, 0), SOCKET_ERROR);
    EXPECT_EQ(Winsock.WSAGetLastError(), WSAEWOULDBLOCK);
    EXPECT_EQ(Unread(peer), blocks.size() + 4);
    EXPECT_EQ(ReadAvailable(peer, blocks.size() + 4), blocks + "ping");

    // And before a close, which the peer sees after the bytes.
    ASSERT_EQ(Winsock.send(s, "end", 3, 0), 3);
    Winsock.closesocket(s);
    EXPECT_EQ(Unread(peer), 3u);
    EXPECT_EQ(ReadAvailable(peer, 4), "end");
    ::close(peer);
}

TEST_F(StandIn, ASendOnAnotherSocketHandsOverWhatTheFirstHolds)
{
    // The peers see the order the program sent in: a data block held on one
    // connection reaches the kernel before a command on another.
    PosixListener server;
    SOCKET a = ConnectedTo(server.port, FD_CONNECT | FD_CLOSE);
    int peerA = server.Accept();
    SOCKET b = ConnectedTo(server.port, FD_CONNECT | FD_CLOSE);
    int peerB = server.Accept();
    ASSERT_TRUE(PumpUntil([&] { return Count(a, FD_CONNECT) == 1 && Count(b, FD_CONNECT) == 1; }));
    ASSERT_EQ(Winsock.send(a, "data", 4, 0), 4);
    EXPECT_EQ(Unread(peerA), 0u);
    ASSERT_EQ(Winsock.send(b, "ABOR", 4, 0), 4);
    EXPECT_EQ(Unread(peerA), 4u);
    EXPECT_EQ(ReadAvailable(peerB, 4), "ABOR");
    Winsock.closesocket(a);
    Winsock.closesocket(b);
    ::close(peerA);
    ::close(peerB);
}

TEST_F(StandIn, BytesHeldAtACloseReachAPeerThatReadsLate)
{
    // The kernel refuses more while the peer reads nothing; what send took
    // must still arrive after the close, every byte and in order.
    PosixListener server;
    int peer = -1;
    SOCKET s = SmallBufferConnection(server, peer);
    ASSERT_GE(peer, 0);
    const std::string payload = RandomBytes(4 << 20, 23);
    const std::size_t taken = SendUntilRefused(s, payload);
    ASSERT_LT(taken, payload.size()) << "the kernel never refused";
    Winsock.closesocket(s);
    const std::string received = ReadAvailable(peer, taken + 1, 10000);
    EXPECT_EQ(received.size(), taken);
    EXPECT_TRUE(received == payload.substr(0, taken));
    ::close(peer);
}

// The sockets among this process's descriptors.
int OpenSockets()
{
    int n = 0;
    for (int fd = 0; fd < 1024; ++fd) {
        char path[64], link[64];
        std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
        const ssize_t len = ::readlink(path, link, sizeof link - 1);
        n += len > 7 && std::string_view(link, static_cast<std::size_t>(len)).starts_with("socket:");
    }
    return n;
}

TEST_F(StandIn, WhatThePeerSendsAfterACloseCostsNoneOfTheBytesOnTheirWay)
{
    // A TLS server sends its session tickets when it gets to them, which
    // may be while it is still reading an upload that we have closed. That
    // must not turn the close into a reset, which would drop everything the
    // kernel and the stand-in still hold. Whether the bytes are still held
    // or already with the kernel, every one arrives, then a clean end, and
    // the descriptor goes once the peer ends too.
    for (const bool heldAtClose : {true, false}) {
        SCOPED_TRACE(heldAtClose ? "bytes held at the close" : "all with the kernel at the close");
        PosixListener server;
        const int before = OpenSockets();
        int peer = -1;
        SOCKET s = SmallBufferConnection(server, peer);
        ASSERT_GE(peer, 0);
        const std::string payload = RandomBytes(4 << 20, 24);
        std::size_t taken = 0;
        if (heldAtClose) {
            taken = SendUntilRefused(s, payload);
        } else {
            // A send this large goes to the kernel at once, which takes what
            // fits: nothing is held, and much is not sent yet.
            const int n = Winsock.send(s, payload.data(), 1 << 20, 0);
            ASSERT_GT(n, 0);
            taken = static_cast<std::size_t>(n);
        }
        ASSERT_LT(taken, payload.size()) << "the kernel never refused";
        Winsock.closesocket(s);
        ASSERT_EQ(::send(peer, "ticket", 6, MSG_NOSIGNAL), 6);
        std::string received = ReadAvailable(peer, taken, 10000);
        char rest[16];
        ASSERT_TRUE(PumpUntil([&] { return WaitReadable(peer, 0); }, 10000));
        const ssize_t end = ::recv(peer, rest, sizeof rest, 0);
        EXPECT_EQ(end, 0) << "no clean end: " << (end < 0 ? std::strerror(errno) : "more bytes");
        EXPECT_EQ(received.size(), taken);
        EXPECT_TRUE(received == payload.substr(0, taken));
        ::close(peer);
        EXPECT_TRUE(PumpUntil([&] { return OpenSockets() <= before; }, 10000))
            << OpenSockets() << " sockets, " << before << " before";
    }
}

TEST_F(StandIn, AFailedHandOverIsReportedByTheNextSend)
{
    PosixListener server;
    SOCKET s = ConnectedTo(server.port, FD_CONNECT | FD_CLOSE);
    int peer = server.Accept();
    ASSERT_TRUE(PumpUntil([&] { return Count(s, FD_CONNECT) == 1; }));
    // Reset before the loop can notice: the sends are still collected.
    ResetClose(peer);
    char block[2048] = {};
    for (int i = 0; i < 32; ++i)
        ASSERT_EQ(Winsock.send(s, block, sizeof block, 0), 2048) << "block " << i;
    EXPECT_EQ(Winsock.send(s, block, sizeof block, 0), SOCKET_ERROR);
    const int e = Winsock.WSAGetLastError();
    EXPECT_TRUE(e == WSAECONNRESET || e == WSAESHUTDOWN) << e;
    Winsock.closesocket(s);
}

TEST_F(StandIn, FinalCleanupClosesWhatIsLeft)
{
    TOrvelSocket extra;
    ASSERT_TRUE(extra.StartWinsock());
    int before = platform::winsock_test::StartupCount();
    SOCKET s = Winsock.socket(2, 1, 0);
    ASSERT_NE(s, INVALID_SOCKET);
    extra.StopWinsock();
    EXPECT_EQ(platform::winsock_test::StartupCount(), before - 1);
    // Still started by the fixture's owner: the socket lives on.
    EXPECT_EQ(Winsock.closesocket(s), 0);
}

TEST_F(StandIn, PlainEntryPointsAnswerCleanly)
{
    char name[256];
    EXPECT_EQ(Winsock.gethostname(name, sizeof name), 0);
    EXPECT_GT(std::strlen(name), 0u);
    EXPECT_EQ(Winsock.getservbyname("ftp", "tcp"), nullptr);
    EXPECT_NE(Winsock.WSAGetLastError(), 0);
    EXPECT_EQ(Winsock.WSAAsyncGetServByName(wnd, kMsg, "ftp", "tcp", name, sizeof name), HANDLE(0));
    EXPECT_EQ(Winsock.WSAIsBlocking(), 0);
    EXPECT_EQ(Winsock.WSACancelBlockingCall(), SOCKET_ERROR);
    Winsock.WSASetLastError(12345);
    EXPECT_EQ(Winsock.WSAGetLastError(), 12345);
    THostEnt* h = Winsock.gethostbyname("localhost");
    ASSERT_NE(h, nullptr);
    std::uint32_t addr;
    std::memcpy(&addr, h->h_addr_list[0], 4);
    EXPECT_EQ(addr, kLoopback);

    SOCKET s = Winsock.socket(2, 1, 0);
    int v = 1, len = sizeof v;
    EXPECT_EQ(Winsock.setsockopt(s, 0xFFFF, 0x0004, reinterpret_cast<char*>(&v), sizeof v), 0);
    v = 0;
    EXPECT_EQ(Winsock.getsockopt(s, 0xFFFF, 0x0004, reinterpret_cast<char*>(&v), &len), 0);
    EXPECT_NE(v, 0);
    EXPECT_EQ(Winsock.getsockopt(s, 0xFFFF, 0x7777, reinterpret_cast<char*>(&v), &len), SOCKET_ERROR);
    EXPECT_EQ(Winsock.WSAGetLastError(), WSAENOPROTOOPT);
    u_long32 on = 1;
    EXPECT_EQ(Winsock.ioctlsocket(s, static_cast<long>(0x8004667EL), &on), 0);
    u_long32 avail = 99;
    EXPECT_EQ(Winsock.ioctlsocket(s, 0x4004667FL, &avail), 0);
    EXPECT_EQ(avail, 0u);
    Winsock.closesocket(s);
}

TEST_F(StandIn, StartUpFillsTheRecordAndChecksItsArguments)
{
    TWSAData d{};
    ASSERT_EQ(Winsock.WSAStartup(0x0202, &d), 0);   // asks more, gets 1.1
    EXPECT_EQ(d.wVersion, 0x0101);
    EXPECT_EQ(d.wHighVersion, 0x0101);
    EXPECT_GT(std::strlen(d.szDescription), 0u);
    EXPECT_STREQ(d.szSystemStatus, "Running");
    EXPECT_GT(static_cast<std::int16_t>(d.iMaxSockets), 0);
    EXPECT_EQ(Winsock.WSACleanup(), 0);
    EXPECT_EQ(Winsock.WSAStartup(0x0000, &d), WSAVERNOTSUPPORTED);
    EXPECT_EQ(Winsock.WSAStartup(0x0101, nullptr), WSAEFAULT);
}

TEST_F(StandIn, SelectReportsReadySockets)
{
    PosixListener server;
    SOCKET s = Winsock.socket(2, 1, 0);
    TSockAddrIn a{2, (Winsock.htons)(server.port), kLoopback, {}};
    ASSERT_EQ(Winsock.connect(s, &a, 16), 0);   // blocking: not selected
    int peer = server.Accept();
    platform::ws::TFdSet readSet{1, {s}}, writeSet{1, {s}};
    platform::ws::TTimeVal zero{0, 0};
    EXPECT_EQ(Winsock.select(0, &readSet, &writeSet, nullptr, &zero), 1);
    EXPECT_EQ(readSet.fd_count, 0u);
    EXPECT_EQ(writeSet.fd_count, 1u);
    ASSERT_EQ(::send(peer, "z", 1, 0), 1);
    readSet = {1, {s}};
    platform::ws::TTimeVal wait{5, 0};
    EXPECT_EQ(Winsock.select(0, &readSet, nullptr, nullptr, &wait), 1);
    EXPECT_EQ(readSet.fd_array[0], s);
    EXPECT_EQ(Winsock.select(0, nullptr, nullptr, nullptr, &zero), SOCKET_ERROR);
    EXPECT_EQ(Winsock.WSAGetLastError(), WSAEINVAL);
    Winsock.closesocket(s);
    ::close(peer);
}

}  // namespace
