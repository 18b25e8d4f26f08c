// The handlers charge a session's reports only to the entry that session
// downloads: against the scripted server, with exact replies.
#include "tests/app/AppTestEnv.h"

#include "tests/support/Pump.h"
#include "tests/support/ScriptedFtpServer.h"

#include <QListWidget>

#include "components/TrayIcon.h"

#include <sys/stat.h>

namespace {

using S = ScriptedFtpServer;

class DriverEdge : public AppTest {
protected:
    void StartWith(ScriptedFtpServer& server)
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

}  // namespace
