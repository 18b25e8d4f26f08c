// The web page's rules without HTTP: the listen address, the Host check,
// cookies, the login throttle, sessions, the masking of links in log lines.
#include "app/WebApi.h"
#include "app/WebAuth.h"
#include "app/WebSettings.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

TEST(WebListen, AddressesAndPortsOnly)
{
    struct Case {
        const char* text;
        const char* address;
        int port;
        bool ipv6;
    };
    for (Case c : {Case{"127.0.0.1:8717", "127.0.0.1", 8717, false}, Case{"[::1]:8717", "::1", 8717, true},
                   Case{"0.0.0.0:1", "0.0.0.0", 1, false}, Case{"[::]:65535", "::", 65535, true}}) {
        const auto listen = ParseWebListen(c.text);
        ASSERT_TRUE(listen.has_value()) << c.text;
        EXPECT_EQ(listen->address, c.address);
        EXPECT_EQ(listen->port, c.port);
        EXPECT_EQ(listen->ipv6, c.ipv6);
        EXPECT_EQ(WebListenText(*listen), c.text);
    }
    for (const char* bad : {"localhost:8717", "127.0.0.1", "127.0.0.1:", "127.0.0.1:0", "127.0.0.1:65536",
                            "127.0.0.1:87a", "::1:8717", "[::1]8717", "[::1", "", "1.2.3:80"})
        EXPECT_FALSE(ParseWebListen(bad).has_value()) << bad;
}

TEST(WebHost, OnlyThisServersAddressOrAnAllowedName)
{
    const std::vector<std::string> names = {"nas.home", "Tavro.Lan"};
    struct Case {
        const char* host;
        const char* local;
        bool loopback;
        int port;
        bool allowed;
    };
    for (Case c : {Case{"127.0.0.1:8717", "127.0.0.1", true, 8717, true},
                   Case{"localhost:8717", "127.0.0.1", true, 8717, true},
                   Case{"LOCALHOST:8717", "127.0.0.1", true, 8717, true},
                   Case{"[::1]:8717", "::1", true, 8717, true},
                   Case{"192.168.1.5:8717", "192.168.1.5", false, 8717, true},
                   Case{"nas.home:8717", "192.168.1.5", false, 8717, true},
                   Case{"tavro.lan:8717", "192.168.1.5", false, 8717, true},
                   Case{"127.0.0.1:8718", "127.0.0.1", true, 8717, false},
                   Case{"127.0.0.1", "127.0.0.1", true, 8717, false},
                   Case{"127.0.0.1", "127.0.0.1", true, 80, true},
                   Case{"evil.example:8717", "127.0.0.1", true, 8717, false},
                   Case{"localhost:8717", "192.168.1.5", false, 8717, false},
                   Case{"192.168.1.6:8717", "192.168.1.5", false, 8717, false},
                   Case{"nas.home.evil:8717", "192.168.1.5", false, 8717, false},
                   Case{"", "127.0.0.1", true, 8717, false},
                   Case{":8717", "127.0.0.1", true, 8717, false}}) {
        EXPECT_EQ(HostAllowed(c.host, c.local, c.loopback, static_cast<std::uint16_t>(c.port), names), c.allowed)
            << c.host << " at " << c.local;
    }
}

TEST(WebCookie, OneCookieOfTheHeader)
{
    EXPECT_EQ(CookieValue("tavro_session=abc", "tavro_session"), "abc");
    EXPECT_EQ(CookieValue("a=1; tavro_session=abc; b=2", "tavro_session"), "abc");
    EXPECT_EQ(CookieValue("xtavro_session=abc", "tavro_session"), "");
    EXPECT_EQ(CookieValue("tavro_sessionx=abc", "tavro_session"), "");
    EXPECT_EQ(CookieValue("", "tavro_session"), "");
}

