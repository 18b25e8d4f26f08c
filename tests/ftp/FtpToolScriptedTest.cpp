// tavro-ftp against the scripted server: a get replaces its destination only
// with a whole file, an endless listing ends with a plain message, ls prints
// each line while the listing still comes, login
// values with control characters never reach the server, and a refusal in
// several lines is quoted by its last.
#include "tests/ftp/Scripts.h"
#include "tests/ftp/ToolRun.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <optional>

namespace {

// One finished run of the tool, with standard output and standard error kept apart so that a test
// can require one to be empty or exact.
struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

// Both env and args are pasted into a shell command, so callers may use quotes and $(...) in them,
// and must quote what the shell would change. Standard error goes to a file in scratch, the name
// FolderNames leaves out. The scripts expect paths from the root, such as /f, hence WithRootPaths.
Outcome RunTool(const std::string& args, const std::string& scratch, const std::string& env = "TAVRO_PASSWORD=secret")
{
    const std::string errFile = scratch + "/stderr.txt";
    Outcome o;
    o.status = RunShell(env + " " + TavroFtpPath() + " " + WithRootPaths(args) + " 2>" + errFile, o.out);
    o.err = FileText(errFile);
    return o;
}

// Names in the folder other than the tool's standard error file.
std::vector<std::string> FolderNames(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != ".." && name != "stderr.txt")
                names.push_back(name);
        }
        closedir(d);
    }
    // readdir gives names in no fixed order; sorting lets the tests compare whole lists.
    std::sort(names.begin(), names.end());
    return names;
}

// The trailing space lets callers put the URL straight after it.
std::string Port(const Script& server) { return "--port " + std::to_string(server.Port()) + " "; }

}  // namespace

// One way the server may answer RETR. arrives stands for two things at once: the tool exits with
// 0, and the destination holds the new contents.
struct ToolGetCase {
    const char* name;
    std::vector<Script::Action> retr;
    bool arrives;
};

TEST(FtpToolScripted, GetReplacesTheDestinationOnlyWithAWholeFile)
{
    const std::string data = "the new contents";
    std::vector<ToolGetCase> cases;
    cases.push_back({"whole file", SendFile(data), true});
    cases.push_back({"refused", {Script::Send("550 No such file\r\n")}, false});
    // The server reports success with 226 after 1000 of 2000 bytes, so the reply alone must not
    // decide; the announced size does.
    cases.push_back({"fewer bytes than announced",
                     {Script::Send("150 Opening (2000 bytes)\r\n"), Script::Connect(), Script::Data(std::string(1000, 'h')),
                      Script::CloseData(), Script::Send("226 Transfer complete\r\n")},
                     false});
    // Here the data connection is reset and no final reply follows, so --timeout 10 bounds the
    // run.
    cases.push_back({"cut off",
                     {Script::Send("150 Opening (2000 bytes)\r\n"), Script::Connect(), Script::Data(std::string(1000, 'h')),
                      Script::ResetData(), Script::Hang()},
                     false});
    for (const ToolGetCase& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool existing : {true, false}) {
            SCOPED_TRACE(existing ? "onto an existing file" : "onto a new name");
            // The script holds a single login session, so each run gets a server of its own, and a
            // folder of its own in which leftovers would show.
            Script server({Script::Login("anonymous", "secret", RetrieveSteps("/f", c.retr))});
            TempFolder dir;
            const std::string target = dir / "target.bin";
            if (existing)
                WriteFile(target, "old contents");
            const Outcome o = RunTool("get --active --timeout 10 " + Port(server) + "ftp://127.0.0.1/f " + target, dir.Path());
            EXPECT_EQ(o.status == 0, c.arrives) << o.err;
            if (c.arrives) {
                EXPECT_EQ(FileText(target), data);
            } else if (existing) {
                EXPECT_EQ(FileText(target), "old contents");
            }
            // Nothing else is left: no hidden file, and no empty file on failure.
            const std::vector<std::string> expected =
                c.arrives || existing ? std::vector<std::string>{"target.bin"} : std::vector<std::string>{};
            EXPECT_EQ(FolderNames(dir.Path()), expected);
        }
    }
}

TEST(FtpToolScripted, GetToADeviceWritesStraightThrough)
{
    const std::string data = "straight to standard output";
    Script server({Script::Login("anonymous", "secret", RetrieveSteps("/f", SendFile(data)))});
    TempFolder dir;
    // The destination is the tool's own standard output, which RunTool captures. Comparing all of
    // it also shows that no message was mixed into the data.
    const Outcome o = RunTool("get --active " + Port(server) + "ftp://127.0.0.1/f /dev/stdout", dir.Path());
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, data);
}

