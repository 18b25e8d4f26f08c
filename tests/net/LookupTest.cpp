// Host lookups of TOrvelSocket and the stand-in: answers, failures,
// time-outs, cancellation and objects that go away while resolving.
#include "net/orvelsock.h"
#include "platform/WinsockTestHooks.h"
#include "tests/net/NetTestSupport.h"
#include "tests/support/Pump.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

using namespace nettest;
using platform::winsock_test::PendingLookupCount;
using platform::winsock_test::SetLookupsNeverAnswer;

class LookupTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(s.StartWinsock());
        rec.Attach(s);
    }
    void TearDown() override
    {
        SetLookupsNeverAnswer(false);
        s.Close();
    }
    TOrvelSocket s;
    Recorder rec;
};

TEST_F(LookupTest, NamesResolveToTheirFirstAddressOrFail)
{
    struct Case {
        const char* name;
        WORD error;
        std::uint32_t address;   // network order; checked when error is 0
    };
    const Case cases[] = {
        {"localhost", 0, kLoopback},
        {"127.0.0.1", 0, kLoopback},
        {"10.20.30.40", 0, 0x281E140A},
        {"nosuchhost.invalid", WSAHOST_NOT_FOUND, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rec.lines.clear();
        // A marker no case expects as an answer: it shows that success overwrites the field and
        // that a failed lookup leaves it alone.
        s.ResolvedAddress = 0xDEADBEEF;
        s.CreateSocket();
        s.ResolveHost(c.name);
        ASSERT_EQ(s.LastError, 0);
        EXPECT_NE(s.ResolveTask, HANDLE(0));
        EXPECT_STREQ(s.HostNameBuffer, c.name);
        ASSERT_TRUE(PumpUntil([&] { return !rec.lines.empty(); }, 10000));
        EXPECT_EQ(rec.lines[0], "resolved " + std::to_string(c.error));
        EXPECT_EQ(s.ResolveTask, HANDLE(0));
        if (c.error == 0)
            EXPECT_EQ(s.ResolvedAddress, c.address);
        else
            EXPECT_EQ(s.ResolvedAddress, 0xDEADBEEFu);
        s.Close();
    }
}

TEST_F(LookupTest, ResolveWhilePendingDoesNothing)
{
    SetLookupsNeverAnswer(true);
    s.ResolveHost("first.example");
    HANDLE task = s.ResolveTask;
    ASSERT_NE(task, HANDLE(0));
    // A lookup that starts sets LastError to 0, so the marker 555 surviving proves that the second
    // call returned without touching anything.
    s.LastError = 555;
    s.ResolveHost("second.example");
    EXPECT_EQ(s.ResolveTask, task);
    EXPECT_EQ(s.LastError, 555);
    EXPECT_STREQ(s.HostNameBuffer, "first.example");
}

TEST_F(LookupTest, NameLongerThan63IsRefused)
{
    // 64 characters are one too many. The refusal comes before a lookup or a timer is started, so
    // the call with 63 can follow directly on the same object.
    s.ResolveHost(std::string(64, 'a'));
    EXPECT_EQ(s.LastError, WSAEFAULT);
    EXPECT_EQ(s.ResolveTask, HANDLE(0));
    EXPECT_EQ(s.TimerID, 0u);
    s.ResolveHost(std::string(63, 'a'));
    EXPECT_EQ(s.LastError, 0);
    EXPECT_NE(s.ResolveTask, HANDLE(0));
}

TEST_F(LookupTest, LookupThatNeverAnswersTimesOutOnTheThirdTick)
{
    SetLookupsNeverAnswer(true);
    s.TimeOutArp = 3;
    s.CreateSocket();
    s.ResolveHost("never.example");
    ASSERT_EQ(s.LastError, 0);
    ASSERT_NE(s.TimerID, 0u);
    int ticksSeen = 0;
    // Count the ticks by watching the countdown.
    std::int32_t last = s.TimeOutCount;
    // The condition compares before it returns, so the tick that also raises the time-out is still
    // counted. From 3 the countdown shows 2, 1 and 0, which makes three changes.
    ASSERT_TRUE(PumpUntil([&] {
        if (s.TimeOutCount != last) {
            ++ticksSeen;
            last = s.TimeOutCount;
        }
        return rec.Count("timeout 0") == 1;
    }, 10000));
    EXPECT_EQ(ticksSeen, 3);
    EXPECT_EQ(s.TimeOutCount, 0);
    EXPECT_EQ(s.ResolveTask, HANDLE(0));
    EXPECT_EQ(s.SocketHandle, INVALID_SOCKET);
    EXPECT_EQ(s.TimerID, 0u);
    EXPECT_EQ(PendingLookupCount(), 0u);
    EXPECT_EQ(rec.Count("resolved 0"), 0u);

    // The object can start again.
    SetLookupsNeverAnswer(false);
    // The time-out closed the socket, so a new one is created before the next lookup.
    s.CreateSocket();
    s.ResolveHost("localhost");
    EXPECT_EQ(s.LastError, 0);
    ASSERT_TRUE(PumpUntil([&] { return rec.Count("resolved 0") == 1; }));
    EXPECT_EQ(s.ResolvedAddress, kLoopback);
    EXPECT_EQ(rec.Count("timeout 0"), 1u);
}

TEST_F(LookupTest, ZeroAndNegativeTimeOutsNeverExpire)
{
    // The two values never expire for different reasons. With 0 no timer is started at all; with
    // -5 the timer runs, but the count moves away from zero: -5, -6, -7.
    for (std::int32_t timeout : {0, -5}) {
        SCOPED_TRACE(timeout);
        SetLookupsNeverAnswer(true);
        rec.lines.clear();
        s.TimeOutArp = timeout;
        s.CreateSocket();
        s.ResolveHost("never.example");
        ASSERT_EQ(s.LastError, 0);
        if (timeout == 0) {
            EXPECT_EQ(s.TimerID, 0u);
            PumpFor(2500);
        } else {
            EXPECT_NE(s.TimerID, 0u);
            // Two real ticks, then many more delivered by hand.
            ASSERT_TRUE(PumpUntil([&] { return s.TimeOutCount <= timeout - 2; }, 5000));
            // SendMessageA runs the window's handler before it returns, so a thousand ticks pass
            // without waiting for real time.
            for (int i = 0; i < 1000; ++i)
                SendMessageA(s.WindowHandle, WM_TIMER, 1, 0);
        }
        EXPECT_TRUE(rec.lines.empty());
        EXPECT_NE(s.ResolveTask, HANDLE(0));
        EXPECT_NE(s.SocketHandle, INVALID_SOCKET);
        s.Close();
        EXPECT_EQ(PendingLookupCount(), 0u);
    }
}

TEST_F(LookupTest, AnswerStopsTheTimeOut)
{
    s.TimeOutArp = 5;
    s.ResolveHost("localhost");
    EXPECT_NE(s.TimerID, 0u);
    ASSERT_TRUE(PumpUntil([&] { return rec.Count("resolved 0") == 1; }));
    EXPECT_EQ(s.TimerID, 0u);
}

TEST_F(LookupTest, CloseCancelsAndNothingArrivesOrIsWritten)
{
    s.ResolveHost("localhost");
    ASSERT_NE(s.ResolveTask, HANDLE(0));
    // Filled after the lookup has started, so that any byte the answer wrote after Close would
    // break the pattern.
    std::memset(s.HostEntBuffer, 0xAB, sizeof s.HostEntBuffer);
    s.Close();
    EXPECT_EQ(s.ResolveTask, HANDLE(0));
    PumpFor(300);
    EXPECT_TRUE(rec.lines.empty());
    for (const char c : s.HostEntBuffer)
        ASSERT_EQ(static_cast<unsigned char>(c), 0xAB);
}

TEST_F(LookupTest, ObjectDestroyedWhileResolvingIsNeverWritten)
{
    // The second pass never calls Close, so there the destructor alone has to cancel the lookup.
    // The pending count must be 0 either way.
    for (bool closeFirst : {true, false}) {
        SCOPED_TRACE(closeFirst ? "closed, then destroyed" : "destroyed while resolving");
        auto p = std::make_unique<TOrvelSocket>();
        ASSERT_TRUE(p->StartWinsock());
        p->CreateSocket();
        p->ResolveHost("localhost");
        ASSERT_NE(p->ResolveTask, HANDLE(0));
        if (closeFirst)
            p->Close();
        p.reset();
        EXPECT_EQ(PendingLookupCount(), 0u);
        PumpFor(300);   // the sanitizer reports any write into the freed object
    }
}

// The stand-in itself, through the table.
class AsyncLookupTest : public LookupTest {
protected:
    // The base comes first because it starts Winsock. The window then notes message 3000, the
    // number these tests hand to the lookup: WParam carries the task, the low word of LParam a
    // size and the high word the error.
    void SetUp() override
    {
        LookupTest::SetUp();
        wnd = AllocateHWnd([this](TMessage& m) {
            if (m.Msg == 3000) {
                ++answers;
                lastTask = m.WParam;
                lastLParam = m.LParam;
            }
        });
    }
    void TearDown() override
    {
        DeallocateHWnd(wnd);
        LookupTest::TearDown();
    }
    HWND wnd = 0;
    int answers = 0;
    WPARAM lastTask = 0;
    LPARAM lastLParam = 0;
    // Aligned for the host entry with its pointers that the lookup builds at the start of the
    // buffer.
    alignas(8) char buf[1024];
};

TEST_F(AsyncLookupTest, FillsTheHostEntryInsideTheBuffer)
{
    HANDLE task = Winsock.WSAAsyncGetHostByName(wnd, 3000, "localhost", buf, sizeof buf);
    ASSERT_NE(task, HANDLE(0));
    ASSERT_TRUE(PumpUntil([&] { return answers == 1; }));
    EXPECT_EQ(lastTask, task);
    EXPECT_EQ(HiWord(lastLParam), 0);
    THostEnt h;
    std::memcpy(&h, buf, sizeof h);
    // The caller owns nothing but this buffer, so the name, both lists and the address they lead
    // to have to lie within it.
    auto inside = [&](const void* p) {
        return p >= static_cast<const void*>(buf) && p < static_cast<const void*>(buf + sizeof buf);
    };
    EXPECT_EQ(h.h_addrtype, 2);
    EXPECT_EQ(h.h_length, 4);
    ASSERT_TRUE(inside(h.h_name));
    ASSERT_TRUE(inside(h.h_addr_list));
    ASSERT_TRUE(inside(h.h_aliases));
    EXPECT_EQ(h.h_aliases[0], nullptr);
    ASSERT_TRUE(inside(h.h_addr_list[0]));
    std::uint32_t a;
    std::memcpy(&a, h.h_addr_list[0], 4);
    EXPECT_EQ(a, kLoopback);
    // On success the low word tells how much of the buffer the entry took, so it cannot exceed the
    // buffer's size.
    EXPECT_LE(LoWord(lastLParam), sizeof buf);
    // Answered: cancelling now is too late.
    EXPECT_EQ(Winsock.WSACancelAsyncRequest(task), SOCKET_ERROR);
    EXPECT_EQ(Winsock.WSAGetLastError(), WSAEALREADY);
}

TEST_F(AsyncLookupTest, TooSmallBufferGivesNoBufsAndIsNotWritten)
{
    std::memset(buf, 0x5A, sizeof buf);
    // Only 16 of the 1024 bytes are offered. The whole array is checked afterwards, so neither a
    // partial entry in those 16 nor a write past them goes unnoticed.
    HANDLE task = Winsock.WSAAsyncGetHostByName(wnd, 3000, "localhost", buf, 16);
    ASSERT_NE(task, HANDLE(0));
    ASSERT_TRUE(PumpUntil([&] { return answers == 1; }));
    EXPECT_EQ(HiWord(lastLParam), WSAENOBUFS);
    EXPECT_GT(LoWord(lastLParam), 16);   // the size it would need
    for (const char c : buf)
        ASSERT_EQ(static_cast<unsigned char>(c), 0x5A);
}

TEST_F(AsyncLookupTest, CancelUnknownTaskIsInvalid)
{
    // A task that was never given out is WSAEINVAL, unlike one already answered, which is
    // WSAEALREADY.
    EXPECT_EQ(Winsock.WSACancelAsyncRequest(HANDLE(0x7FFFFFFF)), SOCKET_ERROR);
    EXPECT_EQ(Winsock.WSAGetLastError(), WSAEINVAL);
}

TEST_F(AsyncLookupTest, ManyLookupsAllAnswerOnce)
{
    // Static, so the buffers outlive the test function even if an assertion leaves it while
    // lookups are still pending.
    static char bufs[20][1024];
    for (auto& b : bufs)
        ASSERT_NE(Winsock.WSAAsyncGetHostByName(wnd, 3000, "localhost", b, sizeof b), HANDLE(0));
    ASSERT_TRUE(PumpUntil([&] { return answers == 20; }));
    // Reaching 20 shows that no answer is missing; the extra time would let a duplicate push the
    // count past it.
    PumpFor(100);
    EXPECT_EQ(answers, 20);
}

}  // namespace

