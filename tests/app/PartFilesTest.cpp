// Part files on a real folder: their names, the move into place that never
// replaces anything, and the removal of those no queued entry owns.
#include "app/PartFiles.h"

#include "app/Queue.h"
#include "ftp/FtpResume.h"
#include "tests/components/GuiTestEnv.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <dirent.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

bool Present(const std::string& path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

std::string LinkTarget(const std::string& path)
{
    char buffer[4096];
    const ssize_t n = readlink(path.c_str(), buffer, sizeof buffer);
    return n < 0 ? std::string("<no link>") : std::string(buffer, static_cast<std::size_t>(n));
}

class PartFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        home = FreshUserFolders();
        out = home + "/out";
        victim = home + "/victim";
        mkdir(out.c_str(), 0700);
        mkdir(victim.c_str(), 0700);
    }
    std::string home, out, victim;
};

TEST(PartFileNames, HashAndForm)
{
    // Published FNV-1a 64 test values.
    EXPECT_EQ(Fnv1a64(""), 0xcbf29ce484222325ULL);
    EXPECT_EQ(Fnv1a64("a"), 0xaf63dc4c8601ec8cULL);
    EXPECT_EQ(Fnv1a64("foobar"), 0x85944171f73967e8ULL);

    EXPECT_EQ(PartFileName("file.zip", ""), ".file.zip.cbf29ce484222325.part");
    EXPECT_EQ(PartFileName("f", "a"), ".f.af63dc4c8601ec8c.part");
    EXPECT_EQ(PartFileName("", "ftp://h/"), "");
    EXPECT_NE(PartFileName("a.bin", "ftp://h/a.bin"), PartFileName("a.bin", "ftp://h/sub/a.bin"))
        << "two links with one file name";
    EXPECT_NE(PartFileName("a.bin", "ftp://h/a.bin"), PartFileName("a.bin", "ftp://h/A.bin")) << "the URL as queued";

    // The password is left out: trying passwords against the name finds
    // nothing. The rest of the link still tells links apart.
    const std::string bob = "ftp://bob:493817@host/report.pdf";
    EXPECT_EQ(PartFileName("report.pdf", bob), PartFileName("report.pdf", "ftp://bob:000000@host/report.pdf"));
    EXPECT_EQ(PartFileName("report.pdf", bob), PartFileName("report.pdf", "ftp://bob:***@host/report.pdf"));
    EXPECT_NE(PartFileName("report.pdf", bob), OldPartFileName("report.pdf", bob));
    EXPECT_NE(PartFileName("report.pdf", bob), PartFileName("report.pdf", "ftp://eve:493817@host/report.pdf"));
    EXPECT_NE(PartFileName("report.pdf", bob), PartFileName("report.pdf", "ftp://bob:493817@host:2121/report.pdf"));
    // A password with an unescaped "/" is left out as well.
    EXPECT_EQ(PartFileName("f", "ftp://bob:a/b@host/f"), PartFileName("f", "ftp://bob:c/d@host/f"));
    // Without a password the name is the one earlier versions gave.
    EXPECT_EQ(PartFileName("a.bin", "ftp://h/a.bin"), OldPartFileName("a.bin", "ftp://h/a.bin"));

    struct Case {
        std::string name;
        std::size_t size;
    };
    const std::string euro = "\xE2\x82\xAC";
    std::string euros;
    for (int i = 0; i < 80; ++i)
        euros += euro;
    // A long name is shortened to fit 255 bytes, never inside a UTF-8 sequence.
    for (const Case& c : {Case{std::string(232, 'a'), 255}, Case{std::string(300, 'a'), 255}, Case{euros, 254}}) {
        const std::string part = PartFileName(c.name, "ftp://h/x");
        EXPECT_EQ(part.size(), c.size);
        EXPECT_TRUE(IsPartFileName(part)) << part;
        EXPECT_EQ(part.compare(1, 3, c.name, 0, 3), 0);
    }
    EXPECT_EQ(PartFileName(euros, "u").substr(1, 231), euros.substr(0, 231));
}

