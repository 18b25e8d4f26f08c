#include "platform/Application.h"
#include "platform/Messages.h"
#include "platform/Timer.h"
#include "tests/support/Pump.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

struct Received {
    HWND wnd;
    UINT msg;
    WPARAM wParam;
};

TEST(Messages, DeliveredInPostingOrderAcrossWindows)
{
    std::vector<Received> got;
    HWND a = 0, b = 0;
    a = AllocateHWnd([&](TMessage& m) { got.push_back({a, m.Msg, m.WParam}); });
    b = AllocateHWnd([&](TMessage& m) { got.push_back({b, m.Msg, m.WParam}); });
    ASSERT_TRUE(PostMessageA(a, 2000, 1, 0));
    ASSERT_TRUE(PostMessageA(b, 2000, 2, 0));
    ASSERT_TRUE(PostMessageA(a, 2000, 3, 0));
    ASSERT_TRUE(PumpUntil([&] { return got.size() == 3; }));
    EXPECT_EQ(got[0].wnd, a);
    EXPECT_EQ(got[1].wnd, b);
    EXPECT_EQ(got[2].wnd, a);
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(got[i].wParam, WPARAM(i + 1));
    DeallocateHWnd(a);
    DeallocateHWnd(b);
}

TEST(Messages, PostedDuringPumpingKeepOrder)
{
    std::vector<WPARAM> got;
    HWND w = 0;
    w = AllocateHWnd([&](TMessage& m) {
        got.push_back(m.WParam);
        if (m.WParam == 1) {
            // A handler that pumps: what was queued before runs first, then
            // what it posts itself.
            PostMessageA(w, 2000, 10, 0);
            // Trace: 1 is recorded, 10 is queued behind the waiting 2, the nested pump delivers 2
            // and 10, and only then does 99 follow.
            Application->ProcessMessages();
            got.push_back(99);
        }
    });
    PostMessageA(w, 2000, 1, 0);
    PostMessageA(w, 2000, 2, 0);
    ASSERT_TRUE(PumpUntil([&] { return got.size() == 4; }));
    EXPECT_EQ(got, (std::vector<WPARAM>{1, 2, 10, 99}));
    DeallocateHWnd(w);
}

TEST(Messages, NothingReachesDeallocatedWindow)
{
    int count = 0;
    HWND w = AllocateHWnd([&](TMessage&) { ++count; });
    ASSERT_TRUE(PostMessageA(w, 2000, 0, 0));
    SetTimer(w, 1, 10);
    // One message is still queued and a timer is armed here, so deallocation has to silence both
    // sources.
    DeallocateHWnd(w);
    EXPECT_FALSE(PostMessageA(w, 2000, 0, 0));
    EXPECT_EQ(SetTimer(w, 1, 10), 0u);
    PumpFor(60);
    EXPECT_EQ(count, 0);
    // The handler count alone would not show a message left in the queue with no window to take
    // it.
    EXPECT_EQ(PendingMessageCount(), 0u);
}

TEST(Messages, WindowMayDeallocateItselfInItsProcedure)
{
    int count = 0;
    HWND w = 0;
    w = AllocateHWnd([&](TMessage&) {
        ++count;
        DeallocateHWnd(w);
    });
    PostMessageA(w, 2000, 0, 0);
    PostMessageA(w, 2000, 0, 0);
    // A fixed pump, not a wait for count to reach 1, gives the second queued message time to
    // arrive wrongly.
    PumpFor(30);
    EXPECT_EQ(count, 1);
}

