// Instant pickup: a shortcut that arrives in the watch folder is queued
// within seconds although the period scan is an hour away; a period of 0
// still means no scan at all.
#include "tests/app/AppTestEnv.h"

#include "app/Shortcuts.h"
#include "components/Hstcbo.h"
#include "platform/Files.h"
#include "tests/support/Pump.h"
#include "tests/support/ScriptedFtpServer.h"

#include <QElapsedTimer>

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class InstantPickup : public AppTest {
protected:
    void StartWithPeriod(const char* period)
    {
        watch = UseWatchFolder();
        Set("prefs", "period", period);
        Start();
    }
    std::string watch;
};

TEST_F(InstantPickup, AShortcutIsQueuedWithinThreeSecondsWithAPeriodOfAnHour)
{
    StartWithPeriod("3600");
    ASSERT_EQ(PrefForm->FileTimer->Interval(), 3600000u);
    // Settle whatever the start itself changed in the folder.
    PumpFor(200);
    QElapsedTimer clock;
    clock.start();
    TShortcutWritten one = WriteShortcut(watch, "ftp://127.0.0.1:1/now.txt");
    ASSERT_EQ(one.error, "");
    ASSERT_TRUE(PumpUntil([&] { return PrefForm->Queue->Count() == 1 && !FileExists(one.path); }, 3000))
        << "queued " << PrefForm->Queue->Count() << " after " << clock.elapsed() << " ms";
    EXPECT_EQ(PrefForm->Queue->RemoteList[0], "ftp://127.0.0.1:1/now.txt");
    EXPECT_EQ(FileText(watch + "/remote.que"), "ftp://127.0.0.1:1/now.txt\r\n");
}

TEST_F(InstantPickup, TheWatchFollowsTheFolderSetInTheWindow)
{
    StartWithPeriod("3600");
    const std::string other = home + "/other";
    mkdir(other.c_str(), 0700);
    PrefForm->hcbWatch->SetText(other);
    PrefForm->bbUseClick(PrefForm);
    TShortcutWritten one = WriteShortcut(other, "ftp://127.0.0.1:1/there.txt");
    ASSERT_EQ(one.error, "");
    ASSERT_TRUE(PumpUntil([&] { return PrefForm->Queue->Count() == 1; }, 3000));
    // The first folder is no longer watched.
    TShortcutWritten old = WriteShortcut(watch, "ftp://127.0.0.1:1/here.txt");
    PumpFor(1500);
    EXPECT_EQ(PrefForm->Queue->Count(), 1);
    EXPECT_TRUE(FileExists(old.path));
}

