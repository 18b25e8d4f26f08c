#include "app/Transfer.h"

#include <gtest/gtest.h>

namespace {

TEST(TransferRules, FtpLinkTest)
{
    struct Case {
        const char* url;
        bool ftp;
    };
    for (Case c : {Case{"ftp://h/f", true}, Case{"FTP://H/F", true}, Case{"Ftps://x", true}, Case{"ftp", true},
                   Case{"http://h/f", false}, Case{" ftp://h", false}, Case{"*", false}, Case{"ft", false}})
        EXPECT_EQ(IsFtpLink(c.url), c.ftp) << c.url;
}

TEST(TransferRules, LocalNames)
{
    struct Case {
        const char* url;
        const char* local;
    };
    for (Case c : {Case{"ftp://host/pub/file.zip", "file.zip"}, Case{"ftp://host/dir/", ""},
                   Case{"ftp://host/..\\..\\notes.txt", "notes.txt"}, Case{"ftp://host/c:notes.txt", "notes.txt"},
                   Case{"ftp://host/..", ""}, Case{"ftp://host/...", ""}, Case{"nofolder", "nofolder"},
                   Case{"ftp://host/a.b.c", "a.b.c"}, Case{"ftp://host/x/.hidden", ".hidden"}})
        EXPECT_EQ(LocalNameOf(c.url), c.local) << c.url;
}

TEST(TransferRules, PasswordsAreMasked)
{
    struct Case {
        const char* url;
        const char* shown;
    };
    for (Case c : {Case{"ftp://user:secret@host/f", "ftp://user:***@host/f"}, Case{"ftp://host/f", "ftp://host/f"},
                   Case{"ftp://user@host/f", "ftp://user@host/f"}, Case{"ftp://host/a:b@c", "ftp://host/a:b@c"},
                   Case{"ftp://u:p@h", "ftp://u:***@h"}})
        EXPECT_EQ(MaskUrlPassword(c.url), c.shown) << c.url;
    EXPECT_EQ(MaskServerPassword("u:pw@host"), "u:***@host");
    EXPECT_EQ(MaskServerPassword("host"), "host");
}

TEST(TransferRules, DecimalSizes)
{
    EXPECT_EQ(ParseDecimal("1234"), 1234);
    EXPECT_EQ(ParseDecimal("-5"), -5);
    EXPECT_EQ(ParseDecimal("5000000000"), 5000000000LL);
    EXPECT_FALSE(ParseDecimal(""));
    EXPECT_FALSE(ParseDecimal("12a"));
    EXPECT_FALSE(ParseDecimal(" 12"));
    EXPECT_FALSE(ParseDecimal("-"));
}

TEST(TransferRules, WholeSecondsWrapAtMidnight)
{
    const double second = 1.0 / 86400;
    EXPECT_EQ(WholeSecondsOfDay(0), 0);
    EXPECT_EQ(WholeSecondsOfDay(2 * second), 2);
    EXPECT_EQ(WholeSecondsOfDay(2.9 * second), 2);
    EXPECT_EQ(WholeSecondsOfDay(1 + 3 * second), 3) << "a day and three seconds";
    EXPECT_EQ(WholeSecondsOfDay(3661 * second), 3661);
}

TEST(TransferRules, ErrorTexts)
{
    EXPECT_EQ(FtpErrorText(0), "");
    EXPECT_EQ(FtpErrorText(1), "The winsock DLL could not be loaded.");
    EXPECT_EQ(FtpErrorText(21), "The file specified in LocalFile could not be opened.");
    EXPECT_EQ(FtpErrorText(25), "");
    EXPECT_EQ(FtpErrorText(27), "Access to the server was denied at login ");
    EXPECT_EQ(FtpErrorText(28), "An error occured while transferring data");
    EXPECT_EQ(FtpErrorText(29), "");
}

}  // namespace
