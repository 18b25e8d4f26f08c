// Downloads from real servers on loopback: pyftpdlib and vsftpd.
#include "tests/ftp/FtpRecorder.h"
#include "tests/support/Pump.h"
#include "tests/support/RealFtpServers.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sys/stat.h>

namespace {

using Kind = ServerKind;

// A server of one kind serving a temporary root; the login it accepts.
struct RealServer {
    // The root is made here and not in Start(), so a test can Put its files before the server
    // runs.
    explicit RealServer(Kind which) : kind(which)
    {
        root = folder / "root";
        mkdir(root.c_str(), 0755);
    }
    // Must succeed before a Client is built, because the client copies the login chosen here and
    // asks the server for its port. A server that does not come up is recorded as a test failure
    // with its reason; that alone does not end the test, so callers wrap the call in ASSERT_TRUE.
    bool Start()
    {
        const std::uint16_t port = RealFtpServer::FreePort();
        std::string why;
        if (kind == Kind::Pyftpdlib) {
            user = "tester";
            password = "pw-4711";
            server = RealFtpServer::StartPyftpdlib("127.0.0.1", port, root, user, password, &why);
        } else {
            user = "anonymous";
            password = "";
            chmod(root.c_str(), 0555);   // vsftpd will not serve a writable anonymous root
            server = RealFtpServer::StartVsftpd("127.0.0.1", port, root, &why);
        }
        if (!server)
            ADD_FAILURE() << ServerKindName(kind) << ": " << why;
        return server != nullptr;
    }
    void Put(const std::string& name, const std::string& data)
    {
        // An earlier Put or Start may have left a vsftpd root at 0555, where no file can be
        // created. Write permission therefore comes back first and is taken away again once the
        // file is there.
        chmod(root.c_str(), 0755);
        WriteFile(root + "/" + name, data);
        if (kind == Kind::Vsftpd)
            chmod(root.c_str(), 0555);
    }
    static bool Available(Kind kind)
    {
        return kind == Kind::Pyftpdlib ? RealFtpServer::PyftpdlibAvailable() : RealFtpServer::VsftpdAvailable();
    }

    Kind kind;
    TempFolder folder;
    std::string root;
    std::string user;
    std::string password;
    // Null until Start() succeeds. Declared after folder, so it is destroyed first and the served
    // directory outlives it.
    std::unique_ptr<RealFtpServer> server;
};

struct Client {
    // Needs a started server, since s.server is dereferenced for its port. The member ftp is
    // declared before rec and so already exists when the recorder hooks its events.
    Client(RealServer& s, const std::string& localName) : rec(ftp)
    {
        ftp.UserName = s.user;
        ftp.UserPassword = s.password;
        ftp.LocalFile = out / localName;
        ftp.SetFtpPort(s.server->Port());
        ftp.TimeOutIdle = 30;
    }
    // The URL carries no port; the constructor has set it. Tests follow this call with WaitQuits,
    // which pumps until the session has ended.
    void Get(const std::string& path, const std::string& host = "127.0.0.1")
    {
        ftp.Ftp_URL = "ftp://" + host + path;
        ftp.RetrieveURL();
    }
    TempFolder out;
    TFtpProbe ftp;
    FtpRecorder rec;
};

class FtpRealServer : public ::testing::TestWithParam<Kind> {
protected:
    void SetUp() override
    {
        // A skip in SetUp returns at once and keeps the test body from running, so no test sees
        // the null server.
        if (!RealServer::Available(GetParam()))
            GTEST_SKIP() << ServerKindName(GetParam()) << " is not installed";
        server = std::make_unique<RealServer>(GetParam());
    }
    std::unique_ptr<RealServer> server;
};

}  // namespace

TEST_P(FtpRealServer, FilesArriveByteIdentical)
{
    const std::size_t sizes[] = {0, 1, 2048, 2049, 10 * 1024 * 1024};
    // The size is also the random seed, so the expected bytes can be made again for the comparison
    // instead of being kept.
    for (std::size_t size : sizes)
        server->Put("f" + std::to_string(size), RandomBytes(size, static_cast<unsigned>(size)));
    ASSERT_TRUE(server->Start());
    for (std::size_t size : sizes) {
        SCOPED_TRACE(size);
        // A new client for each size starts with empty records, which is why the counts below are
        // 1 and not running totals.
        Client c(*server, "out.bin");
        c.Get("/f" + std::to_string(size));
        // A minute instead of the default ten seconds leaves room for the 10 MiB file.
        ASSERT_TRUE(c.rec.WaitQuits(1, 60000)) << c.rec.Dump();
        EXPECT_EQ(c.rec.Errors, 0) << c.rec.Dump();
        EXPECT_EQ(c.rec.Quits, 1);
        EXPECT_EQ(c.rec.CountOf("received"), 1);
        EXPECT_TRUE(c.ftp.Success());
        EXPECT_EQ(c.ftp.BytesTransferred(), static_cast<std::int64_t>(size));
        // Compared inside EXPECT_TRUE, so a mismatch does not print megabytes of binary data.
        EXPECT_TRUE(FileText(c.ftp.LocalFile) == RandomBytes(size, static_cast<unsigned>(size)));
        // vsftpd announces the size in its 150 reply; pyftpdlib's 125 does not.
        EXPECT_EQ(c.rec.CountOf("file size: " + std::to_string(size)), GetParam() == Kind::Vsftpd ? 1 : 0)
            << c.rec.Dump();
        EXPECT_EQ(c.ftp.ServerType, ftpstUNIX);
    }
}

