// The queue window: its model over TQueue (each state), the actions and
// what they do to the queue files, the window's place, and the
// notifications of a received and a given-up file.
#include "tests/app/AppTestEnv.h"

#include "app/PartFiles.h"
#include "app/QueueForm.h"
#include "app/QueueModel.h"
#include "components/TrayShell.h"
#include "platform/Files.h"
#include "tests/support/DiskQueue.h"
#include "tests/support/Pump.h"
#include "tests/support/ScriptedFtpServer.h"

#include <QAction>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTableView>
#include <QTest>

#include <chrono>
#include <ctime>
#include <functional>

#include <sys/stat.h>

namespace {

using namespace std::chrono_literals;
using S = ScriptedFtpServer;

std::string Cell(const TQueueModel& model, int row, int column)
{
    return model.data(model.index(row, column)).toString().toStdString();
}

std::string ClockText(std::chrono::system_clock::time_point at)
{
    const std::time_t t = std::chrono::system_clock::to_time_t(at);
    std::tm local{};
    localtime_r(&t, &local);
    char text[16];
    std::strftime(text, sizeof text, "%H:%M:%S", &local);
    return text;
}

TEST(QueueModel, EachStateAndColumn)
{
    TQueue queue;
    TQueueModel model(queue);
    queue.OnChange = [&] { model.QueueChanged(); };
    queue.Append("ftp://user:secret@host/a.bin", "a.bin", "/w/a.URL", "4");
    queue.Append("ftp://host/failing.bin", "failing.bin", "/w/f.URL", "3");
    queue.Append("ftp://host/c.bin", "c.bin", "/w/c.URL", "5");
    ASSERT_EQ(model.rowCount(), 3);
    EXPECT_EQ(model.columnCount(), 4);
    EXPECT_EQ(model.headerData(TQueueModel::ColState, Qt::Horizontal).toString(), "State");

    // The second entry fails once as head: to the end, waiting 300 s.
    queue.MoveTo(1, 0);
    const auto failedAt = std::chrono::system_clock::now();
    queue.RetryOrDropHead(300s);
    ASSERT_EQ(model.rowCount(), 3) << "the model followed the change";
    EXPECT_EQ(Cell(model, 0, TQueueModel::ColLink), "ftp://user:***@host/a.bin");
    EXPECT_EQ(Cell(model, 0, TQueueModel::ColName), "a.bin");
    EXPECT_EQ(Cell(model, 0, TQueueModel::ColRetries), "4");
    EXPECT_EQ(Cell(model, 2, TQueueModel::ColLink), "ftp://host/failing.bin");
    EXPECT_EQ(Cell(model, 2, TQueueModel::ColRetries), "2");

    // Nothing runs: all wait, the failed one until its time.
    EXPECT_EQ(Cell(model, 0, TQueueModel::ColState), "waiting");
    EXPECT_EQ(Cell(model, 1, TQueueModel::ColState), "waiting");
    const std::string retry = Cell(model, 2, TQueueModel::ColState);
    const std::string expected1 = "retry at " + ClockText(failedAt + 300s);
    const std::string expected2 = "retry at " + ClockText(failedAt + 301s);
    EXPECT_TRUE(retry == expected1 || retry == expected2) << retry;

    // The head being downloaded, with and without an announced size; the
    // rate and the time left after its first second.
    TQueueSession session{true, 256 * 1024, 1024 * 1024, true, -1, "xa.bin", {}};
    model.Session = [&](int row) { return row == 0 ? std::optional(session) : std::nullopt; };
    EXPECT_EQ(Cell(model, 0, TQueueModel::ColState), "downloading 25%, 0.2 of 1.0 MiB");
    EXPECT_EQ(Cell(model, 1, TQueueModel::ColState), "waiting") << "only the head downloads";
    EXPECT_EQ(Cell(model, 0, TQueueModel::ColName), "xa.bin") << "the name it arrives under";
    EXPECT_EQ(Cell(model, 1, TQueueModel::ColName), "c.bin");
    session.rate = 256 * 1024;
    EXPECT_EQ(Cell(model, 0, TQueueModel::ColState), "downloading 25%, 0.2 of 1.0 MiB, 256.0 KiB/s, 0:03 left");
    session.sizeKnown = false;
    EXPECT_EQ(Cell(model, 0, TQueueModel::ColState), "downloading, 256.0 KiB, 256.0 KiB/s");
    session.rate = -1;
    EXPECT_EQ(Cell(model, 0, TQueueModel::ColState), "downloading, 256.0 KiB");
    session.bytes = 1023;
    EXPECT_EQ(Cell(model, 0, TQueueModel::ColState), "downloading, 1023 bytes") << "whole bytes below 1 KiB";
    session.bytes = 0;
    EXPECT_EQ(Cell(model, 0, TQueueModel::ColState), "downloading");
    session.running = false;
    EXPECT_EQ(Cell(model, 0, TQueueModel::ColState), "waiting");
    EXPECT_EQ(Cell(model, 0, TQueueModel::ColName), "a.bin");

    // The time passes.
    model.Now = [] { return std::chrono::steady_clock::now() + 301s; };
    EXPECT_EQ(Cell(model, 2, TQueueModel::ColState), "waiting");

    queue.RemoveHead();
    EXPECT_EQ(model.rowCount(), 2);
    EXPECT_EQ(Cell(model, 0, TQueueModel::ColName), "c.bin");

    // An entry whose next failure gives it up.
    queue.Append("ftp://host/d.bin", "d.bin", "/w/d.URL", "0");
    EXPECT_EQ(Cell(model, 2, TQueueModel::ColRetries), "last try");
}

TEST(QueueModel, Percent)
{
    struct Case {
        std::int64_t bytes, expected;
        int percent;
    } cases[] = {{0, 100, 0},       {1, 3, 33},         {99, 100, 99},      {100, 100, 100}, {150, 100, 100},
                 {25, 50, 50},      {5, 0, 0},          {-1, 10, 0},        {INT64_MAX / 4, INT64_MAX, 25}};
    for (const Case& c : cases)
        EXPECT_EQ(PercentOf(c.bytes, c.expected), c.percent) << c.bytes << " of " << c.expected;
}

TEST(QueueModel, QueueEditsKeepTheListsAndHoldsTogether)
{
    TQueue queue;
    int changes = 0;
    queue.OnChange = [&] { ++changes; };
    for (const char* n : {"a", "b", "c", "d"})
        queue.Append(std::string("ftp://h/") + n, n, std::string("/w/") + n + ".URL", "1");
    queue.MoveTo(0, 3);   // b c d a
    queue.RetryOrDropHead(60s);   // c d a b(held)
    changes = 0;
    EXPECT_TRUE(queue.MoveTo(3, 0));   // b c d a, b keeps its hold
    EXPECT_GT(queue.Hold(0).notBefore, std::chrono::steady_clock::now());
    EXPECT_EQ(queue.Hold(0).failures, 1);
    EXPECT_TRUE(queue.RetryNow(0));
    EXPECT_LE(queue.Hold(0).notBefore, std::chrono::steady_clock::now());
    EXPECT_EQ(queue.Hold(0).failures, 1) << "its failures still count";
    EXPECT_TRUE(queue.RemoveAt(2));   // b c a
    EXPECT_EQ(changes, 3);
    EXPECT_EQ(queue.RemoteList.Items(), (std::vector<std::string>{"ftp://h/b", "ftp://h/c", "ftp://h/a"}));
    EXPECT_EQ(queue.LocalList.Items(), (std::vector<std::string>{"b", "c", "a"}));
    EXPECT_EQ(queue.LnksList.Items(), (std::vector<std::string>{"/w/b.URL", "/w/c.URL", "/w/a.URL"}));
    EXPECT_EQ(queue.RetriesList.Items(), (std::vector<std::string>{"0", "1", "1"}));
    EXPECT_FALSE(queue.HasRemote("ftp://h/d"));
    EXPECT_TRUE(queue.HasRemote("FTP://H/B"));
    for (int bad : {-1, 3}) {
        EXPECT_FALSE(queue.RemoveAt(bad));
        EXPECT_FALSE(queue.MoveTo(bad, 0));
        EXPECT_FALSE(queue.MoveTo(0, bad));
        EXPECT_FALSE(queue.RetryNow(bad));
    }
    EXPECT_EQ(changes, 3) << "refused edits change nothing";
}

class QueueWindow : public AppTest {
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        UseDownloadSettings(watch, out);
        Set("prefs", "retrydelay", retryDelay);
        // The server is scripted with the design's sequence: TYPE, PORT, RETR.
        Set("prefs", "datamode", "active");
    }
    // One queue file as the disk holds it now (the files and the journal),
    // in the file's format.
    std::string Que(const char* name) const
    {
        const TDiskQueue d = DiskQueue(watch);
        const std::string n = name;
        const std::vector<std::string>& lines =
            n == "remote" ? d.remote : n == "local" ? d.local : n == "lnks" ? d.lnks : d.retries;
        std::string text;
        for (const std::string& line : lines)
            text += line + "\r\n";
        return text;
    }
    void Click(QPushButton* button, int index)
    {
        QueueForm->SelectIndex(index);
        ASSERT_EQ(QueueForm->SelectedIndex(), index);
        ASSERT_TRUE(button->isEnabled());
        QTest::mouseClick(button, Qt::LeftButton);
    }
    int Logged(const std::string& line) const
    {
        int n = 0;
        for (const std::string& l : LogForm->Lines())
            n += l == line;
        return n;
    }
    std::string watch, out;
    std::string retryDelay = "0";
};

