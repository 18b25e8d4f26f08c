// The download driver alone, without a window: which downloads run at the
// same time and in which order they start and end, against real servers
// that hold every download at its start until the test lets it go.
#include "app/DownloadDriver.h"
#include "app/CommandLine.h"
#include "app/PartFiles.h"
#include "platform/Files.h"
#include "platform/IniFiles.h"
#include "tests/components/GuiTestEnv.h"
#include "tests/support/Pump.h"
#include "tests/support/RealFtpServers.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Names = std::set<std::string>;

// Entries are named by their file: a1 is a1.bin on server a.
class DriverAlone : public ::testing::Test {
protected:
    // Also called by the tests themselves between cases, on the same fixture object, so everything
    // a case may have changed is made anew here, including the log.
    void SetUp() override
    {
        home = FreshUserFolders();
        log.clear();
        if (!RealFtpServer::PyftpdlibAvailable())
            GTEST_SKIP() << "no pyftpdlib";
        out = home + "/out";
        mkdir(out.c_str(), 0700);
        driver = std::make_unique<TDownloadDriver>();
        driver->Queue = std::make_unique<TQueue>();
        // The folder is read through this at the time of the call, not copied when the driver is
        // made.
        driver->Values = [this] { return TDownloadValues{"anonymous", "", out, 30}; };
        driver->OnLog = [this](const std::string& line) { log.push_back(line); };
        // Failed entries may be tried again at once; a test about waiting sets its own delay.
        driver->Settings.retryDelay = 0s;
    }
    void TearDown() override
    {
        // The driver goes before the servers, so its sessions end while their servers still exist.
        // Both steps also work when nothing is left, which matters because some tests call
        // TearDown by hand and the framework calls it once more at the end.
        driver.reset();
        servers.clear();
    }

    // The gate is a folder shared with the server process: a file put there under a download's
    // name lets that download go, and the server lists in the file "started" which downloads have
    // reached it.
    struct Server {
        std::string root, gate;
        std::unique_ptr<RealFtpServer> ftp;
    };
    // Server `name` serving `files` of 64 KiB each, held at their start
    // unless `open`.
    Server& StartServer(char name, const std::vector<std::string>& files, int perAddress = 0, bool open = false,
                        int rate = 0)
    {
        // A map keeps its elements in place, so the returned reference stays valid when further
        // servers are added.
        Server& s = servers[name];
        s.root = home + "/root-" + name;
        s.gate = home + "/gate-" + name;
        mkdir(s.root.c_str(), 0755);
        mkdir(s.gate.c_str(), 0755);
        for (const std::string& file : files) {
            WriteFile(s.root + "/" + file + ".bin", Content(file));
            // The gate files are written before the server starts, so an open server finds them
            // already there and holds nothing.
            if (open)
                Release(name, file);
        }
        std::string why;
        s.ftp = RealFtpServer::StartGatedPyftpdlib("127.0.0.1", RealFtpServer::FreePort(), s.root, s.gate,
                                                   perAddress, &why, rate);
        // A function that returns a value cannot use a fatal assertion, so a failed start is only
        // recorded. Callers must check HasFailure before they use Link, which reads the port
        // through the ftp pointer.
        EXPECT_TRUE(s.ftp) << why;
        return s;
    }
    // The content depends only on the first two characters of the name, so it can be made again
    // for comparison instead of being stored. For a1 the seed is 97 * 31 + 49 = 3056, for a2 3057
    // and for b1 3087, so a file saved under another's name is noticed.
    static std::string Content(const std::string& file)
    {
        return RandomBytes(64 * 1024, static_cast<unsigned char>(file[0]) * 31u + static_cast<unsigned char>(file[1]));
    }
    // The first character of the file selects the server, which must have been started: at()
    // throws for an unknown one. The port is picked at run time and is therefore part of the link.
    std::string Link(const std::string& file) const
    {
        const Server& s = servers.at(file[0]);
        return "ftp://127.0.0.1:" + std::to_string(s.ftp->Port()) + "/" + file + ".bin";
    }
    void Add(const std::string& file, const std::string& retries = "3")
    {
        driver->Queue->Append(Link(file), file + ".bin", "", retries);
    }
    // An empty file is enough, since its existence is the signal. The name must match the served
    // file, extension included.
    void Release(char server, const std::string& file) { WriteFile(servers.at(server).gate + "/" + file + ".bin", ""); }
    void Release(const std::string& file) { Release(file[0], file); }
    // The entries the driver has running now.
    Names Running() const
    {
        Names names;
        for (int i = 0; i < driver->Queue->Count(); ++i)
            if (driver->SessionOf(i))
                names.insert(driver->Queue->LocalList[i].substr(0, 2));
        return names;
    }
    // The downloads the servers hold at their gates or have sent.
    Names StartedAtServers() const
    {
        Names names;
        for (const auto& [name, s] : servers) {
            // The list is missing until a first download has reached the server, which simply
            // means none has started.
            if (!FileExists(s.gate + "/started"))
                continue;
            std::istringstream lines(FileText(s.gate + "/started"));
            for (std::string line; std::getline(lines, line);)
                names.insert(line.substr(0, 2));
        }
        return names;
    }
    // Looks for the final name only, so a download still held in its part file has not arrived.
    bool Arrived(const std::string& file) const { return FileExists(out + "/" + file + ".bin"); }
    int Logged(const std::string& line) const { return static_cast<int>(std::count(log.begin(), log.end(), line)); }
    // The log, for a failure's message.
    std::string LogText() const
    {
        std::string text;
        for (const std::string& line : log)
            text += line + "\n";
        return text;
    }

