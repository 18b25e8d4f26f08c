// [prefs] datamode: read at the start, auto when missing or unknown (one log
// line), written back as it was read; the downloads it gives against the
// scripted server, and the design's sequence with "active".
#include "tests/app/AppTestEnv.h"

#include "ftp/FtpErrorTexts.h"
#include "tests/support/Pump.h"
#include "tests/support/RealFtpServers.h"
#include "tests/support/ScriptedFtpServer.h"
#include "tests/support/TestFiles.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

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
    // One entry queued for the scripted server, the driver armed, run until
    // the queue is empty.
    void Download(S& server)
    {
        ASSERT_TRUE(server.Listening());
        std::string watch;
        UseDownloadSettings(watch, out);
        Set("prefs", "retrydelay", "0");
        // The scripted server plays the design's session: no AUTH TLS.
        Set("prefs", "tls", "off");
        Start();
        PrefForm->ftpURL->SetFtpPort(server.Port());
        PrefForm->Queue->Append("ftp://127.0.0.1/a.bin", "a.bin", watch + "/a.URL", "0");
        PrefForm->bbUseClick(nullptr);
        ASSERT_TRUE(PumpUntil([] { return PrefForm->Queue->Count() == 0 && !PrefForm->ftpURL->Busy(); }, 30000));
    }
    std::string out;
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

TEST_F(DataMode, TheDefaultAsksForPassiveModeAndTheSize)
{
    // A 150 without a size, as pyftpdlib sends it: the size comes from SIZE.
    S server({S::Login("u", "pw",
                       {{"TYPE I", {S::Send("200 ok\r\n")}},
                        {"SIZE /a.bin", {S::Send("213 5\r\n")}},
                        {"MDTM /a.bin", {S::Send("213 20270102101500\r\n")}},
                        {"EPSV", {S::Passive("229 Entering Extended Passive Mode (|||{port}|)\r\n")}},
                        {"RETR /a.bin", {S::Send("150 Opening\r\n"), S::AcceptData(), S::Data("hello"), S::CloseData(),
                                         S::Wait(50), S::Send("226 done\r\n")}},
                        {"QUIT", {S::Send("221 bye\r\n")}}})});
    Download(server);
    EXPECT_EQ(server.Transcript(), (std::vector<std::string>{"USER u", "PASS pw", "SYST", "TYPE I", "SIZE /a.bin",
                                                             "MDTM /a.bin", "EPSV", "RETR /a.bin", "QUIT"}));
    // The progress and the rate go by it.
    EXPECT_EQ(PrefForm->Driver->Shown().ExpectedSize, 5);
    EXPECT_EQ(Logged("Problem with filesize: 5"), 0);
    EXPECT_EQ(FileText(out + "/a.bin"), "hello");
    EXPECT_EQ(Entries(out), std::set<std::string>{"a.bin"});
}

TEST_F(DataMode, TheSizeFromSizeJudgesAShortTransfer)
{
    // SIZE says 10, the 150 says nothing, 5 bytes come: incomplete, retried
    // (the entry has no retries left, so it is dropped), nothing kept.
    S server({S::Login("u", "pw",
                       {{"TYPE I", {S::Send("200 ok\r\n")}},
                        {"SIZE /a.bin", {S::Send("213 10\r\n")}},
                        {"EPSV", {S::Passive("229 Entering Extended Passive Mode (|||{port}|)\r\n")}},
                        {"RETR /a.bin", {S::Send("150 Opening\r\n"), S::AcceptData(), S::Data("hello"), S::CloseData(),
                                         S::Wait(50), S::Send("226 done\r\n")}},
                        {"QUIT", {S::Send("221 bye\r\n")}}})});
    Download(server);
    EXPECT_EQ(Logged("Incomplete transfer: 5 of 10 bytes"), 1);
    EXPECT_EQ(Logged("Given up, no retries left: ftp://127.0.0.1/a.bin"), 1);
    EXPECT_TRUE(Entries(out).empty());
}