TEST(Messages, WindowDeallocatedInANestedCallLivesUntilTheOuterCallReturns)
{
    std::vector<UINT> finished;
    HWND w = 0;
    w = AllocateHWnd([&](TMessage& m) {
        if (m.Msg == 2001) {
            DeallocateHWnd(w);
            return;
        }
        // SendMessageA returns only after the nested call has deallocated w, yet the next
        // statement still uses this lambda's captures, so the procedure object must outlive the
        // outer call.
        SendMessageA(w, 2001, 0, 0);
        // Still inside the procedure of a window that is gone.
        finished.push_back(m.Msg);
    });
    SendMessageA(w, 2000, 0, 0);
    EXPECT_EQ(finished, std::vector<UINT>{2000});
    EXPECT_FALSE(IsWindowAlive(w));
    EXPECT_FALSE(PostMessageA(w, 2000, 0, 0));
}

TEST(Messages, TimerTicksCarryIdAndStopWhenKilled)
{
    std::vector<WPARAM> ticks;
    HWND w = AllocateHWnd([&](TMessage& m) {
        if (m.Msg == WM_TIMER)
            ticks.push_back(m.WParam);
    });
    ASSERT_EQ(SetTimer(w, 7, 10), 7u);
    ASSERT_TRUE(PumpUntil([&] { return ticks.size() >= 3; }));
    for (auto id : ticks)
        EXPECT_EQ(id, 7u);
    EXPECT_TRUE(KillTimer(w, 7));
    // The first call removed the timer, so a second one finds nothing and reports false.
    EXPECT_FALSE(KillTimer(w, 7));
    // Taken after the kill, because pumping may have delivered more than three ticks.
    auto seen = ticks.size();
    PumpFor(60);
    EXPECT_EQ(ticks.size(), seen);
    DeallocateHWnd(w);
}

TEST(Messages, DefaultProcedureAllowsSessionEnd)
{
    EXPECT_EQ(DefWindowProcA(0, WM_QUERYENDSESSION, 0, 0), 1);
    EXPECT_EQ(DefWindowProcA(0, WM_TIMER, 0, 0), 0);
    EXPECT_EQ(DefWindowProcA(0, 1026, 0, 0), 0);
}

TEST(Messages, ErrorEscapingHandlerGoesToApplication)
{
    std::vector<std::string> shown;
    // Application outlives the test while shown does not, so the presenter is cleared again once
    // the text is checked.
    Application->ExceptionPresenter = [&](const std::string& s) { shown.push_back(s); };
    HWND w = AllocateHWnd([](TMessage&) { throw Exception("Cannot create file /x"); });
    PostMessageA(w, 2000, 0, 0);
    ASSERT_TRUE(PumpUntil([&] { return !shown.empty(); }));
    EXPECT_EQ(shown[0], "Cannot create file /x");
    Application->ExceptionPresenter = nullptr;
    DeallocateHWnd(w);
}

TEST(Application, TitleRule)
{
    // The folder goes with either separator, the name ends at its first dot, the first letter
    // keeps its case and the rest becomes lower case: MyTool.Exe gives Mytool, while tavro keeps
    // its small t.
    const std::pair<const char*, const char*> cases[] = {
        {"MyTool.Exe", "Mytool"},
        {"/usr/bin/tavro", "tavro"},
        {"C:\\Programs\\TAVRO.EXE", "Tavro"},
        {"a.b.c", "a"},
        {"", ""},
    };
    for (auto& [in, out] : cases)
        EXPECT_EQ(TApplication::TitleFromExeName(in), out) << in;
}

TEST(Timer, IntervalZeroNeverFiresAndDisableStops)
{
    TTimer t;
    int n = 0;
    t.OnTimer = [&](TObject* s) {
        EXPECT_EQ(s, &t);
        ++n;
    };
    t.SetInterval(0);
    PumpFor(50);
    EXPECT_EQ(n, 0);
    // A nonzero interval is enough to start the timer again after zero; no SetEnabled call is
    // needed.
    t.SetInterval(10);
    ASSERT_TRUE(PumpUntil([&] { return n >= 2; }));
    t.SetEnabled(false);
    int seen = n;
    PumpFor(50);
    EXPECT_EQ(n, seen);
}

}  // namespace
