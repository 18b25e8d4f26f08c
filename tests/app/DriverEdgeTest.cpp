// The handlers charge a session's reports only to the entry that session
// downloads: against the scripted server, with exact replies.
#include "tests/app/AppTestEnv.h"

#include "tests/support/Pump.h"
#include "tests/support/ScriptedFtpServer.h"

#include <QListWidget>

#include "components/TrayIcon.h"
#include "platform/Clock.h"

#include <QLabel>
#include <QProgressBar>
#include <QSpinBox>

#include <sys/stat.h>

namespace {

using S = ScriptedFtpServer;

class DriverEdge : public AppTest {
protected:
    void StartWith(ScriptedFtpServer& server, int timeout = 60)
    {
        ASSERT_TRUE(server.Listening());
        watch = UseWatchFolder();
        out = home + "/out";
        mkdir(out.c_str(), 0700);
        Set("History", "Tavro\\output_0", out);
        Set("History", "Tavro\\user_0", "u");
        Set("History", "Tavro\\password_0", "pw");
        Set("settings", "showlog", "0");
        Start();
        PrefForm->ftpURL->SetFtpPort(server.Port());
        PrefForm->seTimeout->setValue(timeout);
        PrefForm->Queue->Append("ftp://127.0.0.1/a.bin", "a.bin", watch + "/a.URL", "0");
        PrefForm->Queue->Append("ftp://127.0.0.1/b.bin", "b.bin", watch + "/b.URL", "0");
        PrefForm->bbUseClick(nullptr);
    }
    bool RunUntilEmpty()
    {
        return PumpUntil([] { return PrefForm->Queue->Count() == 0 && !PrefForm->ftpURL->Busy(); }, 30000);
    }
    int Logged(const std::string& line) const
    {
        int n = 0;
        for (const std::string& l : LogForm->Lines())
            n += l == line;
        return n;
    }
    static std::vector<std::string> Retrieves(const ScriptedFtpServer& server)
    {
        std::vector<std::string> r;
        for (const auto& c : server.Transcript())
            if (c.rfind("RETR ", 0) == 0)
                r.push_back(c);
        return r;
    }
    static std::vector<S::Step> Retrieve(std::vector<S::Action> onRetr, const std::string& quitReply)
    {
        return {{"TYPE I", {S::Send("200 ok\r\n")}},
                {"PORT *", {S::Send("200 ok\r\n")}},
                {"RETR *", std::move(onRetr)},
                {"QUIT", {S::Send(quitReply)}}};
    }
    std::string watch, out;
};

TEST_F(DriverEdge, ARefusedQuitAfterACompleteFileCostsTheNextEntryNothing)
{
    ScriptedFtpServer server({S::Login("u", "pw",
                                       Retrieve({S::Send("150 Opening (5 bytes)\r\n"), S::Connect(), S::Data("hello"),
                                                 S::CloseData(), S::Send("226 done\r\n")},
                                                "500 no\r\n"))});
    StartWith(server);
    ASSERT_TRUE(RunUntilEmpty());
    EXPECT_EQ(ReadText(out + "/a.bin"), "hello");
    EXPECT_EQ(ReadText(out + "/b.bin"), "hello") << "b was downloaded, not dropped";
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
    EXPECT_EQ(Logged("Incomplete transfer: 5 of 10 bytes"), 2);
}

TEST_F(DriverEdge, ARefusedRetrieveRemovesOnlyItsOwnEntry)
{
    ScriptedFtpServer server({S::Login("u", "pw", Retrieve({S::Send("550 no such file\r\n")}, "221 bye\r\n"))});
    StartWith(server);
    ASSERT_TRUE(RunUntilEmpty());
    EXPECT_EQ(Retrieves(server), (std::vector<std::string>{"RETR /a.bin", "RETR /b.bin"}))
        << "b was tried in a session of its own";
    EXPECT_EQ(Logged("permission denied. "), 2);
}

TEST_F(DriverEdge, ExitDuringADownloadKeepsTheEntryAtTheHead)
{
    ScriptedFtpServer server({S::Login("u", "pw",
                                       Retrieve({S::Send("150 Opening (100 bytes)\r\n"), S::Connect(), S::Data("he"),
                                                 S::Hang()},
                                                "221 bye\r\n"))});
    StartWith(server);
    ASSERT_TRUE(PumpUntil([] { return PrefForm->ftpURL->Busy() && PrefForm->ftpURL->BytesTransferred() == 2; },
                          20000));
    PrefForm->bbExitClick(nullptr);
    EXPECT_FALSE(PrefForm->tiTavro->Active());
    DestroyForms();
    EXPECT_EQ(ReadText(watch + "/remote.que"), "ftp://127.0.0.1/a.bin\r\nftp://127.0.0.1/b.bin\r\n");
    EXPECT_EQ(ReadText(watch + "/retries.que"), "0\r\n0\r\n");
}

TEST_F(DriverEdge, AStalledServerCostsItsEntryOneRetry)
{
    ScriptedFtpServer server({S::Login("u", "pw",
                                       Retrieve({S::Send("150 Opening (100 bytes)\r\n"), S::Connect(), S::Data("he"),
                                                 S::Hang()},
                                                "221 bye\r\n"))});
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
    };
    const std::vector<Case> cases = {
        {1234567, 51200, 12345, 512, "51200 out of 1234567 bytes - 25600 bytes/sec"},
        // Past 2^31 and past the bar's designed range: the bar is scaled.
        {5368709120LL, 245766, 65534, 3, "245766 out of 5368709120 bytes - 122883 bytes/sec"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        ScriptedFtpServer server(
            {S::Login("u", "pw",
                      Retrieve({S::Send("150 Opening (" + std::to_string(c.size) + " bytes)\r\n"), S::Connect(),
                                S::DataPattern(c.bytes), S::Hang()},
                               "221 bye\r\n"))});
        StartWith(server);
        ASSERT_TRUE(PumpUntil([&] { return PrefForm->ftpURL->BytesTransferred() == c.bytes; }, 20000));
        EXPECT_EQ(DoForm->pb->maximum(), c.maximum);
        EXPECT_EQ(Logged("Problem with filesize: " + std::to_string(c.size)), 0);
        // Within the first second the label keeps the announcement.
        StartTime = Now();
        PrefForm->ftpURLFtpInfo(PrefForm->ftpURL.get(), ftpiProgress, "");
        EXPECT_TRUE(PumpUntil([&] { return DoForm->pb->value() == c.position; }, 1000));
        EXPECT_EQ(DoForm->lDo->text().toStdString(), " 0 out of " + std::to_string(c.size) + " bytes transferred");
        EXPECT_EQ(DoForm->pb->value(), c.position);
        // Two and a half seconds after the announcement.
        StartTime = Now() - 2.5 / 86400;
        PrefForm->ftpURLFtpInfo(PrefForm->ftpURL.get(), ftpiProgress, "");
        // Reports closer together than a frame are drawn at the next frame.
        EXPECT_TRUE(PumpUntil([&] { return DoForm->lDo->text().toStdString() == c.label; }, 1000));
        EXPECT_EQ(DoForm->lDo->text().toStdString(), c.label);
        EXPECT_EQ(DoForm->pb->value(), c.position);
        PrefForm->bbExitClick(nullptr);
        DestroyForms();
    }
}

}  // namespace
