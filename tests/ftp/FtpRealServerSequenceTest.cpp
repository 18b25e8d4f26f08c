// Listings, uploads and renames against real servers on loopback: pyftpdlib
// and vsftpd, both writable.
#include "tests/ftp/FtpRecorder.h"
#include "tests/support/Pump.h"
#include "tests/support/RealFtpServers.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <sys/stat.h>

namespace {

using Kind = ServerKind;

// Servers may list names in different orders, so the tests compare sorted copies. The component's
// own list keeps its order.
std::vector<std::string> Sorted(const TStringList& list)
{
    std::vector<std::string> v = list.Items();
    std::sort(v.begin(), v.end());
    return v;
}

// A writable server of one kind: its root holds "tree" (to be listed) and
// "up", where the login may store and rename.
struct WritableServer {
    explicit WritableServer(Kind which) : kind(which)
    {
        root = folder / "root";
        mkdir(root.c_str(), 0755);
        // The tree is laid out here, before Start takes the write bit from vsftpd's root.
        const std::string tree = root + "/tree";
        mkdir(tree.c_str(), 0755);
        WriteFile(tree + "/a.txt", "alpha");
        WriteFile(tree + "/b.bin", RandomBytes(3000, 1));
        WriteFile(tree + "/name with blanks", "x");
        mkdir((tree + "/sub1").c_str(), 0755);
        mkdir((tree + "/sub2").c_str(), 0755);
        up = root + "/up";
    }
    bool Start()
    {
        const std::uint16_t port = RealFtpServer::FreePort();
        std::string why;
        if (kind == Kind::Pyftpdlib) {
            user = "tester";
            password = "pw-4711";
            mkdir(up.c_str(), 0755);
            server = RealFtpServer::StartPyftpdlib("127.0.0.1", port, root, user, password, &why, true);
        } else {
            user = "anonymous";
            password = "";
            // When this fails no server is started, and the reason in why reaches the failure
            // message below.
            if (RealFtpServer::MakeAnonymousUploadFolder(up, &why)) {
                chmod(root.c_str(), 0555);   // vsftpd will not serve a writable anonymous root
                server = RealFtpServer::StartVsftpd("127.0.0.1", port, root, &why, true);
            }
        }
        if (!server)
            ADD_FAILURE() << ServerKindName(kind) << ": " << why;
        return server != nullptr;
    }

    Kind kind;
    TempFolder folder;
    std::string root;
    std::string up;
    std::string user;
    std::string password;
    // Last of the fields, so it is destroyed first, ahead of the folder it serves.
    std::unique_ptr<RealFtpServer> server;
};

struct Client {
    // Needs a started server, as Start sets the login and the port is read from s.server.
    explicit Client(WritableServer& s) : rec(ftp)
    {
        ftp.UserName = s.user;
        ftp.UserPassword = s.password;
        ftp.SetFtpPort(s.server->Port());
        ftp.TimeOutIdle = 30;
    }
    // Runs one URL operation to its end.
    template <typename Op>
    ::testing::AssertionResult Run(const std::string& path, Op op)
    {
        // The recorder counts on from run to run, so the wait is for one quit more than there were
        // before op().
        const int before = rec.Quits;
        ftp.Ftp_URL = "ftp://127.0.0.1" + path;
        op();
        if (!rec.WaitQuits(before + 1, 60000))
            return ::testing::AssertionFailure() << rec.Dump();
        // Errors is not reset between runs: one error also fails each later Run of the same
        // client. A refused command alone does not count here, as the rename test relies on.
        if (rec.Errors != 0)
            return ::testing::AssertionFailure() << "errors: " << rec.Dump();
        // The result carries the recorder's dump on failure, so callers need not add it to their
        // assertions.
        return ::testing::AssertionSuccess();
    }
    TempFolder out;
    TFtpProbe ftp;
    FtpRecorder rec;
};

class FtpRealServerSequences : public ::testing::TestWithParam<Kind> {
protected:
    void SetUp() override
    {
        const bool available = GetParam() == Kind::Pyftpdlib ? RealFtpServer::PyftpdlibAvailable()
                                                             : RealFtpServer::VsftpdAvailable();
        if (!available)
            GTEST_SKIP() << ServerKindName(GetParam()) << " is not installed";
        server = std::make_unique<WritableServer>(GetParam());
        ASSERT_TRUE(server->Start());
    }
    std::unique_ptr<WritableServer> server;
};

}  // namespace

TEST_P(FtpRealServerSequences, ListingOfAFolder)
{
    Client c(*server);
    c.ftp.LocalFile = c.out / "listing.txt";
    // With LocalFile set, the listing goes both to that file and to the component's lists; the
    // checks below compare the two.
    ASSERT_TRUE(c.Run("/tree", [&] { c.ftp.ListURL(); }));
    EXPECT_EQ(c.rec.CountOf("listed"), 1);
    EXPECT_TRUE(c.ftp.Success());
    EXPECT_EQ(c.ftp.ServerType, ftpstUNIX);
    // A name with blanks gives its last word (the UNIX rule).
    EXPECT_EQ(Sorted(c.ftp.ListingFiles), (std::vector<std::string>{"a.txt", "b.bin", "blanks"}));
    EXPECT_EQ(Sorted(c.ftp.ListingDirs), (std::vector<std::string>{"sub1", "sub2"}));
    // Saved as received, every line with CR LF.
    std::string saved;
    for (const std::string& line : c.ftp.ListingLines.Items())
        saved += line + "\r\n";
    EXPECT_EQ(FileText(c.ftp.LocalFile), saved);
    // Three files and two folders make five; a server may add lines of its own, such as a total.
    EXPECT_GE(c.ftp.ListingLines.Count(), 5);
}