TEST(FtpToolScripted, GetThroughASymbolicLinkReplacesItsFile)
{
    const std::string data = "linked";
    Script server({Script::Login("anonymous", "secret", RetrieveSteps("/f", SendFile(data)))});
    TempFolder dir;
    WriteFile(dir / "real.bin", "old");
    ASSERT_EQ(symlink((dir / "real.bin").c_str(), (dir / "link.bin").c_str()), 0);
    const Outcome o = RunTool("get --active " + Port(server) + "ftp://127.0.0.1/f " + (dir / "link.bin"), dir.Path());
    EXPECT_EQ(o.status, 0) << o.err;
    // Had the get replaced the link itself, real.bin would still say "old".
    EXPECT_EQ(FileText(dir / "real.bin"), data);
    EXPECT_EQ(FolderNames(dir.Path()), (std::vector<std::string>{"link.bin", "real.bin"}));
}

TEST(FtpToolScripted, EndlessListingEndsWithAMessage)
{
    // After the flood the server neither closes the data connection nor sends a final reply, so
    // the tool has to give up by itself.
    Script server({Script::Login("anonymous", "secret",
        {{"TYPE A", {Script::Send("200 Type set to A\r\n")}},
         {"PORT *", {Script::Send("200 PORT command successful\r\n")}},
         {"LIST /pub", {Script::Send("150 Here it comes\r\n"), Script::Connect(),
                        Script::FloodData("x\r\n", 60000), Script::Hang()}}})});
    TempFolder dir;
    const Outcome o = RunTool("ls --active --timeout 20 " + Port(server) + "ftp://127.0.0.1/pub", dir.Path());
    EXPECT_NE(o.status, 0);
    EXPECT_EQ(o.out, "");
    EXPECT_NE(o.err.find("the listing is too long"), std::string::npos) << o.err;
}

// The command with its options, and the exact output expected from the one listing both cases
// share.
struct ListingLinesCase {
    const char* args;
    const char* printed;
};

// RunTool returns only once the tool has ended, which is too late to see output during the
// listing. So the test starts the tool with popen and reads its pipe while the server holds the
// listing open.
TEST(FtpToolScripted, LsPrintsEachLineWhileTheListingStillComes)
{
    // The lines end in CR LF on the wire and in LF when printed. The leading d is what gives inner
    // its slash in the short form.
    const std::string lines = "drwxr-xr-x 2 u g 0 Jan 1 00:00 inner\r\n-rw-r--r-- 1 u g 5 Jan 1 00:00 one.txt\r\n";
    const std::vector<ListingLinesCase> cases = {
        {"ls", "inner/\none.txt\n"},
        {"ls --long", "drwxr-xr-x 2 u g 0 Jan 1 00:00 inner\n-rw-r--r-- 1 u g 5 Jan 1 00:00 one.txt\n"},
    };
    for (const ListingLinesCase& c : cases) {
        SCOPED_TRACE(c.args);
        // The data connection stays open until the server goes.
        std::optional<Script> server;
        server.emplace(std::vector<Script::Session>{Script::Login(
            "anonymous", "secret",
            {{"TYPE A", {Script::Send("200 Type set to A\r\n")}},
             {"PORT *", {Script::Send("200 PORT command successful\r\n")}},
             {"LIST /pub",
              {Script::Send("150 Here it comes\r\n"), Script::Connect(), Script::Data(lines), Script::Hang()}}})});
        TempFolder dir;
        const std::string command = "TAVRO_PASSWORD=secret " + TavroFtpPath() + " " +
                                    WithRootPaths(std::string(c.args) + " --active --timeout 30 ") + Port(*server) +
                                    "ftp://127.0.0.1/pub 2>" + (dir / "stderr.txt");
        FILE* p = popen(command.c_str(), "r");
        ASSERT_NE(p, nullptr);
        std::string out;
        bool ended = false;
        // Shorter than the tool's --timeout 30, so lines that only come out when the tool gives up
        // would be too late to pass.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Stops as soon as enough bytes are there, 15 for the plain ls, since the pipe stays open
        // and would give no end of file. A short read is fine: the loop goes round again.
        while (out.size() < std::string(c.printed).size() && !ended && std::chrono::steady_clock::now() < until) {
            pollfd pfd{fileno(p), POLLIN, 0};
            // Waits at most 100 ms, so the deadline is checked even when nothing comes.
            if (::poll(&pfd, 1, 100) <= 0)
                continue;
            char buffer[4096];
            // Reads the descriptor directly, past the FILE's buffer, so that poll and read agree
            // on what is waiting. Stdio reads on p must not be mixed in.
            const ssize_t n = ::read(fileno(p), buffer, sizeof buffer);
            if (n <= 0)
                ended = true;
            else
                out.append(buffer, static_cast<std::size_t>(n));
        }
        EXPECT_FALSE(ended) << "the tool ended first: " << FileText(dir / "stderr.txt");
        EXPECT_EQ(out, c.printed);
        // The server's end closes both connections, and the tool ends.
        server.reset();
        // pclose waits for the tool to exit, so the server has to go first; otherwise it would
        // wait on a listing that does not end. The status is ignored, as the listing was cut off
        // on purpose.
        pclose(p);
    }
}

