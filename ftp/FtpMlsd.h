// Machine listings (RFC 3659): whether FEAT offers them, one MLSD line read
// into its facts, and the protocol's time stamps. Plain text work; nothing
// is raised for text that cannot be read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// One MLSD line: the facts this program uses and the name after them.
struct TMlsdEntry {
    enum class TKind : std::uint8_t { File, Folder, Link, Other };
    TKind kind = TKind::Other;
    std::string name;
    std::optional<std::int64_t> size;
    // "YYYYMMDDHHMMSS[.sss]", UTC, as written.
    std::optional<std::string> modify;
};

// The facts, a blank and the name: "type=file;size=12;modify=20240101120000; a b".
// "cdir" and "pdir" (the folder itself and its parent) are no entries;
// a symbolic link (OS.unix=slink, symlink) is a Link. Nothing for a line
// without facts and a name.
std::optional<TMlsdEntry> ParseMlsdLine(const std::string& line);

// The text of the reply to FEAT (all its lines) names MLST or MLSD.
bool FeatOffersMlsd(const std::string& featReply);

// Seconds since 1970 (UTC) of "YYYYMMDDHHMMSS", a fraction after it
// allowed; nothing for any other text or an impossible date.
std::optional<std::int64_t> SecondsFromFtpTime(const std::string& text);