    std::string home, out;
    std::map<char, Server> servers;
    std::unique_ptr<TDownloadDriver> driver;
    std::vector<std::string> log;
};

std::string Text(const Names& names)
{
    std::string text;
    for (const std::string& n : names)
        text += n + " ";
    return text;
}

// One run of the driver: the limits, the queue in order, what the first tick starts, and then
// which release leads to which set of running entries. The steps must be listed in an order in
// which each released entry is already running.
struct Case {
    const char* name;
    int parallel, perServer;
    std::vector<std::string> queue;
    Names first;
    // Let one download go: the entries running once it has arrived.
    std::vector<std::pair<std::string, Names>> steps;
    // A session that ends its file takes the next one of its server when
    // the limits let it: the logins of the whole run.
    int logins;
};

// In the second case a1 and a2 fill server a's two places, so a3 is passed over and b1 takes the
// third place. When a1 ends, a3 takes over its session, and when b1 ends, c1 needs a new one: a1,
// a2, b1 and c1 make 4 logins for 5 files. In the first case a2 comes after b1, so a's session
// cannot be carried on and there are 3 logins for 3 files.
TEST_F(DriverAlone, RunsWhatTheLimitsAllowInQueueOrder)
{
    const std::vector<Case> cases = {
        {"one at a time, in queue order", 1, 1, {"a1", "b1", "a2"}, {"a1"},
         {{"a1", {"b1"}}, {"b1", {"a2"}}, {"a2", {}}}, 3},
        {"three at once, two a server", 3, 2, {"a1", "a2", "a3", "b1", "c1"}, {"a1", "a2", "b1"},
         {{"a1", {"a2", "a3", "b1"}}, {"b1", {"a2", "a3", "c1"}}, {"c1", {"a2", "a3"}}, {"a2", {"a3"}}, {"a3", {}}},
         4},
        {"one a server", 4, 1, {"a1", "a2", "b1", "b2", "c1"}, {"a1", "b1", "c1"},
         {{"c1", {"a1", "b1"}}, {"a1", {"a2", "b1"}}, {"b1", {"a2", "b2"}}, {"b2", {"a2"}}, {"a2", {}}}, 3},
        {"perserver above parallel counts as parallel", 2, 5, {"a1", "a2", "a3"}, {"a1", "a2"},
         {{"a2", {"a1", "a3"}}, {"a1", {"a3"}}, {"a3", {}}}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs fresh folders and a new driver, since gate files and started lists from
        // the case before would let downloads go early or count them as started.
        TearDown();
        SetUp();
        std::map<char, std::vector<std::string>> files;
        // A server is given all its files when it starts, so the queue is first sorted by server.
        for (const std::string& f : c.queue)
            files[f[0]].push_back(f);
        for (const auto& [server, names] : files)
            StartServer(server, names);
        if (HasFailure())
            return;
        driver->Settings.parallel = c.parallel;
        driver->Settings.perServer = c.perServer;
        for (const std::string& f : c.queue)
            Add(f);

        // The tick is called directly, so the check on the next line sees what a single tick
        // starts, before any message has been handled.
        driver->ftpTimerTimer(nullptr);
        EXPECT_EQ(Text(Running()), Text(c.first)) << "started by one tick";
        ASSERT_TRUE(PumpUntil([&] { return StartedAtServers() == c.first; }, 20000)) << Text(StartedAtServers());
        for (const auto& [release, running] : c.steps) {
            SCOPED_TRACE("after " + release);
            Release(release);
            // Each running one has reached its server.
            ASSERT_TRUE(PumpUntil(
                [&] {
                    // Three things must hold at once: the released file has its name, exactly the
                    // expected entries run, and each of those has reached its gate. Without the
                    // last one, the next release could come before the download it is meant for.
                    const Names started = StartedAtServers();
                    return Arrived(release) && Running() == running &&
                           std::includes(started.begin(), started.end(), running.begin(), running.end());
                },
                20000))
                << Text(Running()) << "/ " << Text(StartedAtServers());
        }
        // An empty queue is not the end yet: DriverReady is awaited too, so that no session is
        // still closing when the log is counted.
        ASSERT_TRUE(PumpUntil([&] { return driver->Queue->Count() == 0 && driver->DriverReady(); }, 20000));
        for (const std::string& f : c.queue)
            EXPECT_EQ(FileText(out + "/" + f + ".bin"), Content(f)) << f;
        EXPECT_EQ(Logged("Given up, no retries left: " + Link(c.queue[0])), 0);
        // Counts the log lines that begin with USER, one for each login, which shows whether
        // sessions were reused.
        EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const std::string& l) { return l.rfind("USER ", 0) == 0; }),
                  c.logins)
            << LogText();
    }
}

