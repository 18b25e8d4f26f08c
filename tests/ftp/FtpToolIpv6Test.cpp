// tavro-ftp against a vsftpd that listens on ::1 only: every command over
// IPv6, passive (EPSV) and active (EPRT), in the clear and inside TLS; and
// -4 and -6, which use one family only.
#include "tests/ftp/ToolRun.h"
#include "tests/support/RealFtpServers.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

namespace {

using Outcome = ToolOutcome;

Outcome RunTool(const std::string& args) { return RunToolMerged(args); }

// Tries to bind a socket to ::1, with the port left at zero so the kernel picks a free one. This
// fails both where the kernel has no IPv6 and where the loopback interface lacks the address.
bool HasIpv6Loopback()
{
    const int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    // The test of fd comes first, so bind is not called on a failed socket.
    const bool ok = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    if (fd >= 0)
        ::close(fd);
    return ok;
}

// The search resumes one character after each hit, so overlapping matches count too: "aa" is found
// twice in "aaa".
std::size_t Count(const std::string& text, const std::string& part)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// The parameter chooses the session: false in the clear, true with TLS required. Each test gets
// its own folder and its own server, built in SetUp.
class FtpToolIpv6 : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        // A skip in SetUp also keeps the test body from running, so the tests may use server
        // without checking it.
        if (!RealFtpServer::VsftpdAvailable())
            GTEST_SKIP() << "vsftpd is not installed";
        if (!HasIpv6Loopback())
            GTEST_SKIP() << "no IPv6 loopback here";
        root = folder / "root";
        mkdir(root.c_str(), 0755);
        data = RandomBytes(200000, 6);
        WriteFile(root + "/ten.bin", data);
        chmod((root + "/ten.bin").c_str(), 0644);
        std::string why;
        ASSERT_TRUE(RealFtpServer::MakeAnonymousUploadFolder(root + "/up", &why)) << why;
        // Made read-only last, since ten.bin and up must be created first. vsftpd refuses
        // anonymous logins whose root folder is writable, which is why uploads go to /up.
        chmod(root.c_str(), 0555);
        std::string extra;
        if (GetParam()) {
            const TestCertificates& certs = TestCertificates::Get();
            ASSERT_TRUE(certs.Ok) << certs.Why;
            std::string cert, key;
            // Issued for ::1 because the tool is given that address as the host, and the
            // certificate has to match it.
            ASSERT_TRUE(certs.Issue("v6loopback", "::1", cert, key));
            extra = RealFtpServer::VsftpdTlsConfig(cert, key);
            tlsOptions = " --tls=required --ca-file " + certs.CaFile;
        } else {
            tlsOptions = " --tls=off";
        }
        server = RealFtpServer::StartVsftpd("::1", RealFtpServer::FreePort("::1"), root, &why, true, false, extra);
        ASSERT_TRUE(server) << why;
        // The brackets keep the colons of the address apart from the one before the port.
        base = "ftp://[::1]:" + std::to_string(server->Port());
    }
    // Puts the options common to all runs after the command, as in "get --timeout 20 --tls=off
    // --passive ...".
    Outcome Tool(const std::string& command, const std::string& options, const std::string& args)
    {
        return RunTool(command + " --timeout 20" + tlsOptions + " " + options + " " + args);
    }

    // Declared before server, so it is destroyed after it: the server goes first and its files
    // later.
    TempFolder folder;
    std::string root;
    std::string data;
    std::string tlsOptions;
    std::string base;
    std::unique_ptr<RealFtpServer> server;
};

