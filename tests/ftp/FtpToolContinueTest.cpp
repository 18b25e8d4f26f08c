// tavro-ftp get --continue against the scripted server: a get that broke
// leaves its hidden file under a name of the destination's, with the size
// recorded beside it, and the next get --continue goes on from it with REST;
// with --active nothing of this is sent.
#include "tests/ftp/Scripts.h"
#include "tests/ftp/ToolRun.h"
#include "tests/support/Pump.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

namespace {

// Runs the real command-line tool as a child process against a server that plays fixed sessions,
// then looks at the exit status, the destination folder and what the server was sent. A Script
// takes one session per expected connection, so a test that runs the tool twice gives it two. What
// an interrupted get leaves is a hidden .part file with the bytes so far and a .size file with the
// expected size and, when the server told it, the modification time. Some tests let the tool make
// that pair, others plant it by hand to choose the state it resumes from.
const std::string& Epsv = ScriptedFtpServer::EpsvReply;
// The signal test spells this length out as "213 6000" and "6000\n", so change them together; the
// broken transfers also need more than 2500 bytes.
const std::string Content = RandomBytes(6000, 41);

// With TLS off: the scripted server plays the design's session.
int RunTool(const std::string& args)
{
    // The password travels in the environment, and both output streams are dropped: callers get
    // the exit status alone.
    std::string out;
    std::string line = args;
    // The option goes in at the first space, right after the command: "get --continue" becomes
    // "get --tls=off --continue". The arguments must hold a space, or insert throws
    // std::out_of_range.
    line.insert(line.find(' '), " --tls=off");
    return RunShell("TAVRO_PASSWORD=secret " + TavroFtpPath() + " " + WithRootPaths(line) + " 2>/dev/null", out);
}

// Hidden names are included, since the files to continue from are hidden. readdir promises no
// order, hence the sort before comparing with a fixed list. A folder that cannot be opened gives
// an empty list, just as an empty one does.
std::vector<std::string> FolderNames(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The data connection is the one offered by the EPSV step, so that step must come before this one
// in a session.
Script::Step Retr(const std::string& bytes, bool whole)
{
    std::vector<Script::Action> actions = {Script::Send("150 Opening BINARY mode data connection\r\n"),
                                           Script::AcceptData(), Script::Data(bytes)};
    // A whole transfer closes the data connection and confirms with 226. A broken one closes the
    // control connection after the bytes, with no final reply, so the client cannot take the file
    // for complete.
    if (whole)
        actions.insert(actions.end(), {Script::CloseData(), Script::Wait(50), Script::Send("226 Transfer complete\r\n")});
    else
        actions.insert(actions.end(), {Script::Wait(100), Script::Close()});   // the connection breaks
    return {"RETR /f", actions};
}

}  // namespace

TEST(FtpToolContinue, ABrokenGetIsContinuedWithRest)
{
    const std::string size = "213 " + std::to_string(Content.size()) + "\r\n";
    const std::string time = "213 20270102101500\r\n";
    // The first session sends bytes 0 to 2499 and breaks; the second expects REST 2500 and sends
    // the remaining 3500. Size and time are the same in both, which is what allows the second get
    // to go on.
    Script server({Script::Login("anonymous", "secret",
                                 {{"TYPE I", {Script::Send("200 Type set to I\r\n")}},
                                  {"SIZE /f", {Script::Send(size)}},
                                  {"MDTM /f", {Script::Send(time)}},
                                  {"EPSV", {Script::Passive(Epsv)}},
                                  Retr(Content.substr(0, 2500), false)}),
                   Script::Login("anonymous", "secret",
                                 {{"TYPE I", {Script::Send("200 Type set to I\r\n")}},
                                  {"SIZE /f", {Script::Send(size)}},
                                  {"MDTM /f", {Script::Send(time)}},
                                  {"EPSV", {Script::Passive(Epsv)}},
                                  {"REST 2500", {Script::Send("350 Restarting at 2500\r\n")}},
                                  Retr(Content.substr(2500), true),
                                  {"QUIT", {Script::Send("221 Goodbye\r\n"), Script::Close()}}})});
    TempFolder dir;
    const std::string dest = dir / "out.bin";
    const std::string args =
        "get --continue --port " + std::to_string(server.Port()) + " ftp://127.0.0.1/f " + dest;

    EXPECT_EQ(RunTool(args), 56);   // the connection broke
    // Nothing stands under out.bin itself yet, so a partial file cannot be mistaken for a finished
    // one.
    EXPECT_EQ(FolderNames(dir.Path()), (std::vector<std::string>{".out.bin.tavro-ftp.part", ".out.bin.tavro-ftp.size"}));
    EXPECT_TRUE(FileText(dir / ".out.bin.tavro-ftp.part") == Content.substr(0, 2500));
    // The first line is the size from the SIZE reply, the second the time from the MDTM reply,
    // both without the 213 code.
    EXPECT_EQ(FileText(dir / ".out.bin.tavro-ftp.size"), std::to_string(Content.size()) + "\n20270102101500\n");

    // The very same command line now meets the second session.
    EXPECT_EQ(RunTool(args), 0);
    EXPECT_TRUE(FileText(dest) == Content);
    // Success leaves neither the .part nor the .size file behind.
    EXPECT_EQ(FolderNames(dir.Path()), std::vector<std::string>{"out.bin"});
    // The first half ends at RETR without QUIT because the server broke the connection. In the
    // second half SIZE and MDTM are asked again before REST, to compare with the recorded values.
    EXPECT_TRUE(TranscriptIs(server.Transcript(),
                             Concat(LoginTranscript(), std::vector<std::string>{"TYPE I", "SIZE /f", "MDTM /f", "EPSV", "RETR /f"},
                                    LoginTranscript(),
                                    std::vector<std::string>{"TYPE I", "SIZE /f", "MDTM /f", "EPSV", "REST 2500",
                                                             "RETR /f", "QUIT"})));
}

// The planted pair would suit a continued get, yet the server must see just the commands of a
// plain one, and the old pair must be gone afterwards.
TEST(FtpToolContinue, ActiveModeStartsOverAndLeavesNothing)
{
    Script server({Script::Login("anonymous", "secret", RetrieveSteps("/f", SendFile(Content)))});
    TempFolder dir;
    const std::string dest = dir / "out.bin";
    WriteFile(dir / ".out.bin.tavro-ftp.part", Content.substr(0, 100));
    // The size alone, with no second line for a time.
    WriteFile(dir / ".out.bin.tavro-ftp.size", std::to_string(Content.size()) + "\n");
    EXPECT_EQ(RunTool("get --continue --active --port " + std::to_string(server.Port()) + " ftp://127.0.0.1/f " + dest),
              0);
    EXPECT_TRUE(FileText(dest) == Content);
    EXPECT_EQ(FolderNames(dir.Path()), std::vector<std::string>{"out.bin"});
    EXPECT_TRUE(TranscriptIs(server.Transcript(), Concat(LoginTranscript(), RetrieveTranscript("/f"))));
}

TEST(FtpToolContinue, ASignalKeepsTheFileToContinue)
{
    // The session stops after 2500 of 6000 bytes and hangs, so the tool is still in the transfer
    // when the signal comes. No MDTM answer is scripted, and the sidecar is accordingly expected
    // to hold the size line alone.
    Script server({Script::Login("anonymous", "secret",
                                 {{"TYPE I", {Script::Send("200 Type set to I\r\n")}},
                                  {"SIZE /f", {Script::Send("213 6000\r\n")}},
                                  {"EPSV", {Script::Passive(Epsv)}},
                                  {"RETR /f",
                                   {Script::Send("150 Opening BINARY mode data connection\r\n"), Script::AcceptData(),
                                    Script::Data(Content.substr(0, 2500)), Script::Hang()}}})});
    TempFolder dir;
    const std::string part = dir / ".out.bin.tavro-ftp.part";
    const std::string tool = TavroFtpPath(), port = std::to_string(server.Port()), dest = dir / "out.bin";
    // Forked and executed directly rather than through a shell, so that pid is the tool itself and
    // SIGTERM reaches it.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        setenv("TAVRO_PASSWORD", "secret", 1);
        execl(tool.c_str(), tool.c_str(), "get", "--continue", "--root-paths", "--port", port.c_str(), "ftp://127.0.0.1/f",
              dest.c_str(), static_cast<char*>(nullptr));
        // Reached only if execl fails. _exit keeps the child from running the rest of the test and
        // the destructors of objects copied from the parent.
        _exit(127);
    }
    // The sidecar is written before RETR goes out.
    const bool arrived = PumpUntil([&] {
        // The sidecar exists before RETR, so its text alone would not show that the transfer has
        // begun; the count of received commands covers that.
        return FileText(dir / ".out.bin.tavro-ftp.size") == "6000\n" && server.Transcript().size() >= 7;
    }, 10000);
    // Kill and reap before asserting on arrived: an assertion that returned earlier would leave
    // the child running.
    kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(arrived);
    // The tool must catch the signal and exit by itself with 128 + 15 = 143. Death by the signal
    // would make WIFEXITED false.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGTERM) << status;
    EXPECT_EQ(FolderNames(dir.Path()), (std::vector<std::string>{".out.bin.tavro-ftp.part", ".out.bin.tavro-ftp.size"}));
}

