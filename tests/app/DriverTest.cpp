// From shortcut file to downloaded file: the scan, the driver and the event
// handlers against a real FTP server on loopback (pyftpdlib).
#include "tests/app/AppTestEnv.h"

#include "components/Hstcbo.h"
#include "components/TrayIcon.h"
#include "platform/Files.h"
#include "tests/support/DiskQueue.h"
#include "tests/support/Pump.h"
#include "tests/support/RealFtpServers.h"

#include <QAction>
#include <QLabel>
#include <QListWidget>
#include <QSpinBox>

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <memory>

namespace {

// Joins three folders under home: the one the server offers, the watched one and the output one. A
// shortcut written into watch is found by a scan, becomes a queue entry and ends as a file in out.
// A test that needs another setting writes it before the program starts.
class Driver : public AppTest {
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        // The skip returns from SetUp with server still null. Googletest then leaves out the test
        // body but still runs TearDown.
        if (!RealFtpServer::PyftpdlibAvailable())
            GTEST_SKIP() << "no pyftpdlib";
        root = home + "/ftproot";
        mkdir(root.c_str(), 0700);
        watch = UseWatchFolder();
        out = home + "/out";
        mkdir(out.c_str(), 0700);
        Set("History", "Tavro\\output_0", out);
        Set("History", "Tavro\\user_0", "anonymous");
        // Retried at once, as the attempts are counted.
        Set("prefs", "retrydelay", "0");
        // Anonymous login with any password; every other user is refused.
        std::string why;
        // The port is picked at run time and the links in these tests carry none, so each test
        // hands it to the forms with SetFtpPort.
        server = RealFtpServer::StartPyftpdlib("127.0.0.1", RealFtpServer::FreePort(), root, "anonymous", "", &why);
        if (!server)
            GTEST_SKIP() << "pyftpdlib did not start: " << why;
    }
    // PrefForm is used only once Start has run. With the short period, the tests that call this
    // wait for the scan to find their shortcut instead of calling CheckNow.
    void StartDriver()
    {
        Start();
        PrefForm->ftpURL->SetFtpPort(server->Port());
        PrefForm->sePeriod->setValue(1);
        StartProgram();
        PrefForm->bbUseClick(nullptr);
    }
    void Shortcut(const std::string& name, const std::string& url)
    {
        // The section name matters as much as the key: d.URL in the scan test has a URL under
        // [Other] and queues nothing.
        WriteText(watch + "/" + name, "[InternetShortcut]\r\nURL=" + url + "\r\n");
    }

    std::string root, watch, out;
    // Stopped after the forms are gone, as TearDown runs first.
    std::unique_ptr<RealFtpServer> server;
};

// Five shortcuts go in and one entry comes out: b repeats a in another case, c is not FTP, d has
// the wrong section, and the last part of e decodes to "..".
TEST_F(Driver, ScanQueuesFtpLinksAndDeletesEveryShortcut)
{
    Start();
    PrefForm->seRetries->setValue(3);
    Shortcut("a.URL", "ftp://127.0.0.1/pub/file.zip");
    Shortcut("b.url", "FTP://127.0.0.1/PUB/FILE.ZIP");   // a duplicate in another case
    Shortcut("c.URL", "http://example.org/x");
    WriteText(watch + "/d.URL", "[Other]\r\nURL=ftp://x/y\r\n");
    Shortcut("e.URL", "ftp://127.0.0.1/dir/%2e%2e");   // no file name: never downloaded
    PrefForm->CheckNow();
    // Fatal on failure, because element 0 of the queue's lists is read further down.
    ASSERT_EQ(PrefForm->Queue->Count(), 1);
    EXPECT_EQ(PrefForm->tiTavro->ToolTip(), "1 in queue");
    for (const char* name : {"a.URL", "b.url", "c.URL", "d.URL", "e.URL"})
        EXPECT_FALSE(FileExists(watch + "/" + name)) << name;
    // The sum must be 1: the link listed second is the one named as a duplicate, and the folder's
    // order decides which that is.
    EXPECT_EQ(Logged("Already in the queue: ftp://127.0.0.1/pub/file.zip") +
                  Logged("Already in the queue: FTP://127.0.0.1/PUB/FILE.ZIP"),
              1)
        << "the duplicate is named";
    // Whichever of the two the folder listed first.
    auto lower = [](std::string text) {
        // The parameter is unsigned char because tolower is undefined for negative char values.
        std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
        return text;
    };
    EXPECT_EQ(lower(PrefForm->Queue->LocalList[0]), "file.zip");
    // The count set in seRetries travels with the entry as text.
    EXPECT_EQ(PrefForm->Queue->RetriesList[0], "3");
    EXPECT_EQ(Logged("Link refused: ftp://127.0.0.1/dir/%2e%2e: The link gives no file name"), 1);
    // Already in the queue files: the scan's links cannot be lost.
    EXPECT_EQ(lower(FileText(watch + "/remote.que")), "ftp://127.0.0.1/pub/file.zip\r\n");
}

