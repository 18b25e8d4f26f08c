// The tray icon's menu, the window toggles and the log window.
#include "tests/app/AppTestEnv.h"

#include "app/QueueForm.h"
#include "components/TrayIcon.h"
#include "net/RateBudget.h"
#include "platform/Application.h"
#include "platform/Files.h"
#include "tests/support/Pump.h"

#include <QAction>
#include <QCheckBox>
#include <QPushButton>
#include <QListWidget>
#include <QMenu>
#include <QScrollBar>
#include <QTest>

namespace {

using Menu = AppTest;

TEST_F(Menu, ItemsTopToBottom)
{
    Start();
    QStringList names, captions;
    for (QAction* a : PrefForm->pmIcon->actions()) {
        names << a->objectName();
        captions << (a->isSeparator() ? "-" : a->text());
    }
    EXPECT_EQ(names, QStringList({"properties1", "N1", "Showlog1", "Showqueue1", "Showprogress1", "Notify1",
                                  "Slowdown1", "N2", "Quit1"}));
    EXPECT_EQ(captions, QStringList({"Properties", "-", "Show log", "Show queue", "Show progress", "Notify",
                                     "Slow down", "-", "Quit"}));
    EXPECT_EQ(PrefForm->pmIcon->objectName(), "pmIcon");
}

// "Slow down" puts the quiet rate in force until it is unchecked, says so
// in the log, and is kept in the settings.
TEST_F(Menu, SlowDownTogglesTheQuietRate)
{
    Set("prefs", "maxrate", "0");
    Set("prefs", "quietrate", "300");
    Start();
    ASSERT_FALSE(PrefForm->Slowdown1->isChecked());
    EXPECT_TRUE(PrefForm->Slowdown1->isCheckable());
    EXPECT_FALSE(TRateBudget::Process().Capped());
    PrefForm->Slowdown1->trigger();
    EXPECT_TRUE(PrefForm->Slowdown1->isChecked());
    EXPECT_EQ(TRateBudget::Process().Rate(), 300 * 1024);
    EXPECT_EQ(Logged("Rate limit now 300 KiB/s"), 1);
    Restart();
    EXPECT_EQ(Get("settings", "slowdown"), "1");
    EXPECT_TRUE(PrefForm->Slowdown1->isChecked()) << "kept over a restart";
    EXPECT_EQ(TRateBudget::Process().Rate(), 300 * 1024);
    PrefForm->Slowdown1->trigger();
    EXPECT_FALSE(PrefForm->Slowdown1->isChecked());
    EXPECT_FALSE(TRateBudget::Process().Capped());
    EXPECT_EQ(Logged("Rate limit now off"), 1);
    DestroyForms();
    EXPECT_EQ(Get("settings", "slowdown"), "0");
}

TEST_F(Menu, ShowLogToggles)
{
    Start();
    ASSERT_TRUE(PrefForm->Showlog1->isChecked());
    PrefForm->Showlog1->trigger();
    EXPECT_FALSE(PrefForm->Showlog1->isChecked());
    EXPECT_FALSE(LogForm->isVisible());
    PrefForm->Showlog1->trigger();
    EXPECT_TRUE(PrefForm->Showlog1->isChecked());
    EXPECT_TRUE(LogForm->isVisible());
    PrefForm->Showlog1->trigger();
    EXPECT_FALSE(PrefForm->Showlog1->isChecked());
    EXPECT_FALSE(LogForm->isVisible());

    // The button checks and shows.
    QTest::mouseClick(PrefForm->bbShowLog, Qt::LeftButton);
    EXPECT_TRUE(PrefForm->Showlog1->isChecked());
    EXPECT_TRUE(LogForm->isVisible());
    QTest::mouseClick(PrefForm->bbShowLog, Qt::LeftButton);
    EXPECT_TRUE(PrefForm->Showlog1->isChecked());
    EXPECT_TRUE(LogForm->isVisible());
}

TEST_F(Menu, ShowProgressWhileTheComponentIsNotBusy)
{
    Start();
    ASSERT_FALSE(PrefForm->ftpURL->Busy());
    PrefForm->Showprogress1->trigger();
    EXPECT_FALSE(PrefForm->Showprogress1->isChecked());
    EXPECT_FALSE(DoForm->isVisible());
    PrefForm->Showprogress1->trigger();
    EXPECT_TRUE(PrefForm->Showprogress1->isChecked());
    EXPECT_FALSE(DoForm->isVisible()) << "shown only while a transfer runs";
    DoForm->show();
    PrefForm->Showprogress1->trigger();
    EXPECT_FALSE(PrefForm->Showprogress1->isChecked());
    EXPECT_FALSE(DoForm->isVisible()) << "unchecking hides at once";
}

TEST_F(Menu, ShowQueueOpensTheQueueWindowAndNothingElse)
{
    Start();
    StartProgram();
    ASSERT_NE(QueueForm, nullptr);
    ASSERT_FALSE(QueueForm->isVisible());
    const bool pref = PrefForm->isVisible(), log = LogForm->isVisible(), progress = DoForm->isVisible();
    PrefForm->Showqueue1->trigger();
    EXPECT_TRUE(QueueForm->isVisible());
    EXPECT_EQ(PrefForm->isVisible(), pref);
    EXPECT_EQ(LogForm->isVisible(), log);
    EXPECT_EQ(DoForm->isVisible(), progress);
    EXPECT_TRUE(PrefForm->Showlog1->isChecked());
    EXPECT_TRUE(PrefForm->Showprogress1->isChecked());
    // A toggle with a check mark, as "Show log": checked while it shows.
    EXPECT_TRUE(PrefForm->Showqueue1->isCheckable());
    EXPECT_TRUE(PrefForm->Showqueue1->isChecked());
    PrefForm->Showqueue1->trigger();
    EXPECT_FALSE(QueueForm->isVisible());
    EXPECT_FALSE(PrefForm->Showqueue1->isChecked());
    PrefForm->Showqueue1->trigger();
    EXPECT_TRUE(QueueForm->isVisible());
    EXPECT_TRUE(PrefForm->Showqueue1->isChecked());
    // Closed by its own close box: the menu shows the mark gone.
    QueueForm->close();
    ASSERT_FALSE(QueueForm->isVisible());
    PrefForm->pmIcon->popup(QPoint(10, 10));
    ASSERT_TRUE(PumpUntil([] { return PrefForm->pmIcon->isVisible(); }));
    EXPECT_FALSE(PrefForm->Showqueue1->isChecked());
    PrefForm->pmIcon->hide();
}

TEST_F(Menu, PropertiesShowsThePreferencesAndDisarms)
{
    Start();
    PrefForm->bbUseClick(nullptr);
    ASSERT_TRUE(PrefForm->ftpTimer->Enabled());
    PrefForm->properties1->trigger();
    EXPECT_TRUE(PrefForm->isVisible());
    EXPECT_FALSE(PrefForm->ftpTimer->Enabled());
    EXPECT_TRUE(SavedTimerEnabled);
}

TEST_F(Menu, RightClickOnTheIconOpensTheMenuAtTheCursor)
{
    Start();
    ASSERT_FALSE(PrefForm->pmIcon->isVisible());
    QCursor::setPos(100, 120);
    ASSERT_TRUE(PostMessageA(PrefForm->tiTavro->WindowHandle(), WM_TRAYNOTIFY, 0, WM_RBUTTONUP));
    ASSERT_TRUE(PumpUntil([] { return PrefForm->pmIcon->isVisible(); }));
    QPoint cursor = QCursor::pos();
    EXPECT_TRUE(PrefForm->pmIcon->geometry().contains(cursor) ||
                PrefForm->pmIcon->geometry().topLeft() == cursor ||
                PrefForm->pmIcon->geometry().bottomLeft() == cursor)
        << "menu at " << PrefForm->pmIcon->x() << "," << PrefForm->pmIcon->y();
    PrefForm->pmIcon->hide();
    // Left clicks have no handler.
    ASSERT_TRUE(PostMessageA(PrefForm->tiTavro->WindowHandle(), WM_TRAYNOTIFY, 0, WM_LBUTTONUP));
    ASSERT_TRUE(PumpUntil([] { return PendingMessageCount() == 0; }));
    EXPECT_FALSE(PrefForm->pmIcon->isVisible());
    EXPECT_FALSE(PrefForm->isVisible());
}

TEST_F(Menu, QuitIsTheSameAsExit)
{
    for (int way = 0; way < 2; ++way) {
        SCOPED_TRACE(way == 0 ? "Quit" : "exit");
        FreshUserFolders();
        Start();
        StartProgram();
        std::vector<std::string> log;
        if (way == 0)
            PrefForm->Quit1->trigger();
        else
            QTest::mouseClick(PrefForm->bbExit, Qt::LeftButton);
        EXPECT_FALSE(PrefForm->tiTavro->Active());
        EXPECT_EQ(ShellIconCount(), 0);
        EXPECT_TRUE(Application->Terminated());
        // The component was asked to end a session it does not have.
        EXPECT_FALSE(PrefForm->ftpURL->Busy());
        DestroyForms();
        EXPECT_NE(Get("prefs", "period"), "<missing>");
    }
}

TEST_F(Menu, LogLinesLogFileAndDoubleClick)
{
    const std::string watch = UseWatchFolder();
    WriteText(watch + "/Tavro.log", "previous run\r\n");
    Start();
    PrefForm->AddToLog("Starting download ftp://h/a");
    PrefForm->AddToLog("USER anonymous\r\n");
    PrefForm->AddToLog("bytes \xFF as they came");
    EXPECT_EQ(LogForm->lbLog->count(), 3);
    EXPECT_FALSE(LogForm->isVisible()) << "logging does not show the window";
    EXPECT_EQ(LogForm->lbLog->item(1)->text(), "USER anonymous");

    LogForm->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(LogForm));
    QListWidgetItem* item = LogForm->lbLog->item(0);
    const QPoint at = LogForm->lbLog->visualItemRect(item).center();
    QTest::mouseClick(LogForm->lbLog->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(LogForm->lbLog->viewport(), Qt::LeftButton, {}, at);
    EXPECT_FALSE(LogForm->isVisible());
    EXPECT_TRUE(PrefForm->Showlog1->isChecked());

    DestroyForms();
    EXPECT_EQ(FileText(watch + "/Tavro.log"),
              "Starting download ftp://h/a\r\nUSER anonymous\r\n\r\nbytes \xFF as they came\r\n");

    // "Save log" off: an earlier file stays.
    Start();
    PrefForm->AddToLog("not written");
    PrefForm->cbSaveLog->setChecked(false);
    DestroyForms();
    EXPECT_EQ(FileText(watch + "/Tavro.log").find("not written"), std::string::npos);
}

// A full log lets its oldest lines go; the log file says how many.
TEST_F(Menu, AFullLogKeepsItsNewestLines)
{
    const std::string watch = UseWatchFolder();
    Start();
    const int extra = 3;
    for (int i = 0; i < TLogForm::MaxLines + extra; ++i)
        PrefForm->AddToLog("line " + std::to_string(i));
    EXPECT_EQ(LogForm->lbLog->count(), TLogForm::MaxLines);
    EXPECT_EQ(LogForm->LeftOut(), extra);
    EXPECT_EQ(LogForm->lbLog->item(0)->text(), "line 3");
    EXPECT_EQ(LogForm->lbLog->item(TLogForm::MaxLines - 1)->text(),
              QString::fromStdString("line " + std::to_string(TLogForm::MaxLines + extra - 1)));
    DestroyForms();
    const std::string log = FileText(watch + "/Tavro.log");
    EXPECT_EQ(log.substr(0, log.find("line 4\r\n")), "\xE2\x80\xA6 3 earlier lines left out\r\nline 3\r\n");
    EXPECT_EQ(log.substr(log.size() - 13), "line 100002\r\n");
}

TEST_F(Menu, TheLogFollowsNewLinesUnlessScrolledUp)
{
    Start();
    LogForm->resize(200, 120);
    LogForm->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(LogForm));
    QScrollBar* bar = LogForm->lbLog->verticalScrollBar();
    auto add = [](int n, const char* what) {
        for (int i = 0; i < n; ++i)
            PrefForm->AddToLog(std::string(what) + " " + std::to_string(i));
    };
    add(50, "first");
    ASSERT_TRUE(PumpUntil([&] { return bar->maximum() > 0 && bar->value() == bar->maximum(); }))
        << bar->value() << " of " << bar->maximum();

