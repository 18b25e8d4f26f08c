// tavro-ftp as curl users expect it: an exit status per cause with the
// server's own words, "-" for standard output, and a meter on a terminal
// only.
#include "tests/ftp/Scripts.h"
#include "tests/ftp/ToolRun.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Checks the tool from the outside, the way a shell user meets it: exit status, standard output
// and standard error are gathered in one record per run. A table of failures pairs a scripted
// server, or none, with the expected status and words, and runs each entry through the same loop.
// Two further tests cover output to a pipe and the progress meter, which needs a pseudo-terminal
// to appear. Servers are built before the command line, since their port goes into it.
struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

// Standard error goes to a file in dir and is read back once the command has ended, which keeps it
// apart from the bytes on standard output. dir must therefore outlive the call, and each run
// overwrites the file of the one before.
Outcome RunTool(const std::string& args, const TempFolder& dir)
{
    const std::string errFile = dir / "stderr.txt";
    Outcome o;
    o.status = RunShell("TAVRO_PASSWORD=secret " + TavroFtpPath() + " " + WithRootPaths(args) + " 2>" + errFile, o.out);
    o.err = FileText(errFile);
    return o;
}

// Ends in a space, so that the link can follow directly.
std::string Port(const Script& server) { return "--port " + std::to_string(server.Port()) + " "; }

// A loopback port that is bound but not listening: connections are refused.
struct RefusingPort {
    // Binding to port zero lets the kernel choose, and getsockname then tells which port it was.
    // If either call fails, port stays 0.
    RefusingPort()
    {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            port = ntohs(a.sin_port);
    }
    // The socket stays open for the object's whole life, so no other program can take the port and
    // start answering on it.
    ~RefusingPort() { ::close(fd); }
    int fd = -1;
    int port = 0;
};

// The password is answered with 530, after which the client is expected to leave with QUIT rather
// than try again.
Script::Session RefusedLogin()
{
    return {{Script::Send("220 Ready\r\n")},
            {{"USER anonymous", {Script::Send("331 Password please\r\n")}},
             {"PASS secret", {Script::Send("530 Login incorrect.\r\n")}},
             {"QUIT", {Script::Send("221 Goodbye\r\n"), Script::Close()}}}};
}

// One failure and how it must show. An empty said matches any text, because find of an empty
// string gives 0, so such a case checks the status alone.
struct CauseCase {
    const char* name;
    std::vector<Script::Session> sessions;   // empty: no server is needed
    std::string args;                        // after "get --active --timeout 5"
    int status;
    const char* said;                        // a text standard error must hold
};

TEST(FtpToolManners, EachCauseHasItsExitStatusAndTheServersWords)
{
    TempFolder dir;
    // Declared outside the loop so that the port is still held when its case runs.
    RefusingPort refusing;
    const std::string out = dir / "out.bin";
    std::vector<CauseCase> cases;
    cases.push_back({"no server in the link", {}, "ftp:///f " + out, 3, ""});
    cases.push_back({"port 0", {}, "ftp://127.0.0.1:0/f " + out, 3, "port"});
    cases.push_back({"unknown host", {}, "ftp://no-such-host.invalid/f " + out, 6, ""});
    // Gives its own --port, because the loop adds one only for cases with a scripted server.
    cases.push_back({"connection refused", {}, "--port " + std::to_string(refusing.port) + " ftp://127.0.0.1/f " + out, 7, ""});
    cases.push_back({"login refused", {RefusedLogin()}, "ftp://127.0.0.1/f " + out, 67, "530 Login incorrect."});
    // The login works and the file is refused, so the status is 78 and not the 67 of the case
    // above.
    cases.push_back({"file refused",
                     {Script::Login("anonymous", "secret", RetrieveSteps("/f", {Script::Send("550 No such file\r\n")}))},
                     "ftp://127.0.0.1/f " + out, 78, "permission denied. The server said: 550 No such file"});
    // 1000 of the 2000 announced bytes arrive, then 426. The expected text holds both the tool's
    // own message and the server's reply.
    cases.push_back({"transfer broken off with 426",
                     {Script::Login("anonymous", "secret",
                                    RetrieveSteps("/f", {Script::Send("150 Opening (2000 bytes)\r\n"), Script::Connect(),
                                                         Script::Data(std::string(1000, 'h')), Script::Wait(100),
                                                         Script::Send("426 Connection closed; transfer aborted.\r\n")}))},
                     "ftp://127.0.0.1/f " + out, 56,
                     "tavro-ftp: The server aborted the transfer (426). The server said: 426 Connection closed; "
                     "transfer aborted."});
    // The server would deliver the file; the failure is on the local side, hence the write status
    // 23.
    cases.push_back({"folder for the file missing",
                     {Script::Login("anonymous", "secret", RetrieveSteps("/f", SendFile("x")))},
                     "ftp://127.0.0.1/f " + (dir / "missing") + "/out.bin", 23, ""});
    // The server greets and then never answers USER, so only --timeout 5 can end the run.
    cases.push_back({"server silent",
                     {{{Script::Send("220 Ready\r\n")}, {{"USER anonymous", {Script::Hang()}}}}},
                     "ftp://127.0.0.1/f " + out, 28, ""});
    // The server claims success with 226 after 1000 of 2000 bytes. The tool must trust the
    // announced size over the reply and report a partial file.
    cases.push_back({"short of its size",
                     {Script::Login("anonymous", "secret",
                                    RetrieveSteps("/f", {Script::Send("150 Opening (2000 bytes)\r\n"), Script::Connect(),
                                                         Script::Data(std::string(1000, 'h')), Script::CloseData(),
                                                         Script::Send("226 Transfer complete\r\n")}))},
                     "ftp://127.0.0.1/f " + out, 18, ""});
    // Like the earlier 426 case, but the data connection is reset before the reply comes; the
    // status must still be 56.
    cases.push_back({"data connection reset",
                     {Script::Login("anonymous", "secret",
                                    RetrieveSteps("/f", {Script::Send("150 Opening (2000 bytes)\r\n"), Script::Connect(),
                                                         Script::Data(std::string(1000, 'h')), Script::Wait(200),
                                                         Script::ResetData(), Script::Send("426 Connection closed; transfer aborted.\r\n")}))},
                     "ftp://127.0.0.1/f " + out, 56, ""});
    // Not const, since the sessions are moved into the server.
    for (CauseCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<Script> server;
        std::string args = "get --active --timeout 5 ";
        if (!c.sessions.empty()) {
            // Owned by this round of the loop, so each case meets a fresh server that lives until
            // its checks are done.
            server = std::make_unique<Script>(std::move(c.sessions));
            args += Port(*server);
        }
        const Outcome o = RunTool(args + c.args, dir);
        EXPECT_EQ(o.status, c.status) << o.err;
        EXPECT_NE(o.err.find(c.said), std::string::npos) << o.err;
        // However the get failed, nothing may stand under the destination's name.
        EXPECT_FALSE(FileExists(out));
    }
}

