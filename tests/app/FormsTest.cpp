// The three windows: design, first start, stored values, positions and the
// end of the run.
#include "tests/app/AppTestEnv.h"

#include "app/Settings.h"
#include "components/Hstcbo.h"
#include "components/TrayIcon.h"
#include "components/TrayShell.h"
#include "platform/Application.h"
#include "platform/Files.h"
#include "platform/Protect.h"

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QLayout>
#include <QSpinBox>
#include <QTest>

#include <sys/stat.h>

namespace {

using Forms = AppTest;

TEST_F(Forms, DesignOfThePreferencesWindow)
{
    // The form is built on its own, without Start(), so these are the values of the design before
    // any settings are applied.
    TPrefForm form;
    EXPECT_EQ(form.windowTitle(), "Preferences - Tavro");
    EXPECT_EQ(form.size(), QSize(261, 284));
    for (const char* name : {"hcbUser", "hcbPass", "hcbOutDir", "hcbWatch", "cbSaveLog", "sePeriod", "seRetries",
                             "seTimeout", "bbShowLog", "bbExit", "bbUse"})
        EXPECT_NE(form.findChild<QWidget*>(name), nullptr) << name;
    EXPECT_TRUE(form.bbUse->isDefault());
    EXPECT_EQ(form.bbShowLog->text(), "Show Log");
    EXPECT_EQ(form.bbExit->text(), "exit");
    EXPECT_EQ(form.bbUse->text(), "use");
    EXPECT_EQ(form.cbSaveLog->text(), "Save log");
    // Only the presence of the texts is checked; where the labels stand is left open.
    QStringList labels;
    for (QLabel* l : form.findChildren<QLabel*>())
        labels << l->text();
    for (const char* text : {"login name", "login pass", "save files in", "watch dir", "watch interval in sec.",
                             "retries", "timeout"})
        EXPECT_TRUE(labels.contains(text)) << text;
    // The same limits clamp stored values: in StoredValues a stored 0 becomes 1 and 250 becomes
    // 100.
    EXPECT_EQ(form.seRetries->minimum(), 1);
    EXPECT_EQ(form.seRetries->maximum(), 100);
    EXPECT_EQ(form.hcbUser->Key, "Tavro\\user");
    EXPECT_EQ(form.hcbPass->Key, "Tavro\\password");
    EXPECT_EQ(form.hcbOutDir->Key, "Tavro\\output");
    EXPECT_EQ(form.hcbWatch->Key, "Tavro\\watch");
    EXPECT_TRUE(form.hcbPass->SecretHistory);
    EXPECT_FALSE(form.hcbUser->SecretHistory);
    EXPECT_EQ(form.hcbUser->MaxHistoryLength, 10);
    EXPECT_TRUE(form.hcbPass->PasswordMode());
    EXPECT_EQ(form.hcbPass->lineEdit()->echoMode(), QLineEdit::Password);
    EXPECT_FALSE(form.hcbUser->PasswordMode());
    // Both timers are armed by design. The driver's timer is switched off only when the window is
    // shown, which is what lets a start without a window download at once.
    EXPECT_TRUE(form.FileTimer->Enabled());
    EXPECT_TRUE(form.ftpTimer->Enabled());
    EXPECT_EQ(form.ftpTimer->Interval(), 1000u);
    EXPECT_EQ(form.ftpURL->FtpPort(), 21);
    // The icon is not active in the bare design; FirstStartWithoutSettingsFile finds it active
    // after Start().
    EXPECT_FALSE(form.tiTavro->Active());
    // The buttons from left to right, below everything else.
    form.layout()->activate();
    EXPECT_LT(form.bbShowLog->x(), form.bbExit->x());
    EXPECT_LT(form.bbExit->x(), form.bbUse->x());
    EXPECT_GT(form.bbUse->y(), form.seTimeout->y());
    // The limits hold for typing.
    form.show();
    // Whatever text the box starts with is removed first, so that the count of 50 comes from the
    // 60 typed keys alone.
    form.hcbUser->SetText("");
    QTest::keyClicks(form.hcbUser, QString(60, 'u'));
    EXPECT_EQ(form.hcbUser->Text().size(), 50u);
    QTest::keyClicks(form.hcbPass, QString(60, 'p'));
    EXPECT_EQ(form.hcbPass->Text().size(), 50u);
    form.hcbWatch->SetText("");
    QTest::keyClicks(form.hcbWatch, QString(120, 'w'));
    EXPECT_EQ(form.hcbWatch->Text().size(), 100u);
    form.hcbOutDir->SetText("");
    QTest::keyClicks(form.hcbOutDir, QString(120, 'o'));
    EXPECT_EQ(form.hcbOutDir->Text().size(), 100u);
}

TEST_F(Forms, DesignOfTheLogAndProgressWindows)
{
    TLogForm log;
    EXPECT_EQ(log.windowTitle(), "Log");
    EXPECT_EQ(log.size(), QSize(289, 347));
    // A size other than the design's shows that the list follows the window and does not merely
    // fit it at the start.
    log.resize(300, 200);
    log.show();
    EXPECT_EQ(log.lbLog->geometry(), log.rect()) << "the list fills the window";

    TDoForm progress;
    EXPECT_EQ(progress.windowTitle(), "downloading");
    EXPECT_EQ(progress.size(), QSize(381, 70));
    // The window can be put aside but offers no close button, so a running download has no close
    // box to end it by accident.
    Qt::WindowFlags flags = progress.windowFlags();
    EXPECT_TRUE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_EQ(progress.lDo->text(), "lDo");
    EXPECT_EQ(progress.lDo->pos(), QPoint(4, 8));
    EXPECT_EQ(progress.pb->minimum(), 0);
    EXPECT_EQ(progress.pb->maximum(), 100);
    EXPECT_TRUE(progress.bbSkip->isHidden());
    EXPECT_EQ(progress.bbSkip->text(), "Skip");
    EXPECT_EQ(progress.bbSkip->size(), QSize(55, 21));
    progress.show();
    progress.resize(500, 70);
    // The bar keeps its 16 pixels at the bottom: 70 - 16 = 54 is its top, and it spans the full
    // 500. The button starts 65 from the right edge, at x = 435, and being 55 wide leaves a margin
    // of 10. It is placed while hidden.
    EXPECT_EQ(progress.pb->geometry(), QRect(0, 70 - 16, 500, 16));
    EXPECT_EQ(progress.bbSkip->geometry().topLeft(), QPoint(500 - 65, 4));
    EXPECT_TRUE(progress.bbSkip->isHidden());
}

TEST_F(Forms, FirstStartWithoutSettingsFile)
{
    Start();
    EXPECT_EQ(PrefForm->pos(), QPoint(10, 10));
    EXPECT_EQ(PrefForm->size(), QSize(261, 284));
    EXPECT_EQ(PrefForm->seTimeout->value(), 60);
    EXPECT_EQ(PrefForm->seRetries->value(), 5);
    EXPECT_EQ(PrefForm->sePeriod->value(), 60);
    // The timer counts in milliseconds and the box in seconds, so 60 becomes 60000.
    EXPECT_EQ(PrefForm->FileTimer->Interval(), 60000u);
    EXPECT_TRUE(PrefForm->Settings().watchChanges);
    EXPECT_TRUE(PrefForm->Showprogress1->isChecked());
    EXPECT_TRUE(PrefForm->Showlog1->isChecked());
    EXPECT_TRUE(PrefForm->cbSaveLog->isChecked());
    EXPECT_EQ(PrefForm->hcbUser->Text(), "Anonymous");
    EXPECT_EQ(PrefForm->hcbPass->Text(), "");
    // The port's stand-ins for "c:\temp", made private when missing: the
    // download folder for the files, a folder of its own to watch.
    const std::string downloads = home + "/Downloads";
    EXPECT_EQ(PrefForm->hcbOutDir->Text(), downloads);
    EXPECT_EQ(PrefForm->hcbWatch->Text(), downloads + "/Tavro");
    for (const std::string& folder : {downloads, downloads + "/Tavro"}) {
        // The keyword struct is needed because the function stat has the same name and would hide
        // the type.
        struct stat st {};
        ASSERT_EQ(stat(folder.c_str(), &st), 0) << folder;
        EXPECT_TRUE(S_ISDIR(st.st_mode)) << folder;
        // The mask leaves the permission bits only. 0700 means that the owner alone can enter, for
        // the download folder as well as for the watch folder in it.
        EXPECT_EQ(st.st_mode & 0777, 0700u) << folder;
    }
    EXPECT_TRUE(PrefForm->tiTavro->Active());
    EXPECT_EQ(PrefForm->tiTavro->ToolTip(), "0 in queue");
    EXPECT_TRUE(SavedTimerEnabled);
    EXPECT_TRUE(PrefForm->ftpTimer->Enabled()) << "armed until the window is shown";

    // The log and progress windows take a position and size from the defaults of the settings, not
    // from their design, while the preferences window keeps its designed size.
    EXPECT_EQ(LogForm->geometry(), QRect(10, 10, 200, 200));
    EXPECT_EQ(DoForm->geometry(), QRect(10, 10, 200, 70));
    EXPECT_FALSE(PrefForm->isVisible());
    EXPECT_FALSE(LogForm->isVisible());
    EXPECT_FALSE(DoForm->isVisible());
}

// The queue files and the log file go into the watch folder of its own;
// the download folder holds nothing of the program's.
TEST_F(Forms, TheDefaultWatchFolderHoldsTheQueueAndTheLog)
{
    Start();
    // Each part of a queue entry goes to a file of its own: the link is found in remote.que, the
    // number of retries in retries.que.
    PrefForm->Queue->Append("ftp://h/a", "a", "/x/a.URL", "5");
    // Ending the run writes the queue, so the restart both saves the entry and reads it back.
    Restart();
    const std::string watch = home + "/Downloads/Tavro";
    EXPECT_EQ(FileText(watch + "/remote.que"), "ftp://h/a\r\n");
    // The forms are ended before the folder is looked at, so that the files written at the end are
    // there.
    DestroyForms();
    for (const char* name : {"local.que", "lnks.que", "retries.que", "Tavro.log", "tavro.lock"})
        EXPECT_TRUE(FileExists(watch + "/" + name)) << name;
    // The whole content of the folder is compared, so a single stray file next to Tavro would
    // show.
    EXPECT_EQ(Entries(home + "/Downloads"), std::set<std::string>{"Tavro"});
}

// A settings file that names a watch folder keeps it: nothing is made.
TEST_F(Forms, AStoredWatchFolderIsKept)
{
    // The watch folder has to be stored before Start(), which otherwise creates and uses the
    // default one.
    const std::string watch = UseWatchFolder("mine");
    Start();
    EXPECT_EQ(PrefForm->hcbWatch->Text(), watch);
    // Storing a watch folder does not move the downloads: the two defaults are independent of each
    // other once one is set.
    EXPECT_EQ(PrefForm->hcbOutDir->Text(), home + "/Downloads");
    EXPECT_FALSE(DirectoryExists(home + "/Downloads/Tavro"));
    DestroyForms();
    EXPECT_EQ(Get("History", "Tavro\\watch_0"), watch);
    EXPECT_TRUE(FileExists(watch + "/remote.que"));
}

TEST_F(Forms, DownloadFolderFromUserDirs)
{
    // No forms are needed here: the file is read anew on each call, so rewriting it changes the
    // answer at once. The comment line is passed over and $HOME replaced by the home folder.
    WriteText(ConfigFolder() + "/user-dirs.dirs", "# comment\nXDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n");
    EXPECT_EQ(DefaultFolder(), home + "/Fetched");
    WriteText(ConfigFolder() + "/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"/srv/in\"\n");
    EXPECT_EQ(DefaultFolder(), "/srv/in");
    // An entry that names the home folder itself counts as no download folder, and the answer
    // falls back to Downloads.
    WriteText(ConfigFolder() + "/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/\"\n");
    EXPECT_EQ(DefaultFolder(), home + "/Downloads");
    EXPECT_EQ(DefaultWatchFolder(), home + "/Downloads/Tavro");
    // The default watch folder is derived from the download folder and moves along with it.
    WriteText(ConfigFolder() + "/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n");
    EXPECT_EQ(DefaultWatchFolder(), home + "/Fetched/Tavro");
}

TEST_F(Forms, StoredValues)
{
    struct Case {
        const char* section;
        const char* key;
        const char* stored;
        // Called after Start(), so it reads the global forms as they are at that moment and needs
        // no captures.
        std::function<void()> check;
    };
    // A period of 0x1E is read as hexadecimal, 30. Text that is no number gives the default,
    // whereas 0 is accepted and sets the interval to 0. A negative period leaves the timer at
    // 60000, and so does 2147484, since 2147484 * 1000 = 2147484000 exceeds the largest int,
    // 2147483647. A switch is on for a value such as 2 as well as for 1. A timeout of -3 is taken
    // as it is.
    const std::vector<Case> cases = {
        {"prefs", "period", "0x1E",
         [] {
             EXPECT_EQ(PrefForm->sePeriod->value(), 30);
             EXPECT_EQ(PrefForm->FileTimer->Interval(), 30000u);
         }},
        {"prefs", "period", "abc", [] { EXPECT_EQ(PrefForm->sePeriod->value(), 60); }},
        {"prefs", "period", "0",
         [] {
             EXPECT_EQ(PrefForm->sePeriod->value(), 0);
             EXPECT_EQ(PrefForm->FileTimer->Interval(), 0u);
         }},
        {"prefs", "period", "-5", [] { EXPECT_EQ(PrefForm->FileTimer->Interval(), 60000u); }},
        {"prefs", "period", "2147484", [] { EXPECT_EQ(PrefForm->FileTimer->Interval(), 60000u); }},
        {"settings", "showlog", "2", [] { EXPECT_TRUE(PrefForm->Showlog1->isChecked()); }},
        {"settings", "showlog", "0", [] { EXPECT_FALSE(PrefForm->Showlog1->isChecked()); }},
        {"settings", "showprogress", "0", [] { EXPECT_FALSE(PrefForm->Showprogress1->isChecked()); }},
        {"settings", "savelog", "0", [] { EXPECT_FALSE(PrefForm->cbSaveLog->isChecked()); }},
        {"prefs", "retries", "0", [] { EXPECT_EQ(PrefForm->seRetries->value(), 1); }},
        {"prefs", "retries", "250", [] { EXPECT_EQ(PrefForm->seRetries->value(), 100); }},
        {"prefs", "retries", "7", [] { EXPECT_EQ(PrefForm->seRetries->value(), 7); }},
        {"prefs", "timeout", "-3", [] { EXPECT_EQ(PrefForm->seTimeout->value(), -3); }},
        {"pos", "prefleft", "0x20", [] { EXPECT_EQ(PrefForm->x(), 32); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.section) + "/" + c.key + "=" + c.stored);
        // Ending a run writes all settings, so each case needs new folders; otherwise it would
        // start with the values of the one before.
        FreshUserFolders();
        Set(c.section, c.key, c.stored);
        Start();
        c.check();
        DestroyForms();
    }
}

TEST_F(Forms, PositionsRoundTripAndTheProgressWindowOpens70High)
{
    Start();
    PrefForm->move(40, 50);
    LogForm->setGeometry(60, 70, 320, 240);
    // The height of 120 is chosen to differ from 70: the window reopens 70 high, although the file
    // holds the 120 it had when the run ended.
    DoForm->setGeometry(80, 90, 500, 120);
    Restart();
    EXPECT_EQ(PrefForm->pos(), QPoint(40, 50));
    EXPECT_EQ(LogForm->geometry(), QRect(60, 70, 320, 240));
    EXPECT_EQ(DoForm->geometry(), QRect(80, 90, 500, 70));
    EXPECT_EQ(Get("pos", "doheight"), "120") << "the last height is written all the same";
    EXPECT_EQ(Get("pos", "dowidth"), "500");
}

TEST_F(Forms, SettingsWrittenAtTheEnd)
{
    Start();
    PrefForm->seTimeout->setValue(9);
    PrefForm->seRetries->setValue(3);
    PrefForm->sePeriod->setValue(15);
    PrefForm->Showlog1->setChecked(false);
    PrefForm->cbSaveLog->setChecked(false);
    // The changes reach the settings file at the end of the run, so the file is read only after
    // this.
    DestroyForms();
    EXPECT_EQ(Get("prefs", "timeout"), "9");
    EXPECT_EQ(Get("prefs", "retries"), "3");
    EXPECT_EQ(Get("prefs", "period"), "15");
    EXPECT_EQ(Get("settings", "showlog"), "0");
    EXPECT_EQ(Get("settings", "showprogress"), "1");
    EXPECT_EQ(Get("settings", "savelog"), "0");
    // Values nobody touched are written too, here the positions the windows were given by default.
    EXPECT_EQ(Get("pos", "prefleft"), "10");
    EXPECT_EQ(Get("pos", "logwidth"), "200");
    // The second start takes the values from the file just written: a period of 15 comes back as
    // an interval of 15000.
    Start();
    EXPECT_EQ(PrefForm->sePeriod->value(), 15);
    EXPECT_EQ(PrefForm->FileTimer->Interval(), 15000u);
    EXPECT_FALSE(PrefForm->Showlog1->isChecked());
    EXPECT_TRUE(PrefForm->Showprogress1->isChecked());
}

TEST_F(Forms, PeriodChangeChecks)
{
    Start();
    // Collects the error messages shown while it exists, so that they can be compared instead of
    // appearing on the screen.
    PresentedErrors errors;
    struct Case {
        int value;
        UINT interval;
        const char* error;
    };
    // The order of the cases matters, because a refused value leaves the interval of the case
    // before it. After 0, the -1 keeps 0; after 2147483, which gives 2147483000 and just fits an
    // int, 2147484 overflows and keeps 2147483000; after 45, INT_MAX keeps 45000.
    for (Case c : {Case{30, 30000, nullptr}, Case{0, 0, nullptr}, Case{-1, 0, "Range check error"},
                   Case{2147483, 2147483000u, nullptr}, Case{2147484, 2147483000u, "Integer overflow"},
                   Case{45, 45000, nullptr}, Case{INT_MAX, 45000, "Integer overflow"}}) {
        // Emptied for each case, or the message of an earlier one would be counted again.
        errors.messages.clear();
        PrefForm->sePeriod->setValue(c.value);
        EXPECT_EQ(PrefForm->FileTimer->Interval(), c.interval) << c.value;
        EXPECT_EQ(errors.Joined(), c.error ? std::string(c.error) + "\n" : "") << c.value;
    }
}

TEST_F(Forms, ShowingDisarmsTheDriverAndUseArmsIt)
{
    Start();
    StartProgram();
    EXPECT_TRUE(PrefForm->isVisible());
    EXPECT_FALSE(PrefForm->ftpTimer->Enabled());
    // This holds the state the driver's timer had before the window was shown, not its present
    // one: the timer is off here, but was on.
    EXPECT_TRUE(SavedTimerEnabled);
    EXPECT_TRUE(PrefForm->FileTimer->Enabled()) << "scans go on";

    QTest::mouseClick(PrefForm->bbUse, Qt::LeftButton);
    EXPECT_FALSE(PrefForm->isVisible());
    EXPECT_TRUE(PrefForm->ftpTimer->Enabled());

    // Shown again while the driver is disarmed (a download running): "use"
    // arms it all the same.
    PrefForm->ftpTimer->SetEnabled(false);
    PrefForm->properties1->trigger();
    EXPECT_TRUE(PrefForm->isVisible());
    EXPECT_FALSE(SavedTimerEnabled);
    PrefForm->bbUseClick(nullptr);
    EXPECT_TRUE(PrefForm->ftpTimer->Enabled());
}

TEST_F(Forms, EnterPressesUse)
{
    Start();
    StartProgram();
    // The key has to reach the user box as it would for a person typing, so the window is
    // activated and the box focused. From there Return goes on to the default button, "use".
    PrefForm->activateWindow();
    PrefForm->hcbUser->setFocus();
    QTest::keyClick(PrefForm->hcbUser, Qt::Key_Return);
    EXPECT_FALSE(PrefForm->isVisible());
    EXPECT_TRUE(PrefForm->ftpTimer->Enabled());
    EXPECT_EQ(PrefForm->hcbUser->count(), 0) << "Enter does not add to the history";
}

// --tray, or [settings] starttray=1: the start shows nothing and downloads
// as after "use"; "Properties" brings the window as designed.
TEST_F(Forms, ATrayStartShowsNothingAndArmsTheDriver)
{
    // Either the option or the setting is enough for a start in the tray. A stored "0" does not
    // cancel the option, and text that is no number counts as not set.
    struct Case {
        const char* starttray;   // nullptr: no such key
        bool trayGiven;
        bool inTray;
    } cases[] = {
        {nullptr, false, false}, {nullptr, true, true}, {"1", false, true},
        {"0", false, false},     {"0", true, true},     {"abc", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.starttray ? c.starttray : "none") + (c.trayGiven ? " --tray" : ""));
        // Folders are renewed first and the key set before Start(); in the first two cases the key
        // stays absent.
        FreshUserFolders();
        if (c.starttray)
            Set("settings", "starttray", c.starttray);
        Start();
        const bool tray = StartsInTray(c.trayGiven);
        EXPECT_EQ(tray, c.inTray);
        StartProgram(tray);
        EXPECT_EQ(PrefForm->isVisible(), !c.inTray);
        // The driver's timer is the opposite of the window: armed when the start is silent,
        // waiting for "use" when the window is open.
        EXPECT_EQ(PrefForm->ftpTimer->Enabled(), c.inTray);
        EXPECT_FALSE(LogForm->isVisible());
        EXPECT_FALSE(DoForm->isVisible());
        if (c.inTray) {
            PrefForm->properties1->trigger();
            EXPECT_TRUE(PrefForm->isVisible());
            EXPECT_FALSE(PrefForm->ftpTimer->Enabled()) << "shown, the driver waits for \"use\"";
        }
        DestroyForms();
        // Read, never written: the key stays as the user left it.
        EXPECT_EQ(Get("settings", "starttray"), c.starttray ? c.starttray : "<missing>");
    }
}

