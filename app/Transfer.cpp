/*
 * Derives local file names, masks passwords and does the arithmetic behind the progress bar and
 * its text. Names and link masking rest on the FTP parser's helpers. BarScaleFor picks a scale for
 * a size, and the BarScale it returns then maps byte counts to bar positions. Nothing here keeps
 * state between calls.
 */
#include "app/Transfer.h"

#include "ftp/FtpFolderLinks.h"
#include "ftp/FtpUrlParser.h"

#include <algorithm>
#include <cmath>

bool IsFtpLink(const std::string& url)
{
    if (url.size() < 3)
        return false;
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(url[0]) == 'f' && lower(url[1]) == 't' && lower(url[2]) == 'p';
}

std::string PlainFileName(const std::string& name)
{
    return PlainLocalName(name);
}

std::string LocalNameOf(const std::string& url)
{
    // The name the server knows the file by: escapes decoded, no fragment,
    // no ";type=". A link the component will refuse keeps the plain rule.
    const FtpUrlParts link = ParseFtpUrl(url);
    const std::string& path = link.fault == FtpUrlFault::None ? link.path : url;
    std::size_t slash = path.rfind('/');
    // With no slash the whole text is the name; a path ending in a slash gives an empty last
    // segment.
    return PlainFileName(slash == std::string::npos ? path : path.substr(slash + 1));
}

std::string MaskServerPassword(const std::string& server)
{
    // The last at sign ends the password, so one inside it is masked too: u:p@q@host becomes
    // u:***@host.
    std::size_t at = server.rfind('@');
    if (at == std::string::npos)
        return server;
    std::size_t colon = server.find(':');
    // A colon after the at sign belongs to the port, as in user@host:21.
    if (colon == std::string::npos || colon > at)
        return server;
    return server.substr(0, colon + 1) + "***" + server.substr(at);
}

std::string MaskUrlPassword(const std::string& url)
{
    return MaskFtpUrlPassword(url);
}

std::int64_t WholeSecondsElapsed(double days)
{
    const double ms = std::floor(days * 86400000.0 + 0.5);
    // Written as a negation so that NaN gives 0 as well.
    if (!(ms > 0))
        return 0;
    // Far beyond any transfer; keeps the conversion defined.
    if (ms > 9.0e15)
        return static_cast<std::int64_t>(9.0e12);
    return static_cast<std::int64_t>(ms) / 1000;
}

int BarScale::Position(std::int64_t bytes) const
{
    if (bytes <= 0)
        return 0;
    // The minimum is taken in 64 bits, before narrowing to int, so a count beyond the size stops
    // at the maximum.
    return static_cast<int>(std::min<std::int64_t>(bytes / divisor, maximum));
}

std::optional<BarScale> BarScaleFor(std::int64_t size)
{
    if (size / 100 < 0)
        return std::nullopt;
    if (size / 100 <= BarRange)
        return BarScale{static_cast<int>(size / 100), 100};
    // The smallest divisor that brings the maximum into range.
    const std::int64_t divisor = size / BarRange + (size % BarRange != 0);
    // Size 6,553,600 divided by 65535 is 100 with a remainder, so the divisor is 101 and the
    // maximum 64887.
    return BarScale{static_cast<int>(size / divisor), divisor};
}

std::string ProgressText(std::int64_t bytes, std::optional<std::int64_t> expected, std::int64_t seconds,
                         std::int64_t earlier)
{
    const std::string of = expected ? " out of " + std::to_string(*expected) : std::string();
    return std::to_string(earlier + bytes) + of + " bytes - " + std::to_string(bytes / seconds) + " bytes/sec";
}
