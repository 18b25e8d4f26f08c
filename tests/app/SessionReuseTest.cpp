// One login for a run of entries: the driver against the scripted server
// in the default mode. Entries of one server and login share a session;
// another server or login, or the end of the queue, ends it with QUIT; a
// broken kept connection costs no entry anything; a refused file is charged
// to its own entry only. Active mode keeps a session per entry.
#include "tests/app/AppTestEnv.h"

#include "tests/support/Pump.h"
#include "tests/support/RealFtpServers.h"
#include "tests/support/ScriptedFtpServer.h"
#include "tests/support/TestFiles.h"

#include <sys/stat.h>

#include <algorithm>
#include <set>

namespace {

using S = ScriptedFtpServer;

const std::string& Epsv = ScriptedFtpServer::EpsvReply;

std::string Content(const std::string& name) { return "content of " + name; }

// TYPE I (for the first file of a login only), SIZE, MDTM, EPSV and RETR
// of /name.
std::vector<S::Step> File(const std::string& name, bool first = true)
{
    const std::string data = Content(name);
    std::vector<S::Step> steps;
    if (first)
        steps.push_back({"TYPE I", {S::Send("200 ok\r\n")}});
    std::vector<S::Step> rest = {{"SIZE /" + name, {S::Send("213 " + std::to_string(data.size()) + "\r\n")}},
                                 {"MDTM /" + name, {S::Send("213 20270102101500\r\n")}},
                                 {"EPSV", {S::Passive(Epsv)}},
                                 {"RETR /" + name,
                                  {S::Send("150 Opening\r\n"), S::AcceptData(), S::Data(data), S::CloseData(),
                                   S::Wait(30), S::Send("226 done\r\n")}}};
    for (S::Step& step : rest)
        steps.push_back(std::move(step));
    return steps;
}

std::vector<std::string> FileCommands(const std::string& name, bool first = true)
{
    std::vector<std::string> commands = {"SIZE /" + name, "MDTM /" + name, "EPSV", "RETR /" + name};
    if (first)
        commands.insert(commands.begin(), "TYPE I");
    return commands;
}

std::vector<std::string> Login(const std::string& user = "u", const std::string& password = "pw")
{
    return {"USER " + user, "PASS " + password, "SYST"};
}

// A session of user and password that serves the named files, then QUIT.
S::Session Serving(const std::vector<std::string>& names, const std::string& user = "u",
                   const std::string& password = "pw")
{
    S::Session s = S::Login(user, password, {});
    for (const std::string& name : names)
        for (S::Step& step : File(name, name == names.front()))
            s.steps.push_back(std::move(step));
    s.steps.push_back(S::Quit("221 bye\r\n"));
    return s;
}

template <typename... V>
std::vector<std::string> Concat(std::vector<std::string> first, const V&... rest)
{
    (first.insert(first.end(), rest.begin(), rest.end()), ...);
    return first;
}

class Reuse : public AppTest {
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        UseDownloadSettings(watch, out);
        Set("prefs", "retrydelay", "0");
        // The scripts are plain FTP: no AUTH TLS in the transcripts.
        Set("prefs", "tls", "off");
    }
    // Starts the program on `port` with the links queued (retries "0": a
    // charge drops the entry), and runs until the queue is empty and the
    // session has ended.
    bool Run(std::uint16_t port, const std::vector<std::string>& links)
    {
        Start();
        PrefForm->ftpURL->SetFtpPort(port);
        for (const std::string& link : links) {
            const std::string name = link.substr(link.rfind('/') + 1);
            PrefForm->Queue->Append(link, name, watch + "/" + name + ".URL", "0");
        }
        PrefForm->bbUseClick(nullptr);
        return PumpUntil([] {
            return PrefForm->Queue->Count() == 0 && !PrefForm->ftpURL->Busy() && !PrefForm->ftpURL->SessionKept();
        }, 30000);
    }
    bool Arrived(const std::string& name) const { return FileText(out + "/" + name) == Content(name); }
    std::string watch, out;
};

}  // namespace

TEST_F(Reuse, EntriesOfOneServerAndLoginShareOneSession)
{
    const std::vector<std::string> names = {"a.bin", "b.bin", "c.bin"};
    S server({Serving(names)});
    ASSERT_TRUE(server.Listening());
    ASSERT_TRUE(Run(server.Port(), {"ftp://127.0.0.1/a.bin", "ftp://127.0.0.1/b.bin", "ftp://127.0.0.1/c.bin"}));
    EXPECT_EQ(server.Transcript(), Concat(Login(), FileCommands("a.bin"), FileCommands("b.bin", false),
                                          FileCommands("c.bin", false), std::vector<std::string>{"QUIT"}));
    EXPECT_EQ(server.SessionsAccepted(), 1);
    for (const std::string& name : names) {
        EXPECT_TRUE(Arrived(name)) << name;
        EXPECT_EQ(Logged("Starting download ftp://127.0.0.1/" + name), 1) << name;
    }
    EXPECT_EQ(Logged("server disconnected"), 1);
    // Each entry's lines come after its own start and before the next one's.
    const std::vector<std::string> lines = LogForm->Lines();
    std::vector<std::size_t> at;
    for (const std::string& name : names) {
        const auto start = std::find(lines.begin(), lines.end(), "Starting download ftp://127.0.0.1/" + name);
        const auto retr = std::find(start, lines.end(), "RETR /" + name + "\r\n");
        ASSERT_NE(retr, lines.end()) << name;
        at.push_back(static_cast<std::size_t>(start - lines.begin()));
        at.push_back(static_cast<std::size_t>(retr - lines.begin()));
    }
    EXPECT_TRUE(std::is_sorted(at.begin(), at.end()));
    EXPECT_EQ(lines.back(), "server disconnected");
}

