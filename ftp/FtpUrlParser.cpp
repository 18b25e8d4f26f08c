#include "ftp/FtpUrlParser.h"

#include "ftp/FtpCommandText.h"

namespace {

char Lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Only the text is lowered, so the prefix must be given in lower case.
bool StartsWithNoCase(const std::string& text, std::size_t at, const char* prefix)
{
    for (std::size_t i = 0; prefix[i] != '\0'; ++i)
        if (at + i >= text.size() || Lower(text[at + i]) != prefix[i])
            return false;
    return true;
}

// -1 marks a character that is no hex digit; callers test for it before using the value.
int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c = Lower(c);
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

bool AllDigits(const std::string& text)
{
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// 1 to 65535 in decimal, leading zeros allowed; 0 for anything else.
std::uint16_t PortValue(const std::string& text)
{
    if (!AllDigits(text))
        return 0;
    long value = 0;
    for (char c : text) {
        value = value * 10 + (c - '0');
        // Stopping at the first value past the range keeps a long run of digits from overflowing.
        if (value > 65535)
            return 0;
    }
    return static_cast<std::uint16_t>(value);
}

bool IsHexGroup(const std::string& text)
{
    return !text.empty() && text.size() <= 4 && text.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
}

bool IsDottedQuad(const std::string& text)
{
    int parts = 0;
    std::size_t at = 0;
    for (;;) {
        const std::size_t dot = text.find('.', at);
        const std::string part = text.substr(at, dot == std::string::npos ? std::string::npos : dot - at);
        // The length test comes before std::stoi, which would throw on a number too big for int.
        // An empty part, as in "1..2.3", already fails AllDigits.
        if (!AllDigits(part) || part.size() > 3 || std::stoi(part) > 255)
            return false;
        ++parts;
        if (dot == std::string::npos)
            return parts == 4;
        at = dot + 1;
    }
}

// The groups of an IPv6 address's text on one side of "::"; false when one
// is no group. The last may be a dotted IPv4 address, worth two.
bool CountGroups(const std::string& text, bool mayEndDotted, int& groups)
{
    groups = 0;
    // Nothing on this side of "::" is valid and counts as no groups, as in "::1".
    if (text.empty())
        return true;
    std::size_t at = 0;
    for (;;) {
        const std::size_t colon = text.find(':', at);
        const std::string group = text.substr(at, colon == std::string::npos ? std::string::npos : colon - at);
        if (colon == std::string::npos && mayEndDotted && IsDottedQuad(group)) {
            groups += 2;
            return true;
        }
        if (!IsHexGroup(group))
            return false;
        ++groups;
        if (colon == std::string::npos)
            return true;
        // After a trailing colon the next piece is empty, and IsHexGroup refuses it.
        at = colon + 1;
    }
}

// RFC 4291's text forms: eight groups, or fewer around one "::", the last
// two perhaps as a dotted IPv4 address.
bool IsIpv6Address(const std::string& text)
{
    const std::size_t gap = text.find("::");
    int head = 0, tail = 0;
    if (gap == std::string::npos)
        return CountGroups(text, true, head) && head == 8;
    // Searching from gap + 1 also catches ":::", where the two matches overlap.
    if (text.find("::", gap + 1) != std::string::npos)
        return false;
    return CountGroups(text.substr(0, gap), false, head) && CountGroups(text.substr(gap + 2), true, tail) &&
           head + tail <= 7;
}

// Takes a trailing ";type=X" off the last segment of the raw path.
FtpUrlFault TakeTypeCode(std::string& path, char& type)
{
    // The path must hold a "/", which ParseFtpUrl ensures by starting it at one. A ";type=" in an
    // earlier segment, as in "/d;type=a/f", is part of a folder name and stays.
    const std::size_t segment = path.rfind('/');
    for (std::size_t at = path.size(); at-- > segment;) {
        if (path[at] != ';' || !StartsWithNoCase(path, at, ";type="))
            continue;
        const std::string code = path.substr(at + 6);
        // The code must be exactly one letter, in either case: ";type=I" gives 'i', while ";type="
        // and ";type=ab" are BadType.
        const char c = code.size() == 1 ? Lower(code[0]) : '\0';
        if (c != 'a' && c != 'i' && c != 'd')
            return FtpUrlFault::BadType;
        type = c;
        path.erase(at);
        return FtpUrlFault::None;
    }
    return FtpUrlFault::None;
}

}  // namespace

std::string PercentDecoded(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Each escape is decoded once and its digits are skipped, so "%2541" becomes "%41" and not
        // "A".
        if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

FtpUrlParts ParseFtpUrl(const std::string& url)
{
    FtpUrlParts parts;
    // A refused link gives back nothing but its fault: parts already filled in, such as the login,
    // are cleared.
    auto fail = [&parts](FtpUrlFault fault) {
        parts = FtpUrlParts{};
        parts.fault = fault;
        return parts;
    };
    const bool implicitTls = StartsWithNoCase(url, 0, "ftps://");
    if ((!implicitTls && !StartsWithNoCase(url, 0, "ftp://")) || HasControlCharacter(url))
        return fail(FtpUrlFault::NotFtp);
    const std::size_t schemeEnd = implicitTls ? 7 : 6;
    // A fragment is for the reader of the link, never for the server.
    const std::size_t hash = url.find('#', schemeEnd);
    const std::string rest =
        url.substr(schemeEnd, hash == std::string::npos ? std::string::npos : hash - schemeEnd);
    const std::size_t slash = rest.find('/');
    if (slash == std::string::npos)
        return fail(FtpUrlFault::NoPath);
    const std::string authority = rest.substr(0, slash);
    std::string path = rest.substr(slash);

    // The last "@" ends the login, so the host never holds one.
    const std::size_t at = authority.rfind('@');
    std::string hostPort = authority;
    if (at != std::string::npos) {
        const std::string login = authority.substr(0, at);
        hostPort = authority.substr(at + 1);
        const std::size_t colon = login.find(':');
        // Split at the first ":" before decoding, so a user may hold "%3A" and a password may hold
        // plain colons. Without a colon the whole login is the user.
        parts.user = PercentDecoded(login.substr(0, colon));
        parts.hasUser = !parts.user.empty();
        // A colon with nothing after it still counts as a password, an empty one.
        if (colon != std::string::npos) {
            parts.hasPassword = true;
            parts.password = PercentDecoded(login.substr(colon + 1));
        }
    }
    std::size_t colon = hostPort.find(':');
    if (!hostPort.empty() && hostPort[0] == '[') {
        const std::size_t close = hostPort.find(']');
        if (close == std::string::npos)
            return fail(FtpUrlFault::BadIpv6Host);
        const std::string address = hostPort.substr(1, close - 1);
        if (address.find('%') != std::string::npos)
            return fail(FtpUrlFault::Ipv6Zone);
        // After "]" only a port may follow: "[::1]x" is refused.
        if (!IsIpv6Address(address) || (close + 1 < hostPort.size() && hostPort[close + 1] != ':'))
            return fail(FtpUrlFault::BadIpv6Host);
        parts.host = address;
        parts.ipv6Host = true;
        // The first colon found above lies inside the address, so the port's colon is taken from
        // behind the bracket.
        colon = close + 1 < hostPort.size() ? close + 1 : std::string::npos;
    } else {
        parts.host = hostPort.substr(0, colon);
    }
    if (parts.host.empty())
        return fail(FtpUrlFault::NoServer);
    // A colon promises a port: "host:" with no digits is BadPort, not the default port.
    if (colon != std::string::npos) {
        parts.port = PortValue(hostPort.substr(colon + 1));
        if (parts.port == 0)
            return fail(FtpUrlFault::BadPort);
    }

    // Taken from the raw path, so an escaped "%3Btype=a" stays part of the file name.
    const FtpUrlFault type = TakeTypeCode(path, parts.type);
    if (type != FtpUrlFault::None)
        return fail(type);
    parts.path = PercentDecoded(path);
    // Decoded CR, LF or NUL would end the command line and start another.
    if (HasControlCharacter(parts.path) || HasControlCharacter(parts.user) || HasControlCharacter(parts.password))
        return fail(FtpUrlFault::EscapedControl);
    parts.implicitTls = implicitTls;
    return parts;
}

FtpUrlFault FtpUrlFaultFor(const FtpUrlParts& parts, bool listing)
{
    // A fault from the parse comes first; the type is looked at only in a link that parsed.
    if (parts.fault == FtpUrlFault::None && parts.type == 'd' && !listing)
        return FtpUrlFault::ListingLink;
    return parts.fault;
}

std::string FtpUrlFaultText(FtpUrlFault fault)
{
    switch (fault) {
    case FtpUrlFault::EscapedControl: return "The link holds an escaped control character";
    case FtpUrlFault::BadPort: return "The port must be a number from 1 to 65535";
    case FtpUrlFault::BadIpv6Host: return "The link's [...] host is no IPv6 address";
    case FtpUrlFault::Ipv6Zone: return "A link cannot name an IPv6 zone (the part after %)";
    case FtpUrlFault::BadType: return "The link's ;type= must be a, i or d";
    case FtpUrlFault::ListingLink: return "A ;type=d link names a listing, not a file";
    default: return std::string();
    }
}

std::string MaskFtpUrlPassword(const std::string& url)
{
    const std::size_t scheme = url.find("://");
    const std::size_t start = scheme == std::string::npos ? 0 : scheme + 3;
    std::size_t end = url.find('/', start);
    if (end == std::string::npos)
        end = url.size();
    const std::string authority = url.substr(start, end - start);
    const std::size_t colon = authority.find(':');
    if (colon == std::string::npos)
        return url;
    // An IPv6 host's colons hold no password.
    if (authority[0] == '[' && authority.find('@') == std::string::npos)
        return url;
    std::size_t maskEnd = std::string::npos;
    const std::size_t at = authority.rfind('@');
    if (at != std::string::npos) {
        // A colon after the "@" belongs to the port, as in "u@h:21", and leaves nothing to mask.
        if (colon < at)
            maskEnd = start + at;
    } else if (!AllDigits(authority.substr(colon + 1))) {
        const std::size_t later = url.rfind('@');
        if (later != std::string::npos && later > end)
            maskEnd = later;
    }
    if (maskEnd == std::string::npos)
        return url;
    return url.substr(0, start + colon + 1) + "***" + url.substr(maskEnd);
}