TEST_P(FtpToolIpv6, GetLsPutAndMvInPassiveAndActiveMode)
{
    for (const char* mode : {"--passive", "--active"}) {
        SCOPED_TRACE(mode);
        const bool active = std::string(mode) == "--active";
        const std::string got = folder / (std::string("got") + mode);
        const Outcome get = Tool("get", mode, base + "/ten.bin " + got);
        // Fatal, because the put below uploads this same file.
        ASSERT_EQ(get.status, 0) << get.output;
        EXPECT_TRUE(FileText(got) == data);

        const Outcome ls = Tool("ls", mode, base + "/");
        EXPECT_EQ(ls.status, 0) << ls.output;
        EXPECT_NE(ls.output.find("ten.bin\n"), std::string::npos) << ls.output;

        // A name per mode, so the second round cannot pass on files left by the first.
        const std::string name = active ? "a.bin" : "p.bin";
        const Outcome put = Tool("put", mode, got + " " + base + "/up/" + name);
        EXPECT_EQ(put.status, 0) << put.output;
        EXPECT_TRUE(FileText(root + "/up/" + name) == data);

        // The new name has no folder, and the file is expected to stay in /up.
        const Outcome mv = Tool("mv", mode, base + "/up/" + name + " moved-" + name);
        EXPECT_EQ(mv.status, 0) << mv.output;
        EXPECT_TRUE(FileText(root + "/up/moved-" + name) == data);
    }
    // Passive mode asked for EPSV; active mode over IPv6 sent EPRT for
    // ::1, and never PORT, which has no form for an IPv6 address.
    const std::string log = server->Log();
    // Three per mode: get, ls and put each open one data connection, while mv needs none.
    EXPECT_EQ(Count(log, "\"EPSV\""), 3u) << log;
    // In EPRT, 2 is the protocol number for IPv6.
    EXPECT_EQ(Count(log, "\"EPRT |2|::1|"), 3u) << log;
    EXPECT_EQ(Count(log, "\"PORT"), 0u) << log;
    EXPECT_EQ(Count(log, "\"PASV"), 0u) << log;
}

TEST_P(FtpToolIpv6, OneFamilyOnly)
{
    const std::string got = folder / "got.bin";
    const Outcome six = Tool("get", "-6", base + "/ten.bin " + got);
    EXPECT_EQ(six.status, 0) << six.output;
    EXPECT_TRUE(FileText(got) == data);

    // IPv4 only: the IPv6 address is no address to use, and the error names it.
    const Outcome four = Tool("get", "-4", base + "/ten.bin " + (folder / "four.bin"));
    EXPECT_EQ(four.status, 6) << four.output;   // curl's "could not resolve"
    EXPECT_NE(four.output.find("An error occured while trying to resolve the server address: ::1"), std::string::npos)
        << four.output;
    // A get that fails at the address must not create its destination.
    EXPECT_EQ(access((folder / "four.bin").c_str(), F_OK), -1);
    // The reverse case: an IPv4 address under -6 must fail as unresolved, status 6, rather than be
    // tried and refused.
    const Outcome v4text = Tool("get", "-6", "ftp://127.0.0.1:" + std::to_string(server->Port()) + "/ten.bin " +
                                                 (folder / "v4.bin"));
    EXPECT_EQ(v4text.status, 6) << v4text.output;
    EXPECT_NE(v4text.output.find("resolve the server address: 127.0.0.1"), std::string::npos) << v4text.output;
}

// Names the two runs, so a report shows Clear or Tls instead of an index.
INSTANTIATE_TEST_SUITE_P(ClearAndTls, FtpToolIpv6, ::testing::Values(false, true),
                         [](const auto& param) { return param.param ? "Tls" : "Clear"; });

// Needs neither vsftpd nor IPv6, so it stands outside the fixture and is not skipped with it. The
// .invalid domain is reserved and never resolves.
TEST(FtpToolIpv6Names, ANameThatIsNotFoundIsNamed)
{
    // The local folder does not exist either, so this also shows that the name is reported first.
    const Outcome o = RunTool("get --timeout 20 ftp://nosuchhost.invalid/f " + std::string("/nonexistent/x"));
    EXPECT_EQ(o.status, 6) << o.output;
    EXPECT_NE(o.output.find("An error occured while trying to resolve the server address: nosuchhost.invalid"),
              std::string::npos)
        << o.output;
}

}  // namespace
