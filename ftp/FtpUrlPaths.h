// Where a link's path starts on the server, and its names in the settings
// file ("[prefs] urlpaths") and on tavro-ftp's command line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

enum class TUrlPaths : std::uint8_t {
    // The path as the link writes it, from the server's root: ftp://host/a/b
    // sends "/a/b".
    Root,
    // From the folder the login lands in (RFC 1738, as browsers and curl
    // read links): ftp://host/a/b sends "a/b", ftp://host/%2Fetc/x "/etc/x".
    Login,
};

// "root", "login", in any case; nothing for any other text.
std::optional<TUrlPaths> UrlPathsFromText(const std::string& text);
// The lower-case name.
const char* UrlPathsText(TUrlPaths paths);

// The path the commands name for a link's decoded path (from its "/" after
// the host on). From the login folder the first "/" only separates the
// host; the login folder itself is "".
std::string ServerPath(const std::string& linkPath, TUrlPaths paths);
