// The rate budget's arithmetic on a clock the test moves, and its wake-ups
// on the real loop.
#include "net/RateBudget.h"
#include "platform/Messages.h"
#include "tests/support/Pump.h"

#include <gtest/gtest.h>

#include <deque>

namespace {

using Clock = std::chrono::steady_clock;

struct FakeClock {
    Clock::time_point now = Clock::time_point{} + std::chrono::hours(1);
    TRateBudget::TClock Fn()
    {
        return [this] { return now; };
    }
    void Advance(std::chrono::microseconds d) { now += d; }
};

}  // namespace

TEST(RateBudget, WithoutACapEverythingMayMove)
{
    FakeClock clock;
    TRateBudget budget(clock.Fn());
    EXPECT_FALSE(budget.Capped());
    EXPECT_EQ(budget.Allowance(2048), 2048);
    budget.Spend(1 << 30);
    EXPECT_EQ(budget.Allowance(1 << 20), 1 << 20);
}

// A reader that always wants 2048 bytes and asks every 100 us: whatever it
// is allowed over any 2 s stays at or under 2 s of the cap, and comes
// within 5 % of it (6 % for the rounding of a cap of bytes).
TEST(RateBudget, AnyTwoSecondsCarryAtMostTwoSecondsOfTheCap)
{
    struct Case {
        std::int64_t cap;
        std::int32_t piece;
    };
    for (const Case c : {Case{2000 * 1024, 2048}, Case{500 * 1024, 2048}, Case{1024, 2048}, Case{100, 16896}}) {
        SCOPED_TRACE(c.cap);
        FakeClock clock;
        TRateBudget budget(clock.Fn());
        budget.SetRate(c.cap);
        const auto step = std::chrono::microseconds(100);
        const int stepsPerWindow = 20000;   // 2 s
        std::deque<std::int64_t> window;
        std::int64_t inWindow = 0;
        std::int64_t most = 0;
        std::int64_t least = INT64_MAX;
        for (int i = 0; i < 5 * stepsPerWindow; ++i) {
            clock.Advance(step);
            const std::int32_t n = budget.Allowance(c.piece);
            ASSERT_LE(n, c.piece);
            budget.Spend(n);
            window.push_back(n);
            inWindow += n;
            if (static_cast<int>(window.size()) > stepsPerWindow) {
                inWindow -= window.front();
                window.pop_front();
            }
            if (static_cast<int>(window.size()) == stepsPerWindow) {
                most = std::max(most, inWindow);
                if (i >= 2 * stepsPerWindow)
                    least = std::min(least, inWindow);
            }
        }
        EXPECT_LE(most, 2 * c.cap);
        EXPECT_GE(static_cast<double>(least), 0.94 * 2 * static_cast<double>(c.cap));
    }
}

TEST(RateBudget, APieceWaitsUntilItIsThereOrTheBudgetIsFull)
{
    FakeClock clock;
    TRateBudget budget(clock.Fn());
    budget.SetRate(100 * 1024);   // the budget holds at most 5120 bytes
    EXPECT_EQ(budget.Allowance(2048), 0) << "a new cap starts empty";
    clock.Advance(std::chrono::milliseconds(10));   // about 1000 bytes
    EXPECT_EQ(budget.Allowance(2048), 0);
    EXPECT_GT(budget.Allowance(500), 0);
    clock.Advance(std::chrono::milliseconds(20));   // about 3000 bytes
    EXPECT_EQ(budget.Allowance(2048), 2048);
    budget.Spend(2048);
    // A piece larger than the budget can hold gets what a full budget has.
    clock.Advance(std::chrono::seconds(1));
    EXPECT_EQ(budget.Allowance(16896), 5120);
    EXPECT_GT(budget.Discarded(), 0.0) << "nobody took the budget for a second";
}

TEST(RateBudget, ALowerCapTakesEffectAtOnce)
{
    FakeClock clock;
    TRateBudget budget(clock.Fn());
    budget.SetRate(2000 * 1024);
    clock.Advance(std::chrono::seconds(1));
    EXPECT_EQ(budget.Allowance(1 << 20), 102400);
    budget.SetRate(10 * 1024);   // the budget now holds at most 512 bytes
    EXPECT_EQ(budget.Allowance(1 << 20), 512);
}

namespace {

// A window that counts the wake-ups it is sent.
struct Waker {
    Waker()
    {
        wnd = AllocateHWnd([this](TMessage& m) {
            if (m.Msg == WM_RATEWAKE)
                ++wakes;
        });
    }
    ~Waker() { DeallocateHWnd(wnd); }
    HWND wnd = 0;
    int wakes = 0;
};

}  // namespace

TEST(RateBudget, WaitersAreWokenOnceTheBudgetHasRefilled)
{
    TRateBudget budget;
    budget.SetRate(100 * 1024);
    Waker a;
    Waker b;
    ASSERT_EQ(budget.Allowance(2048), 0);
    budget.Wait(a.wnd, 2048);
    budget.Wait(b.wnd, 2048);
    budget.Wait(a.wnd, 2048);   // once on the list
    EXPECT_EQ(budget.Waiting(), 2u);
    EXPECT_EQ(budget.Holds(), 3);
    ASSERT_TRUE(PumpUntil([&] { return a.wakes > 0 && b.wakes > 0; }, 5000));
    EXPECT_EQ(a.wakes, 1);
    EXPECT_EQ(b.wakes, 1);
    EXPECT_EQ(budget.Waiting(), 0u);
    EXPECT_GE(budget.Allowance(2048), 2048) << "woken only once the piece is there";
}

TEST(RateBudget, LeavingOrLiftingTheCapEndsTheWait)
{
    TRateBudget budget;
    budget.SetRate(1);   // a byte a second: nobody would be woken soon
    Waker gone;
    Waker stays;
    budget.Wait(gone.wnd, 2048);
    budget.Wait(stays.wnd, 2048);
    budget.Leave(gone.wnd);
    EXPECT_EQ(budget.Waiting(), 1u);
    budget.SetRate(0);
    ASSERT_TRUE(PumpUntil([&] { return stays.wakes > 0; }, 5000));
    PumpFor(50);
    EXPECT_EQ(gone.wakes, 0);
    EXPECT_EQ(stays.wakes, 1);
}
