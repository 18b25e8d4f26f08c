// A rate in bytes per second as curl's --limit-rate takes it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// Digits, then optionally K, M or G (any case) for 1024, 1024^2 or 1024^3
// bytes: "100K", "2M", "65536". 0 is no cap. Nothing for any other text or
// a rate past 2^50 bytes per second.
std::optional<std::int64_t> ByteRateFromText(const std::string& text);
