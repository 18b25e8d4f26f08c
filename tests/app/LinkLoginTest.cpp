// Full links through the program: a shortcut with a login, a port and an
// escaped path is fetched with that login from that port into the decoded
// name, the next plain link uses the settings' login again, and no log line,
// label, caption or tooltip shows the password.
#include "tests/app/AppTestEnv.h"

#include "components/TrayIcon.h"
#include "tests/support/Pump.h"
#include "tests/support/TestFiles.h"
#include "tests/support/ScriptedFtpServer.h"

#include <QLabel>

#include <sys/stat.h>

namespace {

using S = ScriptedFtpServer;

S::Session Serving(const std::string& user, const std::string& password, const std::string& path,
                   const std::string& data)
{
    return S::Login(user, password,
                    {{"TYPE I", {S::Send("200 ok\r\n")}},
                     {"PORT *", {S::Send("200 ok\r\n")}},
                     {"RETR " + path,
                      {S::Send("150 Opening (" + std::to_string(data.size()) + " bytes)\r\n"), S::Connect(),
                       S::Data(data), S::CloseData(), S::Send("226 done\r\n")}},
                     {"QUIT", {S::Send("221 bye\r\n")}}});
}

class LinkLogin : public AppTest {
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        UseDownloadSettings(watch, out);
        // The server is scripted with the design's sequence: TYPE, PORT, RETR.
        Set("prefs", "datamode", "active");
        // The design's session, command for command.
        Set("prefs", "tls", "off");
    }
    void Drop(const std::string& name, const std::string& url)
    {
        WriteText(watch + "/" + name + ".URL", "[InternetShortcut]\r\nURL=" + url + "\r\n");
        PrefForm->CheckNow();
    }
    // Every text the user can see, after each report of the component.
    void RecordShownTexts()
    {
        const TFtpInfoEvent inner = PrefForm->ftpURL->OnFtpInfo;
        PrefForm->ftpURL->OnFtpInfo = [this, inner](TObject* s, FtpInfo i, const std::string& a) {
            inner(s, i, a);
            shown.push_back(DoForm->lDo->text().toStdString());
            shown.push_back(DoForm->windowTitle().toStdString());
            shown.push_back(PrefForm->tiTavro->ToolTip());
        };
    }
    std::string watch, out;
    std::vector<std::string> shown;
};

TEST_F(LinkLogin, TheLinksLoginAndPortFetchTheDecodedNameAndThePasswordStaysHidden)
{
    S linked({Serving("bob", "s3cret", "/pub/a b.txt", "hello")});
    S plain({Serving("u", "pw", "/b.txt", "world")});
    ASSERT_TRUE(linked.Listening() && plain.Listening());
    Start();
    // The plain link's server sits on the component's port.
    PrefForm->ftpURL->SetFtpPort(plain.Port());
    const std::string link = "ftp://bob:s3cret@localhost:" + std::to_string(linked.Port()) + "/pub/a%20b.txt";
    Drop("first", link);
    Drop("second", "ftp://127.0.0.1/b.txt");
    PrefForm->Queue->Append("ftp://[fe80::1%25lo]/v6.txt", "v6.txt", watch + "/v6.URL", "0");
    // The queue keeps the link as written; the local name is decoded.
    ASSERT_EQ(PrefForm->Queue->Count(), 3);
    EXPECT_EQ(PrefForm->Queue->RemoteList[0], link);
    EXPECT_EQ(PrefForm->Queue->LocalList[0], "a b.txt");
    RecordShownTexts();
    PrefForm->bbUseClick(nullptr);
    ASSERT_TRUE(PumpUntil([] { return PrefForm->Queue->Count() == 0 && !PrefForm->ftpURL->Busy(); }, 30000));

    EXPECT_EQ(FileText(out + "/a b.txt"), "hello");
    EXPECT_EQ(FileText(out + "/b.txt"), "world");
    const std::vector<std::string> first = linked.Transcript();
    ASSERT_EQ(first.size(), 7u);
    EXPECT_EQ(std::vector<std::string>(first.begin(), first.begin() + 4),
              (std::vector<std::string>{"USER bob", "PASS s3cret", "SYST", "TYPE I"}));
    EXPECT_EQ(first[5], "RETR /pub/a b.txt");
    const std::vector<std::string> second = plain.Transcript();
    ASSERT_EQ(second.size(), 7u);
    EXPECT_EQ(second[0], "USER u");
    EXPECT_EQ(second[1], "PASS pw");
    EXPECT_EQ(second[5], "RETR /b.txt");

    EXPECT_TRUE(Logged("Starting download ftp://bob:***@localhost:" + std::to_string(linked.Port()) +
                       "/pub/a%20b.txt"));
    EXPECT_TRUE(Logged("An improperly format URL has been specified"));
    EXPECT_TRUE(Logged("A link cannot name an IPv6 zone (the part after %)"));
    EXPECT_TRUE(Logged("Given up, no retries left: ftp://[fe80::1%25lo]/v6.txt"));
    for (const std::string& line : LogForm->Lines())
        EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
    int resolving = 0;
    for (const std::string& text : shown) {
        EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
        if (text.rfind("Resolving ", 0) == 0) {
            ++resolving;
            EXPECT_EQ(text, "Resolving localhost");
        }
    }
    // Only the named host was looked up, never the refused one.
    EXPECT_GE(resolving, 1);
}

}  // namespace