TEST(WebAuthRules, FiveFailuresInAMinuteBlockForAMinute)
{
    TWebAuth auth("pw");
    const auto t0 = TWebAuth::TClock::now();
    EXPECT_TRUE(auth.PasswordMatches("pw"));
    EXPECT_FALSE(auth.PasswordMatches("pW"));
    EXPECT_FALSE(auth.PasswordMatches(""));
    for (int i = 0; i < 4; ++i)
        auth.Failed("10.0.0.1", t0 + std::chrono::seconds(i));
    EXPECT_FALSE(auth.Blocked("10.0.0.1", t0 + std::chrono::seconds(4)));
    auth.Failed("10.0.0.1", t0 + std::chrono::seconds(4));
    EXPECT_TRUE(auth.Blocked("10.0.0.1", t0 + std::chrono::seconds(5)));
    EXPECT_FALSE(auth.Blocked("10.0.0.2", t0 + std::chrono::seconds(5))) << "another address";
    EXPECT_TRUE(auth.Blocked("10.0.0.1", t0 + std::chrono::seconds(63)));
    EXPECT_FALSE(auth.Blocked("10.0.0.1", t0 + std::chrono::seconds(65)));

    // Failures spread over more than a minute never block.
    TWebAuth spread("pw");
    for (int i = 0; i < 10; ++i)
        spread.Failed("10.0.0.3", t0 + std::chrono::seconds(20 * i));
    EXPECT_FALSE(spread.Blocked("10.0.0.3", t0 + std::chrono::seconds(181)));
    EXPECT_FALSE(TWebAuth("").PasswordMatches("")) << "no password lets nobody in";
}

TEST(WebAuthRules, SessionsAreRandomAndEndWhenIdle)
{
    TWebAuth auth("pw");
    const auto t0 = TWebAuth::TClock::now();
    const TWebAuth::TSession a = auth.NewSession(t0);
    const TWebAuth::TSession b = auth.NewSession(t0);
    EXPECT_EQ(a.token.size(), 64u);
    EXPECT_NE(a.token, b.token);
    EXPECT_NE(a.token, a.csrf);
    ASSERT_NE(auth.FindSession(a.token, t0 + std::chrono::hours(11)), nullptr);
    EXPECT_EQ(auth.FindSession(a.token, t0 + std::chrono::hours(11))->csrf, a.csrf);
    EXPECT_NE(auth.FindSession(a.token, t0 + std::chrono::hours(22)), nullptr) << "use renews it";
    EXPECT_EQ(auth.FindSession(b.token, t0 + std::chrono::hours(13)), nullptr) << "idle too long";
    EXPECT_EQ(auth.FindSession("", t0), nullptr);
    auth.EndSession(a.token);
    EXPECT_EQ(auth.FindSession(a.token, t0 + std::chrono::hours(22)), nullptr);

    TWebAuth many("pw");
    const std::string first = many.NewSession(t0).token;
    for (std::size_t i = 0; i < TWebAuth::MaxSessions; ++i)
        many.NewSession(t0 + std::chrono::seconds(1 + static_cast<int>(i)));
    EXPECT_EQ(many.FindSession(first, t0 + std::chrono::hours(1)), nullptr) << "the oldest went";
}

TEST(WebMask, LinksInLogLinesShowNoPassword)
{
    struct Case {
        const char* line;
        const char* shown;
    };
    for (Case c : {Case{"Starting download ftp://u:pw@h/a", "Starting download ftp://u:***@h/a"},
                   Case{"two FTP://u:x@h/a and ftps://v:y@g/b.", "two FTP://u:***@h/a and ftps://v:***@g/b."},
                   Case{"no link here", "no link here"}, Case{"ftp://h:21/a", "ftp://h:21/a"},
                   Case{"\"ftp://u:p@h/a\" quoted", "\"ftp://u:***@h/a\" quoted"}})
        EXPECT_EQ(MaskLinksInText(c.line), c.shown);
}

}  // namespace