namespace {

// TYPE I, SIZE and MDTM with `time`, EPSV, then the whole file without REST.
std::vector<Script::Step> FreshGet(const std::string& time, const std::string& bytes)
{
    // The SIZE reply is computed from the bytes sent, so the announced and the real length agree.
    return {{"TYPE I", {Script::Send("200 Type set to I\r\n")}},
            {"SIZE /f", {Script::Send("213 " + std::to_string(bytes.size()) + "\r\n")}},
            {"MDTM /f", {Script::Send("213 " + time + "\r\n")}},
            {"EPSV", {Script::Passive(Epsv)}},
            Retr(bytes, true),
            {"QUIT", {Script::Send("221 Goodbye\r\n"), Script::Close()}}};
}

// Mirrors the steps of FreshGet in order; change the two together.
std::vector<std::string> FreshGetCommands()
{
    return {"TYPE I", "SIZE /f", "MDTM /f", "EPSV", "RETR /f", "QUIT"};
}

TEST(FtpToolContinue, AFileReplacedByAnotherOfTheSameSizeIsFetchedAfresh)
{
    // Same length, different bytes: the size cannot tell the two files apart, so only the time
    // can.
    const std::string other = RandomBytes(Content.size(), 42);
    Script server({Script::Login("anonymous", "secret", FreshGet("20270102113000", other))});
    TempFolder dir;
    const std::string dest = dir / "out.bin";
    // What a get of the earlier file left.
    WriteFile(dir / ".out.bin.tavro-ftp.part", Content.substr(0, 2500));
    // The recorded time is 10:15:00 while the server now says 11:30:00 on the same day. That
    // difference must rule out REST.
    WriteFile(dir / ".out.bin.tavro-ftp.size", std::to_string(Content.size()) + "\n20270102101500\n");
    EXPECT_EQ(RunTool("get --continue --port " + std::to_string(server.Port()) + " ftp://127.0.0.1/f " + dest), 0);
    EXPECT_TRUE(FileText(dest) == other) << "no file half old, half new";
    EXPECT_EQ(FolderNames(dir.Path()), std::vector<std::string>{"out.bin"});
    EXPECT_TRUE(TranscriptIs(server.Transcript(), Concat(LoginTranscript(), FreshGetCommands())));
}

TEST(FtpToolContinue, APartFileTurnedIntoALinkIsRemovedAndTheGetStartsOver)
{
    // Both kinds are needed: a hard link looks like a regular file, so a check for symbolic links
    // would miss it.
    for (const bool hard : {false, true}) {
        SCOPED_TRACE(hard ? "hard link" : "symbolic link");
        Script server({Script::Login("anonymous", "secret", FreshGet("20270102101500", Content))});
        // The victim lives in a second folder, so the listing of the first shows only what the
        // tool left there.
        TempFolder dir, elsewhere;
        const std::string dest = dir / "out.bin", victim = elsewhere / "victim";
        const std::string part = dir / ".out.bin.tavro-ftp.part";
        WriteFile(victim, "keep me");
        ASSERT_EQ(hard ? ::link(victim.c_str(), part.c_str()) : ::symlink(victim.c_str(), part.c_str()), 0);
        // Size and time match the server's replies, so the link is the only reason left to start
        // over.
        WriteFile(dir / ".out.bin.tavro-ftp.size", std::to_string(Content.size()) + "\n20270102101500\n");
        EXPECT_EQ(RunTool("get --continue --port " + std::to_string(server.Port()) + " ftp://127.0.0.1/f " + dest), 0);
        EXPECT_TRUE(FileText(dest) == Content);
        EXPECT_EQ(FolderNames(dir.Path()), std::vector<std::string>{"out.bin"});
        // Writing through the link, or truncating it, would have changed these eight bytes.
        EXPECT_EQ(FileText(victim), "keep me") << "never what the link names";
        EXPECT_TRUE(TranscriptIs(server.Transcript(), Concat(LoginTranscript(), FreshGetCommands())));
    }
}

}  // namespace
