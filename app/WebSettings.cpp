/*
 * Turns the [web] settings and listen texts into checked values and writes the password back.
 * Parsing returns nothing for a malformed listen text, while ReadWebConfig always returns a config
 * and puts a password it could not use into passwordProblem. Both directions of the password go
 * through platform/Protect, so the settings file holds only its protected form.
 */
#include "app/WebSettings.h"

#include "app/Settings.h"
#include "platform/IniFiles.h"
#include "platform/Protect.h"

#include <arpa/inet.h>

#include <exception>

std::optional<TWebListen> ParseWebListen(const std::string& text)
{
    TWebListen listen;
    std::string port;
    if (!text.empty() && text.front() == '[') {
        // For "[::1]:8717" the bracket closes at 4, so the address is the 3 characters from 1 and
        // the port starts at 6.
        const std::size_t close = text.find(']');
        if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':')
            return std::nullopt;
        listen.address = text.substr(1, close - 1);
        listen.ipv6 = true;
        port = text.substr(close + 2);
    } else {
        const std::size_t colon = text.rfind(':');
        // More than one colon means IPv6 without brackets, where the port could not be told from
        // the address.
        if (colon == std::string::npos || text.find(':') != colon)
            return std::nullopt;
        listen.address = text.substr(0, colon);
        port = text.substr(colon + 1);
    }
    unsigned char bytes[16];
    // inet_pton takes numeric addresses only, which is what keeps host names out.
    if (::inet_pton(listen.ipv6 ? AF_INET6 : AF_INET, listen.address.c_str(), bytes) != 1)
        return std::nullopt;
    // Digits only and at most five of them, so stol below can neither throw nor overflow.
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const long n = std::stol(port);
    if (n < 1 || n > 65535)
        return std::nullopt;
    listen.port = static_cast<std::uint16_t>(n);
    return listen;
}

std::string WebListenText(const TWebListen& listen)
{
    const std::string address = listen.ipv6 ? "[" + listen.address + "]" : listen.address;
    return address + ":" + std::to_string(listen.port);
}

TWebConfig ReadWebConfig()
{
    TIniFile ini(SettingsFileName());
    TWebConfig config;
    config.listen = ini.ReadString("web", "listen", "");
    const std::string hosts = ini.ReadString("web", "hosts", "");
    std::size_t start = 0;
    // Runs once more when start equals the size, which ends the last name. "a, b," gives "a", " b"
    // and an empty piece; trimming leaves a and b, and blank pieces are skipped.
    while (start <= hosts.size()) {
        std::size_t comma = hosts.find(',', start);
        if (comma == std::string::npos)
            comma = hosts.size();
        std::string name = hosts.substr(start, comma - start);
        const std::size_t first = name.find_first_not_of(" \t");
        const std::size_t last = name.find_last_not_of(" \t");
        if (first != std::string::npos)
            config.hosts.push_back(name.substr(first, last - first + 1));
        start = comma + 1;
    }
    const std::string stored = ini.ReadString("web", "password", "");
    // Leaves passwordProblem empty too, which is how the caller tells no password from an unusable
    // one.
    if (stored.empty())
        return config;
    // Never a password in clear: a value that is not protected, or does not
    // open with this user's key, lets nobody in.
    if (!IsProtectedText(stored)) {
        config.passwordProblem = "[web] password is not stored protected";
        return config;
    }
    config.password = UnprotectText(stored);
    if (!config.password)
        config.passwordProblem = "[web] password could not be opened with the key file " + ProtectKeyPath();
    return config;
}

bool SaveWebPassword(const std::string& password, std::string& error)
{
    const std::optional<std::string> sealed = ProtectText(password);
    // Checked before the file is opened, so a failure leaves the stored password as it was.
    if (!sealed) {
        error = "the password could not be protected with the key file " + ProtectKeyPath();
        return false;
    }
    try {
        TIniFile ini(SettingsFileName());
        ini.WriteString("web", "password", *sealed);
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
    return true;
}

std::string WebPasswordMissingText()
{
    return "The web page is off: it needs a password; set one with: tavro --web-password";
}
