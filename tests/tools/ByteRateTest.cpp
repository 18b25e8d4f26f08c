// curl's forms of --limit-rate.
#include "tools/ByteRate.h"

#include <gtest/gtest.h>

// Checks that a suffix in either case multiplies by a power of 1024, and that malformed or too
// large text gives no rate, which differs from a rate of 0.
TEST(ByteRate, CurlsForms)
{
    // 1048576G is 2^20 times 2^30, so 2^50 still passes, while one G more is refused.
    const struct {
        const char* text;
        std::optional<std::int64_t> rate;
    } cases[] = {
        {"65536", 65536},
        {"0", 0},
        {"100K", 100 * 1024},
        {"100k", 100 * 1024},
        {"2M", 2 * 1024 * 1024},
        {"2m", 2 * 1024 * 1024},
        {"1G", std::int64_t{1} << 30},
        {"1048576G", std::int64_t{1} << 50},
        {"1048577G", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"", std::nullopt},
        {"K", std::nullopt},
        {"-5", std::nullopt},
        {"1.5M", std::nullopt},
        {"2MB", std::nullopt},
        {"2T", std::nullopt},
        {" 2M", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ByteRateFromText(c.text), c.rate);
    }
}
