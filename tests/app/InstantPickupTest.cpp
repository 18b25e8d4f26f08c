// Instant pickup: a shortcut that arrives in the watch folder is queued
// within seconds although the period scan is an hour away; a period of 0
// still means no scan at all.
#include "tests/app/AppTestEnv.h"

#include "app/Shortcuts.h"
#include "components/Hstcbo.h"
#include "platform/Files.h"
#include "tests/support/Pump.h"

#include <QElapsedTimer>

#include <sys/stat.h>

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
