// The data-connection modes against real servers on loopback: pyftpdlib
// and vsftpd taking both kinds, and vsftpd refusing PORT (port_enable=NO).
// Retrieve in every mode; store, listing and retrieve in passive mode.
#include "tests/ftp/FtpRecorder.h"
#include "tests/support/Pump.h"
#include "tests/support/RealFtpServers.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <tuple>

namespace {

using Kind = ServerKind;

// A writable server of one kind; its root holds "up", where the login may
// store.
struct Server {
    explicit Server(Kind which) : kind(which)
    {
        root = folder / "root";
        mkdir(root.c_str(), 0755);
        // Only the path is set here. TryStart makes the folder, as each kind needs it made in its
        // own way.
        up = root + "/up";
    }
    static bool Available(Kind kind)
    {
        return kind == Kind::Pyftpdlib ? RealFtpServer::PyftpdlibAvailable() : RealFtpServer::VsftpdAvailable();
    }
    // A few tries: the free port may be taken meanwhile by a server of a
    // test running beside this one.
    bool Start()
    {
        std::string why;
        // Ends at the first server that comes up. Each try asks for a new free port, and the
        // failure is reported only after three tries without a server.
        for (int attempt = 0; attempt < 3 && !server; ++attempt)
            TryStart(why);
        if (!server)
            ADD_FAILURE() << ServerKindName(kind) << ": " << why;
        return server != nullptr;
    }
    void TryStart(std::string& why)
    {
        const std::uint16_t port = RealFtpServer::FreePort();
        if (kind == Kind::Pyftpdlib) {
            user = "tester";
            password = "pw-4711";
            // On a second try the folder is already there; mkdir then fails, and its result is
            // ignored on purpose of no further use.
            mkdir(up.c_str(), 0755);
            server = RealFtpServer::StartPyftpdlib("127.0.0.1", port, root, user, password, &why, true);
        } else {
            user = "anonymous";
            password = "";
            // If the upload folder cannot be made, server stays null, so Start sees a failed try
            // with the reason in why.
            if (RealFtpServer::MakeAnonymousUploadFolder(up, &why)) {
                chmod(root.c_str(), 0555);   // vsftpd will not serve a writable anonymous root
                server = RealFtpServer::StartVsftpd("127.0.0.1", port, root, &why, true,
                                                    kind == Kind::VsftpdPassiveOnly);
            }
        }
    }
    void Put(const std::string& name, const std::string& data)
    {
        // Works before and after Start: vsftpd's root may already be read-only, so it gets its
        // write bit for the moment of writing and loses it again below. For pyftpdlib it stays
        // writable.
        chmod(root.c_str(), 0755);
        WriteFile(root + "/" + name, data);
        if (kind != Kind::Pyftpdlib)
            chmod(root.c_str(), 0555);
    }

