/*
 * Turns the path mode into its setting text and back, and applies it to a link's decoded path.
 */
#include "ftp/FtpUrlPaths.h"

#include <strings.h>

std::optional<TUrlPaths> UrlPathsFromText(const std::string& text)
{
    if (::strcasecmp(text.c_str(), "root") == 0)
        return TUrlPaths::Root;
    if (::strcasecmp(text.c_str(), "login") == 0)
        return TUrlPaths::Login;
    return std::nullopt;
}

const char* UrlPathsText(TUrlPaths paths)
{
    return paths == TUrlPaths::Login ? "login" : "root";
}

std::string ServerPath(const std::string& linkPath, TUrlPaths paths)
{
    if (paths == TUrlPaths::Root || linkPath.empty() || linkPath[0] != '/')
        return linkPath;
    // Exactly one slash goes: "/" gives "" and "//etc/x" gives "/etc/x".
    return linkPath.substr(1);
}
