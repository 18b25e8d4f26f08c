// The driver and its part files in the default mode (auto), against the
// scripted server: an attempt that fails keeps the entry's part file and the
// size beside it, the next attempt continues it with REST, and an entry
// given up takes both with it. At start, sidecars no entry owns go too.
#include "tests/app/AppTestEnv.h"

#include "app/PartFiles.h"
#include "ftp/FtpResume.h"
#include "tests/support/Pump.h"
#include "tests/support/ScriptedFtpServer.h"
#include "tests/support/TestFiles.h"

#include <algorithm>
#include <set>
#include <sys/stat.h>

namespace {

using S = ScriptedFtpServer;

const std::string& Epsv = ScriptedFtpServer::EpsvReply;
const std::string Content = RandomBytes(5000, 77);
const std::string Url = "ftp://127.0.0.1/a.bin";

// A login's first retrieve sets the type; a kept one is in it already.
std::vector<S::Step> ContinuedSteps(std::int64_t from, bool firstOfLogin = true)
{
    std::vector<S::Step> steps;
    if (firstOfLogin)
        steps.push_back({"TYPE I", {S::Send("200 ok\r\n")}});
    std::vector<S::Step> rest = {{"SIZE /a.bin", {S::Send("213 5000\r\n")}},
                                 {"EPSV", {S::Passive(Epsv)}},
                                 {"REST " + std::to_string(from), {S::Send("350 Restarting\r\n")}},
                                 {"RETR /a.bin",
                                  {S::Send("150 Opening BINARY mode data connection\r\n"), S::AcceptData(),
                                   S::Data(Content.substr(static_cast<std::size_t>(from))), S::CloseData(), S::Wait(50),
                                   S::Send("226 Transfer complete\r\n")}},
                                 {"QUIT", {S::Send("221 bye\r\n"), S::Close()}}};
    for (S::Step& step : rest)
        steps.push_back(std::move(step));
    return steps;
}

// A first attempt that ends with `cut` bytes in the part file: the server
// closes the connection, or calls a short transfer complete. After the
// short transfer the session is sound, so the next attempt runs on it
// (one login for a run of entries).
S::Session FirstAttempt(std::int64_t cut, bool shortButComplete)
{
    std::vector<S::Action> retr = {S::Send("150 Opening BINARY mode data connection\r\n"), S::AcceptData(),
                                   S::Data(Content.substr(0, static_cast<std::size_t>(cut)))};
    if (shortButComplete)
        retr.insert(retr.end(), {S::CloseData(), S::Wait(50), S::Send("226 Transfer complete\r\n")});
    else
        retr.insert(retr.end(), {S::Wait(100), S::Close()});
    std::vector<S::Step> steps = {{"TYPE I", {S::Send("200 ok\r\n")}},
                                  {"SIZE /a.bin", {S::Send("213 5000\r\n")}},
                                  {"EPSV", {S::Passive(Epsv)}},
                                  {"RETR /a.bin", retr}};
    if (shortButComplete)
        for (S::Step& step : ContinuedSteps(cut, false))
            steps.push_back(std::move(step));
    return S::Login("u", "pw", steps);
}

S::Session Continued(std::int64_t from) { return S::Login("u", "pw", ContinuedSteps(from)); }

class ResumeDriver : public AppTest {
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        UseDownloadSettings(watch, out);
        Set("prefs", "retrydelay", "0");
        part = PartFileName("a.bin", Url);
        sidecar = ResumeSidecarPath(part);
    }
    // Runs the queue until it is empty.
    void Run(ScriptedFtpServer& server, const std::string& retries)
    {
        ASSERT_TRUE(server.Listening());
        Start();
        PrefForm->Queue->Append(Url, "a.bin", watch + "/a.bin.URL", retries);
        PrefForm->ftpURL->SetFtpPort(server.Port());
        PrefForm->bbUseClick(nullptr);
        ASSERT_TRUE(
            PumpUntil([] { return PrefForm->Queue->Count() == 0 && !PrefForm->ftpURL->Busy(); }, 30000));
    }
    std::string watch, out, part, sidecar;
};

TEST_F(ResumeDriver, AFailedAttemptIsContinuedByTheNext)
{
    for (const bool shortButComplete : {false, true}) {
        SCOPED_TRACE(shortButComplete ? "short transfer" : "broken connection");
        ScriptedFtpServer server({FirstAttempt(2000, shortButComplete), Continued(2000)});
        Run(server, "1");
        if (shortButComplete) {
            EXPECT_EQ(Logged("Incomplete transfer: 2000 of 5000 bytes"), 1);
        }
        EXPECT_TRUE(FileText(out + "/a.bin") == Content) << FileText(out + "/a.bin").size();
        EXPECT_EQ(Entries(out), std::set<std::string>{"a.bin"}) << "no part file, no sidecar";
        const std::vector<std::string> t = server.Transcript();
        EXPECT_EQ(std::count(t.begin(), t.end(), "REST 2000"), 1);
        EXPECT_EQ(std::count(t.begin(), t.end(), "RETR /a.bin"), 2);
        DestroyForms();
        unlink((out + "/a.bin").c_str());
    }
}

TEST_F(ResumeDriver, AnEntryGivenUpTakesItsPartFileAndSidecar)
{
    ScriptedFtpServer server({FirstAttempt(2000, false)});
    Run(server, "0");
    EXPECT_EQ(Logged("Given up, no retries left: " + Url), 1);
    EXPECT_EQ(Entries(out), std::set<std::string>{});
}

