// The program's TLS settings: [prefs] tls and [tls] trust_<host>, and what a
// download does with them against the scripted (plain) server.
#include "app/TlsSettings.h"
#include "tests/app/AppTestEnv.h"

#include "tests/support/Pump.h"
#include "tests/support/ScriptedFtpServer.h"
#include "tests/support/TestFiles.h"

#include <sys/stat.h>
#include <unistd.h>

namespace {

using S = ScriptedFtpServer;

TEST(TlsSettings, ModesByName)
{
    struct Case {
        const char* text;
        TFtpTls mode;
    };
    for (const Case& c : {Case{"off", ftptlsOff}, Case{"OFF", ftptlsOff}, Case{"auto", ftptlsAuto},
                          Case{"required", ftptlsRequired}, Case{"Required", ftptlsRequired},
                          Case{"", ftptlsAuto}, Case{"yes", ftptlsAuto}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(TlsModeFromText(c.text), c.mode);
    }
}

class TlsPrefs : public AppTest {
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        UseDownloadSettings(watch, out);
        Set("prefs", "retries", "1");
    }
    bool Logged(const std::string& line) const
    {
        for (const std::string& l : LogForm->Lines())
            if (l == line)
                return true;
        return false;
    }
    std::string watch, out;
};

TEST_F(TlsPrefs, TheTrustedFingerprintIsTheLinksHosts)
{
    Set("tls", "trust_nas.local", "AB:CD");
    Set("tls", "trust_127.0.0.1", "12:34");
    const TIniFile ini(IniPath());
    EXPECT_EQ(TrustedFingerprint(ini, "nas.local"), "AB:CD");
    EXPECT_EQ(TrustedFingerprint(ini, "127.0.0.1"), "12:34");
    EXPECT_EQ(TrustedFingerprint(ini, "other"), "");
    EXPECT_EQ(TrustedFingerprint(ini, ""), "");
}

TEST_F(TlsPrefs, RequiredAgainstAPlainServerLogsWhyAndSendsNoLogin)
{
    struct Case {
        const char* mode;   // nullptr: no key (auto)
        bool arrives;
    };
    for (const Case& c : {Case{nullptr, true}, Case{"required", false}}) {
        SCOPED_TRACE(c.mode ? c.mode : "no key");
        if (c.mode)
            Set("prefs", "tls", c.mode);
        ::unlink((out + "/f.txt").c_str());
        S server({S::Login("u", "pw",
                           {{"TYPE I", {S::Send("200 ok\r\n")}},
                            {"PORT *", {S::Send("200 ok\r\n")}},
                            {"RETR /f.txt",
                             {S::Send("150 Opening (5 bytes)\r\n"), S::Connect(), S::Data("hello"), S::CloseData(),
                              S::Send("226 done\r\n")}},
                            {"QUIT", {S::Send("221 bye\r\n")}}})});
        ASSERT_TRUE(server.Listening());
        Restart();
        PrefForm->ftpURL->SetFtpPort(server.Port());
        PrefForm->Queue->Append("ftp://127.0.0.1/f.txt", "f.txt", watch + "/f.URL", "0");
        PrefForm->bbUseClick(nullptr);
        ASSERT_TRUE(PumpUntil([] { return PrefForm->Queue->Count() == 0 && !PrefForm->ftpURL->Busy(); }, 20000));
        const std::vector<std::string> t = server.Transcript();
        ASSERT_FALSE(t.empty());
        EXPECT_EQ(t[0], "AUTH TLS");
        EXPECT_EQ(FileExists(out + "/f.txt"), c.arrives);
        if (c.arrives) {
            EXPECT_EQ(t[1], "USER u");
        } else {
            EXPECT_EQ(t.size(), 1u);
            EXPECT_TRUE(Logged("The secure (TLS) connection to the server failed"));
            EXPECT_TRUE(Logged("The server refused AUTH TLS: 500 Unexpected command"));
            EXPECT_EQ(server.RawReceived().find("pw"), std::string::npos);
        }
    }
}

}  // namespace
