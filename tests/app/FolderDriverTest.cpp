// Folder links through the download driver against real servers: a tree
// of three levels arrives byte-identical and with the servers' times; the
// same link again fetches nothing; a changed file arrives beside the old
// one. And the queue change that replaces a folder by its files, cut at
// every byte.
#include "app/CommandLine.h"
#include "app/DownloadDriver.h"
#include "app/FolderLinks.h"
#include "app/QueueJournal.h"
#include "app/QueueModel.h"
#include "app/Settings.h"
#include "ftp/FtpSums.h"
#include "platform/Files.h"
#include "platform/IniFiles.h"
#include "tests/components/GuiTestEnv.h"
#include "tests/support/Pump.h"
#include "tests/support/RealFtpServers.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

// One served file. The same rows build the tree in SetUp and later serve as the expected result,
// so a changed row changes both sides.
struct TreeFile {
    std::string path;   // below the link's folder
    std::size_t size;
    std::time_t mtime;
};

// Covers three levels, an empty file, a single byte and larger files. The times all differ, so a
// time given to the wrong file shows up.
const std::vector<TreeFile> Tree = {
    {"a.bin", 70000, 1600000000},
    {"sub/b.bin", 1, 1500000007},
    {"sub/deeper/c.bin", 300000, 1400000009},
    {"sub/deeper/zero", 0, 1300000003},
};

void SetTime(const std::string& path, std::time_t t)
{
    // Access and modification time are set alike, with zero nanoseconds, so comparing whole
    // seconds is exact.
    struct timespec times[2] = {{t, 0}, {t, 0}};
    utimensat(AT_FDCWD, path.c_str(), times, 0);
}

std::time_t TimeOf(const std::string& path)
{
    struct stat st {};
    // A file that cannot be read gives 0, which matches none of the times expected here, so a
    // comparison fails instead of passing by chance.
    return stat(path.c_str(), &st) == 0 ? st.st_mtime : 0;
}

// Runs a TDownloadDriver without any forms. SetUp builds the served tree, NewDriver connects the
// driver's callbacks to the fixture, and Run queues a link and pumps events until the work is
// done. What the driver reports gathers in log and notified, which tests clear between runs when
// they look for a line from the latest one.
class FolderDriver : public ::testing::Test {
protected:
    void SetUp() override
    {
        home = FreshUserFolders();
        out = home + "/out";
        mkdir(out.c_str(), 0700);
        // Served folders must be readable by the servers' own accounts.
        char pattern[] = "/tmp/tavro-i24-served-XXXXXX";
        // mkdtemp writes the final name into pattern, so it must be a writable array. It creates
        // the folder with mode 0700, hence the chmod below. If it fails, served stays empty and
        // TearDown removes nothing.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        served = pattern;
        chmod(served.c_str(), 0755);
        root = served + "/root";
        mkdir(root.c_str(), 0755);
        // mkdir makes one level at a time, so parents come before children.
        mkdir((root + "/rel").c_str(), 0755);
        mkdir((root + "/rel/sub").c_str(), 0755);
        mkdir((root + "/rel/sub/deeper").c_str(), 0755);
        // Holds no file, and so must not appear in the local tree.
        mkdir((root + "/rel/sub/deeper/empty").c_str(), 0755);
        for (const TreeFile& f : Tree) {
            // The size plus 3 is the seed, so contents can be made again later: sub/b.bin has size
            // 1 and seed 4, which is RandomBytes(1, 4) in the tests below.
            WriteFile(root + "/rel/" + f.path, RandomBytes(f.size, static_cast<unsigned>(f.size + 3)), 0644);
            // Comes after the write, which would otherwise set the time to now.
            SetTime(root + "/rel/" + f.path, f.mtime);
        }
    }
    void TearDown() override
    {
        // The callbacks use this fixture, so the driver goes while log, notified and out still
        // exist.
        driver.reset();
        if (!served.empty()) {
            EXPECT_EQ(std::system(("rm -rf '" + served + "'").c_str()), 0);
        }
    }
    // Replaces any earlier driver and gives it an empty queue. Only the user and password are
    // taken from s; the port comes with the link.
    void NewDriver(const LoopbackServer& s)
    {
        driver = std::make_unique<TDownloadDriver>();
        driver->Queue = std::make_unique<TQueue>();
        // Copied because callers may pass a temporary, which is gone by the time the driver asks
        // for its values.
        const std::string user = s.user, password = s.password;
        driver->Values = [this, user, password] { return TDownloadValues{user, password, out, 30}; };
        driver->OnLog = [this](const std::string& line) { log.push_back(line); };
        driver->OnNotify = [this](const std::string& text, bool) { notified.push_back(text); };
        // A failed attempt is repeated without a wait, which keeps the retries within the time
        // limit of Run.
        driver->Settings.retryDelay = 0s;
    }
    // Queues the link and runs the driver until the queue is empty.
    bool Run(const std::string& link)
    {
        driver->Queue->Append(link, QueueLocalNameOf(link), "", "3");
        // The first start is made by hand; what follows runs from the event loop inside PumpUntil.
        // A folder entry is replaced by entries for its files, so an empty queue with a ready
        // driver means those are settled too. The result is false after 60 seconds.
        driver->ftpTimerTimer(nullptr);
        return PumpUntil([&] { return driver->Queue->Count() == 0 && driver->DriverReady(); }, 60000);
    }
    // Compares whole lines, so a changed word or count in a message makes this false.
    bool Logged(const std::string& line) const { return std::find(log.begin(), log.end(), line) != log.end(); }
    std::string LogText() const
    {
        std::string text;
        for (const std::string& line : log)
            text += line + "\n";
        return text;
    }