    // At the end: it follows.
    const int end = bar->maximum();
    add(20, "more");
    ASSERT_TRUE(PumpUntil([&] { return bar->maximum() > end && bar->value() == bar->maximum(); }));

    // Scrolled up by the user: it stays there while lines come.
    bar->triggerAction(QAbstractSlider::SliderPageStepSub);
    const int readingAt = bar->value();
    ASSERT_LT(readingAt, bar->maximum());
    const int before = bar->maximum();
    add(20, "while reading");
    ASSERT_TRUE(PumpUntil([&] { return bar->maximum() > before; }));
    PumpFor(50);
    EXPECT_EQ(bar->value(), readingAt);
    EXPECT_FALSE(LogForm->FollowsNewLines());

    // Back at the end, it follows again; hidden there, it follows when shown.
    bar->setValue(bar->maximum());
    LogForm->hide();
    add(20, "while hidden");
    EXPECT_TRUE(LogForm->FollowsNewLines());
    LogForm->show();
    ASSERT_TRUE(PumpUntil([&] { return bar->value() == bar->maximum(); }));
    EXPECT_EQ(LogForm->lbLog->item(LogForm->lbLog->count() - 1)->text(), "while hidden 19");

    // Hidden while scrolled up: it stays up when shown again.
    bar->setValue(0);
    LogForm->hide();
    add(5, "later");
    LogForm->show();
    PumpFor(50);
    EXPECT_EQ(bar->value(), 0);
}

TEST_F(Menu, LogFileIntoAMissingFolderIsReported)
{
    Set("History", "Tavro\\watch_0", home + "/no/such/folder");
    Start();
    PresentedErrors errors;
    PrefForm->AddToLog("x");
    DestroyForms();
    EXPECT_NE(errors.Joined().find("Cannot create file " + home + "/no/such/folder/Tavro.log"), std::string::npos)
        << errors.Joined();
    EXPECT_NE(errors.Joined().find("Cannot create file " + home + "/no/such/folder/local.que"), std::string::npos)
        << errors.Joined();
}

}  // namespace
