/*
 * Keeps a token bucket: tokens_ is the bytes that may move now, topped up from the elapsed time
 * when it is needed. A caller asks Allowance, moves up to that much and reports it with Spend; on
 * 0 it calls Wait and asks again after WM_RATEWAKE. One timer, on a window made when first needed,
 * serves all waiters.
 */
#include "net/RateBudget.h"

#include "platform/Messages.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr std::uintptr_t kRefillTimer = 1;
}

TRateBudget::TRateBudget(TClock clock) : clock_(std::move(clock)) {}

TRateBudget::~TRateBudget()
{
    if (timerWnd_)
        DeallocateHWnd(timerWnd_);
}

std::chrono::steady_clock::time_point TRateBudget::Clock() const
{
    return clock_ ? clock_() : std::chrono::steady_clock::now();
}

void TRateBudget::SetRate(std::int64_t bytesPerSecond)
{
    const std::int64_t cap = std::max<std::int64_t>(bytesPerSecond, 0);
    if (cap == cap_)
        return;
    // The time so far is credited at the old rate, before refill_ changes.
    if (cap_ > 0)
        Refill();
    else
        last_ = Clock();   // a new cap starts with an empty budget
    cap_ = cap;
    if (cap_ == 0) {
        tokens_ = 0;
        WakeAll();
        return;
    }
    depth_ = std::max(static_cast<double>(cap_) * kDepthSeconds, 1.0);
    // A cap of 1,000,000 gives depth 50,000 and refill 975,000, so a full budget plus 2 s of
    // refill is 2,000,000. Depth never exceeds the cap, which keeps refill_ above zero for the
    // division in Schedule.
    refill_ = static_cast<double>(cap_) - depth_ / 2;
    tokens_ = std::min(tokens_, depth_);
    Schedule();
}

void TRateBudget::Refill()
{
    const auto now = Clock();
    const double seconds = std::chrono::duration<double>(now - last_).count();
    last_ = now;
    if (seconds <= 0)
        return;
    tokens_ += refill_ * seconds;
    if (tokens_ > depth_) {
        discarded_ += tokens_ - depth_;
        tokens_ = depth_;
    }
}

std::int32_t TRateBudget::Allowance(std::int32_t wanted)
{
    if (cap_ <= 0 || wanted <= 0)
        return wanted;
    Refill();
    // The budget holds at most depth_, so a larger request settles for a full one; otherwise it
    // would wait forever.
    const double threshold = std::min(static_cast<double>(wanted), std::floor(depth_));
    if (tokens_ < threshold)
        return 0;
    return static_cast<std::int32_t>(std::min(static_cast<double>(wanted), std::floor(tokens_)));
}

void TRateBudget::Spend(std::int64_t bytes)
{
    if (cap_ > 0 && bytes > 0)
        tokens_ -= static_cast<double>(bytes);
}

void TRateBudget::Wait(HWND wnd, std::int32_t wanted)
{
    ++holds_;
    const auto threshold = static_cast<std::int32_t>(std::min(static_cast<double>(std::max(wanted, 1)),
                                                              std::max(std::floor(depth_), 1.0)));
    auto it = std::find_if(waiters_.begin(), waiters_.end(), [wnd](const TWaiter& w) { return w.wnd == wnd; });
    // A window already waiting keeps its place and only gets the new threshold.
    if (it != waiters_.end())
        it->threshold = threshold;
    else
        waiters_.push_back({wnd, threshold});
    // Schedule sets no timer without a cap, so the wake-up is posted here.
    if (cap_ <= 0) {
        WakeAll();
        return;
    }
    Schedule();
}

void TRateBudget::Leave(HWND wnd)
{
    std::erase_if(waiters_, [wnd](const TWaiter& w) { return w.wnd == wnd; });
    if (waiters_.empty() && timerWnd_)
        KillTimer(timerWnd_, kRefillTimer);
}

void TRateBudget::Schedule()
{
    if (waiters_.empty() || cap_ <= 0)
        return;
    if (!timerWnd_) {
        timerWnd_ = AllocateHWnd([this](TMessage& m) {
            if (m.Msg == WM_TIMER)
                WakeAll();
        });
    }
    // Until the first waiter's piece is there; at most a second, so a
    // change of the clock's pace cannot strand anybody.
    std::int32_t least = waiters_.front().threshold;
    for (const TWaiter& w : waiters_)
        least = std::min(least, w.threshold);
    Refill();
    const double missing = std::max(static_cast<double>(least) - tokens_, 0.0);
    // With 39,000 bytes missing at 975,000 a second this is 40 ms.
    const double ms = std::ceil(missing * 1000.0 / refill_);
    SetTimer(timerWnd_, kRefillTimer, static_cast<UINT>(std::clamp(ms, 1.0, 1000.0)));
}

void TRateBudget::WakeAll()
{
    // Each socket asks again when its message comes; one that finds too
    // little waits again, behind the others.
    std::vector<TWaiter> woken;
    woken.swap(waiters_);
    if (timerWnd_)
        KillTimer(timerWnd_, kRefillTimer);
    for (const TWaiter& w : woken)
        PostMessageA(w.wnd, WM_RATEWAKE, 0, 0);
}
