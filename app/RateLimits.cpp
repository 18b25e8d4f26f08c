#include "app/RateLimits.h"

#include "net/RateBudget.h"
#include "platform/IniFiles.h"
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

std::int64_t NotBelowZero(std::int64_t rate) { return rate < 0 ? 0 : rate; }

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

void TRateLimits::Read(const TIniFile& ini)
{
    settings_.maxRate = NotBelowZero(ini.ReadInteger("prefs", "maxrate", 0));
    settings_.quietRate = NotBelowZero(ini.ReadInteger("prefs", "quietrate", 0));
    const std::string hours = ini.ReadString("prefs", "quiethours", "");
    if (const auto spans = QuietHoursFromText(hours))
        settings_.quietHours = *spans;
    else
        log_("Unknown quiethours=" + hours + " in the settings, none are used");
    slowDown_ = ini.ReadBool("settings", "slowdown", false);
}

void TRateLimits::Write(TIniFile& ini) const { ini.WriteBool("settings", "slowdown", slowDown_); }

void TRateLimits::Take(const std::optional<int>& maxRate, const std::optional<int>& quietRate,
                       const std::optional<std::string>& quietHours)
{
    if (maxRate)
        settings_.maxRate = *maxRate;
    if (quietRate)
        settings_.quietRate = *quietRate;
    if (quietHours) {
        if (const auto spans = QuietHoursFromText(*quietHours))
            settings_.quietHours = *spans;
    }
}

void TRateLimits::SetSlowDown(bool on)
{
    slowDown_ = on;
    Apply();
}

std::int64_t TRateLimits::CapNow() const
{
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
    budget_.SetRate(cap * 1024);
    if (cap == applied_)
        return;
    applied_ = cap;
    log_(RateLimitText(cap));
}
