// The web page's settings: the [web] section of the settings file and the
// --web option.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Where the web server listens: an IPv4 or IPv6 address and a port.
struct TWebListen {
    std::string address;   // as written, without the brackets of IPv6
    std::uint16_t port = 0;
    bool ipv6 = false;
};
// "127.0.0.1:8717", "[::1]:8717", "0.0.0.0:8717", "[::]:8717": an address
// (no host name: what the server binds must not depend on a lookup) and a
// port 1 to 65535. Nothing for anything else.
std::optional<TWebListen> ParseWebListen(const std::string& text);
// The text ParseWebListen reads, with the brackets of IPv6.
std::string WebListenText(const TWebListen& listen);

struct TWebConfig {
    std::string listen;                    // [web] listen, empty: no server
    std::vector<std::string> hosts;        // [web] hosts, comma-separated names
    std::optional<std::string> password;   // [web] password, opened
    // Why no password could be had: empty when there is none at all.
    std::string passwordProblem;
};
// Reads the [web] section of the settings file.
TWebConfig ReadWebConfig();
// Stores the password protected (platform/Protect) as [web] password;
// false with error set when it cannot be protected or written.
bool SaveWebPassword(const std::string& password, std::string& error);
// What the log and standard error say when the server has no password.
std::string WebPasswordMissingText();
