/*
 * Builds the key from the owner's login, then lets the link's own parts override it.
 */
#include "ftp/FtpSessionKey.h"

TFtpSessionKey SessionKeyFor(const FtpUrlParts& link, std::uint16_t ftpPort, const std::string& user,
                             const std::string& password, const std::string& account, const std::string& directory)
{
    TFtpSessionKey key;
    key.host = link.host;
    key.implicitTls = link.implicitTls;
    // Without a port in the link, implicit TLS gives 990 even when ftpPort is 2121.
    key.port = link.port != 0 ? link.port : link.implicitTls ? 990 : (ftpPort != 0 ? ftpPort : 21);
    key.user = user;
    key.password = password;
    if (link.hasUser) {
        // Replaced together, so the owner's password never accompanies the link's user.
        key.user = link.user;
        key.password = link.password;
    } else if (link.hasPassword) {
        key.password = link.password;
    }
    key.account = account;
    key.directory = directory;
    return key;
}