TEST_F(ResumeDriver, AtStartSidecarsOfNoQueuedEntryGo)
{
    WriteText(watch + "/remote.que", Url + "\r\n");
    WriteText(watch + "/local.que", "a.bin\r\n");
    WriteText(watch + "/lnks.que", watch + "/a.bin.URL\r\n");
    WriteText(watch + "/retries.que", "3\r\n");
    const std::string orphan = PartFileName("gone.bin", "ftp://127.0.0.1/gone.bin");
    for (const std::string& name : {part, sidecar, orphan, ResumeSidecarPath(orphan)})
        WriteText(out + "/" + name, "5000\n");
    WriteText(out + "/gone.bin.size", "a file of the user's");
    Start();
    EXPECT_EQ(Entries(out), (std::set<std::string>{part, sidecar, "gone.bin.size"}));
}

TEST_F(ResumeDriver, ActiveModeSendsNoSizeOrRestAndKeepsNoPartFile)
{
    Set("prefs", "datamode", "active");
    const S::Session failing = S::Login("u", "pw",
                                        {{"TYPE I", {S::Send("200 ok\r\n")}},
                                         {"PORT *", {S::Send("200 ok\r\n")}},
                                         {"RETR /a.bin",
                                          {S::Send("150 Opening (5000 bytes)\r\n"), S::Connect(),
                                           S::Data(Content.substr(0, 2000)), S::Wait(100), S::Close()}}});
    ScriptedFtpServer server({failing, failing});
    Run(server, "1");
    const std::vector<std::string> t = server.Transcript();
    EXPECT_EQ(std::count(t.begin(), t.end(), "RETR /a.bin"), 2);
    EXPECT_EQ(std::count_if(t.begin(), t.end(),
                            [](const std::string& c) { return c.rfind("SIZE", 0) == 0 || c.rfind("REST", 0) == 0; }),
              0);
    EXPECT_EQ(Entries(out), std::set<std::string>{});
}

TEST_F(ResumeDriver, AFileReplacedByAnotherOfTheSameSizeIsFetchedAfresh)
{
    // The server's file changed between the attempts; its size did not.
    const std::string other = RandomBytes(5000, 78);
    auto attempt = [](const std::string& time, std::vector<S::Step> rest) {
        std::vector<S::Step> steps = {{"TYPE I", {S::Send("200 ok\r\n")}},
                                      {"SIZE /a.bin", {S::Send("213 5000\r\n")}},
                                      {"MDTM /a.bin", {S::Send("213 " + time + "\r\n")}},
                                      {"EPSV", {S::Passive(Epsv)}}};
        steps.insert(steps.end(), rest.begin(), rest.end());
        return S::Login("u", "pw", steps);
    };
    ScriptedFtpServer server(
        {attempt("20270102101500", {{"RETR /a.bin",
                                     {S::Send("150 Opening\r\n"), S::AcceptData(), S::Data(Content.substr(0, 2000)),
                                      S::Wait(100), S::Close()}}}),
         attempt("20270102113000", {{"RETR /a.bin",
                                     {S::Send("150 Opening\r\n"), S::AcceptData(), S::Data(other), S::CloseData(),
                                      S::Wait(50), S::Send("226 Transfer complete\r\n")}},
                                    {"QUIT", {S::Send("221 bye\r\n"), S::Close()}}})});
    Run(server, "1");
    EXPECT_TRUE(FileText(out + "/a.bin") == other) << "no file half old, half new";
    EXPECT_EQ(Entries(out), std::set<std::string>{"a.bin"});
    const std::vector<std::string> t = server.Transcript();
    EXPECT_EQ(std::count_if(t.begin(), t.end(), [](const std::string& c) { return c.rfind("REST", 0) == 0; }), 0);
    EXPECT_EQ(std::count(t.begin(), t.end(), "RETR /a.bin"), 2);
}

TEST_F(ResumeDriver, APartFileNamedWithThePasswordTakesItsNewNameAtStartAndIsContinued)
{
    // What an earlier version left for a link with a password: the hash of
    // the whole link, and a sidecar with the size alone.
    const std::string link = "ftp://u:493817@127.0.0.1/a.bin";
    const std::string oldPart = OldPartFileName("a.bin", link);
    const std::string newPart = PartFileName("a.bin", link);
    ASSERT_NE(oldPart, newPart);
    EXPECT_EQ(newPart, PartFileName("a.bin", "ftp://u:000000@127.0.0.1/a.bin")) << "the password is no part of it";
    WriteText(watch + "/remote.que", link + "\r\n");
    WriteText(watch + "/local.que", "a.bin\r\n");
    WriteText(watch + "/lnks.que", watch + "/a.bin.URL\r\n");
    WriteText(watch + "/retries.que", "3\r\n");
    WriteText(out + "/" + oldPart, Content.substr(0, 2000));
    WriteText(out + "/" + ResumeSidecarPath(oldPart), "5000\n");
    ScriptedFtpServer server({S::Login("u", "493817", ContinuedSteps(2000))});
    ASSERT_TRUE(server.Listening());
    Start();
    EXPECT_EQ(Entries(out), (std::set<std::string>{newPart, ResumeSidecarPath(newPart)}));
    EXPECT_EQ(FileText(out + "/" + ResumeSidecarPath(newPart)), "5000\n");
    PrefForm->ftpURL->SetFtpPort(server.Port());
    PrefForm->bbUseClick(nullptr);
    ASSERT_TRUE(PumpUntil([] { return PrefForm->Queue->Count() == 0 && !PrefForm->ftpURL->Busy(); }, 30000));
    EXPECT_TRUE(FileText(out + "/a.bin") == Content);
    EXPECT_EQ(Entries(out), std::set<std::string>{"a.bin"});
    const std::vector<std::string> t = server.Transcript();
    EXPECT_EQ(std::count(t.begin(), t.end(), "REST 2000"), 1);
}

}  // namespace