TEST_P(FtpRealServerSequences, DirectoryListingOnAnOpenSession)
{
    Client c(*server);
    int readies = 0;
    // This handler drives the session: ready comes after the login and again after each listing.
    // The first lists the start folder, the second a single file, and the third quits; without
    // that Quit, Run would wait until its time-out.
    c.ftp.OnFtpReady = [&](TObject*) {
        ++readies;
        if (readies == 1) {
            c.ftp.ListDirectory();
        } else if (readies == 2) {
            c.ftp.RemoteFile = "/tree/a.txt";
            c.ftp.ListFile();
        } else if (readies == 3) {
            c.ftp.Quit();
        }
    };
    std::vector<std::string> firstDirs;
    c.ftp.OnListingDone = [&](TObject*) {
        // Keeps the folders of the first listing only. They are not empty, so the second listing,
        // which finds none, leaves them alone.
        if (firstDirs.empty())
            firstDirs = Sorted(c.ftp.ListingDirs);
    };
    ASSERT_TRUE(c.Run("/", [&] { c.ftp.ConnectURL(); }));
    EXPECT_EQ(c.ftp.InitialDirectory, "/");
    EXPECT_EQ(firstDirs, (std::vector<std::string>{"tree", "up"}));
    // The listing of one name; some servers give it with its folder.
    ASSERT_EQ(c.ftp.ListingFiles.Count(), 1);
    const std::string one = c.ftp.ListingFiles[0];
    EXPECT_TRUE(one == "a.txt" || one == "/tree/a.txt") << one;
    // tree and up from the first listing are gone, so the lists hold only the latest listing.
    EXPECT_TRUE(c.ftp.ListingDirs.Items().empty());
    EXPECT_TRUE(c.ftp.Success());
}

TEST_P(FtpRealServerSequences, PutThenGetIsByteIdentical)
{
    // An empty file, one byte more than 4096, and 5 MiB, which takes many blocks.
    const std::size_t sizes[] = {0, 4097, 5 * 1024 * 1024};
    for (std::size_t size : sizes) {
        SCOPED_TRACE(size);
        const std::string data = RandomBytes(size, static_cast<unsigned>(size) + 7);
        const std::string name = "/up/f" + std::to_string(size);
        // A new client for each size starts the recorder's counts at zero, so the exact counts
        // below hold in every round. The server stays the same, and the names differ by size.
        Client c(*server);
        c.ftp.LocalFile = c.out / "source";
        WriteFile(c.ftp.LocalFile, data);
        bool stored = false;
        // Success() is read inside the event; stored stays false if the event never comes.
        c.ftp.OnFileStored = [&](TObject*) { stored = c.ftp.Success(); };
        ASSERT_TRUE(c.Run(name, [&] { c.ftp.StoreURL(); }));
        EXPECT_TRUE(stored) << c.rec.Dump();
        EXPECT_EQ(c.ftp.BytesTransferred(), static_cast<std::int64_t>(size));
        // The size is reported for an upload too, and even when it is 0.
        EXPECT_EQ(c.rec.CountOf("file size: " + std::to_string(size)), 1);
        EXPECT_FALSE(c.ftp.FileOpen);
        EXPECT_TRUE(FileText(server->root + name) == data);

        // A separate file, so the source cannot stand in for the download.
        c.ftp.LocalFile = c.out / "back";
        ASSERT_TRUE(c.Run(name, [&] { c.ftp.RetrieveURL(); }));
        EXPECT_EQ(c.rec.CountOf("received"), 1);
        EXPECT_TRUE(c.ftp.Success());
        EXPECT_TRUE(FileText(c.ftp.LocalFile) == data);
    }
}

TEST_P(FtpRealServerSequences, RenameShowsInTheNextListing)
{
    Client c(*server);
    c.ftp.LocalFile = c.out / "source";
    WriteFile(c.ftp.LocalFile, "moving on");
    ASSERT_TRUE(c.Run("/up/old.txt", [&] { c.ftp.StoreURL(); }));
    bool renamed = false;
    c.ftp.OnFileRenamed = [&](TObject*) { renamed = c.ftp.Success(); };
    // The URL names the old path and the argument the new one.
    ASSERT_TRUE(c.Run("/up/old.txt", [&] { c.ftp.RenameURL("/up/new.txt"); }));
    EXPECT_TRUE(renamed) << c.rec.Dump();
    // Keeps the listing from being saved over the source file.
    c.ftp.LocalFile.clear();
    ASSERT_TRUE(c.Run("/up", [&] { c.ftp.ListURL(); }));
    // The exact match also proves that old.txt is gone.
    EXPECT_EQ(c.ftp.ListingFiles.Items(), std::vector<std::string>{"new.txt"});
    EXPECT_EQ(FileText(server->up + "/new.txt"), "moving on");

    // A name that is not there: refused, and the session goes on to QUIT.
    renamed = true;
    // Run still succeeds, because the refusal is recorded as a failed command and not as an error.
    ASSERT_TRUE(c.Run("/up/missing", [&] { c.ftp.RenameURL("/up/other"); }));
    // The flag was set to true beforehand, so false shows that OnFileRenamed fired for the refused
    // rename as well, with Success() false.
    EXPECT_FALSE(renamed);
    EXPECT_EQ(c.rec.CountOf("command failed"), 1);
}

// VsftpdPassiveOnly is left out: WritableServer passes no such setting on, so it would only repeat
// the Vsftpd runs.
INSTANTIATE_TEST_SUITE_P(Servers, FtpRealServerSequences, ::testing::Values(Kind::Pyftpdlib, Kind::Vsftpd),
                         [](const ::testing::TestParamInfo<Kind>& param) { return ServerKindName(param.param); });
