// The link parser on its own: every form it takes, every one it refuses,
// and the plain ftp://server/path read exactly as before.
#include "ftp/FtpUrlParser.h"

#include <gtest/gtest.h>

namespace {

struct Parsed {
    std::string url;
    std::string host;
    std::uint16_t port;
    std::string path;
    const char* user;       // nullptr: the link names none
    const char* password;   // nullptr: none
    char type;
};

void ExpectParsed(const Parsed& c)
{
    SCOPED_TRACE(c.url);
    const FtpUrlParts p = ParseFtpUrl(c.url);
    ASSERT_EQ(p.fault, FtpUrlFault::None);
    EXPECT_EQ(p.host, c.host);
    EXPECT_EQ(p.port, c.port);
    EXPECT_EQ(p.path, c.path);
    EXPECT_EQ(p.hasUser, c.user != nullptr);
    EXPECT_EQ(p.user, c.user ? c.user : "");
    EXPECT_EQ(p.hasPassword, c.password != nullptr);
    EXPECT_EQ(p.password, c.password ? c.password : "");
    EXPECT_EQ(p.type, c.type);
    EXPECT_EQ(p.host.find('@'), std::string::npos);
}

TEST(FtpUrlParser, ThePlainFormReadsAsBefore)
{
    // Server up to the first "/", the path from that "/" on, as written.
    for (const Parsed& c : {
             Parsed{"ftp://host/pub/file.zip", "host", 0, "/pub/file.zip", nullptr, nullptr, 0},
             Parsed{"ftp://127.0.0.1/", "127.0.0.1", 0, "/", nullptr, nullptr, 0},
             Parsed{"ftp://127.0.0.1/pub", "127.0.0.1", 0, "/pub", nullptr, nullptr, 0},
             Parsed{"ftp://host//twice/x", "host", 0, "//twice/x", nullptr, nullptr, 0},
             Parsed{"ftp://host/dir/", "host", 0, "/dir/", nullptr, nullptr, 0},
             Parsed{"ftp://host/a:b@c", "host", 0, "/a:b@c", nullptr, nullptr, 0},
             Parsed{"ftp://host/q?x=1", "host", 0, "/q?x=1", nullptr, nullptr, 0},
             Parsed{"ftp://host/a;b/c", "host", 0, "/a;b/c", nullptr, nullptr, 0},
             Parsed{"ftp://host/..\\..\\notes.txt", "host", 0, "/..\\..\\notes.txt", nullptr, nullptr, 0},
             Parsed{"ftp://host/sp ace/\xC3\xA9", "host", 0, "/sp ace/\xC3\xA9", nullptr, nullptr, 0},
             // A "%" that starts no escape is kept, as curl keeps it.
             Parsed{"ftp://host/100%.txt", "host", 0, "/100%.txt", nullptr, nullptr, 0},
             Parsed{"ftp://host/a%2", "host", 0, "/a%2", nullptr, nullptr, 0},
             Parsed{"ftp://host/%zz%4", "host", 0, "/%zz%4", nullptr, nullptr, 0},
         })
        ExpectParsed(c);
}

TEST(FtpUrlParser, LinksAsPeopleWriteThem)
{
    for (const Parsed& c : {
             // The scheme in any case; the host as written.
             Parsed{"FTP://Host/File.ZIP", "Host", 0, "/File.ZIP", nullptr, nullptr, 0},
             Parsed{"fTp://h/f", "h", 0, "/f", nullptr, nullptr, 0},
             // Logins.
             Parsed{"ftp://bob@h/f", "h", 0, "/f", "bob", nullptr, 0},
             Parsed{"ftp://bob:s3cret@h/f", "h", 0, "/f", "bob", "s3cret", 0},
             Parsed{"ftp://bob:@h/f", "h", 0, "/f", "bob", "", 0},
             Parsed{"ftp://:pw@h/f", "h", 0, "/f", nullptr, "pw", 0},
             Parsed{"ftp://@h/f", "h", 0, "/f", nullptr, nullptr, 0},
             Parsed{"ftp://b%40x.org:p%3Aw%2F%25@h/f", "h", 0, "/f", "b@x.org", "p:w/%", 0},
             Parsed{"ftp://u:p:q@h/f", "h", 0, "/f", "u", "p:q", 0},
             // The last "@" ends the login.
             Parsed{"ftp://a@b:c@h/f", "h", 0, "/f", "a@b", "c", 0},
             // Ports.
             Parsed{"ftp://h:2121/f", "h", 2121, "/f", nullptr, nullptr, 0},
             Parsed{"ftp://h:1/f", "h", 1, "/f", nullptr, nullptr, 0},
             Parsed{"ftp://h:00021/f", "h", 21, "/f", nullptr, nullptr, 0},
             Parsed{"ftp://u:p@10.0.0.1:65535/f", "10.0.0.1", 65535, "/f", "u", "p", 0},
             // Escapes in the path.
             Parsed{"ftp://h/pub/a%20b.txt", "h", 0, "/pub/a b.txt", nullptr, nullptr, 0},
             Parsed{"ftp://h/%7Euser/%c3%A9", "h", 0, "/~user/\xC3\xA9", nullptr, nullptr, 0},
             Parsed{"ftp://h/a%2Fb", "h", 0, "/a/b", nullptr, nullptr, 0},
             Parsed{"ftp://h/%2541", "h", 0, "/%41", nullptr, nullptr, 0},
             // The fragment is not sent.
             Parsed{"ftp://h/f#frag", "h", 0, "/f", nullptr, nullptr, 0},
             Parsed{"ftp://h/f#a/b:c@d", "h", 0, "/f", nullptr, nullptr, 0},
             Parsed{"ftp://h/f%23g", "h", 0, "/f#g", nullptr, nullptr, 0},
             // Type codes.
             Parsed{"ftp://h/f;type=a", "h", 0, "/f", nullptr, nullptr, 'a'},
             Parsed{"ftp://h/f;type=i", "h", 0, "/f", nullptr, nullptr, 'i'},
             Parsed{"ftp://h/f;TYPE=I", "h", 0, "/f", nullptr, nullptr, 'i'},
             Parsed{"ftp://h/dir/;type=d", "h", 0, "/dir/", nullptr, nullptr, 'd'},
             Parsed{"ftp://h/a%20b;type=a#top", "h", 0, "/a b", nullptr, nullptr, 'a'},
             Parsed{"ftp://h/x;y;type=i", "h", 0, "/x;y", nullptr, nullptr, 'i'},
             // Escaped, it is part of the name.
             Parsed{"ftp://h/f%3Btype=a", "h", 0, "/f;type=a", nullptr, nullptr, 0},
             // Not in the last segment: part of the path.
             Parsed{"ftp://h/d;type=a/f", "h", 0, "/d;type=a/f", nullptr, nullptr, 0},
         })
        ExpectParsed(c);
}

TEST(FtpUrlParser, FtpsLinksAreForImplicitTls)
{
    for (const char* url : {"ftps://u:p@h:2990/a%20b;type=a", "FTPS://u:p@h:2990/a%20b;type=a"}) {
        SCOPED_TRACE(url);
        const FtpUrlParts p = ParseFtpUrl(url);
        EXPECT_EQ(p.fault, FtpUrlFault::None);
        EXPECT_TRUE(p.implicitTls);
        EXPECT_EQ(p.host, "h");
        EXPECT_EQ(p.port, 2990);
        EXPECT_EQ(p.user, "u");
        EXPECT_EQ(p.password, "p");
        EXPECT_EQ(p.path, "/a b");
        EXPECT_EQ(p.type, 'a');
    }
    EXPECT_FALSE(ParseFtpUrl("ftp://h/f").implicitTls);
    EXPECT_EQ(ParseFtpUrl("ftps://h/f").port, 0);
}

TEST(FtpUrlParser, LinksItRefuses)
{
    struct Case {
        std::string url;
        FtpUrlFault fault;
    };
    for (const Case& c : {
             // The design's own refusals.
             Case{"http://h/f", FtpUrlFault::NotFtp},
             Case{"ftp:/h/f", FtpUrlFault::NotFtp},
             Case{"ftps:/h/f", FtpUrlFault::NotFtp},
             Case{"ftps://h", FtpUrlFault::NoPath},
             Case{"", FtpUrlFault::NotFtp},
             Case{" ftp://h/f", FtpUrlFault::NotFtp},
             Case{"ftp://h/a\r\nDELE b", FtpUrlFault::NotFtp},
             Case{std::string("ftp://h/a\0b", 11), FtpUrlFault::NotFtp},
             Case{"ftp://h", FtpUrlFault::NoPath},
             Case{"ftp://u:p@h", FtpUrlFault::NoPath},
             Case{"ftp://h#/f", FtpUrlFault::NoPath},
             Case{"ftp:///f", FtpUrlFault::NoServer},
             Case{"ftp://u:p@/f", FtpUrlFault::NoServer},
             Case{"ftp://:21/f", FtpUrlFault::NoServer},
             // Ports.
             Case{"ftp://h:0/f", FtpUrlFault::BadPort},
             Case{"ftp://h:65536/f", FtpUrlFault::BadPort},
             Case{"ftp://h:/f", FtpUrlFault::BadPort},
             Case{"ftp://h:21x/f", FtpUrlFault::BadPort},
             Case{"ftp://h:-1/f", FtpUrlFault::BadPort},
             Case{"ftp://h:+21/f", FtpUrlFault::BadPort},
             Case{"ftp://h:99999999999999999999999/f", FtpUrlFault::BadPort},
             Case{"ftp://h:21:22/f", FtpUrlFault::BadPort},
             Case{"ftp://bob:pa/ss@h/f", FtpUrlFault::BadPort},
             // A bracketed host that is no IPv6 address, or names a zone.
             Case{"ftp://[::1/f", FtpUrlFault::BadIpv6Host},
             Case{"ftp://[]/f", FtpUrlFault::BadIpv6Host},
             Case{"ftp://[::g]/f", FtpUrlFault::BadIpv6Host},
             Case{"ftp://[::1::2]/f", FtpUrlFault::BadIpv6Host},
             Case{"ftp://[1:2:3:4:5:6:7:8:9]/f", FtpUrlFault::BadIpv6Host},
             Case{"ftp://[1:2:3:4:5:6:7]/f", FtpUrlFault::BadIpv6Host},
             Case{"ftp://[12345::1]/f", FtpUrlFault::BadIpv6Host},
             Case{"ftp://[127.0.0.1]/f", FtpUrlFault::BadIpv6Host},
             Case{"ftp://[::1.2.3]/f", FtpUrlFault::BadIpv6Host},
             Case{"ftp://[::1]x/f", FtpUrlFault::BadIpv6Host},
             Case{"ftp://[v1.x]/f", FtpUrlFault::BadIpv6Host},
             Case{"ftp://[fe80::1%25eth0]/f", FtpUrlFault::Ipv6Zone},
             Case{"ftp://u:p@[fe80::1%eth0]:21/f", FtpUrlFault::Ipv6Zone},
             Case{"ftp://[::1]:0/f", FtpUrlFault::BadPort},
             Case{"ftp://[::1]:/f", FtpUrlFault::BadPort},
             // Type codes.
             Case{"ftp://h/f;type=x", FtpUrlFault::BadType},
             Case{"ftp://h/f;type=", FtpUrlFault::BadType},
             Case{"ftp://h/f;type=ai", FtpUrlFault::BadType},
             // Decoded control bytes would smuggle in a command.
             Case{"ftp://h/a%0d%0aDELE%20b", FtpUrlFault::EscapedControl},
             Case{"ftp://h/a%0Ab", FtpUrlFault::EscapedControl},
             Case{"ftp://h/a%00b", FtpUrlFault::EscapedControl},
             Case{"ftp://h/a%09b", FtpUrlFault::EscapedControl},
             Case{"ftp://h/a%7F", FtpUrlFault::EscapedControl},
             Case{"ftp://u%0D%0ASITE%20x@h/f", FtpUrlFault::EscapedControl},
             Case{"ftp://u:p%0a@h/f", FtpUrlFault::EscapedControl},
         }) {
        SCOPED_TRACE(c.url);
        const FtpUrlParts p = ParseFtpUrl(c.url);
        EXPECT_EQ(p.fault, c.fault);
        // Nothing of a refused link is handed on.
        EXPECT_TRUE(p.host.empty());
        EXPECT_TRUE(p.path.empty());
        EXPECT_TRUE(p.password.empty());
    }
}

TEST(FtpUrlParser, OnlyAListingTakesATypeDLink)
{
    const FtpUrlParts d = ParseFtpUrl("ftp://h/dir/;type=d");
    EXPECT_EQ(FtpUrlFaultFor(d, true), FtpUrlFault::None);
    EXPECT_EQ(FtpUrlFaultFor(d, false), FtpUrlFault::ListingLink);
    const FtpUrlParts a = ParseFtpUrl("ftp://h/f;type=a");
    EXPECT_EQ(FtpUrlFaultFor(a, false), FtpUrlFault::None);
    EXPECT_EQ(FtpUrlFaultFor(ParseFtpUrl("ftp://h:0/f"), true), FtpUrlFault::BadPort);
}

TEST(FtpUrlParser, NewRefusalsSayWhy)
{
    for (FtpUrlFault f : {FtpUrlFault::EscapedControl, FtpUrlFault::BadPort, FtpUrlFault::BadIpv6Host,
                          FtpUrlFault::Ipv6Zone, FtpUrlFault::BadType, FtpUrlFault::ListingLink})
        EXPECT_FALSE(FtpUrlFaultText(f).empty()) << static_cast<int>(f);
    // The design's refusals keep their one error text.
    for (FtpUrlFault f : {FtpUrlFault::None, FtpUrlFault::NotFtp, FtpUrlFault::NoPath, FtpUrlFault::NoServer})
        EXPECT_EQ(FtpUrlFaultText(f), "") << static_cast<int>(f);
    EXPECT_EQ(FtpUrlFaultText(FtpUrlFault::BadIpv6Host), "The link's [...] host is no IPv6 address");
    EXPECT_EQ(FtpUrlFaultText(FtpUrlFault::Ipv6Zone), "A link cannot name an IPv6 zone (the part after %)");
}

TEST(FtpUrlParser, Ipv6AddressesInBrackets)
{
    for (const Parsed& c : {
             Parsed{"ftp://[::1]/ten.bin", "::1", 0, "/ten.bin", nullptr, nullptr, 0},
             Parsed{"ftp://[::1]:2121/f", "::1", 2121, "/f", nullptr, nullptr, 0},
             Parsed{"ftp://u:p@[2001:db8::7]:21/d/f;type=a", "2001:db8::7", 21, "/d/f", "u", "p", 'a'},
             Parsed{"ftp://[2001:DB8:0:0:0:0:0:1]/f", "2001:DB8:0:0:0:0:0:1", 0, "/f", nullptr, nullptr, 0},
             Parsed{"ftp://[::ffff:192.0.2.1]/f", "::ffff:192.0.2.1", 0, "/f", nullptr, nullptr, 0},
             Parsed{"ftp://[fd72::2]/a:b", "fd72::2", 0, "/a:b", nullptr, nullptr, 0},
             Parsed{"ftp://[1::]/f", "1::", 0, "/f", nullptr, nullptr, 0},
         }) {
        ExpectParsed(c);
        EXPECT_TRUE(ParseFtpUrl(c.url).ipv6Host);
    }
    EXPECT_FALSE(ParseFtpUrl("ftp://127.0.0.1/f").ipv6Host);
    EXPECT_FALSE(ParseFtpUrl("ftp://host/f").ipv6Host);
    EXPECT_TRUE(ParseFtpUrl("ftps://[::1]/f").implicitTls);
}

TEST(FtpUrlParser, PasswordsAreMasked)
{
    struct Case {
        const char* url;
        const char* shown;
    };
    for (Case c : {
             Case{"ftp://user:secret@host/f", "ftp://user:***@host/f"},
             Case{"FTP://user:secret@host/f", "FTP://user:***@host/f"},
             Case{"ftp://u:p@h:2121/f", "ftp://u:***@h:2121/f"},
             Case{"ftp://u:p@[::1]:2121/f", "ftp://u:***@[::1]:2121/f"},
             Case{"ftp://[::1]:2121/a@b", "ftp://[::1]:2121/a@b"},
             Case{"ftp://u@[::1]/f", "ftp://u@[::1]/f"},
             Case{"ftp://u:p:q@h/f", "ftp://u:***@h/f"},
             Case{"ftp://a@b:c@h/f", "ftp://a@b:***@h/f"},
             Case{"ftp://u:p%40x@h/f", "ftp://u:***@h/f"},
             Case{"ftp://u:pa#ss@h/f", "ftp://u:***@h/f"},
             // An unescaped "/" in the password: masked up to the "@" all the same.
             Case{"ftp://bob:pa/ss@h/f", "ftp://bob:***@h/f"},
             Case{"ftp://u:p@h", "ftp://u:***@h"},
             Case{"ftp://host/f", "ftp://host/f"},
             Case{"ftp://host:21/f@x", "ftp://host:21/f@x"},
             Case{"ftp://user@host/f", "ftp://user@host/f"},
             Case{"ftp://host/a:b@c", "ftp://host/a:b@c"},
             Case{"ftp://:pw@h/f", "ftp://:***@h/f"},
         })
        EXPECT_EQ(MaskFtpUrlPassword(c.url), c.shown) << c.url;
}

TEST(FtpUrlParser, PercentDecoding)
{
    EXPECT_EQ(PercentDecoded("a%20b%2fc%2F"), "a b/c/");
    EXPECT_EQ(PercentDecoded("%"), "%");
    EXPECT_EQ(PercentDecoded("%4"), "%4");
    EXPECT_EQ(PercentDecoded("%g1%41"), "%g1A");
    EXPECT_EQ(PercentDecoded("%%41"), "%A");
    EXPECT_EQ(PercentDecoded("%ff"), "\xFF");
    EXPECT_EQ(PercentDecoded("plain"), "plain");
}

}  // namespace
