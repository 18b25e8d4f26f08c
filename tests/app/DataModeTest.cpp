// [prefs] datamode: read at the start, auto when missing or unknown (one log
// line), written back as it was read; the downloads it gives against the
// scripted server, and the design's sequence with "active", through the
// driver alone.
#include "tests/app/AppTestEnv.h"

#include "app/DownloadDriver.h"
#include "ftp/FtpErrorTexts.h"
#include "tests/support/ClosedPort.h"
#include "tests/support/Pump.h"
#include "tests/support/RealFtpServers.h"
#include "tests/support/ScriptedFtpServer.h"
#include "tests/support/TestFiles.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using S = ScriptedFtpServer;

class DataMode : public AppTest {
protected:
    int LoggedStarting(const std::string& prefix) const
    {
        int n = 0;
        for (const std::string& l : LogForm->Lines())
            n += l.compare(0, prefix.size(), prefix) == 0;
        return n;
    }
};

TEST_F(DataMode, ReadAtTheStartAndWrittenBackAsItWasRead)
{
    struct Case {
        const char* stored;   // nullptr: no such key
        TDataMode mode;
        std::string saved;
        bool logged;
    };
    const std::string unknown = "Unknown datamode=fast in the settings, auto is used";
    for (const Case& c : {Case{nullptr, TDataMode::Auto, "auto", false}, Case{"auto", TDataMode::Auto, "auto", false},
                          Case{"passive", TDataMode::Passive, "passive", false},
                          Case{"active", TDataMode::Active, "active", false},
                          Case{"Passive", TDataMode::Passive, "Passive", false},
                          Case{"fast", TDataMode::Auto, "fast", true}}) {
        SCOPED_TRACE(c.stored ? c.stored : "(missing)");
        home = FreshUserFolders();
        if (c.stored)
            Set("prefs", "datamode", c.stored);
        Start();
        EXPECT_EQ(PrefForm->Settings().dataMode, c.mode);
        EXPECT_EQ(Logged(unknown), c.logged ? 1 : 0);
        // Nothing else in the log speaks of it.
        EXPECT_EQ(LoggedStarting("Unknown datamode"), c.logged ? 1 : 0);
        DestroyForms();
        EXPECT_EQ(Get("prefs", "datamode"), c.saved);
    }
}

// The driver without a window, set as the design's driver is (one session
// at a time, paths from the root, no TLS), with the login u/pw.
class DataModeDriver : public ::testing::Test {
protected:
    void SetUp() override
    {
        home = FreshUserFolders();
        // The scripted server plays the design's session: no AUTH TLS.
        ASSERT_TRUE(WritePrivateProfileStringA("prefs", "tls", "off", "tavro.ini"));
        out = home + "/out";
        mkdir(out.c_str(), 0700);
        driver = std::make_unique<TDownloadDriver>();
        driver->Queue = std::make_unique<TQueue>();
        driver->Values = [this] { return TDownloadValues{user, "pw", out, 30}; };
        driver->OnLog = [this](const std::string& line) { log.push_back(line); };
        driver->Settings.retryDelay = std::chrono::seconds(0);
        driver->Settings.parallel = 1;
        driver->Settings.urlPaths = TUrlPaths::Root;
    }
    void TearDown() override { driver.reset(); }

    // One entry with `retries` for the server on `port`, the driver armed,
    // run until the queue is empty.
    void Download(std::uint16_t port, TDataMode mode, const std::string& retries = "0")
    {
        driver->Settings.dataMode = mode;
        driver->First().SetFtpPort(port);
        driver->Queue->Append("ftp://127.0.0.1/a.bin", "a.bin", "", retries);
        driver->ftpTimer->SetEnabled(true);
        driver->ftpTimerTimer(nullptr);
        ASSERT_TRUE(PumpUntil([&] { return driver->Queue->Count() == 0 && driver->DriverReady(); }, 30000));
    }
    int Logged(const std::string& line) const { return static_cast<int>(std::count(log.begin(), log.end(), line)); }
    int LoggedStarting(const std::string& prefix) const
    {
        return static_cast<int>(std::count_if(
            log.begin(), log.end(), [&](const std::string& l) { return l.compare(0, prefix.size(), prefix) == 0; }));
    }

    std::string home, out, user = "u";
    std::unique_ptr<TDownloadDriver> driver;
    std::vector<std::string> log;
};

