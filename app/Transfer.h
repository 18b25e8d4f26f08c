// Text rules of the scan and the download driver.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The URL, letters A to Z in lower case, begins with "ftp".
bool IsFtpLink(const std::string& url);
// The text after the URL's last "/", reduced to a plain file name.
std::string LocalNameOf(const std::string& url);
// Everything up to the last "\" or ":" goes; full stops alone become empty.
std::string PlainFileName(const std::string& name);
// A password in front of an at sign in the server part becomes "***".
std::string MaskUrlPassword(const std::string& url);
std::string MaskServerPassword(const std::string& server);
// A decimal integer with an optional sign, nothing else.
std::optional<std::int64_t> ParseDecimal(const std::string& text);
// The whole seconds of the time of day of a clock difference (wraps after
// 24 hours, milliseconds dropped).
std::int64_t WholeSecondsOfDay(double days);
// The text the log shows for an FtpError code; empty for codes without one.
std::string FtpErrorText(int code);
