/*
 * Formats transfer figures and redraws them on one terminal line. Update stores the latest count
 * and passes it on to draw at most once per interval; draw builds the line with MeterText from the
 * time since Start. Finish draws the stored figures once more and ends the line.
 */
#include "tools/ProgressMeter.h"

#include <cinttypes>

std::string HumanSize(std::int64_t bytes)
{
    if (bytes < 1024)
        return std::to_string(bytes < 0 ? 0 : bytes) + " B";
    static const char* const units[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    double value = static_cast<double>(bytes) / 1024;
    std::size_t unit = 0;
    while (value >= 1024 && unit + 1 < std::size(units)) {
        value /= 1024;
        ++unit;
    }
    char text[32];
    // Rounding may reach the next unit: 1023.96 KiB reads 1.00 MiB.
    if (value >= 999.5 && unit + 1 < std::size(units)) {
        value /= 1024;
        ++unit;
    }
    // The limits sit where rounding would add a digit: 9.996 prints as 10.0, not 10.00, and 99.96
    // as 100, not 100.0.
    const int decimals = value < 9.995 ? 2 : value < 99.95 ? 1 : 0;
    std::snprintf(text, sizeof text, "%.*f %s", decimals, value, units[unit]);
    return text;
}

namespace {
// Inside TProgressMeter the name Clock means the steady clock type, so this function is called
// from MeterText.
std::string Clock(double seconds)
{
    const auto whole = static_cast<std::int64_t>(seconds + 0.5);
    char text[32];
    std::snprintf(text, sizeof text, "%" PRId64 ":%02d:%02d", whole / 3600, static_cast<int>(whole / 60 % 60),
                  static_cast<int>(whole % 60));
    return text;
}
}

std::string MeterText(std::int64_t bytes, std::optional<std::int64_t> total, double seconds)
{
    const double rate = seconds > 0 ? static_cast<double>(bytes) / seconds : 0;
    std::string text = HumanSize(bytes);
    // A total of 0 is treated as unknown, which also keeps the division below from dividing by
    // zero.
    if (total && *total > 0) {
        const std::int64_t percent = std::min<std::int64_t>(100, bytes * 100 / *total);
        text += " of " + HumanSize(*total) + "  " + std::to_string(percent) + "%";
    }
    text += "  " + HumanSize(static_cast<std::int64_t>(rate)) + "/s";
    if (total && *total > bytes && rate > 0)
        text += "  " + Clock(static_cast<double>(*total - bytes) / rate) + " left";
    return text;
}

TProgressMeter::TProgressMeter(std::FILE* out, bool enabled) : out_(out), enabled_(enabled) {}

void TProgressMeter::Start()
{
    start_ = Clock::now();
    lastDraw_ = {};
}

void TProgressMeter::Update(std::int64_t bytes, std::optional<std::int64_t> total)
{
    // Stored before the early returns, so Finish shows the last count even when its redraw was
    // skipped.
    bytes_ = bytes;
    total_ = total;
    if (!enabled_)
        return;
    const auto now = Clock::now();
    if (drawn_ && now - lastDraw_ < kRedrawInterval)
        return;
    lastDraw_ = now;
    draw();
}

void TProgressMeter::Finish()
{
    if (!enabled_ || !drawn_)
        return;
    draw();
    std::fputc('\n', out_);
    std::fflush(out_);
    drawn_ = false;
}

void TProgressMeter::draw()
{
    const double seconds = std::chrono::duration<double>(Clock::now() - start_).count();
    std::string line = MeterText(bytes_, total_, seconds);
    // Blanks over what a longer line before left behind.
    const std::size_t width = line.size();
    if (width < width_)
        line.append(width_ - width, ' ');
    // The width without the padding, so blanks do not pile up: after 50 characters, a line of 46
    // gets four blanks and the next is measured against 46.
    width_ = width;
    std::fprintf(out_, "\r%s", line.c_str());
    std::fflush(out_);
    drawn_ = true;
}
