// TRateBudget: a cap on the bytes per second that the sockets joined to it
// move together. A joined socket asks before each receive or send how much
// it may move; while the budget is spent it moves nothing, takes nothing
// from the kernel (so the TCP window slows the peer down) and waits for a
// wake-up message, which the budget posts to every waiting socket's window
// once it has refilled. The waiting sockets are woken in the order they
// began to wait, and each takes one piece per turn of the loop, so running
// transfers share the cap evenly.
#pragma once

#include "platform/Types.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

// Posted to a waiting socket's window: the budget has refilled.
constexpr UINT WM_RATEWAKE = WM_USER + 0x200;

class TRateBudget {
public:
    using TClock = std::function<std::chrono::steady_clock::time_point()>;

    // Without a clock the steady clock is used.
    explicit TRateBudget(TClock clock = {});
    ~TRateBudget();
    TRateBudget(const TRateBudget&) = delete;
    TRateBudget& operator=(const TRateBudget&) = delete;

    // The budget the FTP component's data sockets share, one per process.
    // Inline: a data socket asks at every chunk. Never destroyed, so
    // sockets may still leave it while statics go.
    static TRateBudget& Process()
    {
        static TRateBudget* const budget = new TRateBudget();
        return *budget;
    }

    // Bytes per second; 0 (or less) lifts the cap. Takes effect at once,
    // also for the sockets waiting now.
    void SetRate(std::int64_t bytesPerSecond);
    std::int64_t Rate() const { return cap_; }
    bool Capped() const { return cap_ > 0; }

    // How many of `wanted` bytes may move now: all of them without a cap;
    // with one, what the budget holds, once it holds `wanted` or a full
    // budget's worth, whichever is less; 0 means wait.
    std::int32_t Allowance(std::int32_t wanted);
    // Bytes moved after an allowance.
    void Spend(std::int64_t bytes);

    // The window's socket got no allowance: WM_RATEWAKE comes once the
    // budget has refilled. Leave takes a socket off the list (at its close).
    void Wait(HWND wnd, std::int32_t wanted);
    void Leave(HWND wnd);
    std::size_t Waiting() const { return waiters_.size(); }

    // Figures for the tests: budget that went unused since the budget was
    // full and nobody took it (so something other than the cap held the
    // transfers back), and how often a socket had to wait.
    double Discarded() const { return discarded_; }
    std::int64_t Holds() const { return holds_; }

    // The budget never holds more than 1/20 s of the cap, and refills at
    // 39/40 of it: any 2 s then move at most 2 s of the cap.
    static constexpr double kDepthSeconds = 1.0 / 20;

private:
    struct TWaiter {
        HWND wnd;
        std::int32_t threshold;
    };
    std::chrono::steady_clock::time_point Clock() const;
    void Refill();
    void Schedule();
    void WakeAll();

    TClock clock_;
    std::int64_t cap_ = 0;
    double depth_ = 0;    // bytes
    double refill_ = 0;   // bytes per second
    double tokens_ = 0;
    double discarded_ = 0;
    std::int64_t holds_ = 0;
    std::chrono::steady_clock::time_point last_{};
    std::vector<TWaiter> waiters_;
    HWND timerWnd_ = 0;
};
