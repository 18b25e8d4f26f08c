/*
 * Puts the server's name after the error text when its lookup or the connection failed.
 */
#include "ftp/FtpHostErrors.h"

#include "ftp/FtpErrorTexts.h"

bool IsReachError(FtpError code)
{
    switch (code) {
    case ftpeResolveFailed:
    case ftpeConnectionRefused:
    case ftpeHostUnreachable:
    case ftpeNetworkUnreachable:
    case ftpeNetworkDown:
    case ftpeAddressNotAvailable:
        return true;
    default:
        return false;
    }
}

std::string ErrorTextNamingHost(FtpError code, const std::string& host)
{
    std::string text = FtpErrorText(code);
    // Without a host the text stays as it is, with no dangling colon.
    if (IsReachError(code) && !host.empty())
        text += ": " + host;
    return text;
}