TEST(PartFileNames, OnlyTheExactFormIsAPartFile)
{
    struct Case {
        std::string name;
        bool part;
    };
    for (const Case& c : {Case{".file.zip.0123456789abcdef.part", true}, Case{".x.0123456789abcdef.part", true},
                          Case{"..hidden.0123456789abcdef.part", true},
                          Case{"..0123456789abcdef.part", false},           // no name
                          Case{"x.0123456789abcdef.part", false},           // not hidden
                          Case{".x.0123456789ABCDEF.part", false},          // not our digits
                          Case{".x.0123456789abcde.part", false},           // 15 digits
                          Case{".x.0123456789abcdef0.part", false},         // 17 digits
                          Case{".x-0123456789abcdef.part", false},
                          Case{".x.0123456789abcdef.part.bak", false}, Case{".x.part", false},
                          Case{".x.0123456789abcdef.PART", false}, Case{"", false},
                          Case{"." + std::string(233, 'a') + ".0123456789abcdef.part", false}})   // 256 bytes
        EXPECT_EQ(IsPartFileName(c.name), c.part) << c.name;
}

TEST_F(PartFiles, TheTargetAndALeftoverOfAnEarlierRun)
{
    WriteText(out + "/file.zip", "old");
    TDownloadTarget t = DownloadTargetFor(out, "file.zip", "ftp://h/file.zip");
    EXPECT_EQ(t.finalPath, out + "/xfile.zip");
    EXPECT_EQ(t.partPath, out + "/" + PartFileName("file.zip", "ftp://h/file.zip"));
    t = DownloadTargetFor(out, "../victim/file.zip", "ftp://h/file.zip");
    EXPECT_EQ(t.finalPath, out + "/xfile.zip");
    t = DownloadTargetFor(out, "", "ftp://h/");
    EXPECT_EQ(t.finalPath, out + "/");
    EXPECT_EQ(t.partPath, out + "/");

    // What a crash left at the part name goes; a link goes without its target.
    const std::string part = out + "/" + PartFileName("a.txt", "ftp://h/a.txt");
    WriteText(part, "half a file");
    t = PrepareDownload(out, "a.txt", "ftp://h/a.txt");
    EXPECT_EQ(t.partPath, part);
    EXPECT_FALSE(Present(part));
    WriteText(victim + "/secret", "keep");
    ASSERT_EQ(symlink((victim + "/secret").c_str(), part.c_str()), 0);
    PrepareDownload(out, "a.txt", "ftp://h/a.txt");
    EXPECT_FALSE(Present(part));
    EXPECT_EQ(FileText(victim + "/secret"), "keep");
    // An empty name removes nothing: there is no part file.
    PrepareDownload(out, "", "ftp://h/");
    EXPECT_EQ(Entries(out), (std::set<std::string>{"file.zip"}));
}

TEST_F(PartFiles, AContinuedDownloadKeepsAPlainPartFileAndItsSidecarOnly)
{
    const std::string part = out + "/" + PartFileName("a.txt", "ftp://h/a.txt");
    const std::string sidecar = ResumeSidecarPath(part);
    EXPECT_TRUE(IsPartSidecarName(sidecar.substr(out.size() + 1)));
    EXPECT_FALSE(IsPartSidecarName(PartFileName("a.txt", "ftp://h/a.txt")));
    EXPECT_FALSE(IsPartSidecarName("a.txt.size"));
    WriteText(part, "half a file");
    WriteText(sidecar, "10\n");
    EXPECT_EQ(PrepareDownload(out, "a.txt", "ftp://h/a.txt", true).partPath, part);
    EXPECT_EQ(FileText(part), "half a file");
    EXPECT_EQ(FileText(sidecar), "10\n");
    // Not continued: both go.
    PrepareDownload(out, "a.txt", "ftp://h/a.txt", false);
    EXPECT_EQ(Entries(out), std::set<std::string>{});
    // A link at the name goes, never what it names, even when continuing.
    WriteText(victim + "/secret", "keep");
    ASSERT_EQ(symlink((victim + "/secret").c_str(), part.c_str()), 0);
    PrepareDownload(out, "a.txt", "ftp://h/a.txt", true);
    EXPECT_FALSE(Present(part));
    EXPECT_EQ(FileText(victim + "/secret"), "keep");
    // So does a second name of another file.
    ASSERT_EQ(link((victim + "/secret").c_str(), part.c_str()), 0);
    PrepareDownload(out, "a.txt", "ftp://h/a.txt", true);
    EXPECT_FALSE(Present(part));
    EXPECT_EQ(FileText(victim + "/secret"), "keep");
    // A complete part takes its name, and its sidecar goes.
    WriteText(part, "whole");
    WriteText(sidecar, "5\n");
    EXPECT_TRUE(PlaceCompletedPart(part, "a.txt").ok);
    EXPECT_EQ(Entries(out), std::set<std::string>{"a.txt"});
}