TEST_F(Driver, DownloadsIntoAFreeNameAndEmptiesTheQueue)
{
    WriteText(root + "/file.bin", std::string(200000, 'z'));
    // This file takes the wanted name, so the download must land in xfile.bin and leave it as it
    // is.
    WriteText(out + "/file.bin", "older");
    StartDriver();
    Shortcut("f.URL", "ftp://127.0.0.1/file.bin");
    // An empty queue is also the state before the scan, so waiting for 0 alone would succeed at
    // once.
    ASSERT_TRUE(PumpUntil([] { return PrefForm->Queue->Count() == 1; }, 20000));
    ASSERT_TRUE(PumpUntil([&] { return PrefForm->Queue->Count() == 0 && !PrefForm->ftpURL->Busy(); }, 60000));
    EXPECT_EQ(FileText(out + "/xfile.bin"), std::string(200000, 'z'));
    EXPECT_EQ(FileText(out + "/file.bin"), "older");
    ASSERT_TRUE(PumpUntil([] { return !DoForm->isVisible(); }, 20000)) << "hidden at the quit message";
    EXPECT_EQ(DoForm->windowTitle().toStdString(), out + "/xfile.bin (5)");
    EXPECT_TRUE(LogForm->isVisible()) << "Show log is on";
    QStringList log;
    for (int i = 0; i < LogForm->lbLog->count(); ++i)
        log << LogForm->lbLog->item(i)->text();
    EXPECT_EQ(log.first(), "Starting download ftp://127.0.0.1/file.bin");
    EXPECT_TRUE(log.contains("RETR /file.bin")) << log.join("|").toStdString();
    // The count is tested first because item() gives null for row -1 of an empty list.
    ASSERT_TRUE(PumpUntil([] { return LogForm->lbLog->count() > 0 &&
                                      LogForm->lbLog->item(LogForm->lbLog->count() - 1)->text() ==
                                          "server disconnected"; },
                          20000));
    // The queue on disk must be empty too, not just the one in memory.
    EXPECT_EQ(DiskQueue(watch).remote, std::vector<std::string>{});
}

TEST_F(Driver, AFailingEntryRotatesAndIsDropped)
{
    // Replaces the user set in SetUp, and has to come before StartDriver to take effect for the
    // session.
    Set("History", "Tavro\\user_0", "nobody");   // refused at login
    StartDriver();
    // Set before the shortcut exists, since an entry takes its retry count when it is queued.
    PrefForm->seRetries->setValue(1);
    Shortcut("f.URL", "ftp://127.0.0.1/missing.bin");
    ASSERT_TRUE(PumpUntil([] { return PrefForm->Queue->Count() == 1; }, 20000));
    ASSERT_TRUE(PumpUntil([] { return PrefForm->Queue->Count() == 0; }, 60000));
    int denied = 0;
    for (int i = 0; i < LogForm->lbLog->count(); ++i)
        denied += LogForm->lbLog->item(i)->text() == "Access to the server was denied at login ";
    // One retry means two logins: the first attempt and its repeat are both refused, then the
    // entry is dropped. The compared text ends in a space.
    EXPECT_EQ(denied, 2) << "tried once and retried once";
}

}  // namespace

TEST_F(Driver, ARunOfSmallFilesStartsEachNextEntryWithoutATick)
{
    const int files = 5;
    for (int i = 0; i < files; ++i)
        WriteText(root + "/f" + std::to_string(i) + ".bin",
                  std::string(static_cast<std::size_t>(1000 + i), static_cast<char>('a' + i)));
    Start();
    PrefForm->ftpURL->SetFtpPort(server->Port());
    StartProgram();
    PrefForm->bbUseClick(nullptr);
    for (int i = 0; i < files; ++i)
        Shortcut("f" + std::to_string(i) + ".URL", "ftp://127.0.0.1/f" + std::to_string(i) + ".bin");
    PrefForm->CheckNow();
    ASSERT_EQ(PrefForm->Queue->Count(), files);
    // A copy taken before the run, since entries leave the queue as they finish. The folder need
    // not list f0 to f4 in order.
    const std::vector<std::string> order = PrefForm->Queue->RemoteList.Items();
    // No tick comes during the run: every start after the first must come
    // from the settled session's own message.
    int ticks = 0;
    // An hour in milliseconds, far beyond the 60 seconds waited below, so a tick cannot help the
    // run along.
    PrefForm->ftpTimer->SetInterval(3600 * 1000);
    const TNotifyEvent tick = PrefForm->ftpTimer->OnTimer;
    // The wrapper counts a tick and still passes it on, so the timer would behave as usual if it
    // fired.
    PrefForm->ftpTimer->OnTimer = [&](TObject* s) {
        ++ticks;
        tick(s);
    };
    // Called directly, past the counting wrapper: this makes the first start and leaves ticks at
    // 0.
    PrefForm->ftpTimerTimer(nullptr);
    ASSERT_TRUE(PumpUntil([] { return PrefForm->Queue->Count() == 0 && PrefForm->DriverReady(); }, 60000))
        << PrefForm->Queue->Count() << " left";
    EXPECT_EQ(ticks, 0);
    // Five files give four such starts, as the first came from the direct call above.
    EXPECT_EQ(PrefForm->StartsWithoutTick(), files - 1);
    for (int i = 0; i < files; ++i)
        EXPECT_EQ(FileText(out + "/f" + std::to_string(i) + ".bin"),
                  std::string(static_cast<std::size_t>(1000 + i), static_cast<char>('a' + i)))
            << i;
    // The log of each session is as a tick's start gives it, in queue order.
    QStringList starts;
    for (int i = 0; i < LogForm->lbLog->count(); ++i)
        if (LogForm->lbLog->item(i)->text().startsWith("Starting download "))
            starts << LogForm->lbLog->item(i)->text();
    ASSERT_EQ(starts.size(), files);
    for (int i = 0; i < files; ++i)
        EXPECT_EQ(starts[i].toStdString(), "Starting download " + order[static_cast<std::size_t>(i)]);
    // Nothing is posted for an empty queue: the timer stays the only driver.
    EXPECT_EQ(PrefForm->StartsWithoutTick(), files - 1);
}
