/*
 * Drives the tray icon component and compares its state with what the shell side recorded: add,
 * modify and remove requests, the tip and icon held there, and the last message. Request totals
 * run on through the whole process, so a Counts object takes a starting point and reports
 * differences. The number of shown icons is checked as an absolute value, so each test must leave
 * none behind. Mouse reports are posted to the icon's window and turn into events only when the
 * message queue is pumped.
 */
#include "components/TrayIcon.h"
#include "platform/Messages.h"
#include "tests/support/Pump.h"

#include <QCursor>
#include <QPixmap>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The initializers read the totals at construction, so a Counts has to be made before the action
// it measures.
struct Counts {
    int add = ShellRequestCount(NIM_ADD);
    int modify = ShellRequestCount(NIM_MODIFY);
    int remove = ShellRequestCount(NIM_DELETE);
    int Added() const { return ShellRequestCount(NIM_ADD) - add; }
    int Modified() const { return ShellRequestCount(NIM_MODIFY) - modify; }
    int Removed() const { return ShellRequestCount(NIM_DELETE) - remove; }
};

// A filled pixmap gives a QIcon that is not null; the tests look only at whether an icon is there,
// not at its picture.
TIcon SomeIcon()
{
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::red);
    TIcon icon;
    icon.SetQIcon(QIcon(pixmap));
    return icon;
}

void Report(TTrayIcon& tray, UINT mouseMessage)
{
    // The mouse message travels in lParam, with 0 in wParam. Posting only queues it: nothing
    // reaches the handlers before the queue is pumped.
    ASSERT_TRUE(PostMessageA(tray.WindowHandle(), WM_TRAYNOTIFY, 0, static_cast<LPARAM>(mouseMessage)));
}

TEST(TrayIcon, MessagesAreAskedOfTheShellAndChangeNothingOfTheIcon)
{
    // No session bus in the tests' environment: only the icon could show it.
    const QByteArray bus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    TTrayIcon tray;
    tray.SetIcon(SomeIcon());
    tray.SetToolTip("3 in queue");
    const int before = ShellMessageCount();
    // Made after the icon and tip are set, so that only requests caused by ShowMessage would show
    // up in it.
    Counts counts;
    const bool shown = tray.ShowMessage("Tavro", "report.pdf received");
    EXPECT_EQ(ShellMessageCount(), before + 1);
    EXPECT_EQ(ShellLastMessage(), "Tavro: report.pdf received");
    if (bus.isEmpty()) {
        EXPECT_FALSE(shown) << "an inactive icon shows nothing";
    }
    EXPECT_EQ(counts.Added() + counts.Modified() + counts.Removed(), 0);
    EXPECT_EQ(tray.ToolTip(), "3 in queue");
    tray.SetActive(true);
    tray.ShowMessage("Tavro", "Given up: a.bin");
    EXPECT_EQ(ShellMessageCount(), before + 2);
    EXPECT_EQ(ShellLastMessage(), "Tavro: Given up: a.bin");
    std::string tip;
    bool hasIcon = false;
    ASSERT_TRUE(ShellIconState(tray.WindowHandle(), 0, tip, hasIcon));
    // The message text must not have replaced the tip that the shell holds.
    EXPECT_EQ(tip, "3 in queue");
    tray.SetActive(false);
}

TEST(TrayIcon, Defaults)
{
    TTrayIcon tray;
    EXPECT_FALSE(tray.Active());
    EXPECT_FALSE(tray.ShowDesigning());
    EXPECT_TRUE(tray.Icon().Empty());
    EXPECT_EQ(tray.ToolTip(), "");
    // The window exists before activation, which is why the mouse tests can post to an icon that
    // was never shown.
    EXPECT_NE(tray.WindowHandle(), HWND(0));
}

// Setting the state it already has sends no request, so two calls each way give one add and one
// removal.
TEST(TrayIcon, ActivationAddsAndRemovesOnce)
{
    TTrayIcon tray;
    Counts c;
    tray.SetActive(true);
    tray.SetActive(true);
    EXPECT_EQ(c.Added(), 1);
    EXPECT_EQ(ShellIconCount(), 1);
    tray.SetActive(false);
    tray.SetActive(false);
    EXPECT_EQ(c.Removed(), 1);
    EXPECT_EQ(ShellIconCount(), 0);
}

TEST(TrayIcon, ChangesWhileInactiveShowAtActivation)
{
    TTrayIcon tray;
    Counts c;
    tray.SetToolTip("later");
    tray.SetIcon(SomeIcon());
    EXPECT_EQ(c.Modified(), 0) << "nothing goes to the shell while inactive";
    tray.SetActive(true);
    std::string tip;
    bool hasIcon = false;
    ASSERT_TRUE(ShellIconState(tray.WindowHandle(), 0, tip, hasIcon));
    EXPECT_EQ(tip, "later");
    EXPECT_TRUE(hasIcon);
    tray.SetToolTip("now");
    // A total of 1 after this single change also shows that activation sent the tip and icon with
    // the add, without a modify request.
    EXPECT_EQ(c.Modified(), 1);
    ASSERT_TRUE(ShellIconState(tray.WindowHandle(), 0, tip, hasIcon));
    EXPECT_EQ(tip, "now");
}