TEST_F(Forms, HeadlessActsAsIfUseWerePressed)
{
    // The flag is global, so it has to be set before the start and reset at the end, or the tests
    // that follow would run headless.
    Headless = true;
    Start();
    StartProgram();
    EXPECT_FALSE(PrefForm->isVisible());
    EXPECT_TRUE(PrefForm->ftpTimer->Enabled());
    Headless = false;
}

TEST_F(Forms, HistoriesAtStartAndEnd)
{
    const std::string watch = UseWatchFolder();
    Set("History", "Tavro\\user_0", "newest");
    Set("History", "Tavro\\user_1", "older");
    Set("History", "Tavro\\password_0", "clear-secret");
    // Only slot 1 is filled, slot 0 does not exist. The box skips the gap and shows the first
    // entry it finds.
    Set("History", "Tavro\\output_1", "/only/slot/one");
    Start();
    EXPECT_EQ(PrefForm->hcbUser->Text(), "newest");
    EXPECT_EQ(PrefForm->hcbUser->count(), 2);
    EXPECT_EQ(PrefForm->hcbPass->Text(), "clear-secret");
    EXPECT_EQ(PrefForm->hcbOutDir->Text(), "/only/slot/one");
    EXPECT_EQ(PrefForm->hcbWatch->Text(), watch);

    // Leaving a box puts its text on top of its history.
    PrefForm->hcbUser->SetText("older");
    PrefForm->hcbExit(PrefForm->hcbUser);
    EXPECT_EQ(PrefForm->hcbUser->Text(), "older");
    EXPECT_EQ(PrefForm->hcbUser->Item(0), "older");
    EXPECT_EQ(PrefForm->hcbUser->count(), 2);
    PrefForm->hcbPass->SetText("second");
    PrefForm->hcbExit(PrefForm->hcbPass);
    DestroyForms();

    EXPECT_EQ(Get("History", "Tavro\\user_0"), "older");
    EXPECT_EQ(Get("History", "Tavro\\user_1"), "newest");
    // The history has ten slots, 0 to 9, and unused ones are written as empty text rather than
    // left out.
    EXPECT_EQ(Get("History", "Tavro\\user_9"), "");
    // Both passwords are protected now, including the one that was stored in clear before the
    // start: the whole history is rewritten at the end.
    for (int n = 0; n < 2; ++n) {
        std::string stored = Get("History", "Tavro\\password_" + std::to_string(n));
        EXPECT_TRUE(IsProtectedText(stored)) << stored;
    }
    // The whole file is searched, so a leftover of "clear-secret" under any key would be found.
    EXPECT_EQ(FileText(IniPath()).find("secret"), std::string::npos) << "no password in clear";
    Start();
    EXPECT_EQ(PrefForm->hcbPass->Text(), "second");
    EXPECT_EQ(PrefForm->hcbPass->Item(1), "clear-secret");
}