// A shortcut is taken when its writer closes it: a scan that runs while it
// is still open (for another shortcut) leaves it alone, link or no link yet.
TEST_F(InstantPickup, AShortcutStillBeingWrittenIsTakenWhenItIsClosed)
{
    StartWithPeriod("3600");
    PumpFor(200);
    const std::string slow = watch + "/slow.URL";
    const int fd = ::open(slow.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const std::string head = "[InternetShortcut]\r\n";
    const std::string link = "URL=ftp://127.0.0.1:1/slow.txt\r\n";
    ASSERT_EQ(::write(fd, head.data(), head.size()), static_cast<ssize_t>(head.size()));
    // Another shortcut, written whole, brings a scan.
    TShortcutWritten other = WriteShortcut(watch, "ftp://127.0.0.1:1/other.txt");
    ASSERT_EQ(other.error, "");
    ASSERT_TRUE(PumpUntil([&] { return PrefForm->Queue->Count() == 1 && !FileExists(other.path); }, 3000));
    // Time for the old rule, a scan a second after any change, to have run.
    PumpFor(1500);
    EXPECT_TRUE(FileExists(slow)) << "a shortcut still open is not read, nor deleted";
    EXPECT_EQ(PrefForm->Queue->Count(), 1);
    ASSERT_EQ(::write(fd, link.data(), link.size()), static_cast<ssize_t>(link.size()));
    ::close(fd);
    ASSERT_TRUE(PumpUntil([&] { return PrefForm->Queue->Count() == 2 && !FileExists(slow); }, 3000));
    EXPECT_EQ(PrefForm->Queue->RemoteList[1], "ftp://127.0.0.1:1/slow.txt");
}

// Written elsewhere and renamed into the folder: no close happens there.
TEST_F(InstantPickup, AShortcutRenamedIntoTheFolderIsTaken)
{
    StartWithPeriod("3600");
    PumpFor(200);
    const std::string outside = home + "/moved.URL";
    WriteText(outside, "[InternetShortcut]\r\nURL=ftp://127.0.0.1:1/moved.txt\r\n");
    ASSERT_EQ(std::rename(outside.c_str(), (watch + "/moved.URL").c_str()), 0);
    ASSERT_TRUE(PumpUntil([&] { return PrefForm->Queue->Count() == 1 && !FileExists(watch + "/moved.URL"); }, 3000));
    EXPECT_EQ(PrefForm->Queue->RemoteList[0], "ftp://127.0.0.1:1/moved.txt");
}

// A shortcut dropped while a download runs: taken during it with parallel
// above 1, and only after it with parallel=1, the design's rule.
TEST_F(InstantPickup, DuringADownloadOnlyParallelAboveOneTakesAShortcut)
{
    using S = ScriptedFtpServer;
    for (const char* parallel : {"3", "1"}) {
        SCOPED_TRACE(std::string("parallel=") + parallel);
        home = FreshUserFolders();
        std::string out;
        UseDownloadSettings(watch, out);
        Set("prefs", "period", "3600");
        Set("prefs", "parallel", parallel);
        Set("prefs", "urlpaths", "root");
        Set("prefs", "retries", "0");
        Set("prefs", "tls", "off");
        const std::string content(4000, 'd');
        S server(
            {S::Login("u", "pw",
                      {{"TYPE I", {S::Send("200 ok\r\n")}},
                       {"SIZE /a.bin", {S::Send("213 4000\r\n")}},
                       {"MDTM /a.bin", {S::Send("213 20270102101500\r\n")}},
                       {"EPSV", {S::Passive("229 Entering Extended Passive Mode (|||{port}|)\r\n")}},
                       {"RETR /a.bin",
                        {S::Send("150 Opening\r\n"), S::AcceptData(), S::Data(content.substr(0, 1000)), S::Wait(3000),
                         S::Data(content.substr(1000)), S::CloseData(), S::Wait(30), S::Send("226 done\r\n")}},
                       {"QUIT", {S::Send("221 bye\r\n"), S::Close()}}})});
        ASSERT_TRUE(server.Listening());
        Start();
        PrefForm->ftpURL->SetFtpPort(server.Port());
        PrefForm->Queue->Append("ftp://127.0.0.1/a.bin", "a.bin", watch + "/a.URL", "0");
        PrefForm->bbUseClick(nullptr);
        ASSERT_TRUE(PumpUntil([&] { return Logged("150 Opening\r\n") == 1; }, 10000))
            << ::testing::PrintToString(LogForm->Lines());
        TShortcutWritten later = WriteShortcut(watch, "ftp://127.0.0.1:1/later.txt");
        ASSERT_EQ(later.error, "");
        bool takenDuring = false;
        ASSERT_TRUE(PumpUntil(
            [&] {
                if (FileExists(later.path))
                    return false;
                takenDuring = !FileExists(out + "/a.bin");
                return true;
            },
            15000));
        EXPECT_EQ(takenDuring, std::string(parallel) != "1");
        ASSERT_TRUE(PumpUntil([&] { return FileText(out + "/a.bin") == content; }, 15000));
        DestroyForms();
    }
}

// Written while no program ran: taken just after the start.
TEST_F(InstantPickup, AShortcutWaitingAtTheStartIsTakenSoonAfter)
{
    watch = UseWatchFolder();
    Set("prefs", "period", "3600");
    TShortcutWritten one = WriteShortcut(watch, "ftp://127.0.0.1:1/before.txt");
    ASSERT_EQ(one.error, "");
    Start();
    EXPECT_EQ(PrefForm->Queue->Count(), 0) << "not inside the start itself";
    ASSERT_TRUE(PumpUntil([&] { return PrefForm->Queue->Count() == 1 && !FileExists(one.path); }, 3000));
}

// No scan at a change: with watchchanges=0 the designed scan at the period
// only (and the key kept), with a period of 0 no scan at all.
TEST_F(InstantPickup, WithoutAWatchOnlyThePeriodScans)
{
    struct Case {
        const char* name;
        const char* period;
        const char* watchChanges;   // nullptr: the default
    };
    for (const Case& c : {Case{"watchchanges=0", "3600", "0"}, Case{"period 0", "0", nullptr}}) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        watch = UseWatchFolder();
        Set("prefs", "period", c.period);
        if (c.watchChanges)
            Set("prefs", "watchchanges", c.watchChanges);
        WriteText(watch + "/early.URL", "[InternetShortcut]\r\nURL=ftp://127.0.0.1:1/early.txt\r\n");
        Start();
        TShortcutWritten one = WriteShortcut(watch, "ftp://127.0.0.1:1/later.txt");
        ASSERT_EQ(one.error, "");
        PumpFor(2000);
        EXPECT_EQ(PrefForm->Queue->Count(), 0);
        EXPECT_TRUE(FileExists(one.path));
        EXPECT_TRUE(FileExists(watch + "/early.URL"));
        if (!c.watchChanges)
            continue;
        PrefForm->Timer(nullptr);
        EXPECT_EQ(PrefForm->Queue->Count(), 2) << "the period scan takes both";
        DestroyForms();
        EXPECT_EQ(Get("prefs", "watchchanges"), c.watchChanges);
    }
}

}  // namespace
