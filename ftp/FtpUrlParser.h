// ftp:// links as people and browsers write them, taken apart without any
// network work:
//
//   ftp://[user[:password]@]host[:port]/path[;type=a|i|d][#fragment]
//
// The host may be an IPv6 address in brackets (RFC 3986): ftp://[::1]:2121/f.
// A zone ("[fe80::1%25eth0]") is refused: it names an interface of one
// machine, so a link holding one means nothing elsewhere.
//
// ftps:// is the same link for implicit TLS (port 990 unless it names one).
//
// The scheme may be in any case. User, password and path are
// percent-decoded ("%" not followed by two hex digits stays as it is);
// the host is used as written. The plain ftp://server/path reads as it
// always did: the server up to the first "/", the path from that "/".
#pragma once

#include <cstdint>
#include <string>

enum class FtpUrlFault : std::uint8_t {
    None,
    NotFtp,            // not "ftp://" at the start, or a control byte in the text
    NoPath,            // no "/" after the host
    NoServer,          // an empty host
    EscapedControl,    // user, password or path holds a control byte once decoded
    BadPort,           // a port that is not 1 to 65535
    BadIpv6Host,       // a "[...]" host that is no IPv6 address
    Ipv6Zone,          // a "[...]" host with a zone ("%")
    BadType,           // ";type=" with a code other than a, i or d
    ListingLink,       // ";type=d" for an operation that is no listing
};

struct FtpUrlParts {
    FtpUrlFault fault = FtpUrlFault::None;
    std::string host;          // as written, an IPv6 address without its brackets; never holds "@"
    bool ipv6Host = false;     // the host was "[...]"
    std::uint16_t port = 0;    // 0: the link names none
    bool hasUser = false;      // a non-empty user before "@"
    std::string user;
    bool hasPassword = false;  // a ":" in the text before "@"
    std::string password;
    // From the "/" after the host, decoded, without ";type=" and fragment.
    std::string path;
    char type = 0;             // 'a', 'i', 'd', or 0 when not given
    bool implicitTls = false;  // ftps://: TLS from the first byte
};

FtpUrlParts ParseFtpUrl(const std::string& url);

// The parse, and ListingLink for a ";type=d" link when `listing` is false.
FtpUrlFault FtpUrlFaultFor(const FtpUrlParts& parts, bool listing);

// "%xx" with two hex digits becomes that byte; everything else is kept.
std::string PercentDecoded(const std::string& text);

// Why a link was refused, for the faults that plain ftp://server/path
// links never meet; empty for the others (their error text says it all).
std::string FtpUrlFaultText(FtpUrlFault fault);

// The link with its password as "***", for logs and captions. A link whose
// port is no number but that has an "@" further on is masked up to that
// "@": it is most likely a password holding an unescaped "/".
std::string MaskFtpUrlPassword(const std::string& url);
