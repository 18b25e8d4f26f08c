// The handlers charge a session's reports only to the entry that session
// downloads: against the scripted server, with exact replies.
#include "tests/app/AppTestEnv.h"

#include "tests/support/Pump.h"
#include "tests/support/ScriptedFtpServer.h"

#include <QListWidget>

#include "components/TrayIcon.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Messages.h"

#include <QLabel>
#include <QProgressBar>
#include <QSpinBox>

#include <chrono>
#include <map>

#include <sys/stat.h>

namespace {

using S = ScriptedFtpServer;

// Each test queues a.bin in front of b.bin and scripts what the server does to them. Because b has
// no retries, one charge that belongs to a but lands on b drops b, and its missing file gives the
// mistake away.
class DriverEdge : public AppTest {
protected:
    // Makes the forms, queues both entries and arms the driver. The settings have to be written
    // before Start, while the port, the time-out and the queue can only be set once the forms
    // exist. The members retryDelay and makeOut are read here, so a test must change them before
    // this call.
    void StartWith(ScriptedFtpServer& server, int timeout = 60, const std::string& retriesOfA = "0")
    {
        ASSERT_TRUE(server.Listening());
        UseDownloadSettings(watch, out, makeOut);
        // The server is scripted with the design's sequence: TYPE, PORT, RETR.
        Set("prefs", "datamode", "active");
        // Retried at once unless a case says otherwise: attempts are counted.
        Set("prefs", "retrydelay", retryDelay);
        Start();
        PrefForm->ftpURL->SetFtpPort(server.Port());
        PrefForm->seTimeout->setValue(timeout);
        PrefForm->Queue->Append("ftp://127.0.0.1/a.bin", "a.bin", watch + "/a.URL", retriesOfA);
        PrefForm->Queue->Append("ftp://127.0.0.1/b.bin", "b.bin", watch + "/b.URL", "0");
        PrefForm->bbUseClick(nullptr);
    }
    // Driver ticks closer together than designed, where the counts, not
    // the pace, are under test.
    static void FastTicks() { PrefForm->ftpTimer->SetInterval(100); }
    int Starts(const std::string& name) const { return Logged("Starting download ftp://127.0.0.1/" + name); }
    // Announces exactly the size it sends, so the transfer counts as complete.
    static S::Session GoodSession(const std::string& data = "hello")
    {
        return S::Login("u", "pw",
                        Retrieve({S::Send("150 Opening (" + std::to_string(data.size()) + " bytes)\r\n"), S::Connect(),
                                  S::Data(data), S::CloseData(), S::Send("226 done\r\n")},
                                 "221 bye\r\n"));
    }
    // The queue also empties when entries are given up, so a true result says only that the driver
    // has finished. Tests check the files or the log as well.
    bool RunUntilEmpty()
    {
        return PumpUntil([] { return PrefForm->Queue->Count() == 0 && !PrefForm->ftpURL->Busy(); }, 30000);
    }
    // Picks the RETR commands from the transcript in the order they came, which shows both which
    // files were asked for and how often.
    static std::vector<std::string> Retrieves(const ScriptedFtpServer& server)
    {
        std::vector<std::string> r;
        for (const auto& c : server.Transcript())
            if (c.rfind("RETR ", 0) == 0)
                r.push_back(c);
        return r;
    }
    // The reply to QUIT is left to the caller, because a session's end can go wrong after its file
    // is already complete.
    static std::vector<S::Step> Retrieve(std::vector<S::Action> onRetr, const std::string& quitReply)
    {
        return {{"TYPE I", {S::Send("200 ok\r\n")}},
                {"PORT *", {S::Send("200 ok\r\n")}},
                {"RETR *", std::move(onRetr)},
                {"QUIT", {S::Send(quitReply)}}};
    }
    std::string watch, out;
    std::string retryDelay = "0";
    // When false, the output folder is named in the settings but not created.
    bool makeOut = true;
};

// A session that ends a different way at each point, in front of a good entry.
struct ClosingCase {
    const char* name;
    S::Session session;
    int timeout;
    // What each of the failing entry's attempts logs; nullptr: whatever the
    // component itself reports.
    const char* logged;
};

// The steps may be left out for a session that ends within its greeting, before any command is
// answered.
S::Session WithGreeting(std::vector<S::Action> greeting, std::vector<S::Step> steps = {})
{
    S::Session s;
    s.greeting = std::move(greeting);
    s.steps = std::move(steps);
    return s;
}

S::Session RefusedLogin()
{
    return WithGreeting({S::Send("220 hi\r\n")},
                        {{"USER u", {S::Send("331 pw\r\n")}}, {"PASS pw", {S::Send("530 no\r\n")}}});
}

// Has no QUIT step, unlike Retrieve, because these sessions are closed by the server before the
// client gets that far.
std::vector<S::Step> RetrieveSteps(std::vector<S::Action> onRetr)
{
    return {{"TYPE I", {S::Send("200 ok\r\n")}}, {"PORT *", {S::Send("200 ok\r\n")}}, {"RETR *", std::move(onRetr)}};
}

const char* const Disconnected = "The component disconnected before the transaction completed";

// The cases go through a session in order: at accept, after the greeting, during login, after the
// 150 and with 3 of 10 bytes sent. Then come a server that falls silent and one that refuses the
// login. The silent case has a time-out of 1, so that both of its attempts fit into the wait of
// RunUntilEmpty.
std::vector<ClosingCase> ClosingCases()
{
    const S::Action greet = S::Send("220 hi\r\n");
    return {
        {"closed at accept", WithGreeting({S::Close()}), 60, Disconnected},
        // The close may meet the USER command on its way out.
        {"closed after the greeting", WithGreeting({greet, S::Close()}), 60, nullptr},
        {"closed during login", WithGreeting({greet}, {{"USER u", {S::Send("331 pw\r\n")}}, {"PASS pw", {S::Close()}}}),
         60, Disconnected},
        {"closed after the 150", S::Login("u", "pw", RetrieveSteps({S::Send("150 Opening (5 bytes)\r\n"), S::Close()})),
         60, Disconnected},
        {"closed mid-transfer",
         S::Login("u", "pw",
                  RetrieveSteps({S::Send("150 Opening (10 bytes)\r\n"), S::Connect(), S::Data("hel"), S::Close()})),
         60, Disconnected},
        {"silent after the greeting", WithGreeting({greet}, {{"USER u", {S::Hang()}}}), 1,
         "No connection occured before the specified timeout"},
        {"login refused", RefusedLogin(), 60, "Access to the server was denied at login "},
    };
}

TEST_F(DriverEdge, ARefusedQuitAfterACompleteFileCostsTheNextEntryNothing)
{
    // The 500 comes after a.bin is complete, when a is already finished and b is next. Charged to
    // the head of the queue at that moment, it would drop b.
    ScriptedFtpServer server({S::Login("u", "pw",
                                       Retrieve({S::Send("150 Opening (5 bytes)\r\n"), S::Connect(), S::Data("hello"),
                                                 S::CloseData(), S::Send("226 done\r\n")},
                                                "500 no\r\n"))});
    StartWith(server);
    ASSERT_TRUE(RunUntilEmpty());
    EXPECT_EQ(FileText(out + "/a.bin"), "hello");
    EXPECT_EQ(FileText(out + "/b.bin"), "hello") << "b was downloaded, not dropped";
    EXPECT_EQ(Retrieves(server), (std::vector<std::string>{"RETR /a.bin", "RETR /b.bin"}));
}

TEST_F(DriverEdge, AFileShortOfItsAnnouncedSizeTakesTheFailurePath)
{
    ScriptedFtpServer server({S::Login("u", "pw",
                                       Retrieve({S::Send("150 Opening (10 bytes)\r\n"), S::Connect(), S::Data("hello"),
                                                 S::CloseData(), S::Send("226 done\r\n")},
                                                "221 bye\r\n"))});
    StartWith(server);
    ASSERT_TRUE(RunUntilEmpty());
    EXPECT_EQ(Retrieves(server), (std::vector<std::string>{"RETR /a.bin", "RETR /b.bin"}))
        << "each tried once (retries 0), none tried for ever";
    // Both entries get the same short session, so one line for each is expected.
    EXPECT_EQ(Logged("Incomplete transfer: 5 of 10 bytes"), 2);
}

TEST_F(DriverEdge, ARefusedRetrieveRemovesOnlyItsOwnEntry)
{
    // The same 550 meets both entries. If the refusal of a also removed b, only one RETR would
    // reach the server.
    ScriptedFtpServer server({S::Login("u", "pw", Retrieve({S::Send("550 no such file\r\n")}, "221 bye\r\n"))});
    StartWith(server);
    ASSERT_TRUE(RunUntilEmpty());
    EXPECT_EQ(Retrieves(server), (std::vector<std::string>{"RETR /a.bin", "RETR /b.bin"}))
        << "b was tried in a session of its own";
    EXPECT_EQ(Logged("permission denied. "), 2);
}

TEST_F(DriverEdge, ATransferTheServerAbortsIsNoRefusal)
{
    // Some data flows before the 426, so the abort comes in the middle of a transfer. A 550 in
    // reply to RETR, by contrast, is logged as permission denied.
    ScriptedFtpServer server({S::Login("u", "pw",
                                       Retrieve({S::Send("150 Opening (100 bytes)\r\n"), S::Connect(), S::Data("he"),
                                                 S::Wait(100), S::Send("426 Connection closed; transfer aborted.\r\n")},
                                                "221 bye\r\n"))});
    StartWith(server);
    ASSERT_TRUE(RunUntilEmpty());
    EXPECT_EQ(Logged("The server aborted the transfer (426)"), 2);
    EXPECT_EQ(Logged("permission denied. "), 0);
}

TEST_F(DriverEdge, ExitDuringADownloadKeepsTheEntryAtTheHead)
{
    ScriptedFtpServer server({S::Login("u", "pw",
                                       Retrieve({S::Send("150 Opening (100 bytes)\r\n"), S::Connect(), S::Data("he"),
                                                 S::Hang()},
                                                "221 bye\r\n"))});
    StartWith(server);
    // Waits for the two bytes of "he", so that the exit falls into a running transfer and not into
    // the login.
    ASSERT_TRUE(PumpUntil([] { return PrefForm->ftpURL->Busy() && PrefForm->ftpURL->BytesTransferred() == 2; },
                          20000));
    PrefForm->bbExitClick(nullptr);
    EXPECT_FALSE(PrefForm->tiTavro->Active());
    // The forms are destroyed before the queue files are read, so the files are seen as the
    // program leaves them.
    DestroyForms();
    EXPECT_EQ(FileText(watch + "/remote.que"), "ftp://127.0.0.1/a.bin\r\nftp://127.0.0.1/b.bin\r\n");
    // a had no retries to spare, so a charge for the interrupted download would have removed it
    // from both files.
    EXPECT_EQ(FileText(watch + "/retries.que"), "0\r\n0\r\n");
}

TEST_F(DriverEdge, AStalledServerCostsItsEntryOneRetry)
{
    ScriptedFtpServer server({S::Login("u", "pw",
                                       Retrieve({S::Send("150 Opening (100 bytes)\r\n"), S::Connect(), S::Data("he"),
                                                 S::Hang()},
                                                "221 bye\r\n"))});
    // The short time-out ends each hanging transfer. With no retries, a and then b are tried once
    // and dropped, which gives two time-out lines.
    StartWith(server, 1);
    ASSERT_TRUE(RunUntilEmpty()) << "the time-out of an idle session ends each attempt";
    EXPECT_EQ(Retrieves(server), (std::vector<std::string>{"RETR /a.bin", "RETR /b.bin"}));
    EXPECT_EQ(Logged("No connection occured before the specified timeout"), 2);
}

TEST_F(DriverEdge, ProgressFromTheComponentsCount)
{
    struct Case {
        std::int64_t size;
        std::int64_t bytes;
        int maximum;
        int position;
        const char* label;
        int sizeProblems;   // "Problem with filesize: " lines, as designed
    };
    // For 1234567 bytes the bar counts in hundreds: its maximum is 12345 and 51200 bytes stand at
    // 512. Hundreds of 5368709120 would exceed 65534, so the bar stops there and a step becomes
    // 5368709120 / 65534 = 81922 bytes, rounded down; 245766 bytes are exactly 3 steps.
    const std::vector<Case> cases = {
        {1234567, 51200, 12345, 512, "51200 out of 1234567 bytes - 25600 bytes/sec", 0},
        // Past 2^31 and past the bar's designed range: reported, and the bar
        // is scaled.
        {5368709120LL, 245766, 65534, 3, "245766 out of 5368709120 bytes - 122883 bytes/sec", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        ScriptedFtpServer server(
            {S::Login("u", "pw",
                      Retrieve({S::Send("150 Opening (" + std::to_string(c.size) + " bytes)\r\n"), S::Connect(),
                                S::DataPattern(c.bytes), S::Hang()},
                               "221 bye\r\n"))});
        StartWith(server);
        // The server hangs after its data, so the count stays at this value while the display is
        // checked.
        ASSERT_TRUE(PumpUntil([&] { return PrefForm->ftpURL->BytesTransferred() == c.bytes; }, 20000));
        EXPECT_EQ(DoForm->pb->maximum(), c.maximum);
        EXPECT_EQ(Logged("Problem with filesize: " + std::to_string(c.size)), c.sizeProblems);
        // Within the first second the label keeps the announcement.
        PrefForm->Driver->Shown().StartTime = Now();
        PrefForm->ftpURLFtpInfo(PrefForm->ftpURL, ftpiProgress, "");
        EXPECT_TRUE(PumpUntil([&] { return DoForm->pb->value() == c.position; }, 1000));
        EXPECT_EQ(DoForm->lDo->text().toStdString(), " 0 out of " + std::to_string(c.size) + " bytes transferred");
        EXPECT_EQ(DoForm->pb->value(), c.position);
        // Two and a half seconds after the announcement.
        PrefForm->Driver->Shown().StartTime = Now() - 2.5 / 86400;
        PrefForm->ftpURLFtpInfo(PrefForm->ftpURL, ftpiProgress, "");
        // Reports closer together than a frame are drawn at the next frame.
        EXPECT_TRUE(PumpUntil([&] { return DoForm->lDo->text().toStdString() == c.label; }, 1000));
        EXPECT_EQ(DoForm->lDo->text().toStdString(), c.label);
        EXPECT_EQ(DoForm->pb->value(), c.position);
        // The session is still hanging, so the program is told to exit before its forms are
        // destroyed for the next case.
        PrefForm->bbExitClick(nullptr);
        DestroyForms();
    }
}

TEST_F(DriverEdge, EverySessionThatEndsWithoutItsFileIsChargedOnce)
{
    for (const ClosingCase& c : ClosingCases()) {
        SCOPED_TRACE(c.name);
        // a (one retry) meets the hostile session twice, b the good one between.
        ScriptedFtpServer server({c.session, GoodSession(), c.session});
        StartWith(server, c.timeout, "1");
        FastTicks();
        ASSERT_TRUE(RunUntilEmpty()) << "an uncharged session would start its entry again and again";
        EXPECT_EQ(FileText(out + "/b.bin"), "hello");
        EXPECT_FALSE(FileExists(out + "/a.bin"));
        // Charged once per session: a second charge would drop a after one
        // attempt, none would start it again in b's good session.
        EXPECT_EQ(Starts("a.bin"), 2) << "tried, retried once, dropped";
        EXPECT_EQ(Starts("b.bin"), 1);
        // Where the text depends on timing, only the number of attempts is checked.
        if (c.logged) {
            EXPECT_EQ(Logged(c.logged), 2);
        }
        EXPECT_EQ(Logged("Given up, no retries left: ftp://127.0.0.1/a.bin"), 1);
        // Two attempts for a and one for b. A further connection would mean that an entry was
        // started without its attempt being counted.
        EXPECT_EQ(server.SessionsAccepted(), 3);
        DestroyForms();
    }
}

TEST_F(DriverEdge, AQuitStillQueuedFromTheLastSessionNeverChargesTheNext)
{
    // A driver tick that comes between a session's error report and its quit
    // message: the tick is posted from the error handler, so it runs first.
    ScriptedFtpServer server(
        {RefusedLogin(), GoodSession()});
    StartWith(server);
    // A window of the test's own, whose only message runs a driver tick. Posting to it places that
    // tick in the message queue behind whatever is already there.
    const HWND tick = AllocateHWnd([](TMessage&) { PrefForm->ftpTimerTimer(nullptr); });
    const TFtpErrorEvent handler = PrefForm->ftpURL->OnFtpError;
    PrefForm->ftpURL->OnFtpError = [&](TObject* s, FtpError e, const std::string& a) {
        // The original handler runs first, so a's failure is charged before the tick is posted;
        // the tick then finds b at the head.
        handler(s, e, a);
        PostMessageA(tick, WM_USER, 0, 0);
    };
    ASSERT_TRUE(RunUntilEmpty());
    EXPECT_EQ(FileText(out + "/b.bin"), "hello") << "b was downloaded, not charged with a's end";
    // A late quit message taken for b's end would be logged with this text.
    EXPECT_EQ(Logged(Disconnected), 0);
    EXPECT_EQ(Starts("a.bin"), 1);
    EXPECT_EQ(Starts("b.bin"), 1);
    DeallocateHWnd(tick);
}

TEST_F(DriverEdge, AStartThatFailsAtOnceIsChargedAndTheDriverGoesOn)
{
    // No path after the server: refused inside the start, no session at all.
    ScriptedFtpServer server({GoodSession()});
    StartWith(server);
    FastTicks();
    // The two usual entries are swapped before messages are pumped again: the test needs a link
    // without a path in front of a good one.
    TQueue& q = *PrefForm->Queue;
    q.RemoveHead();
    q.RemoveHead();
    q.Append("ftp://127.0.0.1", "bad", watch + "/bad.URL", "1");
    q.Append("ftp://127.0.0.1/b.bin", "b.bin", watch + "/b.URL", "0");
    ASSERT_TRUE(RunUntilEmpty());
    EXPECT_EQ(FileText(out + "/b.bin"), "hello");
    // Logged compares whole lines here: b's start line begins with the same text but is longer,
    // and it is not counted among the two attempts of the bad link.
    EXPECT_EQ(Logged("Starting download ftp://127.0.0.1"), 2);
    EXPECT_EQ(Logged("An improperly format URL has been specified"), 2);
    EXPECT_EQ(Logged("Given up, no retries left: ftp://127.0.0.1"), 1);
}

TEST_F(DriverEdge, AMissingOutputFolderCostsNoRetry)
{
    makeOut = false;
    ScriptedFtpServer server({GoodSession()});
    StartWith(server);
    FastTicks();
    const std::string waiting = "Output folder not found, downloads wait: " + out;
    ASSERT_TRUE(PumpUntil([&] { return Logged(waiting) == 1; }, 10000));
    // At 100 ms a tick this covers about five of them, each of which finds the folder missing.
    PumpFor(500);   // several driver ticks
    EXPECT_EQ(Logged(waiting), 1) << "said once";
    EXPECT_EQ(server.SessionsAccepted(), 0);
    // With no retries left, a single charge would have dropped an entry, so two entries with 0
    // show that nothing was charged.
    EXPECT_EQ(PrefForm->Queue->RetriesList.Items(), (std::vector<std::string>{"0", "0"}));
    EXPECT_EQ(PrefForm->tiTavro->ToolTip(), "2 in queue");
    // Back again (the disk is mounted): the downloads go on by themselves.
    mkdir(out.c_str(), 0700);
    // Nothing is clicked or queued again: the waiting driver has to notice the folder by itself.
    ASSERT_TRUE(RunUntilEmpty());
    EXPECT_EQ(FileText(out + "/a.bin"), "hello");
    EXPECT_EQ(FileText(out + "/b.bin"), "hello");
    EXPECT_EQ(Logged(waiting), 1);
}

TEST_F(DriverEdge, AShortcutThatCannotBeDeletedIsFetchedOnce)
{
    ScriptedFtpServer server({GoodSession()});
    StartWith(server);
    FastTicks();
    ASSERT_TRUE(RunUntilEmpty());
    const std::string shortcut = watch + "/ro.URL";
    WriteText(shortcut, "[InternetShortcut]\r\nURL=ftp://127.0.0.1/ro.bin\r\n");
    // Write permission is taken away from the shortcut, and the last two checks of this test
    // confirm that it was reported and left in place.
    chmod(shortcut.c_str(), 0444);
    // The file is found again by each of the three scans, but only the first may queue it. A
    // second download would find ro.bin taken and be saved as xro.bin.
    for (int scan = 0; scan < 3; ++scan) {
        SCOPED_TRACE(scan);
        PrefForm->CheckNow();
        ASSERT_TRUE(RunUntilEmpty());
    }
    EXPECT_EQ(FileText(out + "/ro.bin"), "hello");
    EXPECT_FALSE(FileExists(out + "/xro.bin")) << "fetched once";
    EXPECT_EQ(Starts("ro.bin"), 1);
    EXPECT_EQ(Logged("Could not delete shortcut: " + shortcut), 1);
    EXPECT_TRUE(FileExists(shortcut));
}

TEST_F(DriverEdge, RetriesAreSpacedAndTheOthersGoOn)
{
    // a is refused at every login; b between a's attempts is fetched.
    ScriptedFtpServer server({RefusedLogin(), GoodSession(), RefusedLogin()});
    retryDelay = "1";
    // Two retries allow a three attempts, enough to measure two waits and see that the second is
    // longer.
    StartWith(server, 60, "2");
    using Clock = std::chrono::steady_clock;
    std::vector<std::pair<std::string, Clock::time_point>> starts;
    std::vector<Clock::time_point> failures;
    const TFtpInfoEvent info = PrefForm->ftpURL->OnFtpInfo;
    // Notes the link and the time of each connection, then passes the event on, since the driver
    // depends on it.
    PrefForm->ftpURL->OnFtpInfo = [&](TObject* s, FtpInfo i, const std::string& a) {
        if (i == ftpiConnected)
            starts.emplace_back(PrefForm->ftpURL->Ftp_URL, Clock::now());
        info(s, i, a);
    };
    const TFtpErrorEvent error = PrefForm->ftpURL->OnFtpError;
    PrefForm->ftpURL->OnFtpError = [&](TObject* s, FtpError e, const std::string& a) {
        // The time is taken before the driver handles the error, so it is no later than the moment
        // from which the driver counts its wait.
        failures.push_back(Clock::now());
        error(s, e, a);
    };
    ASSERT_TRUE(RunUntilEmpty());
    EXPECT_EQ(FileText(out + "/b.bin"), "hello");
    std::vector<std::string> order;
    for (const auto& s : starts)
        order.push_back(s.first.substr(s.first.rfind('/') + 1));
    EXPECT_EQ(order, (std::vector<std::string>{"a.bin", "b.bin", "a.bin", "a.bin"}));
    // The counts are asserted first, because the lines below use fixed positions: starts[1] is b,
    // so a's retries are starts[2] and starts[3].
    ASSERT_EQ(failures.size(), 3u);
    ASSERT_EQ(starts.size(), 4u);
    // Each retry waits its time after the failure before it: 1 s, then 2 s.
    EXPECT_GE(starts[2].second - failures[0], std::chrono::seconds(1));
    EXPECT_GE(starts[3].second - failures[1], std::chrono::seconds(2));
    EXPECT_EQ(Logged("Access to the server was denied at login "), 3);
}

TEST_F(DriverEdge, WithNoSizeAnnouncedTheLabelShowsTheCountAndTheRateOfThisTransfer)
{
    // a announces 1000 bytes; b after it announces none.
    ScriptedFtpServer server(
        {S::Login("u", "pw",
                  Retrieve({S::Send("150 Opening (1000 bytes)\r\n"), S::Connect(), S::DataPattern(1000), S::CloseData(),
                            S::Send("226 done\r\n")},
                           "221 bye\r\n")),
         S::Login("u", "pw",
                  Retrieve({S::Send("150 Opening data connection\r\n"), S::Connect(), S::DataPattern(4096), S::Hang()},
                           "221 bye\r\n"))});
    StartWith(server);
    TDateTime aReceived = 0;
    const TNotifyEvent received = PrefForm->ftpURL->OnFileReceived;
    // The time is noted before the driver learns of the finished file, so whatever it starts for b
    // afterwards must be later. b hangs without finishing, so a's time is not overwritten.
    PrefForm->ftpURL->OnFileReceived = [&](TObject* s) {
        aReceived = Now();
        received(s);
    };
    ASSERT_TRUE(PumpUntil([] { return PrefForm->ftpURL->Ftp_URL == "ftp://127.0.0.1/b.bin" &&
                                      PrefForm->ftpURL->BytesTransferred() == 4096; },
                          20000));
    ASSERT_NE(aReceived, 0);
    EXPECT_GE(PrefForm->Driver->Shown().StartTime, aReceived) << "the rate counts from this transfer's start";
    // The 1000 bytes announced for a must not be carried over to b.
    EXPECT_EQ(PrefForm->Driver->Shown().ExpectedSize, 0);
    EXPECT_TRUE(PumpUntil([] { return DoForm->pb->value() == 0 && DoForm->pb->maximum() > 0; }, 1000))
        << "the bar does not claim a file it knows no size of";
    // As elapsed time counts in whole seconds, 2.5 becomes 2, and 4096 bytes give 2048 a second.
    PrefForm->Driver->Shown().StartTime = Now() - 2.5 / 86400;
    PrefForm->ftpURLFtpInfo(PrefForm->ftpURL, ftpiProgress, "");
    EXPECT_TRUE(PumpUntil([] { return DoForm->lDo->text() == "4096 bytes - 2048 bytes/sec"; }, 1000))
        << DoForm->lDo->text().toStdString();
    EXPECT_EQ(DoForm->pb->value(), 0);
    // b's session is still hanging, so the program is told to exit while its transfer is open.
    PrefForm->bbExitClick(nullptr);
}

}  // namespace
