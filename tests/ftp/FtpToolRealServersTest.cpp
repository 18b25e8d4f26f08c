// tavro-ftp against the servers people run, as a user runs it: text files
// arrive with this system's line ends whatever each server announces
// (proftpd's 150 gives the size on its disk), text uploads arrive as they
// were, a link's path starts at the login folder (vsftpd's local user
// without chroot lands in a folder of the system), and a TLS failure has
// curl's status.
#include "platform/Files.h"
#include "tests/ftp/ToolRun.h"
#include "tests/support/RealFtpServers.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TestPamLogin.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>

namespace {

const std::string Text = "line one\nline two\nend\n";   // 22 bytes; 25 on the wire

struct ToolRun {
    int status = -1;
    std::string out;
    std::string err;
};

ToolRun Tool(const std::string& args, const TempFolder& dir, const std::string& password = "x")
{
    ToolRun r;
    // The system's trusted authorities only, unless the test names a CA.
    r.status = RunShell("env -u SSL_CERT_FILE -u SSL_CERT_DIR TAVRO_PASSWORD=" + password + " " + TavroFtpPath() + " " +
                            args + " 2>" + (dir / "err.txt"),
                        r.out);
    r.err = FileText(dir / "err.txt");
    return r;
}

// A folder the servers' unprivileged accounts can read.
struct ServedFolder {
    ServedFolder()
    {
        chmod(folder.Path().c_str(), 0755);
        root = folder / "root";
        mkdir(root.c_str(), 0755);
        chmod(root.c_str(), 0755);
        WriteFile(root + "/text.txt", Text, 0644);
    }
    TempFolder folder;
    std::string root;
};

}  // namespace

TEST(FtpToolRealServers, TextFilesArriveWithLocalLineEndsFromEachServer)
{
    const std::vector<LoopbackServer> servers = LoopbackServers({"proftpd", "pure-ftpd", "pyftpdlib"});
    int ran = 0;
    for (const LoopbackServer& s : servers) {
        SCOPED_TRACE(s.name);
        if (!s.available)
            continue;
        ++ran;
        ServedFolder served;
        std::string why;
        auto server = s.start(served.root, &why);
        ASSERT_NE(server, nullptr) << why;
        TempFolder dir;
        const std::string base = "--timeout 20 --port " + std::to_string(server->Port()) + " -u " + s.user + " ";
        // In every data mode, by ;type=a and by --ascii.
        for (const std::string how : {"'ftp://127.0.0.1/text.txt;type=a'", "--ascii ftp://127.0.0.1/text.txt",
                                       "--active --ascii ftp://127.0.0.1/text.txt"}) {
            SCOPED_TRACE(how);
            const ToolRun r = Tool("get " + base + how + " " + (dir / "got.txt"), dir);
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(FileText(dir / "got.txt"), Text);
        }
        // Binary: the bytes on the server's disk.
        const ToolRun binary = Tool("get " + base + "ftp://127.0.0.1/text.txt " + (dir / "bin.txt"), dir);
        EXPECT_EQ(binary.status, 0) << binary.err;
        EXPECT_EQ(FileText(dir / "bin.txt"), Text);
    }
    if (ran == 0)
        GTEST_SKIP() << "none of proftpd, pure-ftpd and pyftpdlib is there (scripts/setup --test)";
}

TEST(FtpToolRealServers, ATextUploadArrivesAsItWas)
{
    if (!RealFtpServer::PyftpdlibAvailable())
        GTEST_SKIP() << "pyftpdlib is not installed";
    TempFolder root, dir;
    std::string why;
    auto server = RealFtpServer::StartPyftpdlib("127.0.0.1", RealFtpServer::FreePort(), root.Path(), "tester", "x",
                                                &why, true);
    ASSERT_NE(server, nullptr) << why;
    WriteFile(dir / "up.txt", Text);
    const ToolRun r = Tool("put --timeout 20 --ascii -u tester --port " + std::to_string(server->Port()) + " " +
                           (dir / "up.txt") + " ftp://127.0.0.1/up.txt",
                       dir);
    EXPECT_EQ(r.status, 0) << r.err;
    // pyftpdlib turns the wire's CR LF into its own LF.
    EXPECT_EQ(FileText(root / "up.txt"), Text);
}