TEST_F(DriverAlone, AWaitingEntryHoldsUpNoReadyOne)
{
    for (const int parallel : {1, 3}) {
        SCOPED_TRACE("parallel " + std::to_string(parallel));
        TearDown();
        SetUp();
        // The server is open, so a1 is delayed by nothing but the driver's own choice.
        StartServer('a', {"a1"}, 0, true);
        if (HasFailure())
            return;
        driver->Settings.parallel = parallel;
        // Far longer than the 10 seconds allowed for a1 below, so a1 cannot pass by merely
        // arriving after the head's wait has run out.
        driver->Settings.retryDelay = 60s;
        const std::string missing = Link("a0");   // not on the server: refused
        // Opens the gate for the missing file as well, so its request is refused rather than held.
        Release('a', "a0");
        driver->Queue->Append(missing, "a0.bin", "", "3");
        driver->ftpTimerTimer(nullptr);
        // Waits until the failure is recorded and the driver is idle again, so that a1 is added
        // during the wait and not during the attempt.
        ASSERT_TRUE(PumpUntil([&] { return driver->Queue->Hold(0).failures == 1 && driver->DriverReady(); }, 20000))
            << LogText();
        ASSERT_EQ(driver->Queue->RemoteList[0], missing) << "the failed entry is the head and waits";
        // Handed over during the wait: it goes at once, before the head's time.
        Add("a1");
        ASSERT_TRUE(PumpUntil([&] { return Arrived("a1"); }, 10000));
        EXPECT_EQ(FileText(out + "/a1.bin"), Content("a1"));
        ASSERT_EQ(driver->Queue->Count(), 1);
        EXPECT_EQ(driver->Queue->RemoteList[0], missing);
        // One attempt was charged, from 3 to 2. A second attempt during the wait would have made
        // it 1.
        EXPECT_EQ(driver->Queue->RetriesList[0], "2") << "its retry and its time kept";
        // The default: the link's path from the login folder.
        EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string& l) { return l.rfind("RETR a1.bin", 0) == 0; }))
            << LogText();
        EXPECT_GT(driver->Queue->Hold(0).notBefore, std::chrono::steady_clock::now());
    }
}