    std::string home, out, served, root;
    std::unique_ptr<TDownloadDriver> driver;
    std::vector<std::string> log, notified;
};

}   // namespace

// Makes four runs of the same link for each server: the whole tree, nothing new, one changed file,
// and nothing new again. The local tree is kept between these runs, as each depends on what the
// one before it left.
TEST_F(FolderDriver, ATreeArrivesWholeWithTheServersTimesAndOnlyWhatChangedComesAgain)
{
    const std::vector<LoopbackServer> servers = LoopbackServers({"vsftpd", "pyftpdlib", "proftpd", "pure-ftpd"});
    int ran = 0;
    for (const LoopbackServer& s : servers) {
        SCOPED_TRACE(s.name);
        if (!s.available)
            continue;
        ++ran;
        std::string why;
        auto server = s.start(root, &why);
        ASSERT_NE(server, nullptr) << why;
        // Files left from the previous server would count as unchanged and spoil the expected 4 to
        // fetch.
        ASSERT_EQ(std::system(("rm -rf '" + out + "/rel'").c_str()), 0);
        // The served file that changes below is put back for the next server.
        WriteFile(root + "/rel/sub/b.bin", RandomBytes(1, 4), 0644);
        SetTime(root + "/rel/sub/b.bin", 1500000007);
        log.clear();
        notified.clear();
        NewDriver(s);
        const std::string link = "ftp://127.0.0.1:" + std::to_string(server->Port()) + "/rel/";
        ASSERT_TRUE(Run(link)) << LogText();
        for (const TreeFile& f : Tree) {
            SCOPED_TRACE(f.path);
            EXPECT_EQ(FileText(out + "/rel/" + f.path), FileText(root + "/rel/" + f.path)) << LogText();
            EXPECT_EQ(TimeOf(out + "/rel/" + f.path), f.mtime);
        }
        struct stat st {};
        EXPECT_NE(stat((out + "/rel/sub/deeper/empty").c_str(), &st), 0) << "no files, no folder";
        // The four files are the rows of Tree; the empty folder adds nothing to the count.
        EXPECT_TRUE(Logged("Folder listed: 4 files to fetch, 0 unchanged: " + link)) << LogText();
        EXPECT_EQ(notified.back(), "rel: 4 files received, 0 given up");

        // Again: nothing is new.
        log.clear();
        // The log was cleared first, so the line of the first run cannot stand in for this one.
        ASSERT_TRUE(Run(link)) << LogText();
        EXPECT_TRUE(Logged("Folder listed: 0 files to fetch, 4 unchanged: " + link)) << LogText();

        // One file changed on the server: it alone comes, beside the old one.
        const std::string changed = RandomBytes(5000, 77);
        // Both size and time change here, from 1 byte to 5000 and to a later time.
        WriteFile(root + "/rel/sub/b.bin", changed, 0644);
        SetTime(root + "/rel/sub/b.bin", 1700000001);
        log.clear();
        ASSERT_TRUE(Run(link)) << LogText();
        EXPECT_TRUE(Logged("Folder listed: 1 files to fetch, 3 unchanged: " + link)) << LogText();
        // The old b.bin holds the name, so the new content arrives as xb.bin.
        EXPECT_EQ(FileText(out + "/rel/sub/xb.bin"), changed);
        EXPECT_EQ(TimeOf(out + "/rel/sub/xb.bin"), 1700000001);
        EXPECT_EQ(FileText(out + "/rel/sub/b.bin"), RandomBytes(1, 4)) << "nothing is overwritten";
        // And again: the changed file has come, under its free name.
        log.clear();
        ASSERT_TRUE(Run(link)) << LogText();
        // Still 4 unchanged: sub/b.bin on the server is matched by the local xb.bin, although
        // b.bin itself still differs.
        EXPECT_TRUE(Logged("Folder listed: 0 files to fetch, 4 unchanged: " + link)) << LogText();
        // The driver is a member and would outlive server, which is destroyed at the end of this
        // pass.
        driver.reset();
    }
    // Any two of the four servers are enough. The checks for a server that did run have been made
    // by now, and the skip does not undo a failure among them.
    if (ran < 2)
        GTEST_SKIP() << "vsftpd and pyftpdlib are needed (scripts/setup --test)";
}