TEST_F(PartFiles, ACompletePartTakesTheFirstFreeNameAndReplacesNothing)
{
    const std::string outside = victim + "/authorized_keys";
    struct Case {
        const char* label;
        std::vector<std::string> files;     // already there, as "old"
        std::vector<std::string> dangling;  // links to a missing file outside
        std::vector<std::string> folders;
        std::string placed;
    };
    const std::vector<Case> cases = {
        {"free", {}, {}, {}, "keys.txt"},
        {"a file", {"keys.txt"}, {}, {}, "xkeys.txt"},
        {"a dangling link", {}, {"keys.txt"}, {}, "xkeys.txt"},
        {"two dangling links", {}, {"keys.txt", "xkeys.txt"}, {}, "xxkeys.txt"},
        {"a file and a link", {"keys.txt"}, {"xkeys.txt"}, {}, "xxkeys.txt"},
        {"a folder", {}, {}, {"keys.txt"}, "xkeys.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string dir = out + "/" + std::to_string(&c - cases.data());
        mkdir(dir.c_str(), 0700);
        for (const std::string& f : c.files)
            WriteText(dir + "/" + f, "old");
        for (const std::string& l : c.dangling)
            ASSERT_EQ(symlink(outside.c_str(), (dir + "/" + l).c_str()), 0);
        for (const std::string& f : c.folders)
            mkdir((dir + "/" + f).c_str(), 0700);
        const TDownloadTarget t = PrepareDownload(dir, "keys.txt", "ftp://h/keys.txt");
        WriteText(t.partPath, "new data");
        const TPlacedFile placed = PlaceCompletedPart(t.partPath, "keys.txt");
        ASSERT_TRUE(placed.ok) << placed.error;
        EXPECT_EQ(placed.path, dir + "/" + c.placed);
        EXPECT_EQ(FileText(placed.path), "new data");
        EXPECT_FALSE(Present(t.partPath));
        EXPECT_FALSE(Present(outside)) << "never created through a link";
        for (const std::string& f : c.files)
            EXPECT_EQ(FileText(dir + "/" + f), "old");
        for (const std::string& l : c.dangling)
            EXPECT_EQ(LinkTarget(dir + "/" + l), outside);
    }
}

// Several files at once: each whole one takes its free name (two of one
// name in one batch get two names), a failure of one costs the others
// nothing, and the results come in the order given.
TEST_F(PartFiles, CompleteFilesPlacedTogetherEachTakeTheirNameAndFailAlone)
{
    const std::string sub = out + "/sub";
    mkdir(sub.c_str(), 0700);
    const std::string longName(255, 'n');
    WriteText(out + "/" + longName, "old");
    struct Case {
        std::string folder, local, url;
        bool write;
        bool ok;
        std::string placed;
    };
    const std::vector<Case> cases = {
        {out, "a.txt", "ftp://h/a.txt", true, true, "a.txt"},
        {sub, "b.txt", "ftp://h/b.txt", true, true, "b.txt"},
        {out, "gone.txt", "ftp://h/gone.txt", false, false, "gone.txt"},
        {out, "a.txt", "ftp://other/a.txt", true, true, "xa.txt"},
        {out, longName, "ftp://h/n", true, false, "x" + longName},
    };
    std::vector<TCompletedPart> parts;
    for (const Case& c : cases) {
        const TDownloadTarget t = PrepareDownload(c.folder, c.local, c.url);
        if (c.write) {
            WriteText(t.partPath, "data of " + c.url);
            WriteText(ResumeSidecarPath(t.partPath), "8\n");
        }
        parts.push_back({t.partPath, c.local});
    }
    const std::vector<TPlacedFile> placed = PlaceCompletedParts(parts);
    ASSERT_EQ(placed.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.url);
        EXPECT_EQ(placed[i].ok, c.ok) << placed[i].error;
        EXPECT_EQ(placed[i].path, c.folder + "/" + c.placed);
        if (c.ok)
            EXPECT_EQ(FileText(placed[i].path), "data of " + c.url);
        else
            EXPECT_NE(placed[i].error, 0);
        EXPECT_FALSE(Present(parts[i].partPath));
        EXPECT_FALSE(Present(ResumeSidecarPath(parts[i].partPath)));
    }
    EXPECT_EQ(Entries(out), (std::set<std::string>{"a.txt", "xa.txt", "sub", longName}));
    EXPECT_EQ(Entries(sub), std::set<std::string>{"b.txt"});
    EXPECT_TRUE(PlaceCompletedParts({}).empty());
}