// Values of the program's own settings file are used whole: the boxes'
// limits are for typing.
TEST_F(Forms, LongStoredValuesAreUsedWhole)
{
    const std::string password(60, 'p');
    // Fills the path up to 102 characters, two more than can be typed into the box. With a home of
    // 20 characters that is 20 + 1 + 81 "o". The folder's real length varies, hence the
    // calculation and the assertion after it.
    const std::string output = home + "/" + std::string(102 - home.size() - 1, 'o');
    ASSERT_EQ(output.size(), 102u);
    const std::string user(70, 'u');
    Set("History", "Tavro\\user_0", user);
    Set("History", "Tavro\\output_0", output);
    Start();
    // The password box stores its entries protected; one entered in clear
    // before protection was used is read as well.
    PrefForm->hcbPass->SetText(password);
    PrefForm->hcbExit(PrefForm->hcbPass);
    Restart();
    EXPECT_EQ(PrefForm->hcbUser->Text(), user);
    EXPECT_EQ(PrefForm->hcbPass->Text(), password);
    EXPECT_EQ(PrefForm->hcbOutDir->Text(), output);
    DestroyForms();
    EXPECT_EQ(Get("History", "Tavro\\output_0"), output) << "written back whole";
    EXPECT_EQ(Get("History", "Tavro\\user_0"), user);
}

