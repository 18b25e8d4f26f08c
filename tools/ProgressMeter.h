// The transfer meter tavro-ftp draws on standard error when that is a
// terminal: bytes so far, the percentage and the time left when the size
// is known, and the rate, redrawn in place a few times a second.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

// 1023 B, 1.00 KiB, 12.3 MiB, 100 MiB: binary units, three significant
// digits from KiB on.
std::string HumanSize(std::int64_t bytes);

// One meter line for `bytes` of `total` after `seconds`:
// "12.3 MiB of 100 MiB  12%  4.10 MiB/s  0:00:21 left"; without a total,
// "12.3 MiB  4.10 MiB/s".
std::string MeterText(std::int64_t bytes, std::optional<std::int64_t> total, double seconds);

class TProgressMeter {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr auto kRedrawInterval = std::chrono::milliseconds(250);

    // Draws on `out` only when `enabled` (a terminal, and not --silent).
    TProgressMeter(std::FILE* out, bool enabled);

    // Restarts the clock: the rate is of this transfer.
    void Start();
    // Redraws when kRedrawInterval has passed since the last drawing.
    void Update(std::int64_t bytes, std::optional<std::int64_t> total);
    // The last figures, and the line ends; nothing when nothing was drawn.
    void Finish();

private:
    void draw();

    std::FILE* out_;
    bool enabled_;
    Clock::time_point start_ = Clock::now();
    Clock::time_point lastDraw_{};
    std::int64_t bytes_ = 0;
    std::optional<std::int64_t> total_;
    bool drawn_ = false;
    std::size_t width_ = 0;
};