TEST_F(PartFiles, AFailedMoveRemovesThePart)
{
    // The free name would be 256 bytes long: the rename fails, not for a
    // taken name.
    const std::string name(255, 'n');
    WriteText(out + "/" + name, "old");
    TDownloadTarget t = PrepareDownload(out, name, "ftp://h/n");
    WriteText(t.partPath, "data");
    TPlacedFile placed = PlaceCompletedPart(t.partPath, name);
    EXPECT_FALSE(placed.ok);
    EXPECT_EQ(placed.error, ENAMETOOLONG);
    EXPECT_EQ(placed.path, out + "/x" + name);
    EXPECT_EQ(Entries(out), (std::set<std::string>{name}));

    // A part that is gone, or is no plain file.
    t = PrepareDownload(out, "b.txt", "ftp://h/b.txt");
    placed = PlaceCompletedPart(t.partPath, "b.txt");
    EXPECT_FALSE(placed.ok);
    EXPECT_EQ(placed.error, ENOENT);
    ASSERT_EQ(symlink((victim + "/x").c_str(), t.partPath.c_str()), 0);
    placed = PlaceCompletedPart(t.partPath, "b.txt");
    EXPECT_FALSE(placed.ok);
    EXPECT_FALSE(Present(out + "/b.txt"));
    EXPECT_FALSE(Present(t.partPath));

    // Discarding touches part files only.
    WriteText(out + "/c.txt", "keep");
    DiscardPart(out + "/c.txt");
    DiscardPart(out + "/");
    EXPECT_EQ(FileText(out + "/c.txt"), "keep");
}