TEST(FtpToolScripted, ARefusalQuotesTheLastLineOfAMultiLineReply)
{
    // The hyphen in "550-" marks a reply that goes on; the line with "550 " ends it. The refused
    // RNFR is the end of the rename, so the script has no step for RNTO.
    Script server({Script::Login("anonymous", "secret",
        {{"RNFR /a", {Script::Send("550-Not here.\r\n550 Nothing to rename.\r\n")}},
         {"QUIT", {Script::Send("221 Goodbye\r\n"), Script::Close()}}})});
    TempFolder dir;
    const Outcome o = RunTool("mv --timeout 10 " + Port(server) + "ftp://127.0.0.1/a b", dir.Path());
    EXPECT_NE(o.status, 0);
    // The whole of standard error is compared, so "Not here." from the first line would fail the
    // test.
    EXPECT_EQ(o.err, "tavro-ftp: permission denied. The server said: 550 Nothing to rename.\n");
}

// args and env are shell text: the shell runs the printf inside them and hands the tool the real
// control character.
struct ControlCharacterCase {
    const char* name;
    std::string args;
    std::string env;
};

TEST(FtpToolScripted, ControlCharactersInLoginValuesAreRefused)
{
    TempFolder dir;
    // The letter after \x01 must not be a hex digit, or the compiler would take it into the
    // escape; the r ends it.
    WriteFile(dir / "pw", std::string("sec\x01ret\n"));
    const std::vector<ControlCharacterCase> cases = {
        {"user with CR", "--user \"$(printf 'anonymous\\rDELE x')\" ", "TAVRO_PASSWORD=secret"},
        {"user with a tab", "--user \"$(printf 'a\\tb')\" ", "TAVRO_PASSWORD=secret"},
        {"password from the environment", "", "TAVRO_PASSWORD=\"$(printf 'secret\\rDELE x')\""},
        {"password from a file", "--password-file " + (dir / "pw") + " ", ""},
    };
    for (const ControlCharacterCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The script is ready to serve /f, so a tool that did connect would be counted below.
        Script server({Script::Login("anonymous", "secret", RetrieveSteps("/f", SendFile("x")))});
        const Outcome o = RunTool("get --active " + c.args + Port(server) + "ftp://127.0.0.1/f " + (dir / "out.bin"),
                                  dir.Path(), c.env);
        EXPECT_EQ(o.status, 2) << o.err;
        EXPECT_NE(o.err.find("control character"), std::string::npos) << o.err;
        // The refusal comes before any connection, not as an answer to a failed login.
        EXPECT_EQ(server.SessionsAccepted(), 0);
        EXPECT_FALSE(FileExists(dir / "out.bin"));
    }
}

TEST(FtpToolScripted, GetInItsDefaultModeJudgesByTheSizeFromSize)
{
    // Passive, and the 150 names no size: SIZE's answer decides.
    struct Case {
        // data is what the server sends, against the 10 bytes its SIZE reply claims: "0123456789"
        // is whole, "01234" is 5 short although 226 follows.
        const char* name;
        std::string data;
        bool arrives;
    };
    for (const Case& c : {Case{"whole", "0123456789", true}, Case{"short", "01234", false}}) {
        SCOPED_TRACE(c.name);
        Script server(
            {Script::Login("anonymous", "secret",
                           {{"TYPE I", {Script::Send("200 Type set to I\r\n")}},
                            {"SIZE /f", {Script::Send("213 10\r\n")}},
                            {"EPSV", {Script::Passive(ScriptedFtpServer::EpsvReply)}},
                            {"RETR /f",
                             {Script::Send("150 Opening\r\n"), Script::AcceptData(), Script::Data(c.data),
                              Script::CloseData(), Script::Wait(50), Script::Send("226 Transfer complete\r\n")}},
                            {"QUIT", {Script::Send("221 Goodbye\r\n"), Script::Close()}}})});
        TempFolder dir;
        // TLS off: the scripted server plays the design's session.
        const Outcome o = RunTool("get --tls=off --timeout 10 " + Port(server) + "ftp://127.0.0.1/f " + (dir / "t.bin"),
                                  dir.Path());
        EXPECT_EQ(o.status == 0, c.arrives) << o.err;
        // The same commands are expected in both cases: after a short transfer the tool still ends
        // the session with QUIT and does not try RETR again.
        EXPECT_TRUE(TranscriptIs(server.Transcript(), Concat(LoginTranscript(), std::vector<std::string>{
                                                                                    "TYPE I", "SIZE /f", "EPSV",
                                                                                    "RETR /f", "QUIT"})));
        EXPECT_EQ(FolderNames(dir.Path()), c.arrives ? std::vector<std::string>{"t.bin"} : std::vector<std::string>{});
        if (c.arrives) {
            EXPECT_EQ(FileText(dir / "t.bin"), c.data);
        }
    }
}