// Files that finish together take their names first, then leave the queue
// in one change (one journal write); with parallel=1 each file is its own.
TEST_F(DriverAlone, FilesFinishingTogetherArriveAndLeaveTheQueueInOneBatch)
{
    for (const int parallel : {3, 1}) {
        SCOPED_TRACE("parallel " + std::to_string(parallel));
        TearDown();
        SetUp();
        StartServer('a', {"a1", "a2", "a3"});
        if (HasFailure())
            return;
        driver->Settings.parallel = parallel;
        // All three files come from one server, so the per-server limit has to rise with parallel
        // or it would hold one of them back.
        driver->Settings.perServer = parallel;
        // Wide enough that all three, let go at once, fall into one batch.
        driver->ArrivalWindow = 2s;
        for (const char* f : {"a1", "a2", "a3"})
            Add(f);
        // At each change: the entries left and the files under their names.
        std::vector<std::pair<int, int>> changes;
        // Set after the entries were added, so only removals are recorded. A file counts as
        // arrived only with its full content under its final name, which also shows that the
        // rename came before the entry left the queue.
        driver->Queue->OnChange = [&] {
            int arrived = 0;
            for (const char* f : {"a1", "a2", "a3"})
                arrived += FileText(out + "/" + f + ".bin") == Content(f) ? 1 : 0;
            changes.emplace_back(driver->Queue->Count(), arrived);
        };
        driver->ftpTimerTimer(nullptr);
        // With parallel=1 only one download can wait at the gate, so this condition would run into
        // its time limit.
        if (parallel > 1) {
            ASSERT_TRUE(PumpUntil([&] { return StartedAtServers().size() == 3; }, 20000)) << LogText();
        }
        // With parallel=1 this opens the gates of a2 and a3 ahead of time, and they pass without a
        // stop when their turn comes.
        for (const char* f : {"a1", "a2", "a3"})
            Release(f);
        ASSERT_TRUE(PumpUntil([&] { return driver->Queue->Count() == 0 && driver->DriverReady(); }, 30000))
            << LogText();
        // Each pair is entries left and files arrived. One batch gives the single change {0, 3};
        // one at a time gives {2, 1}, {1, 2} and {0, 3}. A pair such as {2, 0} would mean an entry
        // was removed before its file had its name.
        const std::vector<std::pair<int, int>> expected =
            parallel > 1 ? std::vector<std::pair<int, int>>{{0, 3}}
                         : std::vector<std::pair<int, int>>{{2, 1}, {1, 2}, {0, 3}};
        EXPECT_EQ(changes, expected);
        EXPECT_EQ(Entries(out), (std::set<std::string>{"a1.bin", "a2.bin", "a3.bin"})) << "no part file left";
    }
}

TEST_F(DriverAlone, AServerThatRefusesAnotherConnectionCostsNoRetry)
{
    // The server takes one connection from an address while the driver is allowed two, so the
    // second one must meet the refusal.
    StartServer('a', {"a1", "a2", "a3"}, 1);
    if (HasFailure())
        return;
    driver->Settings.parallel = 3;
    driver->Settings.perServer = 2;
    // A charged attempt would give any of them up.
    for (const char* f : {"a1", "a2", "a3"})
        Add(f, "0");
    driver->ftpTimerTimer(nullptr);
    EXPECT_EQ(Running(), (Names{"a1", "a2"}));
    // One of the two connections is refused, whichever came second.
    ASSERT_TRUE(PumpUntil([&] { return StartedAtServers().size() == 1 && Running().size() == 1; }, 20000))
        << LogText();
    // The message names the server with its port and the limit that the driver worked out: one
    // connection was standing when the other was refused.
    const std::string limited = "Server 127.0.0.1:" + std::to_string(servers['a'].ftp->Port()) +
                                " refused another connection: at most 1 for this run";
    ASSERT_TRUE(PumpUntil([&] { return Logged(limited) == 1; }, 20000));
    for (const char* f : {"a1", "a2", "a3"})
        Release(f);
    ASSERT_TRUE(PumpUntil([&] { return driver->Queue->Count() == 0 && driver->DriverReady(); }, 30000));
    for (const char* f : {"a1", "a2", "a3"})
        EXPECT_EQ(FileText(out + "/" + f + ".bin"), Content(f)) << f;
    EXPECT_EQ(Logged(limited), 1) << "said once";
    // The limit is kept under host and port, the same form as in the message, and still holds
    // after the queue has emptied.
    EXPECT_EQ(driver->ServerLimit("127.0.0.1:" + std::to_string(servers['a'].ftp->Port())), 1);
    EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const std::string& l) { return l.rfind("Given up", 0) == 0; }),
              0);
}