TEST_F(QueueWindow, ActionsReachTheQueueFilesAtOnce)
{
    Start();
    PrefForm->Queue->Append("ftp://h/a.bin", "a.bin", watch + "/a.URL", "5");
    PrefForm->Queue->Append("ftp://u:pw@h/b.bin", "b.bin", watch + "/b.URL", "4");
    PrefForm->Queue->Append("ftp://h/c.bin", "c.bin", watch + "/c.URL", "3");
    PrefForm->Showqueue1->trigger();
    ASSERT_TRUE(QueueForm->isVisible());
    ASSERT_EQ(QueueForm->Model->rowCount(), 3);
    EXPECT_EQ(Cell(*QueueForm->Model, 1, TQueueModel::ColLink), "ftp://u:***@h/b.bin");
    QueueForm->tvQueue->clearSelection();
    EXPECT_FALSE(QueueForm->bbRemove->isEnabled()) << "nothing selected, nothing to act on";

    Click(QueueForm->bbTop, 2);
    EXPECT_EQ(Que("remote"), "ftp://h/c.bin\r\nftp://h/a.bin\r\nftp://u:pw@h/b.bin\r\n");
    EXPECT_EQ(Que("local"), "c.bin\r\na.bin\r\nb.bin\r\n");
    EXPECT_EQ(Que("lnks"), watch + "/c.URL\r\n" + watch + "/a.URL\r\n" + watch + "/b.URL\r\n");
    EXPECT_EQ(Que("retries"), "3\r\n5\r\n4\r\n");
    EXPECT_EQ(QueueForm->SelectedIndex(), 0) << "the selection went with its entry";

    // A part file an earlier attempt left goes with its entry.
    const std::string part = DownloadTargetFor(out, "a.bin", "ftp://h/a.bin").partPath;
    WriteText(part, "half");
    Click(QueueForm->bbRemove, 1);
    EXPECT_FALSE(FileExists(part));
    EXPECT_EQ(Que("remote"), "ftp://h/c.bin\r\nftp://u:pw@h/b.bin\r\n");
    EXPECT_EQ(Que("retries"), "3\r\n4\r\n");
    EXPECT_EQ(QueueForm->Model->rowCount(), 2);
    EXPECT_EQ(Logged("Removed from the queue: ftp://h/a.bin"), 1);
    // The Delete key in the list removes too.
    QueueForm->SelectIndex(1);
    QueueForm->tvQueue->setFocus();
    QTest::keyClick(QueueForm->tvQueue, Qt::Key_Delete);
    EXPECT_EQ(Logged("Removed from the queue: ftp://u:***@h/b.bin"), 1) << "the password is masked";
    EXPECT_EQ(Que("remote"), "ftp://h/c.bin\r\n");

    // Retry now: the wait goes, the files keep what they hold.
    PrefForm->Queue->Append("ftp://h/d.bin", "d.bin", watch + "/d.URL", "2");
    PrefForm->Queue->RetryOrDropHead(300s);   // c.bin fails: to the end, waiting
    ASSERT_EQ(PrefForm->Queue->RemoteList[1], "ftp://h/c.bin");
    EXPECT_EQ(QueueForm->Model->StateText(1).rfind("retry at ", 0), 0u) << QueueForm->Model->StateText(1);
    const std::string before = Que("retries");
    Click(QueueForm->bbRetry, 1);
    EXPECT_EQ(QueueForm->Model->StateText(1), "waiting");
    EXPECT_LE(PrefForm->Queue->Hold(1).notBefore, std::chrono::steady_clock::now());
    EXPECT_EQ(Que("retries"), before);
    EXPECT_EQ(Que("remote"), "ftp://h/d.bin\r\nftp://h/c.bin\r\n");

    // The queue files are the truth at the next start.
    Restart();
    ASSERT_NE(QueueForm, nullptr);
    EXPECT_EQ(QueueForm->Model->rowCount(), 2);
    EXPECT_EQ(Cell(*QueueForm->Model, 1, TQueueModel::ColName), "c.bin");
}

