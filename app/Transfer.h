// Text rules of the scan and the download driver.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The URL, letters A to Z in lower case, begins with "ftp".
bool IsFtpLink(const std::string& url);
// The last segment of the link's decoded path (for a link that does not
// parse, the text after its last "/"), reduced to a plain file name.
std::string LocalNameOf(const std::string& url);
// Everything up to the last "\", ":" or "/" goes; full stops alone become
// empty. What is left names a file inside the output folder, never a path
// out of it, whether the name came from a URL or from a queue file.
std::string PlainFileName(const std::string& name);
// A password in front of an at sign in the server part becomes "***"
// (MaskFtpUrlPassword).
std::string MaskUrlPassword(const std::string& url);
std::string MaskServerPassword(const std::string& server);
// The whole seconds of a clock difference in days, milliseconds dropped, with
// no wrap after 24 hours; 0 for a clock that went back.
std::int64_t WholeSecondsElapsed(double days);

// The progress bar's range, 0 to BarRange.
inline constexpr std::int64_t BarRange = 65535;
// The progress bar for an announced size: a size below 6,553,600 bytes
// gives size / 100 as the maximum, as designed; a larger one a divisor that
// keeps the maximum in range, so the bar still shows the proportion.
// Nothing for a negative size.
struct BarScale {
    int maximum = 100;
    std::int64_t divisor = 100;
    int Position(std::int64_t bytes) const;
};
std::optional<BarScale> BarScaleFor(std::int64_t size);

// "<bytes> out of <expected> bytes - <rate> bytes/sec"; with no size
// announced "<bytes> bytes - <rate> bytes/sec". seconds > 0. A continued
// download counts the `earlier` bytes its file held in the total, not in
// the rate.
std::string ProgressText(std::int64_t bytes, std::optional<std::int64_t> expected, std::int64_t seconds,
                         std::int64_t earlier = 0);
