// From shortcut file to downloaded file: the scan, the driver and the event
// handlers against a real FTP server on loopback (pyftpdlib).
#include "tests/app/AppTestEnv.h"

#include "components/Hstcbo.h"
#include "components/TrayIcon.h"
#include "platform/Files.h"
#include "tests/support/Pump.h"

#include <QAction>
#include <QLabel>
#include <QListWidget>
#include <QProcess>
#include <QSpinBox>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sys/stat.h>

namespace {

quint16 FreePort()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    quint16 port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    close(fd);
    return port;
}

class Driver : public AppTest {
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        if (!FileExists("/usr/bin/python3"))
            GTEST_SKIP() << "no python3";
        root = home + "/ftproot";
        mkdir(root.c_str(), 0700);
        watch = UseWatchFolder();
        out = home + "/out";
        mkdir(out.c_str(), 0700);
        Set("History", "Tavro\\output_0", out);
        Set("History", "Tavro\\user_0", "anonymous");
        // Retried at once, as the attempts are counted.
        Set("prefs", "retrydelay", "0");
        // A free port, then the server on it.
        port = FreePort();
        ASSERT_NE(port, 0);
        const QString script = QString(
                                   "import sys\n"
                                   "from pyftpdlib.authorizers import DummyAuthorizer\n"
                                   "from pyftpdlib.handlers import FTPHandler\n"
                                   "from pyftpdlib.servers import FTPServer\n"
                                   "a = DummyAuthorizer(); a.add_anonymous(sys.argv[1])\n"
                                   "FTPHandler.authorizer = a\n"
                                   "s = FTPServer(('127.0.0.1', int(sys.argv[2])), FTPHandler)\n"
                                   "print('ready', flush=True)\n"
                                   "s.serve_forever()\n");
        server.start("/usr/bin/python3", {"-c", script, QString::fromStdString(root), QString::number(port)});
        ASSERT_TRUE(server.waitForStarted(10000));
        ASSERT_TRUE(PumpUntil([&] { return server.canReadLine() || server.state() != QProcess::Running; }, 20000));
        if (server.state() != QProcess::Running)
            GTEST_SKIP() << "pyftpdlib did not start";
    }
    void TearDown() override
    {
        AppTest::TearDown();
        server.kill();
        server.waitForFinished(10000);
    }
    void StartDriver()
    {
        Start();
        PrefForm->ftpURL->SetFtpPort(port);
        PrefForm->sePeriod->setValue(1);
        StartProgram();
        PrefForm->bbUseClick(nullptr);
    }
    void Shortcut(const std::string& name, const std::string& url)
    {
        WriteText(watch + "/" + name, "[InternetShortcut]\r\nURL=" + url + "\r\n");
    }

    std::string root, watch, out;
    quint16 port = 0;
    QProcess server;
};

TEST_F(Driver, ScanQueuesFtpLinksAndDeletesEveryShortcut)
{
    Start();
    PrefForm->seRetries->setValue(3);
    Shortcut("a.URL", "ftp://127.0.0.1/pub/file.zip");
    Shortcut("b.url", "FTP://127.0.0.1/PUB/FILE.ZIP");   // a duplicate in another case
    Shortcut("c.URL", "http://example.org/x");
    WriteText(watch + "/d.URL", "[Other]\r\nURL=ftp://x/y\r\n");
    Shortcut("e.URL", "ftp://127.0.0.1/dir/");
    PrefForm->CheckNow();
    ASSERT_EQ(PrefForm->Queue->Count(), 2);
    EXPECT_EQ(PrefForm->tiTavro->ToolTip(), "2 in queue");
    for (const char* name : {"a.URL", "b.url", "c.URL", "d.URL", "e.URL"})
        EXPECT_FALSE(FileExists(watch + "/" + name)) << name;
    int zip = PrefForm->Queue->LocalList[0] == "file.zip" ? 0 : 1;
    EXPECT_EQ(PrefForm->Queue->RetriesList[zip], "3");
    EXPECT_EQ(PrefForm->Queue->LocalList[1 - zip], "");
    // Already in the queue files: the scan's links cannot be lost.
    EXPECT_NE(FileText(watch + "/remote.que").find("/dir/"), std::string::npos);
}

TEST_F(Driver, DownloadsIntoAFreeNameAndEmptiesTheQueue)
{
    WriteText(root + "/file.bin", std::string(200000, 'z'));
    WriteText(out + "/file.bin", "older");
    StartDriver();
    Shortcut("f.URL", "ftp://127.0.0.1/file.bin");
    ASSERT_TRUE(PumpUntil([] { return PrefForm->Queue->Count() == 1; }, 20000));
    ASSERT_TRUE(PumpUntil([&] { return PrefForm->Queue->Count() == 0 && !PrefForm->ftpURL->Busy(); }, 60000));
    EXPECT_EQ(FileText(out + "/xfile.bin"), std::string(200000, 'z'));
    EXPECT_EQ(FileText(out + "/file.bin"), "older");
    ASSERT_TRUE(PumpUntil([] { return !DoForm->isVisible(); }, 20000)) << "hidden at the quit message";
    EXPECT_EQ(DoForm->windowTitle().toStdString(), out + "/xfile.bin (5)");
    EXPECT_TRUE(LogForm->isVisible()) << "Show log is on";
    QStringList log;
    for (int i = 0; i < LogForm->lbLog->count(); ++i)
        log << LogForm->lbLog->item(i)->text();
    EXPECT_EQ(log.first(), "Starting download ftp://127.0.0.1/file.bin");
    EXPECT_TRUE(log.contains("RETR /file.bin")) << log.join("|").toStdString();
    ASSERT_TRUE(PumpUntil([] { return LogForm->lbLog->count() > 0 &&
                                      LogForm->lbLog->item(LogForm->lbLog->count() - 1)->text() ==
                                          "server disconnected"; },
                          20000));
    EXPECT_EQ(FileText(watch + "/remote.que"), "");
}

TEST_F(Driver, AFailingEntryRotatesAndIsDropped)
{
    Set("History", "Tavro\\user_0", "nobody");   // refused at login
    StartDriver();
    PrefForm->seRetries->setValue(1);
    Shortcut("f.URL", "ftp://127.0.0.1/missing.bin");
    ASSERT_TRUE(PumpUntil([] { return PrefForm->Queue->Count() == 1; }, 20000));
    ASSERT_TRUE(PumpUntil([] { return PrefForm->Queue->Count() == 0; }, 60000));
    int denied = 0;
    for (int i = 0; i < LogForm->lbLog->count(); ++i)
        denied += LogForm->lbLog->item(i)->text() == "Access to the server was denied at login ";
    EXPECT_EQ(denied, 2) << "tried once and retried once";
}

}  // namespace