    Kind kind;
    TempFolder folder;
    std::string root, up, user, password;
    // Declared after folder and therefore destroyed before it, so the server goes before the files
    // it serves.
    std::unique_ptr<RealFtpServer> server;
};

// Counts the events that begin with prefix, for commands whose arguments change from run to run,
// such as PORT with its address. An event shorter than the prefix compares unequal and adds 0.
int Starting(const FtpRecorder& rec, const std::string& prefix)
{
    int n = 0;
    for (const std::string& e : rec.Events)
        n += e.compare(0, prefix.size(), prefix) == 0;
    return n;
}

struct Client {
    // The server must have been started: TryStart fills in the login, and s.server is null until
    // then. ftp is declared before rec, so it exists when the recorder is attached to it.
    Client(Server& s, TDataMode mode) : rec(ftp)
    {
        ftp.UserName = s.user;
        ftp.UserPassword = s.password;
        ftp.SetFtpPort(s.server->Port());
        ftp.TimeOutIdle = 30;
        ftp.TimeOutConnect = 30;
        ftp.DataMode = mode;
        ftp.LocalFile = out / "out.bin";
    }
    // Runs one URL operation to its end.
    template <typename Op>
    bool Run(const std::string& path, Op op)
    {
        // Quits grows over the life of the client and WaitQuits takes a total, not an increase:
        // after two finished runs, before is 2 and the third waits for 3. It is read ahead of op()
        // so that no quit is missed.
        const int before = rec.Quits;
        ftp.Ftp_URL = "ftp://127.0.0.1" + path;
        op();
        // True means only that the session ended within 60 s. Whether the operation worked is for
        // the caller to check.
        return rec.WaitQuits(before + 1, 60000);
    }
    TempFolder out;
    TFtpProbe ftp;
    FtpRecorder rec;
};

class FtpRealServerModes : public ::testing::TestWithParam<std::tuple<Kind, TDataMode>> {
protected:
    void SetUp() override
    {
        // Skipping in SetUp keeps the test body from running, so no test meets the null server.
        if (!Server::Available(std::get<0>(GetParam())))
            GTEST_SKIP() << ServerKindName(std::get<0>(GetParam())) << " is not installed";
        // Built but not started, so that a test can put its files in place first.
        server = std::make_unique<Server>(std::get<0>(GetParam()));
    }
    std::unique_ptr<Server> server;
};

TEST_P(FtpRealServerModes, RetrieveInEachMode)
{
    const auto [kind, mode] = GetParam();
    const std::string data = RandomBytes(1 << 20, 9);
    server->Put("f.bin", data);
    ASSERT_TRUE(server->Start());
    Client c(*server, mode);
    ASSERT_TRUE(c.Run("/f.bin", [&] { c.ftp.RetrieveURL(); })) << c.rec.Dump();
    EXPECT_EQ(c.rec.Quits, 1);
    // Auto counts as passive here: with all three kinds of server it is expected to use EPSV, as
    // Passive does.
    const bool passive = mode != TDataMode::Active;
    EXPECT_EQ(c.rec.CountOf("sent: EPSV\r\n"), passive ? 1 : 0) << c.rec.Dump();
    EXPECT_EQ(c.rec.CountOf("sent: SIZE /f.bin\r\n"), passive ? 1 : 0) << c.rec.Dump();
    // One of the nine combinations ends here. The EPSV count of 0 above has already shown that
    // Active did not switch to passive mode after the refusal.
    if (kind == Kind::VsftpdPassiveOnly && mode == TDataMode::Active) {
        // PORT refused: one failure, nothing left.
        EXPECT_EQ(c.rec.ErrorCodes, std::vector<FtpError>{ftpeCommandFailed}) << c.rec.Dump();
        EXPECT_FALSE(c.ftp.Success());
        EXPECT_FALSE(FileExists(c.ftp.LocalFile));
        return;
    }
    EXPECT_EQ(c.rec.Errors, 0) << c.rec.Dump();
    EXPECT_EQ(c.rec.CountOf("received"), 1);
    EXPECT_TRUE(c.ftp.Success());
    EXPECT_TRUE(FileText(c.ftp.LocalFile) == data);
    // In Auto mode this also shows that PORT was not tried beside EPSV.
    EXPECT_EQ(Starting(c.rec, "sent: PORT "), passive ? 0 : 1) << c.rec.Dump();
    // pyftpdlib's preliminary reply announces no size: in passive and auto
    // mode it comes from SIZE; vsftpd announces it either way.
    const bool sized = passive || kind != Kind::Pyftpdlib;
    // Only pyftpdlib in Active mode gives sized == false; the other combinations that get this far
    // must report 1048576 exactly once.
    EXPECT_EQ(c.rec.CountOf("file size: " + std::to_string(data.size())), sized ? 1 : 0) << c.rec.Dump();
    // An unknown size must be an empty optional, not a size of 0.
    EXPECT_EQ(c.ftp.TransferSeen().announcedSize.has_value(), sized);
}

INSTANTIATE_TEST_SUITE_P(Servers, FtpRealServerModes,
                         ::testing::Combine(::testing::Values(Kind::Pyftpdlib, Kind::Vsftpd, Kind::VsftpdPassiveOnly),
                                            ::testing::Values(TDataMode::Auto, TDataMode::Passive, TDataMode::Active)),
                         [](const ::testing::TestParamInfo<std::tuple<Kind, TDataMode>>& param) {
                             // GoogleTest takes only letters, digits and underscores in these
                             // names, and each must be unique, hence kind and mode joined by an
                             // underscore.
                             return ServerKindName(std::get<0>(param.param)) + "_" +
                                    DataModeText(std::get<1>(param.param));
                         });

class FtpRealServerPassive : public ::testing::TestWithParam<Kind> {
protected:
    void SetUp() override
    {
        if (!Server::Available(GetParam()))
            GTEST_SKIP() << ServerKindName(GetParam()) << " is not installed";
        server = std::make_unique<Server>(GetParam());
        // A fatal failure in SetUp also keeps the test body from running.
        ASSERT_TRUE(server->Start());
    }
    std::unique_ptr<Server> server;
};

TEST_P(FtpRealServerPassive, StoreListAndRetrieve)
{
    Client c(*server, TDataMode::Passive);
    // An odd size, so a transfer in blocks of any even length ends with a partly filled one.
    const std::string data = RandomBytes(300001, 5);
    WriteFile(c.out / "up.bin", data);
    c.ftp.LocalFile = c.out / "up.bin";
    ASSERT_TRUE(c.Run("/up/sent.bin", [&] { c.ftp.StoreURL(); })) << c.rec.Dump();
    EXPECT_EQ(c.rec.Errors, 0) << c.rec.Dump();
    EXPECT_EQ(c.rec.CountOf("stored"), 1) << c.rec.Dump();
    // Read straight from the server's folder, so the upload is proved without relying on the
    // download below.
    EXPECT_TRUE(FileText(server->up + "/sent.bin") == data);

    // With a name set, the listing would be saved to that file, here over the source of the
    // upload.
    c.ftp.LocalFile.clear();
    ASSERT_TRUE(c.Run("/up", [&] { c.ftp.ListURL(); })) << c.rec.Dump();
    EXPECT_EQ(c.rec.Errors, 0) << c.rec.Dump();
    EXPECT_EQ(c.ftp.ListingFiles.Items(), std::vector<std::string>{"sent.bin"});

    // A new name, so the comparison below cannot be met by the file that was uploaded.
    c.ftp.LocalFile = c.out / "back.bin";
    ASSERT_TRUE(c.Run("/up/sent.bin", [&] { c.ftp.RetrieveURL(); })) << c.rec.Dump();
    EXPECT_EQ(c.rec.Errors, 0) << c.rec.Dump();
    EXPECT_TRUE(FileText(c.out / "back.bin") == data);
    // One for each of the store, the listing and the retrieve, as the recorder keeps its events
    // across runs.
    EXPECT_EQ(c.rec.CountOf("sent: EPSV\r\n"), 3) << c.rec.Dump();
    EXPECT_EQ(Starting(c.rec, "sent: PORT "), 0) << c.rec.Dump();
}

INSTANTIATE_TEST_SUITE_P(Servers, FtpRealServerPassive,
                         ::testing::Values(Kind::Pyftpdlib, Kind::Vsftpd, Kind::VsftpdPassiveOnly),
                         [](const ::testing::TestParamInfo<Kind>& param) { return ServerKindName(param.param); });

}  // namespace