TEST_F(PartFiles, OnlyPartFilesNoEntryOwnsAreRemoved)
{
    TQueue queue;
    queue.Append("ftp://h/owned.bin", "owned.bin", "/w/a.URL", "3");
    queue.Append("ftp://h/up/far.bin", "../up/far.bin", "/w/b.URL", "3");   // reduced like the driver does
    queue.Append("ftp://h/dir/", "", "/w/c.URL", "3");
    const std::string owned = PartFileName("owned.bin", "ftp://h/owned.bin");
    const std::string far = PartFileName("far.bin", "ftp://h/up/far.bin");
    const std::string orphan = PartFileName("gone.bin", "ftp://h/gone.bin");
    const std::string otherLink = PartFileName("owned.bin", "ftp://h/elsewhere/owned.bin");
    const std::string linked = PartFileName("link.bin", "ftp://h/link.bin");
    const std::string folder = PartFileName("dir.bin", "ftp://h/dir.bin");
    for (const std::string& f : {owned, far, orphan, otherLink})
        WriteText(out + "/" + f, "part");
    WriteText(victim + "/target", "keep");
    ASSERT_EQ(symlink((victim + "/target").c_str(), (out + "/" + linked).c_str()), 0);
    mkdir((out + "/" + folder).c_str(), 0700);
    const std::vector<std::string> others = {"gone.bin", ".gone.bin.part", ".x.0123456789ABCDEF.part",
                                             "x.0123456789abcdef.part", ".tavro.ini"};
    for (const std::string& f : others)
        WriteText(out + "/" + f, "not ours");

    EXPECT_EQ(RemoveOrphanedParts(out, queue), 2);
    std::set<std::string> left(others.begin(), others.end());
    left.insert({owned, far, linked, folder});
    EXPECT_EQ(Entries(out), left);
    EXPECT_EQ(FileText(victim + "/target"), "keep");
    EXPECT_EQ(RemoveOrphanedParts(home + "/missing", queue), 0);
}

TEST_F(PartFiles, PartFilesOfTheOldNameAreRenamedForTheirEntries)
{
    const std::string a = "ftp://bob:1@h/a.bin", b = "ftp://bob:2@h/b.bin", c = "ftp://bob:3@h/c.bin",
                      d = "ftp://bob:4@h/d.bin", e = "ftp://h/e.bin";
    TQueue queue;
    for (const std::string& url : {a, b, c, d, e})
        queue.Append(url, url.substr(url.rfind('/') + 1), "/w/x.URL", "3");
    // a: with its sidecar; b: without one, a stale sidecar at the new name;
    // c: the new name is taken already; d: a link, never followed.
    WriteText(out + "/" + OldPartFileName("a.bin", a), "aaaa");
    WriteText(out + "/" + ResumeSidecarPath(OldPartFileName("a.bin", a)), "10\n");
    WriteText(out + "/" + OldPartFileName("b.bin", b), "bbbb");
    WriteText(out + "/" + ResumeSidecarPath(PartFileName("b.bin", b)), "stale\n");
    WriteText(out + "/" + OldPartFileName("c.bin", c), "old c");
    WriteText(out + "/" + PartFileName("c.bin", c), "new c");
    WriteText(victim + "/target", "keep");
    ASSERT_EQ(symlink((victim + "/target").c_str(), (out + "/" + OldPartFileName("d.bin", d)).c_str()), 0);
    WriteText(out + "/" + PartFileName("e.bin", e), "eeee");

    EXPECT_EQ(RenameOldPartFiles(out, queue), 2);
    EXPECT_EQ(FileText(out + "/" + PartFileName("a.bin", a)), "aaaa");
    EXPECT_EQ(FileText(out + "/" + ResumeSidecarPath(PartFileName("a.bin", a))), "10\n");
    EXPECT_EQ(FileText(out + "/" + PartFileName("b.bin", b)), "bbbb");
    EXPECT_FALSE(Present(out + "/" + ResumeSidecarPath(PartFileName("b.bin", b))));
    EXPECT_EQ(FileText(out + "/" + PartFileName("c.bin", c)), "new c");
    EXPECT_FALSE(Present(out + "/" + PartFileName("d.bin", d)));
    EXPECT_EQ(FileText(victim + "/target"), "keep");
    // What was not renamed belongs to no entry now and goes as an orphan.
    EXPECT_EQ(RemoveOrphanedParts(out, queue), 1);
    EXPECT_EQ(Entries(out), (std::set<std::string>{PartFileName("a.bin", a), ResumeSidecarPath(PartFileName("a.bin", a)),
                                                   PartFileName("b.bin", b), PartFileName("c.bin", c),
                                                   OldPartFileName("d.bin", d), PartFileName("e.bin", e)}));
}

}  // namespace