TEST_F(QueueWindow, PlaceAndSizeKeptInPos)
{
    Start();
    EXPECT_EQ(QueueForm->width(), 640);
    EXPECT_EQ(QueueForm->height(), 240);
    QueueForm->move(37, 41);
    QueueForm->resize(600, 300);
    DestroyForms();
    EXPECT_EQ(Get("pos", "queueleft"), "37");
    EXPECT_EQ(Get("pos", "queuetop"), "41");
    EXPECT_EQ(Get("pos", "queuewidth"), "600");
    EXPECT_EQ(Get("pos", "queueheight"), "300");
    Start();
    EXPECT_EQ(QueueForm->x(), 37);
    EXPECT_EQ(QueueForm->y(), 41);
    EXPECT_EQ(QueueForm->size(), QSize(600, 300));
}

TEST_F(QueueWindow, LinksHandedToTheWindowReachItsHook)
{
    Start();
    std::vector<std::string> got;
    QueueForm->OnLinks = [&](const std::vector<std::string>& links) { got = links; };
    QueueForm->TakeLinks({"ftp://h/x", "ftp://h/y"});
    EXPECT_EQ(got, (std::vector<std::string>{"ftp://h/x", "ftp://h/y"}));
}

std::vector<S::Step> RetrieveSteps(std::vector<S::Action> onRetr)
{
    return {{"TYPE I", {S::Send("200 ok\r\n")}},
            {"PORT *", {S::Send("200 ok\r\n")}},
            {"RETR *", std::move(onRetr)},
            {"QUIT", {S::Send("221 bye\r\n")}}};
}

