// Shortcuts the program writes for links given to it: refused links, the
// file written, its name, and that the scan takes it, and nothing else.
#include "app/Queue.h"
#include "app/Scan.h"
#include "app/Shortcuts.h"
#include "app/Undeletable.h"
#include "platform/Files.h"
#include "platform/IniFiles.h"
#include "tests/components/GuiTestEnv.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

class Shortcuts : public ::testing::Test {
protected:
    void SetUp() override
    {
        watch = FreshUserFolders() + "/watch";
        mkdir(watch.c_str(), 0700);
    }
    std::string watch;
};

TEST(LinkRefusal, EveryLinkThatCannotBeDownloadedIsRefusedWithItsReason)
{
    struct Case {
        std::string link;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"http://host/a.txt", "Not an ftp:// link"},
        {"", "Not an ftp:// link"},
        {"ftp://host", "The link names no file after the host"},
        {"ftp:///a.txt", "The link names no host"},
        {"ftp://host:0/a", "The port must be a number from 1 to 65535"},
        {"ftp://host:x/a", "The port must be a number from 1 to 65535"},
        {"ftp://[fe80::1%25eth0]/a", "A link cannot name an IPv6 zone (the part after %)"},
        {"ftp://[::g]/a", "The link's [...] host is no IPv6 address"},
        {"ftp://host/a;type=x", "The link's ;type= must be a, i or d"},
        {"ftp://host/a%0d%0aDELE%20b", "The link holds an escaped control character"},
        {"ftp://host/a\r\nURL=ftp://other/b", "The link holds a control character"},
        {"ftp://host/a\tb", "The link holds a control character"},
        {"ftp://host/a ", "The link ends in a blank"},
        {"ftp://host/" + std::string(1013, 'a'), "The link is longer than 1023 characters"},
        // Nothing to save the file under.
        {"ftp://host/%2e%2e", "The link gives no file name"},
        {"ftp://host/..", "The link gives no file name"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LinkRefusal(c.link), c.reason) << c.link;
    // Folder links are listed: "/" at the end, or ";type=d".
    for (const char* good : {"ftp://host/a.txt", "FTP://Host/A%20b.TXT", "ftp://u:p%40w@host:2121/d/f;type=a#frag",
                             "ftp://host/", "ftp://host/dir/", "ftp://host/dir;type=d", "ftp://host/%2e%2e/"})
        EXPECT_EQ(LinkRefusal(good), "") << good;
    EXPECT_EQ(LinkRefusal("ftp://host/" + std::string(1012, 'a')), "") << "1023 characters";
    // IPv6 servers in brackets are links like any other.
    EXPECT_EQ(LinkRefusal("ftp://[::1]:2121/ten.bin"), "");
    EXPECT_EQ(LinkRefusal("ftp://u:p@[2001:db8::1]/d/f"), "");
}

TEST_F(Shortcuts, AShortcutHoldsTheLinkAsGivenUnderAFreeNameAndReplacesNothing)
{
    WriteText(watch + "/b c.txt.URL", "not mine");
    const std::vector<std::string> links = {"FTP://u:p%40w@Host:2121/d/b%20c.txt;type=a#frag", "ftp://host/b%20c.txt",
                                            "ftp://host/..%20", "ftp://host/b%20c.txt"};
    TLinksAdded added = AddLinksToFolder(watch, links);
    ASSERT_TRUE(added.problems.empty());
    EXPECT_FALSE(added.refused);
    const std::vector<std::string> expected = {watch + "/b c.txt (2).URL", watch + "/b c.txt (3).URL",
                                               watch + "/.. .URL", watch + "/b c.txt (4).URL"};
    EXPECT_EQ(added.written, expected);
    EXPECT_EQ(FileText(watch + "/b c.txt.URL"), "not mine") << "an existing shortcut is never replaced";
    for (std::size_t i = 0; i < links.size(); ++i) {
        EXPECT_EQ(FileText(expected[i]), "[InternetShortcut]\r\nURL=" + links[i] + "\r\n");
        EXPECT_EQ(GetPrivateProfileStringA("InternetShortcut", "URL", "*", expected[i]), links[i]);
        struct stat st {};
        ASSERT_EQ(stat(expected[i].c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << "a link may hold a password";
    }
    EXPECT_EQ(Entries(watch).size(), 5u) << "no temporary file is left";

    // The scan takes each link as written.
    TQueue queue;
    TUndeletableShortcuts undeletable;
    ScanWatchFolder(watch, 5, queue, undeletable);
    EXPECT_EQ(queue.Count(), 3) << "the same link twice is queued once";
    EXPECT_TRUE(queue.HasRemote(links[0]));
    EXPECT_EQ(queue.RemoteList[queue.RemoteList.IndexOf(links[0])], links[0]);
}

TEST_F(Shortcuts, ALongLocalNameIsCutWithinAFileNameAndNeverInsideALetter)
{
    // "a" and 150 two-byte letters: byte 200 falls inside a letter.
    std::string name = "a";
    for (int i = 0; i < 150; ++i)
        name += "\xC3\xA9";
    TShortcutWritten one = WriteShortcut(watch, "ftp://host/" + name);
    ASSERT_EQ(one.error, "");
    EXPECT_EQ(one.path, watch + "/" + name.substr(0, 199) + ".URL");
}

TEST_F(Shortcuts, ARefusedLinkStopsEveryLinkOfTheCallAndItsPasswordIsMasked)
{
    TLinksAdded added = AddLinksToFolder(watch, {"ftp://host/a", "ftp://u:secret@host:0/b", "ftp://host/c"});
    EXPECT_TRUE(added.refused);
    EXPECT_TRUE(added.written.empty());
    ASSERT_EQ(added.problems.size(), 1u);
    EXPECT_EQ(added.problems[0],
              "Link refused: ftp://u:***@host:0/b: The port must be a number from 1 to 65535");
    EXPECT_TRUE(Entries(watch).empty());
}

TEST_F(Shortcuts, AFolderThatCannotBeWrittenSaysSo)
{
    TLinksAdded added = AddLinksToFolder(watch + "/missing", {"ftp://host/a", "ftp://host/b"});
    EXPECT_FALSE(added.refused);
    EXPECT_TRUE(added.written.empty());
    ASSERT_EQ(added.problems.size(), 1u);
    EXPECT_EQ(added.problems[0], "Cannot write a shortcut into " + watch + "/missing: No such file or directory");
}

// The temporary name is hidden from the scan: never "*.URL", and a scan
// that meets one leaves it alone.
TEST_F(Shortcuts, TheTemporaryNameIsNoneTheScanTakes)
{
    for (const char* name : {".tavro-link-AbC123.tmp", ".tavro-link-zzzzzz.tmp"}) {
        EXPECT_TRUE(IsShortcutTempName(name));
        EXPECT_FALSE(MatchesMask(name, "*.URL"));
        WriteText(watch + "/" + name, "[InternetShortcut]\r\nURL=ftp://host/half");
    }
    for (const char* name : {".tavro-link-AbC123.URL", "tavro-link-AbC123.tmp", ".tavro-link-AbC12.tmp"})
        EXPECT_FALSE(IsShortcutTempName(name)) << name;
    TQueue queue;
    TUndeletableShortcuts undeletable;
    ScanWatchFolder(watch, 5, queue, undeletable);
    EXPECT_EQ(queue.Count(), 0);
    EXPECT_EQ(Entries(watch).size(), 2u);
}

}  // namespace