// Local links must not lead a download out of the output folder. One link replaces a folder and
// one a file, so both a link on the way and a link as the last part are covered.
TEST_F(FolderDriver, NothingIsWrittenThroughALinkInTheLocalTree)
{
    if (!RealFtpServer::PyftpdlibAvailable())
        GTEST_SKIP() << "no pyftpdlib";
    std::string why;
    auto server = RealFtpServer::StartPyftpdlib("127.0.0.1", RealFtpServer::FreePort(), root, "tester", "x", &why);
    ASSERT_NE(server, nullptr) << why;
    // rel/sub is a link to a folder outside, and rel/a.bin a link too.
    const std::string outside = home + "/outside";
    mkdir(outside.c_str(), 0700);
    mkdir((out + "/rel").c_str(), 0755);
    ASSERT_EQ(symlink(outside.c_str(), (out + "/rel/sub").c_str()), 0);
    // The target does not exist yet; writing through the link would create it in outside, where
    // the check for an empty folder would find it.
    ASSERT_EQ(symlink((outside + "/a.bin").c_str(), (out + "/rel/a.bin").c_str()), 0);
    // The start function is null because the test has started the server itself and NewDriver does
    // not use it.
    NewDriver({"pyftpdlib", true, nullptr, "tester", "x"});
    const std::string link = "ftp://127.0.0.1:" + std::to_string(server->Port()) + "/rel/";
    ASSERT_TRUE(Run(link)) << LogText();
    EXPECT_TRUE(Entries(outside).empty()) << LogText();
    EXPECT_TRUE(Logged("Left out, its local place is a symbolic link: rel/a.bin")) << LogText();
    EXPECT_TRUE(Logged("Left out, its local place is a symbolic link: rel/sub/b.bin")) << LogText();
    // Files left out count neither as to fetch nor as unchanged. Here a.bin and the three files
    // below sub are left out, which gives 0 and 0.
    EXPECT_TRUE(Logged("Folder listed: 0 files to fetch, 0 unchanged: " + link)) << LogText();
}