S::Session ServesHello()
{
    return S::Login("u", "pw",
                    RetrieveSteps({S::Send("150 Opening (5 bytes)\r\n"), S::Connect(), S::Data("hello"),
                                   S::CloseData(), S::Send("226 done\r\n")}));
}

// The head's session stops at some point; b.bin then comes whole.
struct StuckCase {
    const char* name;
    S::Session stuck;
    const char* stateWhenRemoved;
    std::function<bool()> reached;
};

std::vector<StuckCase> StuckCases()
{
    S::Session silent;
    silent.greeting = {S::Hang()};
    return {
        {"after 3 of 10 bytes",
         S::Login("u", "pw", RetrieveSteps({S::Send("150 Opening (10 bytes)\r\n"), S::Connect(), S::Data("hel")})),
         "downloading 30%, 3 of 10 bytes", [] { return PrefForm->ftpURL->BytesTransferred() == 3; }},
        {"before the greeting", silent, "downloading",
         [] { return DoForm->lDo->text() == "Connected to server"; }},
    };
}

TEST_F(QueueWindow, RemovingTheDownloadingEntryCancelsItAndChargesNobody)
{
    for (const StuckCase& c : StuckCases()) {
        SCOPED_TRACE(c.name);
        FreshUserFolders();
        SetUp();
        ScriptedFtpServer server({c.stuck, ServesHello()});
        ASSERT_TRUE(server.Listening());
        Start();
        PrefForm->ftpURL->SetFtpPort(server.Port());
        PrefForm->Queue->Append("ftp://127.0.0.1/a.bin", "a.bin", watch + "/a.URL", "3");
        PrefForm->Queue->Append("ftp://127.0.0.1/b.bin", "b.bin", watch + "/b.URL", "0");
        PrefForm->Showqueue1->trigger();
        PrefForm->bbUseClick(nullptr);
        ASSERT_TRUE(PumpUntil(c.reached, 20000));
        const std::string part = DownloadTargetFor(out, "a.bin", "ftp://127.0.0.1/a.bin").partPath;
        EXPECT_EQ(QueueForm->Model->StateText(0), c.stateWhenRemoved);
        EXPECT_EQ(QueueForm->Model->StateText(1), "waiting");

        // Moved to the top, b.bin goes before the entry being downloaded,
        // which runs on.
        Click(QueueForm->bbTop, 1);
        EXPECT_EQ(PrefForm->Queue->RemoteList[0], "ftp://127.0.0.1/b.bin");
        EXPECT_EQ(QueueForm->Model->StateText(1), c.stateWhenRemoved);

        Click(QueueForm->bbRemove, 1);
        EXPECT_EQ(Que("remote"), "ftp://127.0.0.1/b.bin\r\n") << "not queued again";
        EXPECT_EQ(Que("retries"), "0\r\n") << "b.bin was charged nothing";
        ASSERT_TRUE(PumpUntil([] { return PrefForm->Queue->Count() == 0 && !PrefForm->ftpURL->Busy(); }, 20000));
        EXPECT_FALSE(FileExists(part));
        EXPECT_EQ(FileText(out + "/b.bin"), "hello") << "the next entry came whole";
        EXPECT_FALSE(FileExists(out + "/a.bin"));
        EXPECT_EQ(Logged("Given up, no retries left: ftp://127.0.0.1/b.bin"), 0);
        EXPECT_EQ(Logged("Starting download ftp://127.0.0.1/a.bin"), 1) << "a.bin was not tried again";
        EXPECT_EQ(Que("remote"), "");
        DestroyForms();
    }
}