// Clearing the password box keeps the cleared password across a restart; the
// history still offers the old one.
TEST_F(Forms, AClearedPasswordStaysCleared)
{
    Start();
    PrefForm->hcbPass->SetText("old-secret");
    PrefForm->hcbExit(PrefForm->hcbPass);
    Restart();
    ASSERT_EQ(PrefForm->hcbPass->Text(), "old-secret");
    // An empty text is not added to the history, so the box alone cannot tell "cleared" from "not
    // yet chosen". The passwordcleared setting keeps that difference; without it the next start
    // would show the newest entry again.
    PrefForm->hcbPass->SetText("");
    PrefForm->hcbExit(PrefForm->hcbPass);
    Restart();
    EXPECT_EQ(PrefForm->hcbPass->Text(), "") << "not the newest entry";
    EXPECT_EQ(PrefForm->hcbPass->count(), 1);
    EXPECT_EQ(PrefForm->hcbPass->Item(0), "old-secret");
    EXPECT_EQ(Get("prefs", "passwordcleared"), "1");
    // Nothing is touched between these two starts, so the mark has to survive a run in which the
    // box was not used.
    Restart();
    EXPECT_EQ(PrefForm->hcbPass->Text(), "") << "and after one more restart";

    // Choosing a password again brings the design's start back.
    PrefForm->hcbPass->SetText("old-secret");
    PrefForm->hcbExit(PrefForm->hcbPass);
    Restart();
    EXPECT_EQ(PrefForm->hcbPass->Text(), "old-secret");
    EXPECT_EQ(Get("prefs", "passwordcleared"), "0");
}