TEST_F(FolderDriver, EachFileIsCheckedAgainstTheSumsThatNameIt)
{
    if (!RealFtpServer::PyftpdlibAvailable())
        GTEST_SKIP() << "no pyftpdlib";
    // Sums made by coreutils: the link's folder names a.bin, sub/b.bin
    // (made wrong below) and a file that is not there; c.bin has its own.
    const std::string rel = root + "/rel";
    // The sed step replaces the first eight digits of the sum for sub/b.bin, so the line stays
    // well formed but cannot match. The file c.bin.md5 holds the bare digest, as cut drops the
    // name.
    ASSERT_EQ(std::system(("cd '" + rel + "' && sha256sum a.bin sub/b.bin > SHA256SUMS && " +
                           "echo '0000000000000000000000000000000000000000000000000000000000000000  missing.bin' " +
                           ">> SHA256SUMS && md5sum sub/deeper/c.bin | cut -d' ' -f1 > sub/deeper/c.bin.md5 && " +
                           "sed -i 's/^[0-9a-f]\\{8\\}\\(.*sub\\/b.bin\\)$/deadbeef\\1/' SHA256SUMS")
                              .c_str()),
              0);
    // sed also succeeds when it replaces nothing, so this proves that the wrong sum is in place.
    ASSERT_NE(FileText(rel + "/SHA256SUMS").find("deadbeef"), std::string::npos);
    std::string why;
    auto server = RealFtpServer::StartPyftpdlib("127.0.0.1", RealFtpServer::FreePort(), root, "tester", "x", &why);
    ASSERT_NE(server, nullptr) << why;
    NewDriver({"pyftpdlib", true, nullptr, "tester", "x"});
    const std::string link = "ftp://127.0.0.1:" + std::to_string(server->Port()) + "/rel/";
    // Queued here and not through Run, because Run gives 3 retries and the count below relies on
    // 1.
    driver->Queue->Append(link, "rel", "", "1");
    driver->ftpTimerTimer(nullptr);
    ASSERT_TRUE(PumpUntil([&] { return driver->Queue->Count() == 0 && driver->DriverReady(); }, 60000)) << LogText();
    EXPECT_EQ(FileText(out + "/rel/a.bin"), FileText(rel + "/a.bin"));
    EXPECT_EQ(FileText(out + "/rel/sub/deeper/c.bin"), FileText(rel + "/sub/deeper/c.bin"));
    EXPECT_TRUE(FileExists(out + "/rel/sub/deeper/zero")) << "a file no sum names is not checked";
    EXPECT_TRUE(FileExists(out + "/rel/SHA256SUMS")) << "the sums arrive like any file";
    EXPECT_FALSE(FileExists(out + "/rel/sub/b.bin"));
    // One attempt and one retry, each fetched and found wrong, give two lines.
    EXPECT_EQ(std::count(log.begin(), log.end(), "Checksum mismatch: rel/sub/b.bin"), 2) << LogText();
    // A single entry in the folder rules out both b.bin under a free name and an unfinished file.
    EXPECT_TRUE(Entries(out + "/rel/sub").count("deeper") == 1 && Entries(out + "/rel/sub").size() == 1)
        << "no part file is left";
    // Six files are served: the four of Tree, SHA256SUMS and c.bin.md5. All but sub/b.bin arrive,
    // so 5 and 1.
    EXPECT_EQ(notified.back(), "rel: 5 files received, 1 given up");
}

TEST(Checksums, SumsFilesInTheirFormsAndWhichSumChecksAFile)
{
    // A sha256 sum has 64 hex digits and an md5 sum 32. The capitals in b show that sums are
    // turned to lower case.
    const std::string a(64, 'a'), b(64, 'B'), m(32, 'c');
    // Three forms are accepted: two spaces, a space with a star, and the algorithm with the name
    // in brackets. A leading ./ and the carriage return are dropped, while a space inside a name
    // stays. The last two lines have too few digits for sha256 and are passed over.
    const std::map<std::string, std::string> sums =
        ParseSumsFile(a + "  x.bin\n" + b + " *./sub/y z.bin\r\nSHA256 (w.bin) = " + a + "\n" + "short  q.bin\n" + m +
                          "  wrong-length.bin\n",
                      "sha256");
    EXPECT_EQ(sums,
              (std::map<std::string, std::string>{{"x.bin", a}, {"sub/y z.bin", std::string(64, 'b')}, {"w.bin", a}}));
    EXPECT_EQ(ParseSideSum(m + "  c.bin\n", "md5"), m);
    EXPECT_EQ(ParseSideSum("zz", "md5"), std::nullopt);
    std::string target;
    // Gives the algorithm and, through target, the name of the file that the sum belongs to.
    EXPECT_EQ(SideSumAlgorithm("c.bin.md5", target), "md5");
    EXPECT_EQ(target, "c.bin");
    EXPECT_EQ(SumsFileAlgorithm("SHA512SUMS"), "sha512");
    // The name is matched with its case, so the lower case form is an ordinary file.
    EXPECT_EQ(SumsFileAlgorithm("sha256sums"), std::nullopt);

    TTreeSums tree;
    // The key is a folder and an algorithm, and names are relative to that folder: sub/f under the
    // top folder and f under sub are the same file.
    tree.folders[{"", "sha256"}] = {{"sub/f", a}, {"g", a}};
    tree.folders[{"sub", "md5"}] = {{"f", m}};
    tree.side["g"] = {"md5", m};
    EXPECT_EQ(tree.For("sub/f"), (TChecksum{"md5", m})) << "the nearest folder first";
    EXPECT_EQ(tree.For("g"), (TChecksum{"md5", m})) << "a side sum first";
    EXPECT_EQ(tree.For("h"), std::nullopt);

    // A fragment already on the link is replaced, not added to.
    const std::string link = LinkWithChecksum("ftp://h/a#old", {"sha256", a});
    EXPECT_EQ(link, "ftp://h/a#sha256=" + a);
    EXPECT_EQ(ChecksumOfLink(link), (TChecksum{"sha256", a}));
    // Three digits are too few for sha256, so the link counts as having no sum.
    EXPECT_EQ(ChecksumOfLink("ftp://h/a#sha256=abc"), std::nullopt);
    EXPECT_TRUE(ChecksumMatches("/nonexistent", "ftp://h/a")) << "no sum, nothing to check";
    // A file that cannot be read fails the check when a sum is given, so it does not pass
    // unchecked.
    EXPECT_FALSE(ChecksumMatches("/nonexistent", link));
}