TEST_P(FtpRealServer, RefusedLogin)
{
    ASSERT_TRUE(server->Start());
    Client c(*server, "out.bin");
    // Replaces the valid login that the constructor copied from the server.
    c.ftp.UserName = "intruder";
    c.ftp.UserPassword = "wrong";
    c.Get("/anything");
    ASSERT_TRUE(c.rec.WaitQuits(1)) << c.rec.Dump();
    // The whole list is compared, so a second error after the refusal would fail the test too.
    EXPECT_EQ(c.rec.ErrorCodes, std::vector<FtpError>{ftpeLoginDenied}) << c.rec.Dump();
    EXPECT_EQ(c.rec.Quits, 1);
    EXPECT_FALSE(FileExists(c.ftp.LocalFile));
}

TEST_P(FtpRealServer, MissingFileIsARefusedCommand)
{
    ASSERT_TRUE(server->Start());
    Client c(*server, "out.bin");
    c.Get("/no-such-file");
    ASSERT_TRUE(c.rec.WaitQuits(1)) << c.rec.Dump();
    // A refused RETR arrives as an information report, not through OnFtpError: the entry has no
    // "error " prefix, Errors stays 0, and the session still says goodbye with QUIT.
    EXPECT_EQ(c.rec.CountOf("command failed"), 1) << c.rec.Dump();
    EXPECT_EQ(c.rec.Errors, 0) << c.rec.Dump();
    EXPECT_EQ(c.rec.CountOf("sent: QUIT\r\n"), 1);
    EXPECT_FALSE(c.ftp.Success());
    EXPECT_FALSE(FileExists(c.ftp.LocalFile));
    EXPECT_EQ(c.rec.Quits, 1);
}

TEST_P(FtpRealServer, DottedAddressNeedsNoLookupLocalhostDoes)
{
    server->Put("small", "tiny");
    ASSERT_TRUE(server->Start());
    for (const char* host : {"127.0.0.1", "localhost"}) {
        SCOPED_TRACE(host);
        Client c(*server, "out.bin");
        c.Get("/small", host);
        ASSERT_TRUE(c.rec.WaitQuits(1)) << c.rec.Dump();
        EXPECT_EQ(FileText(c.ftp.LocalFile), "tiny");
        const bool named = std::string(host) == "localhost";
        // Only the name produces the two lookup reports; both hosts must end in the same connected
        // address.
        EXPECT_EQ(c.rec.CountOf("resolving: localhost"), named ? 1 : 0);
        EXPECT_EQ(c.rec.CountOf("resolved: 127.0.0.1"), named ? 1 : 0);
        EXPECT_EQ(c.rec.CountOf("connected: 127.0.0.1"), 1);
    }
}

TEST_P(FtpRealServer, SessionsFollowOneAnotherOnOneComponent)
{
    server->Put("a", "first");
    server->Put("b", "second");
    ASSERT_TRUE(server->Start());
    Client c(*server, "a.out");
    c.Get("/a");
    ASSERT_TRUE(c.rec.WaitQuits(1)) << c.rec.Dump();
    // Changed only after the first quit, so the first file is finished before the component gets
    // its next target.
    c.ftp.LocalFile = c.out / "b.out";
    c.Get("/b");
    // The recorder counts over its whole life, so the end of the second session is the second
    // quit.
    ASSERT_TRUE(c.rec.WaitQuits(2)) << c.rec.Dump();
    EXPECT_EQ(FileText(c.out / "a.out"), "first");
    EXPECT_EQ(FileText(c.out / "b.out"), "second");
    EXPECT_EQ(c.rec.Errors, 0);
}

// Runs each test above once per server kind, with the kind's name as the suffix of the test name.
INSTANTIATE_TEST_SUITE_P(Servers, FtpRealServer, ::testing::Values(Kind::Pyftpdlib, Kind::Vsftpd),
                         [](const ::testing::TestParamInfo<Kind>& param) { return ServerKindName(param.param); });