// A key file that no longer opens the stored password: said once in the log,
// the stored entry kept; a password that cannot be protected at the end is a
// failed end.
TEST_F(Forms, AKeyFileThatDoesNotOpenThePasswordIsSaid)
{
    // The password is protected while the key still works, and the key file is overwritten only
    // afterwards. The entry is thus a proper one that the present key no longer opens.
    const auto sealed = ProtectText("secret");
    ASSERT_TRUE(sealed);
    Set("History", "Tavro\\password_0", *sealed);
    ASSERT_TRUE(WriteFileAtomic(ProtectKeyPath(), "damaged", 0600));
    Start();
    EXPECT_EQ(PrefForm->hcbPass->Text(), "");
    // Counted rather than searched for, since the message must appear exactly once.
    int said = 0;
    for (const std::string& line : LogForm->Lines())
        if (line.find("Stored passwords could not be opened with the key file " + ProtectKeyPath()) !=
            std::string::npos)
            ++said;
    EXPECT_EQ(said, 1);
    {
        // The block ends this collector before the second one below is created, so the two runs
        // keep their messages apart.
        PresentedErrors errors;
        // An entry that could not be opened is no failure of the end as long as nothing new has to
        // be protected: it is written back unchanged.
        EXPECT_TRUE(DestroyForms()) << errors.Joined();
        EXPECT_EQ(errors.Joined(), "");
    }
    EXPECT_EQ(Get("History", "Tavro\\password_0"), *sealed) << "kept as stored";

    Start();
    // A new password does need the key, so this end has to fail where the previous one succeeded.
    PrefForm->hcbPass->SetText("typed");
    PrefForm->hcbExit(PrefForm->hcbPass);
    PresentedErrors errors;
    EXPECT_FALSE(DestroyForms());
    EXPECT_NE(errors.Joined().find("The password could not be protected with the key file"), std::string::npos)
        << errors.Joined();
    EXPECT_EQ(FileText(IniPath()).find("typed"), std::string::npos) << "never in clear";
    // The typed password took the top of the history, which moved the unopened entry from slot 0
    // to slot 1, still in its stored form.
    EXPECT_EQ(Get("History", "Tavro\\password_1"), *sealed);
    EXPECT_NE(Get("prefs", "period"), "<missing>") << "the other settings are written all the same";
}

