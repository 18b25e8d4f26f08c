// tavro-ftp against a vsftpd on loopback: a complete download exits 0, a
// refused one exits non-zero with its text.
#include "tests/ftp/ToolRun.h"
#include "tests/support/RealFtpServers.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>

namespace {

using Outcome = ToolOutcome;

// Status and one text come back per run, so the checks below search help, trace and error words
// alike in `output`.
Outcome RunTool(const std::string& args) { return RunToolMerged(args); }


}  // namespace

// No server is started: each run here ends at the command line, with the help or with a refusal.
TEST(FtpTool, HelpDescribesTheCommand)
{
    const Outcome o = RunTool("--help");
    EXPECT_EQ(o.status, 0);
    EXPECT_NE(o.output.find("tavro-ftp get"), std::string::npos);
    EXPECT_NE(o.output.find("TAVRO_PASSWORD"), std::string::npos);
    // The leading blanks and the trailing one belong to the pattern, so it matches the option's
    // own entry in the list rather than a mention inside a sentence.
    EXPECT_NE(o.output.find("  --active "), std::string::npos);
    EXPECT_NE(o.output.find("  --passive "), std::string::npos);
    EXPECT_NE(o.output.find("  --limit-rate RATE "), std::string::npos);
    EXPECT_NE(o.output.find("  -4, --ipv4 "), std::string::npos);
    EXPECT_NE(o.output.find("  -6, --ipv6 "), std::string::npos);
    // An unknown command and a port of 0 must both give a failing status.
    EXPECT_NE(RunTool("fetch x y").status, 0);
    EXPECT_NE(RunTool("get --port 0 ftp://127.0.0.1/x y").status, 0);
}

// One server serves five runs in turn: a default download, an active one with its trace, a missing
// file, a refused user and a URL without a host. Each writes to its own local name, so no run can
// pass on a file another one left.
TEST(FtpTool, GetsAFileFromVsftpd)
{
    if (!RealFtpServer::VsftpdAvailable())
        GTEST_SKIP() << "vsftpd is not installed";
    TempFolder dir;
    const std::string root = dir / "root";
    mkdir(root.c_str(), 0755);
    std::string data(300000, '\0');
    // 131 is odd, so each 256 bytes in a row hold every byte value once (0, 131, 6, ...). CR, LF
    // and NUL are among them, and a transfer that altered line ends would not compare equal.
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>((i * 131) & 0xFF);
    {
        // The block closes the stream, which flushes the file before the server can read it.
        std::ofstream out(root + "/data.bin", std::ios::binary);
        out.write(data.data(), static_cast<std::streamsize>(data.size()));
    }
    chmod((root + "/data.bin").c_str(), 0644);
    // The write bits go last, since an ordinary user could not create data.bin in the folder
    // afterwards. vsftpd refuses a login whose chroot root is writable.
    chmod(root.c_str(), 0555);
    std::string why;
    auto server = RealFtpServer::StartVsftpd("127.0.0.1", RealFtpServer::FreePort(), root, &why);
    ASSERT_TRUE(server) << why;
    const std::string port = std::to_string(server->Port());

    const Outcome ok = RunTool("get --port " + port + " --timeout 20 ftp://127.0.0.1/data.bin " + (dir / "got.bin"));
    EXPECT_EQ(ok.status, 0) << ok.output;
    EXPECT_TRUE(FileText(dir / "got.bin") == data);

    // --active: the design's sequence, state by state.
    const Outcome verbose =
        RunTool("get --active --verbose --port " + port + " ftp://127.0.0.1/data.bin " + (dir / "v.bin"));
    // The trace is part of `output`, so commands, replies and state names can all be searched in
    // the one text.
    EXPECT_EQ(verbose.status, 0) << verbose.output;
    EXPECT_NE(verbose.output.find("sent: USER anonymous"), std::string::npos) << verbose.output;
    // 226 may come in the same read as 150.
    EXPECT_NE(verbose.output.find("226 Transfer complete"), std::string::npos) << verbose.output;
    // The session's states by name, in order.
    const std::size_t typeState = verbose.output.find("state: rsRetrType\n");
    EXPECT_NE(typeState, std::string::npos) << verbose.output;
    // This check has to stand beside the order check: find returns npos, the largest value, for a
    // missing state, and "less than npos" would then hold without any rsRetrPort.
    EXPECT_NE(verbose.output.find("state: rsRetrPort\n"), std::string::npos) << verbose.output;
    EXPECT_LT(typeState, verbose.output.find("state: rsRetrPort\n")) << verbose.output;
    // In active mode the session goes straight to PORT, with no passive attempt and no question
    // about the size.
    for (const char* command : {"sent: EPSV", "sent: PASV", "sent: SIZE"})
        EXPECT_EQ(verbose.output.find(command), std::string::npos) << command;

    const Outcome missing = RunTool("get --port " + port + " ftp://127.0.0.1/nothing.bin " + (dir / "none.bin"));
    EXPECT_NE(missing.status, 0);
    EXPECT_NE(missing.output.find("permission denied."), std::string::npos) << missing.output;
    // A refused download must not leave an empty local file behind.
    EXPECT_FALSE(std::ifstream(dir / "none.bin").good());

    // This fails at login, before any path is looked at, so the text differs from that of the
    // missing file although data.bin exists.
    const Outcome denied = RunTool("get --user intruder --port " + port + " ftp://127.0.0.1/data.bin " + (dir / "d.bin"));
    EXPECT_NE(denied.status, 0);
    EXPECT_NE(denied.output.find("Access to the server was denied at login"), std::string::npos) << denied.output;

    // Three slashes leave the host empty.
    const Outcome bad = RunTool("get --port " + port + " ftp:///data.bin " + (dir / "b.bin"));
    EXPECT_NE(bad.status, 0);
    EXPECT_NE(bad.output.find("No server specified in FtpServer."), std::string::npos) << bad.output;
}