TEST_F(DriverAlone, RemoveAndMoveToTopWorkOnRunningEntries)
{
    StartServer('a', {"a1", "a2"});
    StartServer('b', {"b1", "b2"});
    if (HasFailure())
        return;
    driver->Settings.parallel = 3;
    driver->Settings.perServer = 2;
    for (const char* f : {"a1", "a2", "b1", "b2"})
        Add(f);
    driver->ftpTimerTimer(nullptr);
    // b2 waits because all 3 places are in use, although server b would allow a second download.
    ASSERT_EQ(Running(), (Names{"a1", "a2", "b1"}));
    ASSERT_TRUE(PumpUntil([&] { return StartedAtServers() == Names{"a1", "a2", "b1"}; }, 20000));

    // b1 runs on from the top.
    ASSERT_TRUE(driver->MoveToTop(2));
    EXPECT_EQ(driver->Queue->LocalList[0], "b1.bin");
    EXPECT_EQ(Running(), (Names{"a1", "a2", "b1"}));

    // a2 goes with its session; its room goes to b2.
    const std::string part = PartPathFor(out, "a2.bin", Link("a2"));
    ASSERT_EQ(driver->Queue->LocalList[2], "a2.bin");
    ASSERT_TRUE(driver->Remove(2));
    ASSERT_TRUE(PumpUntil([&] { return Running() == Names{"a1", "b1", "b2"}; }, 20000)) << Text(Running());
    // a2 is let go as well, although it was removed: if its download were still alive it could now
    // finish, and the check that it did not arrive would catch it.
    for (const char* f : {"a1", "a2", "b1", "b2"})
        Release(f);
    ASSERT_TRUE(PumpUntil([&] { return driver->Queue->Count() == 0 && driver->DriverReady(); }, 20000));
    EXPECT_FALSE(Arrived("a2"));
    EXPECT_FALSE(FileExists(part));
    for (const char* f : {"a1", "b1", "b2"})
        EXPECT_EQ(FileText(out + "/" + f + ".bin"), Content(f)) << f;
    EXPECT_EQ(std::count(log.begin(), log.end(), "Starting download " + Link("a2")), 1) << "not started again";
}

TEST_F(DriverAlone, QuitWithThreeRunningKeepsEachEntryAndItsPartFile)
{
    // 20 KiB a second: every download is under way when the program ends.
    StartServer('a', {"a1"}, 0, true, 20 * 1024);
    StartServer('b', {"b1"}, 0, true, 20 * 1024);
    StartServer('c', {"c1"}, 0, true, 20 * 1024);
    if (HasFailure())
        return;
    driver->Settings.parallel = 3;
    for (const char* f : {"a1", "b1", "c1"})
        Add(f);
    driver->ftpTimerTimer(nullptr);
    ASSERT_TRUE(PumpUntil(
        [&] {
            // An entry may not have its session yet, so that is tested before the byte count is
            // read. Quitting earlier could leave a part file with nothing in it.
            for (int i = 0; i < 3; ++i)
                if (!driver->SessionOf(i) || driver->SessionOf(i)->ftp->BytesTransferred() == 0)
                    return false;
            return true;
        },
        20000));
    driver->Quit();
    // Copied before the driver is destroyed, because the queue belongs to the driver and goes with
    // it.
    const std::vector<std::string> retries = driver->Queue->RetriesList.Items();
    ASSERT_EQ(driver->Queue->Count(), 3);
    driver.reset();   // the program's end
    EXPECT_EQ(retries, (std::vector<std::string>{"3", "3", "3"}));
    for (const char* f : {"a1", "b1", "c1"}) {
        SCOPED_TRACE(f);
        EXPECT_FALSE(Arrived(f));
        const std::string part = PartPathFor(out, std::string(f) + ".bin", Link(f));
        ASSERT_TRUE(FileExists(part)) << "kept for its resume";
        const std::string held = FileText(part);
        EXPECT_GT(held.size(), 0u);
        // The kept bytes must be an exact beginning of the file, or a resume after them would join
        // the wrong data. For a part longer than the file, substr stops at the file's end and the
        // comparison fails.
        EXPECT_EQ(held, Content(f).substr(0, held.size()));
    }
}

}  // namespace

