/*
 * Reads the digits first, then at most one unit letter, and compares with the cap before the unit
 * is multiplied in.
 */
#include "tools/ByteRate.h"

std::optional<std::int64_t> ByteRateFromText(const std::string& text)
{
    constexpr std::int64_t Most = std::int64_t{1} << 50;
    std::size_t digits = 0;
    std::int64_t n = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
        n = n * 10 + (text[digits] - '0');
        if (n > Most)
            return std::nullopt;
        ++digits;
    }
    // "100KB" leaves two characters after the digits and is refused, as is a text with no digit.
    if (digits == 0 || text.size() > digits + 1)
        return std::nullopt;
    std::int64_t unit = 1;
    if (text.size() == digits + 1) {
        switch (text.back()) {
        case 'k': case 'K': unit = 1024; break;
        case 'm': case 'M': unit = 1024 * 1024; break;
        case 'g': case 'G': unit = 1024 * 1024 * 1024; break;
        default: return std::nullopt;
        }
    }
    // Dividing keeps the test from overflowing: with G the bound is 2^50 / 2^30 = 1048576, so
    // "1048576G" passes and "1048577G" does not.
    if (n > Most / unit)
        return std::nullopt;
    return n * unit;
}
