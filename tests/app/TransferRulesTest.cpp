#include "app/Transfer.h"
#include "ftp/FtpErrorTexts.h"
#include "ftp/FtpReplies.h"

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
                   Case{"ftp://host/a.b.c", "a.b.c"}, Case{"ftp://host/x/.hidden", ".hidden"},
                   // The name the server knows: escapes decoded, no fragment, no type code.
                   Case{"ftp://host/pub/a%20b.txt", "a b.txt"}, Case{"FTP://Host/File.ZIP", "File.ZIP"},
                   Case{"ftp://u:p@host:2121/f.zip;type=i", "f.zip"}, Case{"ftp://host/f.zip#part", "f.zip"},
                   Case{"ftp://host/d/%C3%A9t%C3%A9", "\xC3\xA9t\xC3\xA9"}, Case{"ftp://host/100%.txt", "100%.txt"},
                   // Decoded, still a plain file name.
                   Case{"ftp://host/a%2F..%2F..%2Fx", "x"}, Case{"ftp://host/%2E%2E", ""},
                   Case{"ftp://host/c%3Anotes.txt", "notes.txt"}, Case{"ftp://host/%5C..%5Cnotes.txt", "notes.txt"},
                   // A link the component refuses keeps the plain rule.
                   Case{"ftp://[::1%25lo]/x%20y", "x%20y"}})
        EXPECT_EQ(LocalNameOf(c.url), c.local) << c.url;
}

TEST(TransferRules, PlainFileNamesCannotLeaveTheOutputFolder)
{
    struct Case {
        const char* name;
        const char* plain;
    };
    // Names as a hand-edited or planted local.que may hold them.
    for (Case c : {Case{"../victim/ESCAPED.bin", "ESCAPED.bin"}, Case{"/etc/passwd", "passwd"},
                   Case{"a/b/", ""}, Case{"/", ""}, Case{"x/..", ""}, Case{"x/.", ""},
                   Case{"..\\../c:d/e.txt", "e.txt"}, Case{"dir/.hidden", ".hidden"}, Case{"plain.txt", "plain.txt"},
                   Case{"", ""}})
        EXPECT_EQ(PlainFileName(c.name), c.plain) << c.name;
}

TEST(TransferRules, PasswordsAreMasked)
{
    struct Case {
        const char* url;
        const char* shown;
    };
    for (Case c : {Case{"ftp://user:secret@host/f", "ftp://user:***@host/f"}, Case{"ftp://host/f", "ftp://host/f"},
                   Case{"ftp://user@host/f", "ftp://user@host/f"}, Case{"ftp://host/a:b@c", "ftp://host/a:b@c"},
                   Case{"ftp://u:p@h", "ftp://u:***@h"}, Case{"FTP://u:p@h:21/f", "FTP://u:***@h:21/f"},
                   Case{"ftp://bob:pa/ss@h/f", "ftp://bob:***@h/f"}})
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

TEST(TransferRules, ElapsedSecondsDoNotWrapAtMidnight)
{
    const double second = 1.0 / 86400;
    struct Case {
        double days;
        std::int64_t seconds;
    };
    for (Case c : {Case{0, 0}, Case{2 * second, 2}, Case{2.9 * second, 2}, Case{0.4 * second, 0},
                   Case{1 + 3 * second, 86403}, Case{3661 * second, 3661}, Case{-5 * second, 0},
                   Case{40, 3456000}})
        EXPECT_EQ(WholeSecondsElapsed(c.days), c.seconds) << c.days;
}

TEST(TransferRules, TheBarShowsTheProportionOfAnySize)
{
    struct Case {
        std::int64_t size;
        int maximum;
        std::int64_t bytes;
        int position;
    };
    const std::int64_t gib = 1LL << 30;
    for (Case c : {Case{1234567, 12345, 51200, 512}, Case{1234, 12, 1234, 12}, Case{0, 0, 0, 0},
                   Case{6553599, 65535, 6553599, 65535},
                   // From here on the designed size / 100 is out of range.
                   Case{6553600, 64887, 3276800, 32443}, Case{6553600, 64887, 6553600, 64887},
                   Case{5 * gib, 65534, 0, 0}, Case{5 * gib, 65534, 5 * gib / 2, 32767},
                   Case{5 * gib, 65534, 5 * gib, 65534}, Case{5 * gib, 65534, 6 * gib, 65534}}) {
        SCOPED_TRACE(c.size);
        std::optional<BarScale> scale = BarScaleFor(c.size);
        ASSERT_TRUE(scale);
        EXPECT_EQ(scale->maximum, c.maximum);
        EXPECT_LE(scale->maximum, 65535);
        EXPECT_EQ(scale->Position(c.bytes), c.position) << c.bytes;
    }
    EXPECT_FALSE(BarScaleFor(-500));
}

TEST(TransferRules, ProgressTexts)
{
    EXPECT_EQ(ProgressText(51200, 1234567, 2), "51200 out of 1234567 bytes - 25600 bytes/sec");
    EXPECT_EQ(ProgressText(5368709120LL, 6442450944LL, 4),
              "5368709120 out of 6442450944 bytes - 1342177280 bytes/sec");
    EXPECT_EQ(ProgressText(7, 0, 3), "7 out of 0 bytes - 2 bytes/sec");
    // No size announced.
    EXPECT_EQ(ProgressText(1048576, std::nullopt, 4), "1048576 bytes - 262144 bytes/sec");
    EXPECT_EQ(ProgressText(5368709120LL, std::nullopt, 2), "5368709120 bytes - 2684354560 bytes/sec");
    // A continued download: the bytes its file held count in the total only.
    EXPECT_EQ(ProgressText(1000, 5000, 2, 3000), "4000 out of 5000 bytes - 500 bytes/sec");
    EXPECT_EQ(ProgressText(10, std::nullopt, 5, 5368709120LL), "5368709130 bytes - 2 bytes/sec");
}

TEST(TransferRules, ErrorTexts)
{
    EXPECT_EQ(FtpErrorText(0), "");
    EXPECT_EQ(FtpErrorText(1), "The winsock DLL could not be loaded.");
    EXPECT_EQ(FtpErrorText(21), "The file specified in LocalFile could not be opened.");
    EXPECT_EQ(FtpErrorText(25), "");
    EXPECT_EQ(FtpErrorText(27), "Access to the server was denied at login ");
    EXPECT_EQ(FtpErrorText(28), "An error occured while transferring data");
    EXPECT_EQ(FtpErrorText(29), "The secure (TLS) connection to the server failed");
    EXPECT_EQ(FtpErrorText(30), "");
}

}  // namespace
