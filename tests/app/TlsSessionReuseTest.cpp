// One login for a run of entries over TLS: the driver in the default data
// mode with [prefs] tls=required against vsftpd that forces TLS and asks
// every data connection for the control connection's session. The entries
// share one AUTH and one login; a kept session the server drops between
// two entries costs the next one nothing.
#include "tests/app/AppTestEnv.h"

#include "tests/support/Pump.h"
#include "tests/support/RealFtpServers.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TestFiles.h"

#include <sys/stat.h>

#include <cstdlib>

namespace {

class TlsReuse : public AppTest {
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        if (!RealFtpServer::VsftpdAvailable())
            GTEST_SKIP() << "vsftpd is not installed";
        ASSERT_TRUE(certs.Ok) << certs.Why;
        certs.TrustCa();
        UseDownloadSettings(watch, out);
        Set("History", "Tavro\\user_0", "anonymous");
        Set("prefs", "retrydelay", "0");
        Set("prefs", "tls", "required");
        root = home + "/ftproot";
        mkdir(root.c_str(), 0755);
        for (const std::string& name : names) {
            contents.push_back(RandomBytes(20000 + contents.size() * 7001, static_cast<unsigned>(contents.size() + 3)));
            WriteFile(root + "/" + name, contents.back());
        }
        chmod(root.c_str(), 0555);
        std::string why;
        server = RealFtpServer::StartVsftpd("127.0.0.1", RealFtpServer::FreePort(), root, &why, false, false,
                                            RealFtpServer::VsftpdTlsConfig(certs.ServerCert, certs.ServerKey));
        ASSERT_NE(server, nullptr) << why;
    }
    // The entries queued with no retry to spend; true when the queue has run
    // out and the session has ended.
    bool Run()
    {
        PrefForm->ftpURL->SetFtpPort(server->Port());
        for (const std::string& name : names)
            PrefForm->Queue->Append("ftp://127.0.0.1/" + name, name, watch + "/" + name + ".URL", "0");
        PrefForm->bbUseClick(nullptr);
        return PumpUntil([] {
            return PrefForm->Queue->Count() == 0 && !PrefForm->ftpURL->Busy() && !PrefForm->ftpURL->SessionKept();
        }, 30000);
    }
    void ExpectAllArrived() const
    {
        for (std::size_t i = 0; i < names.size(); ++i) {
            EXPECT_TRUE(FileText(out + "/" + names[i]) == contents[i]) << names[i];
            EXPECT_EQ(Logged("Given up, no retries left: ftp://127.0.0.1/" + names[i]), 0) << names[i];
        }
        EXPECT_EQ(Logged("The secure (TLS) connection to the server failed"), 0);
    }
    // The server's log once every session of it has said goodbye.
    std::string ServerLog(int sessions) const
    {
        PumpUntil([&] { return Occurrences(server->Log(), "\"221 Goodbye.\"") >= sessions; }, 5000);
        return server->Log();
    }

    const TestCertificates& certs = TestCertificates::Get();
    const std::vector<std::string> names = {"a.bin", "b.bin", "c.bin"};
    std::vector<std::string> contents;
    std::string watch, out, root;
    std::unique_ptr<RealFtpServer> server;
};

TEST_F(TlsReuse, EntriesOfOneServerShareOneTlsLoginAndEveryFileResumesTheSession)
{
    Start();
    ASSERT_TRUE(Run());
    ExpectAllArrived();
    EXPECT_EQ(Logged("AUTH TLS\r\n"), 1);
    EXPECT_EQ(Logged("USER anonymous\r\n"), 1);
    EXPECT_EQ(Logged("PROT P\r\n"), 1);
    EXPECT_EQ(Logged("server disconnected"), 1);
    const std::string log = ServerLog(1);
    EXPECT_EQ(Occurrences(log, "\"AUTH TLS\""), 1) << log;
    EXPECT_EQ(Occurrences(log, "\"USER anonymous\""), 1) << log;
    EXPECT_EQ(Occurrences(log, "OK DOWNLOAD"), 3) << log;
    EXPECT_EQ(Occurrences(log, "522 "), 0) << log;
}

TEST_F(TlsReuse, AKeptTlsSessionTheServerDropsCostsTheNextEntryNothing)
{
    Start();
    // After the first entry the server's session ends without a word; the
    // next entry goes to the kept connection and finds it gone.
    const TNotifyEvent idle = PrefForm->ftpURL->OnFtpIdle;
    bool dropped = false;
    PrefForm->ftpURL->OnFtpIdle = [&, idle](TObject* s) {
        if (!dropped) {
            dropped = true;
            EXPECT_TRUE(server->DropSessions());
        }
        idle(s);
    };
    ASSERT_TRUE(Run());
    EXPECT_TRUE(dropped);
    ExpectAllArrived();
    EXPECT_EQ(Logged("AUTH TLS\r\n"), 2);
    EXPECT_EQ(Logged("USER anonymous\r\n"), 2);
    const std::string log = ServerLog(1);
    EXPECT_EQ(Occurrences(log, "\"USER anonymous\""), 2) << log;
    EXPECT_EQ(Occurrences(log, "OK DOWNLOAD"), 3) << log;
}

}  // namespace