TEST(FtpTool, PasswordComesFromFileOrEnvironment)
{
    if (!RealFtpServer::PyftpdlibAvailable())
        GTEST_SKIP() << "pyftpdlib is not installed";
    TempFolder dir;
    const std::string root = dir / "root";
    mkdir(root.c_str(), 0755);
    {
        std::ofstream out(root + "/p.txt");
        out << "payload";
    }
    std::string why;
    auto server = RealFtpServer::StartPyftpdlib("127.0.0.1", RealFtpServer::FreePort(), root, "u1", "s3cret", &why);
    ASSERT_TRUE(server) << why;
    const std::string port = std::to_string(server->Port());
    {
        std::ofstream pw(dir / "pw");
        // The line end is not part of the password: the server knows "s3cret" alone, and the login
        // below succeeds only if the newline is dropped.
        pw << "s3cret\n";
    }
    const Outcome byFile = RunTool("get --verbose --user u1 --password-file " + (dir / "pw") + " --port " + port +
                               " ftp://127.0.0.1/p.txt " + (dir / "a.txt"));
    EXPECT_EQ(byFile.status, 0) << byFile.output;
    EXPECT_EQ(FileText(dir / "a.txt"), "payload");
    // Even with --verbose the password stays out of the trace. The mask has eight stars for a
    // password of six characters, so it does not give the length away either.
    EXPECT_EQ(byFile.output.find("s3cret"), std::string::npos) << byFile.output;
    EXPECT_NE(byFile.output.find("sent: PASS ********"), std::string::npos) << byFile.output;

    // This run needs TAVRO_PASSWORD to be absent from the environment the tests themselves were
    // started in.
    const Outcome byEnv = RunTool("get --user u1 --port " + port + " ftp://127.0.0.1/p.txt " + (dir / "b.txt"));
    EXPECT_NE(byEnv.status, 0);   // no password given
    // The tool inherits this process's environment. The variable is removed right after the run,
    // before any check, so that it cannot reach later tests in the same process.
    setenv("TAVRO_PASSWORD", "s3cret", 1);
    const Outcome byEnv2 = RunTool("get --user u1 --port " + port + " ftp://127.0.0.1/p.txt " + (dir / "c.txt"));
    unsetenv("TAVRO_PASSWORD");
    EXPECT_EQ(byEnv2.status, 0) << byEnv2.output;
    EXPECT_EQ(FileText(dir / "c.txt"), "payload");
}