TEST(FtpToolManners, DashIsStandardOutputByteForByte)
{
    // 307205 bytes, five more than a round 300 KiB, so the last block is a short one. Random bytes
    // also bring zeros and line ends, which a text conversion would damage.
    const std::string data = RandomBytes(300 * 1024 + 5, 31);
    Script server({Script::Login("anonymous", "secret", RetrieveSteps("/f", SendFile(data)))});
    TempFolder dir;
    // Through a pipe, as a script would take it.
    const Outcome o = RunTool("get --active " + Port(server) + "ftp://127.0.0.1/f - | cat", dir);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(o.out == data) << o.out.size() << " bytes";
    // The dash must not be taken for a file name in the current folder.
    EXPECT_FALSE(FileExists("-"));
}

TEST(FtpToolManners, TheMeterIsDrawnOnATerminalOnly)
{
    // Exactly 3 MiB, which the meter shows as "3.00 MiB of 3.00 MiB  100%" at the end.
    const std::string data = RandomBytes(3 * 1024 * 1024, 32);
    TempFolder dir;
    struct Case {
        const char* name;
        bool terminal;
        const char* flags;
        bool drawn;
    };
    const Case cases[] = {
        {"terminal", true, "", true},
        {"terminal, --silent", true, "--silent ", false},
        {"terminal, -s", true, "-s ", false},
        {"piped", false, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Script server({Script::Login("anonymous", "secret", RetrieveSteps("/f", SendFile(data)))});
        // Built without RunTool because the whole command is wrapped in single quotes for script
        // below; it must not contain one itself.
        const std::string get = TavroFtpPath() + " get --active --root-paths " + c.flags + Port(server) + "ftp://127.0.0.1/f " +
                                (dir / "out.bin");
        std::string shown;
        int status;
        if (c.terminal) {
            // script(1) runs the tool on a pseudo-terminal and copies what it drew.
            status = RunShell("TAVRO_PASSWORD=secret script -q -e -c '" + get + "' /dev/null", shown);
        } else {
            // Standard error is merged in, so a meter drawn on either stream would be seen.
            status = RunShell("TAVRO_PASSWORD=secret " + get + " 2>&1 | cat", shown);
        }
        EXPECT_EQ(status, 0) << shown;
        EXPECT_EQ(FileText(dir / "out.bin"), data);
        const bool drawn = shown.find("3.00 MiB of 3.00 MiB  100%") != std::string::npos;
        EXPECT_EQ(drawn, c.drawn) << shown;
        if (!c.drawn) {
            // A carriage return is how a meter redraws its line, so piped output must have none.
            // On a terminal it proves nothing, since the terminal turns each line end into "\r\n".
            EXPECT_EQ(shown.find('\r') == std::string::npos || c.terminal, true) << shown;
        }
        ::unlink((dir / "out.bin").c_str());
    }
}

}  // namespace
