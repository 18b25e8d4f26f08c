// The program's rate cap: [prefs] maxrate, and [prefs] quietrate inside
// [prefs] quiethours or while "Slow down" is on, applied to the process's
// rate budget that every download shares.
#pragma once

#include "app/QuietHours.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class TRateBudget;
class TTimer;

// Rates in KiB/s; 0 is no cap.
struct TRateSettings {
    std::int64_t maxRate = 0;
    std::int64_t quietRate = 0;
    std::vector<TQuietSpan> quietHours;
};

class TRateLimits {
public:
    // The local minute of the day (0 to 1439).
    using TMinuteClock = std::function<int()>;
    using TLog = std::function<void(const std::string&)>;

    // Without a clock the local wall clock is used.
    TRateLimits(TRateBudget& budget, TLog log, TMinuteClock clock = {});
    ~TRateLimits();
    TRateLimits(const TRateLimits&) = delete;
    TRateLimits& operator=(const TRateLimits&) = delete;

    // The rates and spans to follow, as the settings say them
    // (ReadProgramSettings, app/Settings.h), and "Slow down"; applied at the
    // next Apply.
    void Use(const TRateSettings& settings, bool slowDown);

    const TRateSettings& Settings() const { return settings_; }
    bool SlowDown() const { return slowDown_; }
    void SetSlowDown(bool on);

    // The cap the rules give for now, in KiB/s.
    std::int64_t CapNow() const;
    // Applies the cap now and then every quarter second, so a change of
    // span takes effect within a second, also in a running download.
    void Start();
    // Applies the cap now; logs "Rate limit now N KiB/s" when it changed.
    void Apply();

private:
    TRateBudget& budget_;
    TLog log_;
    TMinuteClock clock_;
    TRateSettings settings_;
    bool slowDown_ = false;
    std::int64_t applied_ = 0;
    std::unique_ptr<TTimer> timer_;
};

// The log line of a change of the cap.
std::string RateLimitText(std::int64_t kibPerSecond);
