#include "platform/Clock.h"

#include <ctime>

namespace {

// 1970-01-01 counted in days since 1899-12-30.
constexpr double kUnixEpochDays = 25569.0;
constexpr long long kMsPerDay = 86400000LL;

} // namespace

TDateTime Now()
{
    timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm local {};
    const time_t secs = ts.tv_sec;
    localtime_r(&secs, &local);
    // Local milliseconds since 1970 (the zone's offset applied), split into
    // whole days and the time of day so the fraction keeps its precision.
    const long long ms = (static_cast<long long>(ts.tv_sec) + local.tm_gmtoff) * 1000LL + ts.tv_nsec / 1000000;
    long long days = ms / kMsPerDay;
    long long rest = ms % kMsPerDay;
    if (rest < 0) {
        rest += kMsPerDay;
        --days;
    }
    return kUnixEpochDays + static_cast<double>(days) + static_cast<double>(rest) / static_cast<double>(kMsPerDay);
}

double SecondsBetween(TDateTime later, TDateTime earlier)
{
    return (later - earlier) * 86400.0;
}