TEST_F(DataModeDriver, TheDefaultAsksForPassiveModeAndTheSize)
{
    // A 150 without a size, as pyftpdlib sends it: the size comes from SIZE,
    // and it judges the transfer.
    struct Case {
        const char* sizeReply;
        std::int64_t expected;
        bool arrives;
        const char* logged;   // nullptr: neither line below
    };
    const std::vector<Case> cases = {
        {"213 5\r\n", 5, true, nullptr},
        // SIZE says 10, 5 bytes come: incomplete, and the entry has no
        // retries left, so it is dropped; nothing kept.
        {"213 10\r\n", 10, false, "Incomplete transfer: 5 of 10 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sizeReply);
        TearDown();
        SetUp();
        S server({S::Login("u", "pw",
                           {{"TYPE I", {S::Send("200 ok\r\n")}},
                            {"SIZE /a.bin", {S::Send(c.sizeReply)}},
                            {"MDTM /a.bin", {S::Send("213 20270102101500\r\n")}},
                            {"EPSV", {S::Passive(S::EpsvReply)}},
                            {"RETR /a.bin",
                             {S::Send("150 Opening\r\n"), S::AcceptData(), S::Data("hello"), S::CloseData(),
                              S::Wait(50), S::Send("226 done\r\n")}},
                            S::Quit("221 bye\r\n")})});
        ASSERT_TRUE(server.Listening());
        Download(server.Port(), TDataMode::Auto);
        EXPECT_EQ(server.Transcript(), (std::vector<std::string>{"USER u", "PASS pw", "SYST", "TYPE I", "SIZE /a.bin",
                                                                 "MDTM /a.bin", "EPSV", "RETR /a.bin", "QUIT"}));
        // The progress and the rate go by it.
        EXPECT_EQ(driver->Shown().ExpectedSize, c.expected);
        EXPECT_EQ(LoggedStarting("Problem with filesize: "), 0);
        if (c.logged) {
            EXPECT_EQ(Logged(c.logged), 1);
            EXPECT_EQ(Logged("Given up, no retries left: ftp://127.0.0.1/a.bin"), 1);
        } else {
            EXPECT_EQ(LoggedStarting("Incomplete transfer"), 0);
            EXPECT_EQ(LoggedStarting("Given up"), 0);
        }
        if (c.arrives) {
            EXPECT_EQ(FileText(out + "/a.bin"), "hello");
            EXPECT_EQ(Entries(out), std::set<std::string>{"a.bin"});
        } else {
            EXPECT_TRUE(Entries(out).empty());
        }
    }
}

TEST_F(DataModeDriver, ActiveSendsTheDesignsSequence)
{
    S server({S::Login("u", "pw",
                       {{"TYPE I", {S::Send("200 ok\r\n")}},
                        {"PORT *", {S::Send("200 ok\r\n")}},
                        {"RETR /a.bin",
                         {S::Send("150 Opening (5 bytes)\r\n"), S::Connect(), S::Data("hello"), S::CloseData(),
                          S::Send("226 done\r\n")}},
                        S::Quit("221 bye\r\n")})});
    ASSERT_TRUE(server.Listening());
    Download(server.Port(), TDataMode::Active);
    const std::vector<std::string> t = server.Transcript();
    ASSERT_EQ(t.size(), 7u);
    EXPECT_EQ(std::vector<std::string>(t.begin(), t.begin() + 4),
              (std::vector<std::string>{"USER u", "PASS pw", "SYST", "TYPE I"}));
    EXPECT_EQ(t[4].compare(0, 5, "PORT "), 0) << t[4];
    EXPECT_EQ(t[5], "RETR /a.bin");
    EXPECT_EQ(t[6], "QUIT");
    EXPECT_EQ(FileText(out + "/a.bin"), "hello");
}

TEST_F(DataModeDriver, TheDefaultFetchesFromAServerThatRefusesPort)
{
    if (!RealFtpServer::VsftpdAvailable())
        GTEST_SKIP() << "vsftpd is not installed";
    const std::string root = home + "/ftproot";
    mkdir(root.c_str(), 0755);
    const std::string data = RandomBytes(100000, 7);
    WriteFile(root + "/a.bin", data);
    chmod((root + "/a.bin").c_str(), 0644);
    chmod(root.c_str(), 0555);
    std::string why;
    auto vsftpd = RealFtpServer::StartVsftpd("127.0.0.1", RealFtpServer::FreePort(), root, &why, false, true);
    ASSERT_TRUE(vsftpd) << why;
    user = "anonymous";
    Download(vsftpd->Port(), TDataMode::Auto);
    EXPECT_TRUE(FileText(out + "/a.bin") == data);
    EXPECT_EQ(Logged("EPSV\r\n"), 1);
    EXPECT_EQ(LoggedStarting("PORT "), 0);
}

TEST_F(DataModeDriver, AFailedDataConnectCostsTheEntryOneRetry)
{
    // The port the server names has nobody behind it. Two attempts (one
    // retry), each charged once, then the entry is dropped.
    const ClosedPort nobody;
    const std::string closed = std::to_string(nobody.port);
    S server({S::Login("u", "pw",
                       {{"TYPE I", {S::Send("200 ok\r\n")}},
                        {"SIZE /a.bin", {S::Send("213 5\r\n")}},
                        {"EPSV", {S::Send("229 Entering Extended Passive Mode (|||" + closed + "|)\r\n")}}})});
    ASSERT_TRUE(server.Listening());
    Download(server.Port(), TDataMode::Auto, "1");
    EXPECT_EQ(Logged("Starting download ftp://127.0.0.1/a.bin"), 2);
    EXPECT_EQ(Logged(FtpErrorText(ftpeDataTransfer)), 2) << ::testing::PrintToString(LogForm->Lines());
    EXPECT_EQ(Logged("Given up, no retries left: ftp://127.0.0.1/a.bin"), 1);
    EXPECT_EQ(Logged(FtpErrorText(ftpeDisconnected)), 0) << "no second charge at the quit";
    EXPECT_EQ(server.SessionsAccepted(), 2);
    EXPECT_TRUE(Entries(out).empty());
}

}  // namespace
