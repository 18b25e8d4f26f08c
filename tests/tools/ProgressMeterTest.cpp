// The transfer meter's texts, and what it writes to its stream.
#include "tools/ProgressMeter.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

TEST(HumanSize, BinaryUnitsWithThreeDigits)
{
    struct Case {
        std::int64_t bytes;
        const char* text;
    };
    // The unit moves up once the number would round to 1000: 1024 * 1024 - 1 bytes is 1023.999
    // KiB, so it shows as 1.00 MiB. Plain bytes are exempt and run to 1023 B. Negative counts show
    // as 0 B.
    const Case cases[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1.00 KiB"},
        {1536, "1.50 KiB"},
        {12 * 1024 + 300, "12.3 KiB"},
        {1000 * 1024, "0.98 MiB"},   // past 999.5 the next unit reads better
        {1024 * 1024 - 1, "1.00 MiB"},
        {100LL * 1024 * 1024, "100 MiB"},
        {1024LL * 1024 * 1024, "1.00 GiB"},
        {5LL * 1024 * 1024 * 1024 * 1024, "5.00 TiB"},
        {INT64_MAX, "8.00 EiB"},
        {-5, "0 B"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HumanSize(c.bytes), c.text) << c.bytes;
}

TEST(MeterText, WithAndWithoutTheSize)
{
    struct Case {
        std::int64_t bytes;
        std::optional<std::int64_t> total;
        double seconds;
        const char* text;
    };
    const std::int64_t MiB = 1024 * 1024;
    // In the first row 25 MiB in 5 s is 5 MiB/s, and the missing 75 MiB take 15 s more. The time
    // left is dropped when the total is unknown, already reached, or no rate exists yet. In the
    // last row 35999 bytes at 1 B/s give 9:59:59.
    const Case cases[] = {
        {25 * MiB, 100 * MiB, 5, "25.0 MiB of 100 MiB  25%  5.00 MiB/s  0:00:15 left"},
        {100 * MiB, 100 * MiB, 4, "100 MiB of 100 MiB  100%  25.0 MiB/s"},
        {3 * MiB, std::nullopt, 2, "3.00 MiB  1.50 MiB/s"},
        {0, 10 * MiB, 0, "0 B of 10.0 MiB  0%  0 B/s"},
        // A server that sends more than it announced stays at 100 %.
        {12 * MiB, 10 * MiB, 1, "12.0 MiB of 10.0 MiB  100%  12.0 MiB/s"},
        {1, 3600LL * 10, 1, "1 B of 35.2 KiB  0%  1 B/s  9:59:59 left"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MeterText(c.bytes, c.total, c.seconds), c.text);
}

std::string Written(std::FILE* f)
{
    // The stream is shared for writing and reading, so it needs this flush and the rewind before
    // fread.
    std::fflush(f);
    std::rewind(f);
    std::string text;
    char buf[256];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        text.append(buf, n);
    return text;
}

TEST(ProgressMeter, DrawsInPlaceThenEndsTheLineAndDrawsNothingWhenOff)
{
    std::FILE* on = std::tmpfile();
    ASSERT_NE(on, nullptr);
    TProgressMeter meter(on, true);
    meter.Start();
    meter.Update(1024, 4096);
    // Within the redraw interval: not drawn again.
    meter.Update(2048, 4096);
    // Comes as soon after the first draw as the skipped update, yet the completed state must
    // appear in the output.
    meter.Update(4096, 4096);
    meter.Finish();
    const std::string text = Written(on);
    // rfind with position 0 can match only at the start, which makes this a prefix check.
    EXPECT_EQ(text.rfind("\r1.00 KiB of 4.00 KiB  25%", 0), 0u) << text;
    EXPECT_EQ(text.find("2.00 KiB of"), std::string::npos) << text;
    EXPECT_NE(text.find("\r4.00 KiB of 4.00 KiB  100%"), std::string::npos) << text;
    EXPECT_EQ(text.back(), '\n');
    std::fclose(on);

    std::FILE* off = std::tmpfile();
    ASSERT_NE(off, nullptr);
    TProgressMeter silent(off, false);
    silent.Start();
    silent.Update(1024, 4096);
    // Even the closing newline must be missing when the meter is off.
    silent.Finish();
    EXPECT_EQ(Written(off), "");
    std::fclose(off);
}

}  // namespace
