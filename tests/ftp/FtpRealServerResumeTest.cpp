// Resume against real servers on loopback: pyftpdlib and vsftpd (passive
// only, too) take REST after SIZE, send only the rest, and the file comes
// out byte-identical; a recorded size that no longer matches starts over.
#include "ftp/FtpOutcome.h"
#include "ftp/FtpResume.h"
#include "tests/ftp/FtpRecorder.h"
#include "tests/support/Pump.h"
#include "tests/support/RealFtpServers.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <optional>

namespace {

using Kind = ServerKind;

class RealResume : public ::testing::TestWithParam<Kind> {
protected:
    void SetUp() override
    {
        const bool pyftpdlib = GetParam() == Kind::Pyftpdlib;
        // Both vsftpd kinds need the same program; they differ only in the setting passed at the
        // start.
        if (!(pyftpdlib ? RealFtpServer::PyftpdlibAvailable() : RealFtpServer::VsftpdAvailable()))
            GTEST_SKIP() << ServerKindName(GetParam()) << " is not installed";
        root = folder / "root";
        mkdir(root.c_str(), 0755);
        WriteFile(root + "/f.bin", data);
        const std::uint16_t port = RealFtpServer::FreePort();
        std::string why;
        if (pyftpdlib) {
            server = RealFtpServer::StartPyftpdlib("127.0.0.1", port, root, "tester", "pw-4711", &why);
            ftp.UserName = "tester";
            ftp.UserPassword = "pw-4711";
        } else {
            chmod(root.c_str(), 0555);   // vsftpd will not serve a writable anonymous root
            server = RealFtpServer::StartVsftpd("127.0.0.1", port, root, &why, false,
                                                GetParam() == Kind::VsftpdPassiveOnly);
            ftp.UserName = "anonymous";
        }
        ASSERT_TRUE(server) << why;
        ftp.SetFtpPort(port);
        // The partial file lies beside root, not in it, so the server does not offer it. Each test
        // fills it, and its sidecar, before retrieving.
        ftp.LocalFile = folder / ".f.bin.part";
        ftp.ResumeLocalFile = true;
        ftp.DataMode = TDataMode::Auto;
        ftp.Ftp_URL = "ftp://127.0.0.1/f.bin";
        // The capture copies the recorder's handler before the assignment replaces it. The new
        // handler judges the transfer at the moment the file is received and then passes the event
        // on, so the recorder still sees it.
        ftp.OnFileReceived = [this, recorded = ftp.OnFileReceived](TObject* sender) {
            outcome = Judge(ftp.TransferSeen());
            recorded(sender);
        };
    }
    // Gives vsftpd's read-only root its write bit back before folder is destroyed, since entries
    // cannot be removed from a folder without it. After a skip root is empty, and chmod merely
    // fails.
    void TearDown() override { chmod(root.c_str(), 0755); }

    const std::string data = RandomBytes(300000, 9);
    TempFolder folder;
    std::string root;
    std::unique_ptr<RealFtpServer> server;
    TFtpProbe ftp;
    // Must stay below ftp, which it is built on and must not outlive.
    FtpRecorder rec{ftp};
    // Empty until OnFileReceived fires, so the tests' check that it has a value also proves that
    // the event came.
    std::optional<TTransferOutcome> outcome;
};

TEST_P(RealResume, TheRestComesAfterRest)
{
    WriteFile(ftp.LocalFile, data.substr(0, 100000));
    // The recorded size equals that of the served file, which is what allows the partial file to
    // be continued.
    ASSERT_TRUE(WriteResumeSize(ResumeSidecarPath(ftp.LocalFile), 300000));
    ftp.RetrieveURL();
    ASSERT_TRUE(rec.WaitQuits(1, 20000)) << rec.Dump();
    EXPECT_TRUE(rec.Has("sent: REST 100000\r\n")) << rec.Dump();
    EXPECT_EQ(ftp.RestartOffset(), 100000);
    // Counts only what this session carried: 300000 in all less the 100000 already on disk.
    EXPECT_EQ(ftp.BytesTransferred(), 200000);
    ASSERT_TRUE(outcome) << rec.Dump();
    EXPECT_EQ(outcome->kind, TTransferOutcome::Complete);
    EXPECT_TRUE(FileText(ftp.LocalFile) == data);
}

TEST_P(RealResume, AChangedFileStartsOver)
{
    // Other random content than data, so keeping even this part would show in the final
    // comparison.
    WriteFile(ftp.LocalFile, RandomBytes(100000, 10));   // of an older file
    // 250000 recorded against 300000 on the server is the mismatch that forces the fresh start.
    ASSERT_TRUE(WriteResumeSize(ResumeSidecarPath(ftp.LocalFile), 250000));
    ftp.RetrieveURL();
    ASSERT_TRUE(rec.WaitQuits(1, 20000)) << rec.Dump();
    EXPECT_FALSE(rec.Has("sent: REST 100000\r\n")) << rec.Dump();
    // The whole file, with nothing taken from the old part.
    EXPECT_EQ(ftp.BytesTransferred(), 300000);
    ASSERT_TRUE(outcome) << rec.Dump();
    EXPECT_EQ(outcome->kind, TTransferOutcome::Complete);
    EXPECT_TRUE(FileText(ftp.LocalFile) == data);
    // The stale 250000 has been replaced, so a later resume would compare against the size of the
    // new file.
    EXPECT_EQ(ReadResumeSize(ResumeSidecarPath(ftp.LocalFile)), 300000);
}

INSTANTIATE_TEST_SUITE_P(Servers, RealResume, ::testing::Values(Kind::Pyftpdlib, Kind::Vsftpd, Kind::VsftpdPassiveOnly),
                         [](const auto& param) { return ServerKindName(param.param); });

}  // namespace