// vsftpd's default for local users: no chroot, the login lands in the
// account's folder (local_root here) and "/" is the system's root.
TEST(FtpToolRealServers, PathsStartAtTheLoginFolderOfALocalUserWithoutChroot)
{
    if (!RealFtpServer::VsftpdAvailable())
        GTEST_SKIP() << "vsftpd is not installed";
    const std::string unavailable = TestPamLogin::Unavailable();
    if (!unavailable.empty())
        GTEST_SKIP() << unavailable;
    TestPamLogin pam;
    ASSERT_TRUE(pam.Ok()) << pam.Why();
    ServedFolder served;
    chmod(served.folder.Path().c_str(), 0711);
    std::string why;
    auto server = RealFtpServer::StartVsftpdLocal("127.0.0.1", RealFtpServer::FreePort(), served.root, pam.Service(),
                                                  &why, "chroot_local_user=NO\n");
    ASSERT_NE(server, nullptr) << why;
    TempFolder dir;
    const std::string base = "--timeout 20 --port " + std::to_string(server->Port()) + " -u " + pam.User();
    auto tool = [&](const std::string& args) { return Tool(args, dir, pam.Password()); };

    const ToolRun got = tool("get " + base + " ftp://127.0.0.1/text.txt " + (dir / "a.txt"));
    EXPECT_EQ(got.status, 0) << got.err;
    EXPECT_EQ(FileText(dir / "a.txt"), Text);
    // %2F: from the system's root, to the same file.
    const ToolRun absolute =
        tool("get " + base + " ftp://127.0.0.1/%2F" + served.root.substr(1) + "/text.txt " + (dir / "b.txt"));
    EXPECT_EQ(absolute.status, 0) << absolute.err;
    EXPECT_EQ(FileText(dir / "b.txt"), Text);
    const ToolRun listed = tool("ls " + base + " ftp://127.0.0.1/");
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.out, "text.txt\n");

    // The design's paths from the root miss the file; its listing is the
    // system's root.
    const ToolRun rooted = tool("get --root-paths " + base + " ftp://127.0.0.1/text.txt " + (dir / "c.txt"));
    EXPECT_EQ(rooted.status, 78) << rooted.err;
    EXPECT_NE(rooted.err.find("The server said: 550"), std::string::npos) << rooted.err;
    EXPECT_FALSE(FileExists(dir / "c.txt"));
    const ToolRun rootListed = tool("ls --root-paths " + base + " ftp://127.0.0.1/");
    EXPECT_EQ(rootListed.status, 0) << rootListed.err;
    EXPECT_NE(rootListed.out.find("etc/\n"), std::string::npos) << rootListed.out;
}

TEST(FtpToolRealServers, ACertificateThatFailsIsStatus60)
{
    if (!RealFtpServer::PyftpdlibAvailable())
        GTEST_SKIP() << "pyftpdlib is not installed";
    const TestCertificates& certs = TestCertificates::Get();
    ASSERT_TRUE(certs.Ok) << certs.Why;
    TempFolder root, dir;
    WriteFile(root / "f.txt", Text);
    struct Case {
        const char* name;
        bool stranger;        // the server's certificate is from a CA nobody trusts
        std::string options;
        int status;
    };
    const std::vector<Case> cases = {
        {"trusted through --ca-file", false, "--ca-file " + certs.CaFile, 0},
        {"the system's authorities do not know the test CA", false, "", 60},
        {"issued by another CA", true, "--ca-file " + certs.CaFile, 60},
        {"not the pinned one", false, "--pin " + TestCertificates::Fingerprint(certs.StrangerCert), 60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string why;
        auto server = RealFtpServer::StartPyftpdlib("127.0.0.1", RealFtpServer::FreePort(), root.Path(), "tester", "x",
                                                    &why, false, c.stranger ? certs.StrangerCert : certs.ServerCert,
                                                    c.stranger ? certs.StrangerKey : certs.ServerKey);
        ASSERT_NE(server, nullptr) << why;
        const ToolRun r = Tool("get --timeout 20 -u tester --port " + std::to_string(server->Port()) + " " + c.options +
                                   " ftp://127.0.0.1/f.txt " + (dir / "got.txt"),
                               dir);
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.status != 0) {
            EXPECT_NE(r.err.find("certificate was refused"), std::string::npos) << r.err;
        }
    }
}
