// Local (non-anonymous) logins over TLS against vsftpd: a system account
// whose password a PAM service made by the test checks, with TLS forced by
// the server and with TLS only offered, and a recording relay that shows
// what crossed the wire (the control connection and the passive data).
#include "tests/ftp/FtpRecorder.h"
#include "tests/support/Pump.h"
#include "tests/support/RealFtpServers.h"
#include "tests/support/RecordingRelay.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TestPamLogin.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>

namespace {

class FtpTlsLocalLogin : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!RealFtpServer::VsftpdAvailable())
            GTEST_SKIP() << "vsftpd is not installed";
        const std::string why = TestPamLogin::Unavailable();
        if (!why.empty())
            GTEST_SKIP() << why;
        ASSERT_TRUE(certs.Ok) << certs.Why;
        certs.TrustCa();
        ASSERT_TRUE(pam.Ok()) << pam.Why();
        // The account reaches the root through the test's folder.
        chmod(folder.Path().c_str(), 0711);
        root = folder / "root";
        mkdir(root.c_str(), 0755);
        chmod(root.c_str(), 0755);
        content = RandomBytes(100000, 57);
        WriteFile(root + "/f.bin", content, 0644);
    }
    // One retrieve of /f.bin as the PAM login; true when it ended.
    bool Retrieve(TFtpProbe& ftp, FtpRecorder& rec, TFtpTls mode, TDataMode dataMode, std::uint16_t port,
                  const std::string& local)
    {
        ftp.Tls = mode;
        ftp.DataMode = dataMode;
        ftp.UserName = pam.User();
        ftp.UserPassword = pam.Password();
        ftp.SetFtpPort(port);
        ftp.TimeOutIdle = 20;
        ftp.LocalFile = local;
        ftp.Ftp_URL = "ftp://127.0.0.1/f.bin";
        ftp.RetrieveURL();
        return rec.WaitQuits(1, 30000);
    }

    const TestCertificates& certs = TestCertificates::Get();
    TestPamLogin pam;
    TempFolder folder;
    std::string root;
    std::string content;
};

// force_local_logins_ssl and force_local_data_ssl: the login and the files
// only inside TLS.
TEST_F(FtpTlsLocalLogin, AServerThatForcesTlsTakesTheLoginInsideItAndRefusesItPlain)
{
    std::string why;
    auto server = RealFtpServer::StartVsftpdLocal("127.0.0.1", RealFtpServer::FreePort(), root, pam.Service(), &why,
                                                  RealFtpServer::VsftpdTlsConfig(certs.ServerCert, certs.ServerKey));
    ASSERT_NE(server, nullptr) << why;
    struct Case {
        TFtpTls mode;
        TDataMode data;
        bool arrives;
    };
    for (const Case& c : {Case{ftptlsAuto, TDataMode::Passive, true}, Case{ftptlsAuto, TDataMode::Active, true},
                          Case{ftptlsRequired, TDataMode::Passive, true},
                          Case{ftptlsRequired, TDataMode::Active, true}, Case{ftptlsOff, TDataMode::Passive, false}}) {
        SCOPED_TRACE(std::to_string(c.mode) + (c.data == TDataMode::Active ? " active" : " passive"));
        TempFolder out;
        TFtpProbe ftp;
        FtpRecorder rec(ftp);
        ASSERT_TRUE(Retrieve(ftp, rec, c.mode, c.data, server->Port(), out / "got.bin")) << rec.Dump();
        if (c.arrives) {
            EXPECT_TRUE(rec.ErrorCodes.empty()) << rec.Dump();
            EXPECT_TRUE(ftp.Success());
            EXPECT_TRUE(ftp.ControlProtected());
            EXPECT_TRUE(FileText(out / "got.bin") == content);
            EXPECT_EQ(Judge(ftp.TransferSeen()).kind, TTransferOutcome::Complete);
            EXPECT_TRUE(rec.Has("sent: AUTH TLS\r\n")) << rec.Dump();
            EXPECT_TRUE(rec.Has("sent: PROT P\r\n")) << rec.Dump();
        } else {
            // The server's 530 after USER: a refused login, no file.
            EXPECT_EQ(rec.ErrorCodes, std::vector<FtpError>{ftpeLoginDenied}) << rec.Dump();
            EXPECT_FALSE(ftp.Success());
            EXPECT_FALSE(ftp.ControlProtected());
            EXPECT_FALSE(FileExists(out / "got.bin"));
            EXPECT_EQ(rec.CountOf("sent: PASS ********\r\n") + rec.CountOf("sent: RETR /f.bin\r\n"), 0)
                << rec.Dump();
        }
    }
}