TEST(FtpTool, GetsAndListsFromAPassiveOnlyVsftpd)
{
    if (!RealFtpServer::VsftpdAvailable())
        GTEST_SKIP() << "vsftpd is not installed";
    TempFolder dir;
    const std::string root = dir / "root";
    mkdir(root.c_str(), 0755);
    std::string data(200000, '\0');
    // The i / 300 term keeps the pattern from repeating every 256 bytes: byte 256 is 0 like byte
    // 0, but byte 512 is 1. A block written at the wrong place therefore shows up in the
    // comparison.
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>((i * 17 + i / 300) & 0xFF);
    {
        std::ofstream out(root + "/data.bin", std::ios::binary);
        out.write(data.data(), static_cast<std::streamsize>(data.size()));
    }
    chmod((root + "/data.bin").c_str(), 0644);
    chmod(root.c_str(), 0555);
    std::string why;
    auto server = RealFtpServer::StartVsftpd("127.0.0.1", RealFtpServer::FreePort(), root, &why, false, true);
    ASSERT_TRUE(server) << why;
    // Unlike in the tests above, `port` holds whole options with a trailing blank, so the URL can
    // follow it directly.
    const std::string port = "--port " + std::to_string(server->Port()) + " --timeout 20 ";

    // The default: passive first, with the size asked for; the path from
    // the login folder.
    const Outcome byDefault = RunTool("get --verbose " + port + "ftp://127.0.0.1/data.bin " + (dir / "a.bin"));
    EXPECT_EQ(byDefault.status, 0) << byDefault.output;
    EXPECT_TRUE(FileText(dir / "a.bin") == data);
    // The path goes out without its leading slash, relative to the login folder.
    EXPECT_NE(byDefault.output.find("sent: SIZE data.bin\n"), std::string::npos) << byDefault.output;
    EXPECT_NE(byDefault.output.find("sent: EPSV\n"), std::string::npos) << byDefault.output;
    EXPECT_EQ(byDefault.output.find("sent: PORT"), std::string::npos) << byDefault.output;

    const Outcome passive = RunTool("get --passive " + port + "ftp://127.0.0.1/data.bin " + (dir / "b.bin"));
    EXPECT_EQ(passive.status, 0) << passive.output;
    EXPECT_TRUE(FileText(dir / "b.bin") == data);

    const Outcome listing = RunTool("ls --passive " + port + "ftp://127.0.0.1/");
    EXPECT_EQ(listing.status, 0) << listing.output;
    // The whole output is compared, so a successful ls may print nothing besides the names.
    EXPECT_EQ(listing.output, "data.bin\n");

    // Active mode: this server refuses PORT, and nothing is left behind.
    const Outcome active = RunTool("get --active " + port + "ftp://127.0.0.1/data.bin " + (dir / "c.bin"));
    EXPECT_NE(active.status, 0) << active.output;
    EXPECT_FALSE(std::ifstream(dir / "c.bin").good());
    // Comparing all the entries, not just looking for c.bin, also catches a partial or temporary
    // file under some other name, from the two successful downloads as well.
    EXPECT_EQ(Entries(dir.Path()), (std::set<std::string>{"a.bin", "b.bin", "root"}));
}

// The cap is an upper bound: a megabyte at 512K a second cannot take less
// than about 2 s, however fast the machine, either way.
TEST(FtpTool, LimitRateHoldsAGetAndAPutToTheCap)
{
    if (!RealFtpServer::PyftpdlibAvailable())
        GTEST_SKIP() << "pyftpdlib is not installed";
    TempFolder dir;
    const std::string root = dir / "root";
    mkdir(root.c_str(), 0755);
    const std::string data = RandomBytes(1024 * 1024, 512);
    WriteFile(root + "/m.bin", data);
    WriteFile(dir / "up.bin", data);
    std::string why;
    auto server =
        RealFtpServer::StartPyftpdlib("127.0.0.1", RealFtpServer::FreePort(), root, "u1", "pw", &why, true);
    ASSERT_TRUE(server) << why;
    // The leading blank lets the command word be put straight in front of the options.
    const std::string options = " --user u1 --port " + std::to_string(server->Port()) + " --limit-rate 512K ";
    using Clock = std::chrono::steady_clock;
    // The get reads m.bin and the put writes up.bin, so the two directions share no file and both
    // contents can be compared after the loop.
    for (const std::string& command : {"get" + options + "ftp://127.0.0.1/m.bin " + (dir / "got.bin"),
                                       "put" + options + (dir / "up.bin") + " ftp://127.0.0.1/up.bin"}) {
        SCOPED_TRACE(command);
        std::string out;
        const auto start = Clock::now();
        // The assignment in front of the command holds for this one run, so nothing has to be
        // unset. ASSERT ends the test here on failure, because the time of a failed transfer says
        // nothing about the cap.
        ASSERT_EQ(RunShell("TAVRO_PASSWORD=pw " + TavroFtpPath() + " " + command + " 2>&1", out), 0) << out;
        // 1048576 bytes at 524288 a second take 2.0 s; 1.8 s leaves a tenth for tolerance. Start
        // and login are timed too, but they only add, and with no upper limit a slow machine
        // cannot fail this.
        EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(1800));
    }
    EXPECT_TRUE(FileText(dir / "got.bin") == data);
    EXPECT_TRUE(FileText(root + "/up.bin") == data);
    // The single quotes around the value matter for the empty case: without them the shell would
    // drop it and the URL would be taken as the rate.
    for (const char* wrong : {"2MB", "1.5M", "", "-1"}) {
        const Outcome o = RunTool(std::string("get --limit-rate '") + wrong + "' ftp://127.0.0.1/m.bin x");
        EXPECT_EQ(o.status, 2) << wrong;
        EXPECT_NE(o.output.find("--limit-rate needs bytes per second"), std::string::npos) << o.output;
    }
}