TEST_F(Reuse, AnotherServerOrLoginEndsTheSessionWithQuitFirst)
{
    S other({Serving({"b.bin"})});
    struct Case {
        const char* name;
        std::string b;   // the middle link
        std::vector<S::Session> sessions;
        std::vector<std::string> transcript;
        std::vector<std::string> otherTranscript;
    };
    const std::vector<Case> cases = {
        {"another login",
         "ftp://v:w@127.0.0.1/b.bin",
         {Serving({"a.bin"}), Serving({"b.bin"}, "v", "w"), Serving({"c.bin"})},
         Concat(Login(), FileCommands("a.bin"), std::vector<std::string>{"QUIT"}, Login("v", "w"),
                FileCommands("b.bin"), std::vector<std::string>{"QUIT"}, Login(), FileCommands("c.bin"),
                std::vector<std::string>{"QUIT"}),
         {}},
        {"another server",
         "ftp://127.0.0.1:" + std::to_string(other.Port()) + "/b.bin",
         {Serving({"a.bin"}), Serving({"c.bin"})},
         Concat(Login(), FileCommands("a.bin"), std::vector<std::string>{"QUIT"}, Login(), FileCommands("c.bin"),
                std::vector<std::string>{"QUIT"}),
         Concat(Login(), FileCommands("b.bin"), std::vector<std::string>{"QUIT"})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        S server(c.sessions);
        ASSERT_TRUE(server.Listening());
        ASSERT_TRUE(Run(server.Port(), {"ftp://127.0.0.1/a.bin", c.b, "ftp://127.0.0.1/c.bin"}));
        EXPECT_EQ(server.Transcript(), c.transcript);
        if (!c.otherTranscript.empty()) {
            EXPECT_EQ(other.Transcript(), c.otherTranscript);
        }
        for (const char* name : {"a.bin", "b.bin", "c.bin"})
            EXPECT_TRUE(Arrived(name)) << name;
        EXPECT_EQ(Logged("server disconnected"), 3);
        DestroyForms();
    }
}

TEST_F(Reuse, ABrokenKeptConnectionCostsTheNextEntryNothing)
{
    struct Case {
        const char* name;
        S::Step next;   // what the first session does with the next file's first command
    };
    for (const Case& c : {Case{"dropped", {"SIZE /b.bin", {S::Close()}}},
                          Case{"421", {"SIZE /b.bin", {S::Send("421 Timeout.\r\n"), S::Close()}}}}) {
        SCOPED_TRACE(c.name);
        SetUp();
        S::Session first = S::Login("u", "pw", File("a.bin"));
        first.steps.push_back(c.next);
        S server({first, Serving({"b.bin"})});
        ASSERT_TRUE(server.Listening());
        ASSERT_TRUE(Run(server.Port(), {"ftp://127.0.0.1/a.bin", "ftp://127.0.0.1/b.bin"}));
        EXPECT_TRUE(Arrived("a.bin"));
        EXPECT_TRUE(Arrived("b.bin")) << "b has no retry to spend: a charge would have dropped it";
        EXPECT_EQ(Logged("Starting download ftp://127.0.0.1/b.bin"), 1);
        EXPECT_EQ(Logged("Given up, no retries left: ftp://127.0.0.1/b.bin"), 0);
        EXPECT_EQ(server.SessionsAccepted(), 2);
        EXPECT_EQ(server.Transcript(), Concat(Login(), FileCommands("a.bin"), std::vector<std::string>{"SIZE /b.bin"},
                                              Login(), FileCommands("b.bin"), std::vector<std::string>{"QUIT"}));
        DestroyForms();
    }
}

TEST_F(Reuse, ARefusedFileIsChargedToItsEntryAloneAndTheNextGoesOnTheSameLogin)
{
    S::Session s = S::Login("u", "pw", File("a.bin"));
    s.steps.push_back({"SIZE /gone.bin", {S::Send("550 No such file\r\n")}});
    s.steps.push_back({"MDTM /gone.bin", {S::Send("550 No such file\r\n")}});
    s.steps.push_back({"EPSV", {S::Passive(Epsv)}});
    s.steps.push_back({"RETR /gone.bin", {S::Send("550 No such file\r\n")}});
    for (S::Step& step : File("c.bin", false))
        s.steps.push_back(std::move(step));
    s.steps.push_back(S::Quit("221 bye\r\n"));
    S server({s});
    ASSERT_TRUE(server.Listening());
    ASSERT_TRUE(Run(server.Port(), {"ftp://127.0.0.1/a.bin", "ftp://127.0.0.1/gone.bin", "ftp://127.0.0.1/c.bin"}));
    EXPECT_EQ(server.Transcript(), Concat(Login(), FileCommands("a.bin"), FileCommands("gone.bin", false),
                                          FileCommands("c.bin", false), std::vector<std::string>{"QUIT"}));
    EXPECT_TRUE(Arrived("a.bin"));
    EXPECT_TRUE(Arrived("c.bin"));
    EXPECT_EQ(Logged("permission denied. "), 1);
    EXPECT_EQ(Logged("Given up, no retries left: ftp://127.0.0.1/gone.bin"), 1);
    EXPECT_EQ(Logged("Given up, no retries left: ftp://127.0.0.1/c.bin"), 0);
    EXPECT_EQ(Entries(out), (std::set<std::string>{"a.bin", "c.bin"}));
}

TEST_F(Reuse, ActiveModeKeepsOneSessionPerEntry)
{
    Set("prefs", "datamode", "active");
    auto session = [](const std::string& name) {
        return S::Login("u", "pw",
                        {{"TYPE I", {S::Send("200 ok\r\n")}},
                         {"PORT *", {S::Send("200 ok\r\n")}},
                         {"RETR /" + name,
                          {S::Send("150 Opening (" + std::to_string(Content(name).size()) + " bytes)\r\n"),
                           S::Connect(), S::Data(Content(name)), S::CloseData(), S::Send("226 done\r\n")}},
                         S::Quit("221 bye\r\n")});
    };
    S server({session("a.bin"), session("b.bin")});
    ASSERT_TRUE(server.Listening());
    ASSERT_TRUE(Run(server.Port(), {"ftp://127.0.0.1/a.bin", "ftp://127.0.0.1/b.bin"}));
    EXPECT_EQ(server.SessionsAccepted(), 2);
    std::vector<std::string> t = server.Transcript();
    for (std::string& line : t)
        if (line.rfind("PORT ", 0) == 0)
            line = "PORT";
    EXPECT_EQ(t, Concat(Login(), std::vector<std::string>{"TYPE I", "PORT", "RETR /a.bin", "QUIT"}, Login(),
                        std::vector<std::string>{"TYPE I", "PORT", "RETR /b.bin", "QUIT"}));
    EXPECT_TRUE(Arrived("a.bin"));
    EXPECT_TRUE(Arrived("b.bin"));
    EXPECT_FALSE(PrefForm->ftpURL->KeepSession);
}

TEST_F(Reuse, ShortcutsFromPyftpdlibOnOneLogin)
{
    if (!RealFtpServer::PyftpdlibAvailable())
        GTEST_SKIP() << "no pyftpdlib";
    const std::string root = home + "/ftproot";
    mkdir(root.c_str(), 0700);
    const std::vector<std::string> names = {"a.bin", "b.bin", "c.bin", "d.bin"};
    for (const std::string& name : names)
        WriteFile(root + "/" + name, Content(name));
    Set("History", "Tavro\\user_0", "anonymous");
    std::string why;
    auto server = RealFtpServer::StartPyftpdlib("127.0.0.1", RealFtpServer::FreePort(), root, "anonymous", "", &why);
    ASSERT_TRUE(server) << why;
    Start();
    PrefForm->ftpURL->SetFtpPort(server->Port());
    for (const std::string& name : names)
        WriteFile(watch + "/" + name + ".URL", "[InternetShortcut]\r\nURL=ftp://127.0.0.1/" + name + "\r\n");
    PrefForm->CheckNow();
    ASSERT_EQ(PrefForm->Queue->Count(), 4);
    PrefForm->bbUseClick(nullptr);
    ASSERT_TRUE(PumpUntil([] {
        return PrefForm->Queue->Count() == 0 && !PrefForm->ftpURL->Busy() && !PrefForm->ftpURL->SessionKept();
    }, 30000));
    for (const std::string& name : names)
        EXPECT_TRUE(Arrived(name)) << name;
    // The server's own log: one login, one session, every file in it (the
    // start's probe connects without a login: "-[] FTP session").
    ASSERT_TRUE(PumpUntil([&] { return server->Log().find("[anonymous] FTP session closed") != std::string::npos; },
                          10000))
        << server->Log();
    const std::string log = server->Log();
    EXPECT_EQ(Occurrences(log, "USER 'anonymous' logged in."), 1) << log;
    EXPECT_EQ(Occurrences(log, "[anonymous] FTP session closed"), 1) << log;
    EXPECT_EQ(Occurrences(log, "RETR "), 4) << log;
    EXPECT_EQ(Logged("USER anonymous\r\n"), 1);
}