// TLS only offered: auto and required protect the login and the file all
// the same; off logs in and fetches in the clear, as the design does.
TEST_F(FtpTlsLocalLogin, AServerThatOnlyOffersTlsStillGetsTheLoginInsideItUnlessTlsIsOff)
{
    // The server on 127.0.0.2 behind the relay on 127.0.0.1: the control
    // connection and the one passive data port cross the relay.
    const std::uint16_t dataPort = RealFtpServer::FreePort();
    ASSERT_NE(dataPort, 0);
    std::string why;
    auto server = RealFtpServer::StartVsftpdLocal(
        "127.0.0.2", RealFtpServer::FreePort("127.0.0.2"), root, pam.Service(), &why,
        RealFtpServer::VsftpdTlsConfig(certs.ServerCert, certs.ServerKey, false) +
            "pasv_min_port=" + std::to_string(dataPort) + "\npasv_max_port=" + std::to_string(dataPort) + "\n");
    ASSERT_NE(server, nullptr) << why;
    struct Case {
        TFtpTls mode;
        bool inTheClear;
    };
    for (const Case& c : {Case{ftptlsAuto, false}, Case{ftptlsRequired, false}, Case{ftptlsOff, true}}) {
        SCOPED_TRACE(c.mode);
        RecordingRelay relay(server->Port(), "127.0.0.2", {dataPort});
        ASSERT_TRUE(relay.Ok());
        TempFolder out;
        TFtpProbe ftp;
        FtpRecorder rec(ftp);
        ASSERT_TRUE(Retrieve(ftp, rec, c.mode, TDataMode::Passive, relay.Port(), out / "got.bin")) << rec.Dump();
        EXPECT_TRUE(rec.ErrorCodes.empty()) << rec.Dump();
        EXPECT_TRUE(ftp.Success());
        EXPECT_TRUE(FileText(out / "got.bin") == content);
        EXPECT_EQ(ftp.ControlProtected(), !c.inTheClear);
        EXPECT_EQ(rec.Has("sent: EPSV\r\n"), true) << rec.Dump();
        const std::string seen = relay.Seen();
        // The file crossed the relay: its size at least, in whatever form.
        EXPECT_GT(seen.size(), content.size());
        EXPECT_EQ(seen.find("PASS " + pam.Password()) != std::string::npos, c.inTheClear);
        EXPECT_EQ(seen.find(pam.Password()) != std::string::npos, c.inTheClear);
        EXPECT_EQ(seen.find("USER " + pam.User()) != std::string::npos, c.inTheClear);
        EXPECT_EQ(seen.find(content.substr(50000, 64)) != std::string::npos, c.inTheClear);
    }
}

// An account the PAM service does not take is the server's refusal, given
// inside TLS: a refused login, no file.
TEST_F(FtpTlsLocalLogin, AnAccountTheServerRefusesIsARefusedLoginInsideTls)
{
    std::string why;
    auto server = RealFtpServer::StartVsftpdLocal("127.0.0.1", RealFtpServer::FreePort(), root, pam.Service(), &why,
                                                  RealFtpServer::VsftpdTlsConfig(certs.ServerCert, certs.ServerKey));
    ASSERT_NE(server, nullptr) << why;
    TempFolder out;
    TFtpProbe ftp;
    FtpRecorder rec(ftp);
    ftp.Tls = ftptlsRequired;
    ftp.UserName = "root";
    ftp.UserPassword = pam.Password();
    ftp.SetFtpPort(server->Port());
    ftp.TimeOutIdle = 20;
    ftp.LocalFile = out / "got.bin";
    ftp.Ftp_URL = "ftp://127.0.0.1/f.bin";
    ftp.RetrieveURL();
    ASSERT_TRUE(rec.WaitQuits(1, 30000)) << rec.Dump();
    EXPECT_EQ(rec.ErrorCodes, std::vector<FtpError>{ftpeLoginDenied}) << rec.Dump();
    EXPECT_TRUE(ftp.ControlProtected());
    EXPECT_TRUE(rec.Has("sent: PASS ********\r\n")) << rec.Dump();
    EXPECT_FALSE(FileExists(out / "got.bin"));
}

}  // namespace