// Without a notification area "use" leaves the window reachable.
TEST_F(Forms, WithoutANotificationAreaUseMinimises)
{
    // This switch outlives the forms, so it is set before the start and turned on again below, for
    // the second half as well as for later tests.
    SetShellAvailable(false);
    Start();
    StartProgram();
    QTest::mouseClick(PrefForm->bbUse, Qt::LeftButton);
    // Qt counts a minimised window as visible, so both checks are needed to tell it from a hidden
    // one.
    EXPECT_TRUE(PrefForm->isVisible());
    EXPECT_TRUE(PrefForm->isMinimized());
    EXPECT_TRUE(PrefForm->ftpTimer->Enabled());
    SetShellAvailable(true);
    // The window is restored first, so that hiding it can be seen as the effect of the second
    // "use".
    PrefForm->showNormal();
    PrefForm->bbUseClick(nullptr);
    EXPECT_FALSE(PrefForm->isVisible()) << "with one, it hides";
}

TEST_F(Forms, AFailingSettingsWriteStillEndsTheRun)
{
    const std::string watch = UseWatchFolder();
    Start();
    PresentedErrors errors;
    // The entry, the log line and the icon stand for the work that must still be done at the end
    // after the settings have failed.
    PrefForm->Queue->Append("ftp://h/a", "a", watch + "/a.URL", "2");
    PrefForm->cbSaveLog->setChecked(true);
    PrefForm->AddToLog("a line");
    // The settings file cannot be replaced any more.
    ASSERT_TRUE(DeleteFile(IniPath()));
    // A folder now stands where the file belongs, and a file cannot be put in place of a folder,
    // so writing the settings is bound to fail.
    ASSERT_EQ(mkdir(IniPath().c_str(), 0700), 0);
    EXPECT_FALSE(DestroyForms()) << "a failed end";
    EXPECT_NE(errors.Joined().find("Unable to write to tavro.ini"), std::string::npos) << errors.Joined();
    // The queue and the log are complete although the end reports failure: one failed write does
    // not keep the others from being done.
    EXPECT_EQ(FileText(watch + "/remote.que"), "ftp://h/a\r\n");
    EXPECT_EQ(FileText(watch + "/retries.que"), "2\r\n");
    EXPECT_EQ(FileText(watch + "/Tavro.log"), "a line\r\n");
    EXPECT_EQ(ShellIconCount(), 0) << "the icon is gone";
}

TEST_F(Forms, CloseBoxEndsTheProgram)
{
    Start();
    StartProgram();
    // Closing only asks the application to end; the forms still exist, so their state can be read
    // here.
    PrefForm->close();
    EXPECT_TRUE(Application->Terminated());
    EXPECT_TRUE(PrefForm->tiTavro->Active()) << "closing asks nothing of the icon or the component";
}

}  // namespace