TEST_F(QueueWindow, NotifiesReceivedAndGivenUpWhileNotifyIsOn)
{
    for (const bool on : {true, false}) {
        SCOPED_TRACE(on ? "notify on" : "notify off");
        FreshUserFolders();
        SetUp();
        if (!on)
            Set("settings", "notify", "0");
        // a.bin is refused at login with no retry left, b.bin arrives.
        S::Session refused;
        refused.greeting = {S::Send("220 hi\r\n")};
        refused.steps = {{"USER u", {S::Send("331 pw\r\n")}}, {"PASS pw", {S::Send("530 no\r\n")}}};
        std::vector<S::Session> sessions{refused, ServesHello()};
        ScriptedFtpServer server(sessions);
        ASSERT_TRUE(server.Listening());
        Start();
        EXPECT_EQ(PrefForm->Notify1->isChecked(), on);
        EXPECT_TRUE(PrefForm->Notify1->isCheckable());
        PrefForm->ftpURL->SetFtpPort(server.Port());
        PrefForm->Queue->Append("ftp://127.0.0.1/a.bin", "a.bin", watch + "/a.URL", "0");
        PrefForm->Queue->Append("ftp://127.0.0.1/b.bin", "b.bin", watch + "/b.URL", "0");
        const int before = ShellMessageCount();
        std::vector<std::string> seen;
        PrefForm->bbUseClick(nullptr);
        ASSERT_TRUE(PumpUntil(
            [&] {
                if (ShellMessageCount() > before + static_cast<int>(seen.size()))
                    seen.push_back(ShellLastMessage());
                return PrefForm->Queue->Count() == 0 && !PrefForm->ftpURL->Busy();
            },
            20000));
        EXPECT_EQ(FileText(out + "/b.bin"), "hello");
        if (on) {
            EXPECT_EQ(seen, (std::vector<std::string>{"Tavro: Given up: a.bin", "Tavro: b.bin received"}));
        } else {
            EXPECT_TRUE(seen.empty());
        }
        EXPECT_EQ(ShellMessageCount(), before + (on ? 2 : 0));
        // The menu item toggles it, and the end keeps it.
        PrefForm->Notify1->trigger();
        EXPECT_EQ(PrefForm->Notify1->isChecked(), !on);
        DestroyForms();
        EXPECT_EQ(Get("settings", "notify"), on ? "0" : "1");
    }
}

TEST_F(QueueWindow, HeadlessNotifiesOnItsStandardStreams)
{
    Start();
    Headless = true;
    const int before = ShellMessageCount();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    PrefForm->Notify("report.pdf received", false);
    PrefForm->Notify("Given up: report.pdf", true);
    PrefForm->Notify1->setChecked(false);
    PrefForm->Notify("not shown", false);
    PrefForm->Notify("not shown either", true);
    const std::string printed = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    Headless = false;
    EXPECT_EQ(printed, "report.pdf received\n");
    EXPECT_EQ(err, "tavro: Given up: report.pdf\n");
    EXPECT_EQ(ShellMessageCount(), before) << "no desktop to notify";
}

}  // namespace
