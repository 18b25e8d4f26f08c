// One login for a run of retrieves over TLS (KeepSession) against vsftpd
// that forces TLS and asks every data connection for the control
// connection's TLS session (require_ssl_reuse): the files on one AUTH and
// one login, each data connection protected and resumed; and a kept
// session the server drops between two files, after which the next file
// logs in afresh and fails nothing.
#include "tests/ftp/FtpRecorder.h"
#include "tests/support/Pump.h"
#include "tests/support/RealFtpServers.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>

namespace {

std::string Name(std::size_t i) { return "f" + std::to_string(i) + ".bin"; }

class FtpTlsKeptSession : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!RealFtpServer::VsftpdAvailable())
            GTEST_SKIP() << "vsftpd is not installed";
        ASSERT_TRUE(certs.Ok) << certs.Why;
        certs.TrustCa();
        root = folder / "root";
        mkdir(root.c_str(), 0755);
        for (std::size_t size : {std::size_t{2049}, std::size_t{300000}, std::size_t{1}}) {
            contents.push_back(RandomBytes(size, static_cast<unsigned>(size)));
            WriteFile(root + "/" + Name(contents.size() - 1), contents.back());
        }
        chmod(root.c_str(), 0555);
        std::string why;
        server = RealFtpServer::StartVsftpd("127.0.0.1", RealFtpServer::FreePort(), root, &why, false, false,
                                            RealFtpServer::VsftpdTlsConfig(certs.ServerCert, certs.ServerKey));
        ASSERT_NE(server, nullptr) << why;
        ftp.KeepSession = true;
        ftp.DataMode = TDataMode::Auto;
        ftp.Tls = ftptlsRequired;
        ftp.UserName = "anonymous";
        ftp.UserPassword = "";
        ftp.SetFtpPort(server->Port());
        ftp.TimeOutIdle = 20;
        ftp.OnFtpIdle = [this](TObject*) {
            ++idles;
            if (next == holdAt)
                return;   // the test goes on from here
            if (next < contents.size())
                StartNext();
            else
                ftp.EndSession();
        };
        const TNotifyEvent received = ftp.OnFileReceived;
        ftp.OnFileReceived = [this, received](TObject* s) {
            received(s);
            successes.push_back(ftp.Success());
            resumed.push_back(ftp.DataTls().Protected() && ftp.DataTls().SessionResumed());
        };
    }
    void StartNext()
    {
        ftp.LocalFile = out / Name(next);
        ftp.Ftp_URL = "ftp://127.0.0.1/" + Name(next);
        ++next;
        ftp.RetrieveURL();
    }
    void ExpectAllArrived(int quits = 1)
    {
        for (std::size_t i = 0; i < contents.size(); ++i)
            EXPECT_TRUE(FileText(out / Name(i)) == contents[i]) << Name(i);
        EXPECT_EQ(successes, std::vector<bool>(contents.size(), true)) << rec.Dump();
        EXPECT_EQ(resumed, std::vector<bool>(contents.size(), true)) << rec.Dump();
        EXPECT_EQ(idles, static_cast<int>(contents.size()));
        EXPECT_TRUE(rec.ErrorCodes.empty()) << rec.Dump();
        EXPECT_EQ(rec.Quits, quits);
    }
    // The server's word, once it has written the end of every session.
    std::string ServerLog(int sessions)
    {
        PumpUntil([&] { return Occurrences(server->Log(), "FTP response: Client \"127.0.0.1\", \"221 ") >= sessions; },
                  5000);
        return server->Log();
    }

    // Between the first and the second file the server's session ends
    // without a word of FTP or TLS. `noticed`: the component has seen the
    // end before the second file starts; else it finds it at the second
    // file's commands. Either way no file fails and the second logs in
    // afresh.
    void RunDropped(bool noticed)
    {
        holdAt = 1;
        StartNext();
        ASSERT_TRUE(PumpUntil([&] { return idles == 1; }, 15000)) << rec.Dump();
        ASSERT_TRUE(ftp.SessionKept());
        ASSERT_TRUE(server->DropSessions());
        // A kept session seen to end while it waits reports its own end.
        if (noticed) {
            ASSERT_TRUE(PumpUntil([&] { return rec.Quits == 1; }, 5000)) << rec.Dump();
            EXPECT_FALSE(ftp.SessionKept());
        }
        holdAt = SIZE_MAX;
        StartNext();
        const int quits = noticed ? 2 : 1;
        ASSERT_TRUE(rec.WaitQuits(quits, 30000)) << rec.Dump();
        ExpectAllArrived(quits);
        EXPECT_EQ(rec.CountOf("sent: AUTH TLS\r\n"), 2) << rec.Dump();
        EXPECT_EQ(rec.CountOf("sent: USER anonymous\r\n"), 2) << rec.Dump();
        EXPECT_EQ(rec.CountOf("sent: QUIT\r\n"), 1);
        // TYPE once per login; found at the next file, its first command
        // (SIZE) went on the dead one too.
        EXPECT_EQ(rec.CountOf("sent: TYPE I\r\n"), 2) << rec.Dump();
        int sizes = 0;
        for (const std::string& e : rec.Events)
            sizes += e.rfind("sent: SIZE ", 0) == 0 ? 1 : 0;
        EXPECT_EQ(sizes, noticed ? 3 : 4) << rec.Dump();
        const std::string log = ServerLog(1);
        EXPECT_EQ(Occurrences(log, "\"USER anonymous\""), 2) << log;
        EXPECT_EQ(Occurrences(log, "OK DOWNLOAD"), 3) << log;
    }

    const TestCertificates& certs = TestCertificates::Get();
    TempFolder folder, out;
    std::string root;
    std::vector<std::string> contents;
    std::unique_ptr<RealFtpServer> server;
    TFtpProbe ftp;
    FtpRecorder rec{ftp};
    std::size_t next = 0;
    int idles = 0;
    std::vector<bool> successes, resumed;
    std::size_t holdAt = SIZE_MAX;   // the idle report after this many files starts nothing
};

TEST_F(FtpTlsKeptSession, FilesOfOneServerShareOneTlsLoginAndEveryDataConnectionResumesItsSession)
{
    StartNext();
    ASSERT_TRUE(rec.WaitQuits(1, 30000)) << rec.Dump();
    ExpectAllArrived();
    EXPECT_EQ(rec.CountOf("sent: AUTH TLS\r\n"), 1) << rec.Dump();
    EXPECT_EQ(rec.CountOf("sent: USER anonymous\r\n"), 1);
    EXPECT_EQ(rec.CountOf("sent: PROT P\r\n"), 1);
    EXPECT_EQ(rec.CountOf("sent: QUIT\r\n"), 1);
    const std::string log = ServerLog(1);
    EXPECT_EQ(Occurrences(log, "\"AUTH TLS\""), 1) << log;
    EXPECT_EQ(Occurrences(log, "\"USER anonymous\""), 1) << log;
    EXPECT_EQ(Occurrences(log, "\"RETR /f"), 3) << log;
    EXPECT_EQ(Occurrences(log, "OK DOWNLOAD"), 3) << log;
}

// Between the first and the second file the server's session ends without
// a word of FTP or TLS. `noticed`: the component has seen the end before
// the second file starts; else it finds it at the second file's commands.
TEST_F(FtpTlsKeptSession, AKeptTlsSessionTheServerDropsWhileIdleEndsAndTheNextFileLogsInAfresh)
{
    RunDropped(true);
}

TEST_F(FtpTlsKeptSession, AKeptTlsSessionFoundDroppedAtTheNextFileLogsInAfreshAndFailsNothing)
{
    RunDropped(false);
}

}  // namespace
