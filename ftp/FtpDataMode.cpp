/*
 * Converts between data connection modes and their names, ignoring case when reading and giving
 * lower case when writing.
 */
#include "ftp/FtpDataMode.h"

#include <cctype>

std::optional<TDataMode> DataModeFromText(const std::string& text)
{
    std::string lower;
    // tolower needs a non-negative value, hence the unsigned cast for bytes above 0x7F.
    for (const char ch : text)
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (lower == "active")
        return TDataMode::Active;
    if (lower == "passive")
        return TDataMode::Passive;
    if (lower == "auto")
        return TDataMode::Auto;
    return std::nullopt;
}

const char* DataModeText(TDataMode mode)
{
    switch (mode) {
    case TDataMode::Active: return "active";
    case TDataMode::Passive: return "passive";
    case TDataMode::Auto: return "auto";
    }
    return "auto";
}
