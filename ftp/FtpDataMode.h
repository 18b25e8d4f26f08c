// How a transfer's data connection is made, and its names in the settings
// file and on tavro-ftp's command line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

enum class TDataMode : std::uint8_t {
    // PORT only: the server connects to us. TYPE, PORT and the transfer
    // command, nothing else.
    Active,
    // EPSV, then PASV when the server refuses EPSV: we connect to the server.
    Passive,
    // Passive, and PORT when the server refuses both EPSV and PASV.
    Auto,
};

// "active", "passive", "auto", in any case; nothing for any other text.
std::optional<TDataMode> DataModeFromText(const std::string& text);
// The lower-case name.
const char* DataModeText(TDataMode mode);