TEST_F(FolderDriver, WithKeeptimesOffAFileKeepsTheTimeItArrived)
{
    if (!RealFtpServer::PyftpdlibAvailable())
        GTEST_SKIP() << "no pyftpdlib";
    std::string why;
    auto server = RealFtpServer::StartPyftpdlib("127.0.0.1", RealFtpServer::FreePort(), root, "tester", "x", &why);
    ASSERT_NE(server, nullptr) << why;
    NewDriver({"pyftpdlib", true, nullptr, "tester", "x"});
    driver->Settings.keepTimes = false;
    const std::time_t before = std::time(nullptr);
    // Without a slash at the end the link names one file, which lands directly in out and not
    // below rel.
    ASSERT_TRUE(Run("ftp://127.0.0.1:" + std::to_string(server->Port()) + "/rel/a.bin")) << LogText();
    EXPECT_EQ(FileText(out + "/a.bin"), FileText(root + "/rel/a.bin"));
    // The served time, 1600000000, lies far in the past, so taking it over would fail here. The
    // second less allows for a file time slightly behind the clock.
    EXPECT_GE(TimeOf(out + "/a.bin"), before - 1);
    // On, a single file takes the server's time too.
    driver->Settings.keepTimes = true;
    ASSERT_TRUE(Run("ftp://127.0.0.1:" + std::to_string(server->Port()) + "/rel/sub/b.bin")) << LogText();
    EXPECT_EQ(TimeOf(out + "/b.bin"), 1500000007);
}

TEST(FolderSettings, KeysFromTheSettingsFile)
{
    FreshUserFolders();
    const std::string file = SettingsFileName();
    // Nothing has been written yet, so these are the defaults.
    TProgramSettings s = ReadProgramSettings(TGivenSettings{});
    EXPECT_TRUE(s.keepTimes);
    EXPECT_EQ(s.folderDepth, 16);
    EXPECT_TRUE(s.verify);
    ASSERT_TRUE(WritePrivateProfileStringA("prefs", "keeptimes", "0", file));
    ASSERT_TRUE(WritePrivateProfileStringA("prefs", "folderdepth", "3", file));
    ASSERT_TRUE(WritePrivateProfileStringA("prefs", "verify", "off", file));
    s = ReadProgramSettings(TGivenSettings{});
    EXPECT_FALSE(s.keepTimes);
    EXPECT_EQ(s.folderDepth, 3);
    EXPECT_FALSE(s.verify);
    ASSERT_TRUE(WritePrivateProfileStringA("prefs", "folderdepth", "65", file));
    ASSERT_TRUE(WritePrivateProfileStringA("prefs", "verify", "always", file));
    s = ReadProgramSettings(TGivenSettings{});
    // 65 is outside 0 to 64. The result is the default 16, neither the 3 read before nor the
    // nearest limit 64, and a message goes to problems. An unknown verify word likewise falls back
    // to auto.
    EXPECT_EQ(s.folderDepth, 16);
    EXPECT_TRUE(s.verify);
    for (const char* problem : {"folderdepth=65 in the settings is not 0 to 64, 16 is used",
                                "Unknown verify=always in the settings, auto is used"})
        EXPECT_NE(std::find(s.problems.begin(), s.problems.end(), problem), s.problems.end()) << problem;
}

TEST(FolderQueueWindow, AFolderBeingListedShowsHowFarItGot)
{
    TQueue queue;
    queue.Append("ftp://h/pub/", "pub", "", "3");
    TQueueModel model(queue);
    TQueueSession listing;
    listing.running = true;
    listing.listing = "listing 3 folders, 120 files";
    // Gives a copy of the same session for whichever row is asked. As it is running and has a
    // listing text, that text is shown as the state.
    model.Session = [&](int) { return std::optional(listing); };
    EXPECT_EQ(model.StateText(0), "listing 3 folders, 120 files");
}
