/*
 * Checks passwords, counts failed logins by address, keeps sessions and reads Host and Cookie
 * header text. PasswordMatches does not look at the throttle: the caller must ask Blocked and
 * report each failure through Failed. The time is passed in, and stale entries are dropped during
 * calls, not by a timer. Both maps live in memory without a lock, so calls on one object must not
 * overlap.
 */
#include "app/WebAuth.h"

#include <sodium.h>

#include <algorithm>
#include <cctype>

bool SameSecret(const std::string& a, const std::string& b)
{
    // Hashes of equal length, so neither the length nor the first
    // difference shows in the time taken.
    unsigned char ha[crypto_generichash_BYTES], hb[crypto_generichash_BYTES];
    crypto_generichash(ha, sizeof ha, reinterpret_cast<const unsigned char*>(a.data()), a.size(), nullptr, 0);
    crypto_generichash(hb, sizeof hb, reinterpret_cast<const unsigned char*>(b.data()), b.size(), nullptr, 0);
    return sodium_memcmp(ha, hb, sizeof ha) == 0;
}

std::string RandomToken()
{
    unsigned char bytes[32];
    randombytes_buf(bytes, sizeof bytes);
    // Two digits a byte and the closing zero: 65 characters.
    char hex[sizeof bytes * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
    return hex;
}

TWebAuth::TWebAuth(std::string password) : password_(std::move(password))
{
    // A negative result means libsodium cannot be used; clearing the password then makes
    // PasswordMatches refuse everything.
    if (sodium_init() < 0)
        password_.clear();
}

bool TWebAuth::PasswordMatches(const std::string& given) const
{
    // With no password set nobody matches, not even an empty attempt.
    return !password_.empty() && SameSecret(given, password_);
}

bool TWebAuth::Blocked(const std::string& address, TClock::time_point now) const
{
    const auto it = failures_.find(address);
    return it != failures_.end() && now < it->second.blockedUntil;
}

void TWebAuth::Failed(const std::string& address, TClock::time_point now)
{
    // Addresses whose failures have all passed go, so the map stays small.
    for (auto it = failures_.begin(); it != failures_.end();) {
        auto& times = it->second.times;
        times.erase(std::remove_if(times.begin(), times.end(), [now](auto t) { return now - t >= FailureWindow; }),
                    times.end());
        // An entry without recent failures may still carry a running block, so it stays until that
        // is over.
        if (times.empty() && now >= it->second.blockedUntil)
            it = failures_.erase(it);
        else
            ++it;
    }
    TFailures& f = failures_[address];
    f.times.push_back(now);
    if (static_cast<int>(f.times.size()) >= MaxFailures) {
        // The fifth failure within the window starts the block; clearing the times makes the count
        // begin again from zero.
        f.blockedUntil = now + BlockTime;
        f.times.clear();
    }
}

const TWebAuth::TSession& TWebAuth::NewSession(TClock::time_point now)
{
    // Idle sessions go first, so one still in use is dropped only when the limit is reached
    // without them.
    for (auto it = sessions_.begin(); it != sessions_.end();)
        it = now - it->second.lastUse > SessionIdle ? sessions_.erase(it) : std::next(it);
    if (sessions_.size() >= MaxSessions) {
        // FindSession renews lastUse, so this is the session unused for longest, not the one
        // created first.
        const auto oldest = std::min_element(sessions_.begin(), sessions_.end(), [](const auto& a, const auto& b) {
            return a.second.lastUse < b.second.lastUse;
        });
        sessions_.erase(oldest);
    }
    TSession session{RandomToken(), RandomToken(), now};
    // Map elements stay in place when others come or go, so the reference holds until this session
    // is erased.
    return sessions_.emplace(session.token, session).first->second;
}

const TWebAuth::TSession* TWebAuth::FindSession(const std::string& token, TClock::time_point now)
{
    const auto it = sessions_.find(token);
    if (token.empty() || it == sessions_.end())
        return nullptr;
    // A session idle for exactly twelve hours still counts.
    if (now - it->second.lastUse > SessionIdle) {
        sessions_.erase(it);
        return nullptr;
    }
    it->second.lastUse = now;
    return &it->second;
}

void TWebAuth::EndSession(const std::string& token)
{
    sessions_.erase(token);
}

namespace {

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

}  // namespace

bool HostAllowed(const std::string& host, const std::string& localAddress, bool loopback, std::uint16_t port,
                 const std::vector<std::string>& names)
{
    std::string name = Lower(host);
    std::string portText;
    // The port follows the last colon outside the brackets of IPv6.
    const std::size_t close = name.rfind(']');
    const std::size_t colon = name.rfind(':');
    // In [::1]:8080 the last colon follows the bracket and splits off the port; in [::1] it lies
    // inside and is left alone.
    if (colon != std::string::npos && (close == std::string::npos || colon > close)) {
        portText = name.substr(colon + 1);
        name.erase(colon);
    }
    // Compared as text, so 080 does not pass for 80.
    if (portText.empty() ? port != 80 : portText != std::to_string(port))
        return false;
    if (name.empty())
        return false;
    // Only an IPv6 address contains a colon; ::1 is compared as [::1].
    const bool ipv6 = localAddress.find(':') != std::string::npos;
    if (name == Lower(ipv6 ? "[" + localAddress + "]" : localAddress))
        return true;
    if (loopback && name == "localhost")
        return true;
    return std::any_of(names.begin(), names.end(), [&name](const std::string& n) { return Lower(n) == name; });
}

std::string CookieValue(const std::string& header, const std::string& name)
{
    std::size_t start = 0;
    while (start < header.size()) {
        std::size_t end = header.find(';', start);
        if (end == std::string::npos)
            end = header.size();
        std::string pair = header.substr(start, end - start);
        const std::size_t first = pair.find_first_not_of(' ');
        if (first != std::string::npos)
            pair.erase(0, first);
        // The equals sign must follow the name directly, so looking for sid does not find sidx=1.
        if (pair.size() > name.size() && pair.compare(0, name.size(), name) == 0 && pair[name.size()] == '=')
            return pair.substr(name.size() + 1);
        start = end + 1;
    }
    return {};
}
