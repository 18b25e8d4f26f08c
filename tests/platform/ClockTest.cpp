/*
 * Checks Now() against Qt's local clock under several time zones, then its millisecond steps and
 * the sign and scale of SecondsBetween. Zone changes TZ for the whole process, so these tests must
 * not run beside other threads that use the environment.
 */
#include "platform/Clock.h"

#include <QDateTime>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace {

// Sets TZ for the life of the object.
class Zone {
public:
    explicit Zone(const char* tz)
    {
        // Copied before setenv, which may invalidate the pointer from getenv.
        if (const char* old = std::getenv("TZ"))
            old_ = old;
        setenv("TZ", tz, 1);
        tzset();
    }
    ~Zone()
    {
        // An empty optional means TZ was unset, which differs from set but empty.
        if (old_)
            setenv("TZ", old_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::optional<std::string> old_;
};

double QtLocalNowDays()
{
    const QDateTime now = QDateTime::currentDateTime();
    // offsetFromUtc is in seconds, hence the factor 1000.
    const double localMs = static_cast<double>(now.toMSecsSinceEpoch()) + now.offsetFromUtc() * 1000.0;
    // 25569 is the day number of 1970-01-01 counted from 1899-12-30.
    return 25569.0 + localMs / 86400000.0;
}

TEST(Clock, NowIsLocalDaysSince18991230)
{
    for (const char* tz : {"UTC0", "EAST-3", "WEST+5:30"}) {
        Zone zone(tz);
        const double ours = Now();
        const double qt = QtLocalNowDays();
        EXPECT_LT(std::fabs(ours - qt) * 86400.0, 60.0) << tz;
    }
    double utc, east;
    {
        Zone zone("UTC0");
        utc = Now();
    }
    {
        Zone zone("EAST-3");
        east = Now();
    }
    // POSIX TZ signs are inverted: EAST-3 is three hours ahead of UTC, so the difference is about
    // +10800 seconds.
    EXPECT_NEAR(SecondsBetween(east, utc), 3 * 3600.0, 60.0);
}

TEST(Clock, MillisecondResolution)
{
    const TDateTime now = Now();
    const double ms = (now - std::floor(now)) * 86400000.0;
    // Near 45000 days a double steps by about 0.0006 ms, so the tolerance can't be much tighter.
    EXPECT_NEAR(ms, std::round(ms), 1e-3);
}

TEST(Clock, ReadingsAreOrderedAndConsistent)
{
    const TDateTime a = Now();
    const TDateTime b = Now();
    EXPECT_LE(a, b);
    EXPECT_GE(SecondsBetween(b, a), 0.0);
    EXPECT_DOUBLE_EQ(SecondsBetween(b, a), -SecondsBetween(a, b));

    const std::tuple<double, double, double> cases[] = {
        {45000.5, 45000.25, 21600.0},
        {45001.0, 45000.0, 86400.0},
        {45001.0 + 1.0 / 86400.0, 45001.0 - 1.0 / 86400.0, 2.0},   // across midnight, no wrap
        {45000.0, 45000.0, 0.0},
    };
    for (const auto& [later, earlier, seconds] : cases)
        EXPECT_NEAR(SecondsBetween(later, earlier), seconds, 1e-6);
}

} // namespace
