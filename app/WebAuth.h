// Who may use the web page and the API: the password, the sessions with
// their CSRF tokens, the throttle of failed logins, and the Host check
// against DNS rebinding. No HTTP here: the server asks, this answers.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

class TWebAuth {
public:
    using TClock = std::chrono::steady_clock;

    explicit TWebAuth(std::string password);

    // The password, compared in constant time.
    bool PasswordMatches(const std::string& given) const;

    // Failed logins (a wrong password at the login or as Bearer): five from
    // one address within a minute block that address for a minute.
    static constexpr int MaxFailures = 5;
    static constexpr std::chrono::seconds FailureWindow{60};
    static constexpr std::chrono::seconds BlockTime{60};
    bool Blocked(const std::string& address, TClock::time_point now) const;
    void Failed(const std::string& address, TClock::time_point now);

    // A new session: its cookie value and its CSRF token, both random.
    struct TSession {
        std::string token;
        std::string csrf;
        TClock::time_point lastUse;
    };
    const TSession& NewSession(TClock::time_point now);
    // The session of a cookie value, its idle time renewed; nullptr when
    // there is none (unknown, or idle longer than SessionIdle).
    const TSession* FindSession(const std::string& token, TClock::time_point now);
    void EndSession(const std::string& token);
    static constexpr std::chrono::hours SessionIdle{12};
    // The oldest session goes when a new one would pass this.
    static constexpr std::size_t MaxSessions = 64;

private:
    std::string password_;
    std::map<std::string, TSession> sessions_;
    struct TFailures {
        std::vector<TClock::time_point> times;   // within the window
        TClock::time_point blockedUntil{};
    };
    std::map<std::string, TFailures> failures_;
};

// Two strings compared in time that does not depend on where they differ.
bool SameSecret(const std::string& a, const std::string& b);
// A random token: 32 bytes as 64 hex digits.
std::string RandomToken();

// Whether a request's Host header names this server: the address the
// connection came to (IPv6 in brackets) or, on a loopback address,
// "localhost", or one of the allowed names, each with the listen port
// (without one only for port 80). Letters in any case. A browser sends the
// name it looked up, so a page of another site whose name was made to point
// at this address (DNS rebinding) is refused.
bool HostAllowed(const std::string& host, const std::string& localAddress, bool loopback, std::uint16_t port,
                 const std::vector<std::string>& names);

// The value of one cookie in a Cookie header; empty when it is missing.
std::string CookieValue(const std::string& header, const std::string& name);