TEST(TrayIcon, ToolTipIsCutTo62Characters)
{
    TTrayIcon tray;
    tray.SetActive(true);
    const std::string seventy(70, 'x');
    tray.SetToolTip(seventy);
    // The cut is made in the property itself, so ToolTip() and the shell agree.
    EXPECT_EQ(tray.ToolTip(), std::string(62, 'x'));
    std::string tip;
    // Starts as true so that the false expected below must come from ShellIconState.
    bool hasIcon = true;
    ASSERT_TRUE(ShellIconState(tray.WindowHandle(), 0, tip, hasIcon));
    EXPECT_EQ(tip, std::string(62, 'x'));
    EXPECT_FALSE(hasIcon);
    // Never cut inside a character.
    tray.SetToolTip(std::string(61, 'a') + "\xC3\xA9" + "b");
    // The limit counts bytes: 61 letters and a two-byte character make 63, and a cut at 62 would
    // split that character, so it goes as a whole and 61 remain.
    EXPECT_EQ(tray.ToolTip(), std::string(61, 'a'));
}

TEST(TrayIcon, DestroyingAnActiveIconRemovesIt)
{
    Counts c;
    {
        TTrayIcon tray;
        tray.SetActive(true);
        EXPECT_EQ(ShellIconCount(), 1);
    }
    EXPECT_EQ(c.Removed(), 1);
    EXPECT_EQ(ShellIconCount(), 0);
    {
        TTrayIcon inactive;
    }
    EXPECT_EQ(c.Removed(), 1) << "an icon never shown is not removed";
}

TEST(TrayIcon, MouseReportsBecomeEvents)
{
    TTrayIcon tray;
    std::vector<std::string> events;
    tray.OnClick = [&](TObject* s) {
        EXPECT_EQ(s, &tray);
        events.push_back("click");
    };
    tray.OnDblClick = [&](TObject* s) {
        EXPECT_EQ(s, &tray);
        events.push_back("dblclick");
    };
    // A double click: first release, double click, second release.
    Report(tray, WM_LBUTTONUP);
    Report(tray, WM_LBUTTONDBLCLK);
    Report(tray, WM_LBUTTONUP);
    Report(tray, 512);   // a mouse move: nothing
    ASSERT_TRUE(PumpUntil([&] { return PendingMessageCount() == 0; }));
    // The second release is reported as a click as well, so a double click gives three events in
    // the order the messages were posted.
    EXPECT_EQ(events, (std::vector<std::string>{"click", "dblclick", "click"}));
}

TEST(TrayIcon, RightClickReportsTheCursorPosition)
{
    TTrayIcon tray;
    Report(tray, WM_RBUTTONUP);   // no handler: nothing happens
    // Emptied before the handler is set; a report still waiting would otherwise reach it later and
    // be counted.
    ASSERT_TRUE(PumpUntil([&] { return PendingMessageCount() == 0; }));

    QCursor::setPos(123, 45);
    int calls = 0;
    // Starting values that differ from the expected ones, so the checks cannot pass unless the
    // handler delivered them.
    TMouseButton button = mbLeft;
    int x = -1, y = -1;
    tray.OnRightClick = [&](TObject* s, TMouseButton b, TShiftState shift, int px, int py) {
        EXPECT_EQ(s, &tray);
        EXPECT_EQ(shift, 0u);
        button = b;
        x = px;
        y = py;
        ++calls;
    };
    Report(tray, WM_RBUTTONUP);
    ASSERT_TRUE(PumpUntil([&] { return calls == 1; }));
    EXPECT_EQ(button, mbRight);
    // Read back instead of using 123 and 45, since a platform may not honour setPos. The report
    // itself carries no position.
    QPoint cursor = QCursor::pos();
    EXPECT_EQ(x, cursor.x());
    EXPECT_EQ(y, cursor.y());
}

TEST(TrayIcon, OtherMessagesGetTheDefaultAnswer)
{
    TTrayIcon tray;
    // The default answer to this query is 1, which agrees to the session ending; the icon's hidden
    // window must not hold it up.
    EXPECT_EQ(SendMessageA(tray.WindowHandle(), WM_QUERYENDSESSION, 0, 0), 1);
    EXPECT_EQ(SendMessageA(tray.WindowHandle(), 2000, 0, 0), 0);
}

TEST(TrayIcon, WithoutANotificationAreaNothingIsShown)
{
    SetShellAvailable(false);
    {
        TTrayIcon tray;
        Counts c;
        tray.SetActive(true);
        EXPECT_TRUE(tray.Active());
        // The add request is made and counted although no icon appears, and Active() still tells
        // what was asked for.
        EXPECT_EQ(c.Added(), 1);
        EXPECT_EQ(ShellIconCount(), 0);
    }
    // The switch holds for the whole process, so it is set back for later tests. The EXPECT checks
    // above do not leave the test on failure, so this line is reached, after the icon has been
    // destroyed.
    SetShellAvailable(true);
}

}  // namespace