TEST_F(DataMode, ActiveSendsTheDesignsSequence)
{
    Set("prefs", "datamode", "active");
    S server({S::Login("u", "pw",
                       {{"TYPE I", {S::Send("200 ok\r\n")}},
                        {"PORT *", {S::Send("200 ok\r\n")}},
                        {"RETR /a.bin", {S::Send("150 Opening (5 bytes)\r\n"), S::Connect(), S::Data("hello"),
                                         S::CloseData(), S::Send("226 done\r\n")}},
                        {"QUIT", {S::Send("221 bye\r\n")}}})});
    Download(server);
    const std::vector<std::string> t = server.Transcript();
    ASSERT_EQ(t.size(), 7u);
    EXPECT_EQ(std::vector<std::string>(t.begin(), t.begin() + 4),
              (std::vector<std::string>{"USER u", "PASS pw", "SYST", "TYPE I"}));
    EXPECT_EQ(t[4].compare(0, 5, "PORT "), 0) << t[4];
    EXPECT_EQ(t[5], "RETR /a.bin");
    EXPECT_EQ(t[6], "QUIT");
    EXPECT_EQ(FileText(out + "/a.bin"), "hello");
}

}  // namespace

namespace {

TEST_F(DataMode, TheDefaultFetchesFromAServerThatRefusesPort)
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
    const std::string watch = UseWatchFolder();
    out = home + "/out";
    mkdir(out.c_str(), 0700);
    Set("History", "Tavro\\output_0", out);
    Set("History", "Tavro\\user_0", "anonymous");
    Set("settings", "showlog", "0");
    Start();
    PrefForm->ftpURL->SetFtpPort(vsftpd->Port());
    PrefForm->Queue->Append("ftp://127.0.0.1/a.bin", "a.bin", watch + "/a.URL", "0");
    PrefForm->bbUseClick(nullptr);
    ASSERT_TRUE(PumpUntil([] { return PrefForm->Queue->Count() == 0 && !PrefForm->ftpURL->Busy(); }, 30000));
    EXPECT_TRUE(FileText(out + "/a.bin") == data);
    EXPECT_EQ(Logged("EPSV\r\n"), 1);
    EXPECT_EQ(LoggedStarting("PORT "), 0);
}

}  // namespace

namespace {

TEST_F(DataMode, AFailedDataConnectCostsTheEntryOneRetry)
{
    // The port the server names has nobody behind it. Two attempts (one
    // retry), each charged once, then the entry is dropped.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    const std::string closed = std::to_string(ntohs(a.sin_port));
    S server({S::Login("u", "pw",
                       {{"TYPE I", {S::Send("200 ok\r\n")}},
                        {"SIZE /a.bin", {S::Send("213 5\r\n")}},
                        {"EPSV", {S::Send("229 Entering Extended Passive Mode (|||" + closed + "|)\r\n")}}})});
    ASSERT_TRUE(server.Listening());
    const std::string watch = UseWatchFolder();
    out = home + "/out";
    mkdir(out.c_str(), 0700);
    Set("History", "Tavro\\output_0", out);
    Set("History", "Tavro\\user_0", "u");
    Set("History", "Tavro\\password_0", "pw");
    Set("settings", "showlog", "0");
    Set("prefs", "retrydelay", "0");
    Start();
    PrefForm->ftpURL->SetFtpPort(server.Port());
    PrefForm->Queue->Append("ftp://127.0.0.1/a.bin", "a.bin", watch + "/a.URL", "1");
    PrefForm->bbUseClick(nullptr);
    ASSERT_TRUE(PumpUntil([] { return PrefForm->Queue->Count() == 0 && !PrefForm->ftpURL->Busy(); }, 30000));
    EXPECT_EQ(Logged("Starting download ftp://127.0.0.1/a.bin"), 2);
    EXPECT_EQ(Logged(FtpErrorText(ftpeDataTransfer)), 2) << ::testing::PrintToString(LogForm->Lines());
    EXPECT_EQ(Logged("Given up, no retries left: ftp://127.0.0.1/a.bin"), 1);
    EXPECT_EQ(Logged(FtpErrorText(ftpeDisconnected)), 0) << "no second charge at the quit";
    EXPECT_EQ(server.SessionsAccepted(), 2);
    EXPECT_TRUE(Entries(out).empty());
}

}  // namespace
