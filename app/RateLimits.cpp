/*
 * Picks the cap that holds at the moment and pushes it into the shared rate budget. Use and
 * SetSlowDown store what CapNow decides from; Apply, run by SetSlowDown, Start and each timer
 * tick, sets the budget and logs a line when the cap differs from the last one applied.
 */
#include "app/RateLimits.h"

#include "net/RateBudget.h"
#include "platform/Timer.h"

#include <ctime>

namespace {

constexpr unsigned kCheckMs = 250;

int LocalMinuteOfDay()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local.tm_hour * 60 + local.tm_min;
}

}  // namespace

std::string RateLimitText(std::int64_t kibPerSecond)
{
    if (kibPerSecond <= 0)
        return "Rate limit now off";
    return "Rate limit now " + std::to_string(kibPerSecond) + " KiB/s";
}

TRateLimits::TRateLimits(TRateBudget& budget, TLog log, TMinuteClock clock)
    : budget_(budget), log_(std::move(log)), clock_(clock ? std::move(clock) : TMinuteClock(LocalMinuteOfDay))
{
}

TRateLimits::~TRateLimits()
{
    // The cap goes with the settings that set it.
    if (applied_ != 0)
        budget_.SetRate(0);
}

void TRateLimits::Use(const TRateSettings& settings, bool slowDown)
{
    settings_ = settings;
    slowDown_ = slowDown;
}

void TRateLimits::SetSlowDown(bool on)
{
    slowDown_ = on;
    Apply();
}

std::int64_t TRateLimits::CapNow() const
{
    // A quietRate of 0 lifts the cap for that time, even with a maxRate set.
    const bool quiet = slowDown_ || InQuietHours(settings_.quietHours, clock_());
    return quiet ? settings_.quietRate : settings_.maxRate;
}

void TRateLimits::Start()
{
    if (!timer_) {
        timer_ = std::make_unique<TTimer>();
        timer_->SetInterval(kCheckMs);
        timer_->OnTimer = [this](TObject*) { Apply(); };
    }
    timer_->SetEnabled(true);
    Apply();
}

void TRateLimits::Apply()
{
    const std::int64_t cap = CapNow();
    // From KiB to bytes: 512 becomes 524288. applied_ starts at 0, so a first cap of 0 logs
    // nothing.
    budget_.SetRate(cap * 1024);
    if (cap == applied_)
        return;
    applied_ = cap;
    log_(RateLimitText(cap));
}
