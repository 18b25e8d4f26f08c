// Which logged-in control connection a link needs: the server as written,
// the control port and the login. Two links with the same key can share one
// session (TFtp::KeepSession).
#pragma once

#include "ftp/FtpUrlParser.h"

#include <cstdint>
#include <string>

struct TFtpSessionKey {
    std::string host;
    std::uint16_t port = 21;
    std::string user;
    std::string password;
    std::string account;
    std::string directory;   // InitialDirectory, changed to at login
    bool implicitTls = false;   // ftps://: TLS from the first byte
    bool operator==(const TFtpSessionKey&) const = default;
};

// The key of a session for `link`, given the owner's port (0 counts as 21)
// and login. A user named in the link replaces the owner's user and
// password (the link's password, empty when it has none); a password alone
// replaces the password: the rule the URL operation logs in by.
TFtpSessionKey SessionKeyFor(const FtpUrlParts& link, std::uint16_t ftpPort, const std::string& user,
                             const std::string& password, const std::string& account, const std::string& directory);