// Run by tests/ipv6/ipv6.sh inside a namespace whose hosts file gives the
// name only ::1 (glibc's IPv4 lookup alone would answer 127.0.0.1 for it).
TEST(LookupIpv6Only, ANameOfIpv6AloneHasNoIpv4Address)
{
    const char* name = std::getenv("TAVRO_TEST_IPV6_ONLY_NAME");
    if (!name)
        GTEST_SKIP() << "run by tests/ipv6/ipv6.sh with TAVRO_TEST_IPV6_ONLY_NAME";
    TOrvelSocket s;
    ASSERT_TRUE(s.StartWinsock());
    Recorder rec;
    rec.Attach(s);
    s.ResolvedAddress = 0xDEADBEEF;
    s.ResolveHost(name);
    ASSERT_EQ(s.LastError, 0);
    ASSERT_TRUE(PumpUntil([&] { return !rec.lines.empty(); }, 10000));
    // WSANO_DATA means that the name exists but has no address of the family asked for, whereas an
    // unknown name gives WSAHOST_NOT_FOUND.
    EXPECT_EQ(rec.lines[0], "resolved " + std::to_string(WSANO_DATA));
    EXPECT_EQ(s.ResolvedAddress, 0xDEADBEEFu);
    // The blocking lookup has to come to the same verdict as the asynchronous one.
    EXPECT_EQ(Winsock.gethostbyname(name), nullptr);
    EXPECT_EQ(Winsock.WSAGetLastError(), WSANO_DATA);
    // The lookup of both families finds it.
    rec.lines.clear();
    s.ResolveAddresses(name, AF_UNSPEC_WS);
    ASSERT_TRUE(PumpUntil([&] { return !rec.lines.empty(); }, 10000));
    EXPECT_EQ(rec.lines[0], "resolved 0");
    ASSERT_EQ(s.ResolvedAddresses.size(), 1u);
    EXPECT_EQ(s.TextOf(s.ResolvedAddresses[0]), "::1");
}