namespace {

// Runs without the fixture: it needs only fresh user folders, so that the settings file it writes
// is its own.
TEST(DriverSettings, ParallelAndPerServerFromTheSettingsFile)
{
    FreshUserFolders();
    struct SettingsCase {
        const char* parallel;   // nullptr: no key
        const char* perServer;
        int wantParallel, wantPerServer;
        const char* problem;    // nullptr: none
    };
    // 16 is the highest parallel value accepted; 0 and 17 lie just outside the range and fall back
    // to 3. A perserver of 0 falls back to 2.
    const std::vector<SettingsCase> cases = {
        {nullptr, nullptr, 3, 2, nullptr},
        {"1", "1", 1, 1, nullptr},
        {"16", "9", 16, 9, nullptr},
        {"0", nullptr, 3, 2, "parallel=0 in the settings is not 1 to 16, 3 is used"},
        {"17", "0", 3, 2, "parallel=17 in the settings is not 1 to 16, 3 is used"},
    };
    for (const SettingsCase& c : cases) {
        SCOPED_TRACE(c.parallel ? c.parallel : "none");
        const std::string file = SettingsFileName();
        // The cases share one settings file, so a key without a value has to be deleted, or the
        // value of the case before would still be read.
        for (const auto& [key, value] : {std::pair{"parallel", c.parallel}, std::pair{"perserver", c.perServer}}) {
            if (value) {
                ASSERT_TRUE(WritePrivateProfileStringA("prefs", key, value, file));
            } else {
                DeletePrivateProfileKey("prefs", key, file);
            }
        }
        const TProgramSettings s = ReadProgramSettings(TGivenSettings{});
        EXPECT_EQ(s.parallel, c.wantParallel);
        EXPECT_EQ(s.perServer, c.wantPerServer);
        if (c.problem) {
            EXPECT_NE(std::find(s.problems.begin(), s.problems.end(), c.problem), s.problems.end());
        }
    }
    const std::string file = SettingsFileName();
    // LOGIN shows that case does not matter. For nowhere the setting in effect is Login, while the
    // text is kept as it was read.
    for (const auto& [text, paths] : {std::pair{"root", TUrlPaths::Root}, std::pair{"LOGIN", TUrlPaths::Login},
                                      std::pair{"nowhere", TUrlPaths::Login}}) {
        ASSERT_TRUE(WritePrivateProfileStringA("prefs", "urlpaths", text, file));
        const TProgramSettings s = ReadProgramSettings(TGivenSettings{});
        EXPECT_EQ(s.urlPaths, paths) << text;
        EXPECT_EQ(s.urlPathsText, text) << "written back as read";
    }
    // Relies on the loop above having written nowhere last.
    const std::vector<std::string> problems = ReadProgramSettings(TGivenSettings{}).problems;
    EXPECT_NE(std::find(problems.begin(), problems.end(), "Unknown urlpaths=nowhere in the settings, login is used"),
              problems.end());
    TGivenSettings given;
    // The file still holds the refused parallel=17 of the last case, which alone would give 3, so
    // a result of 1 can only come from the given value.
    given.parallel = 1;
    EXPECT_EQ(ReadProgramSettings(given).parallel, 1) << "the command line over the file";
}

}  // namespace
