// Links with a login, a port, escapes and type codes, as the component
// plays them against the scripted server; and the links it refuses before
// any lookup.
#include "ftp/FtpNames.h"
#include "tests/ftp/Scripts.h"
#include "tests/support/Pump.h"

#include <gtest/gtest.h>

namespace {

bool AnyEventHolds(const FtpRecorder& rec, const std::string& text)
{
    for (const std::string& e : rec.Events)
        if (e.find(text) != std::string::npos)
            return true;
    return false;
}

}  // namespace

TEST(FtpUrlSession, TheLinksLoginPortAndDecodedPathAreUsed)
{
    ScriptedDownload d({Script::Login("bob", "s3 cr@t", RetrieveSteps("/pub/a b.txt", SendFile("hello")))});
    // Nothing listens there: only the link's port can reach the server.
    d.ftp.SetFtpPort(1);
    d.ftp.Ftp_URL = "ftp://bob:s3%20cr%40t@localhost:" + std::to_string(d.server.Port()) + "/pub/a%20b.txt#top";
    d.ftp.RetrieveURL();
    ASSERT_TRUE(d.rec.WaitQuits(1)) << d.rec.Dump();

    EXPECT_TRUE(TranscriptIs(d.server.Transcript(),
                             Concat(LoginTranscript("bob", "s3 cr@t"), RetrieveTranscript("/pub/a b.txt"))));
    EXPECT_EQ(d.rec.Errors, 0) << d.rec.Dump();
    EXPECT_EQ(FileText(d.ftp.LocalFile), "hello");
    // The lookup is for the host alone; the password is never reported.
    ASSERT_FALSE(d.rec.Events.empty());
    EXPECT_EQ(d.rec.Events[0], "resolving: localhost");
    EXPECT_EQ(d.rec.CountOf("sent: PASS ********\r\n"), 1) << d.rec.Dump();
    EXPECT_FALSE(AnyEventHolds(d.rec, "s3")) << d.rec.Dump();
    EXPECT_FALSE(AnyEventHolds(d.rec, "cr@t")) << d.rec.Dump();
    // The link's port was this session's only.
    EXPECT_EQ(d.ftp.FtpPort(), 1);
    EXPECT_EQ(d.ftp.FtpServer(), "localhost");
    EXPECT_EQ(d.ftp.RemoteFile, "/pub/a b.txt");
}

TEST(FtpUrlSession, PlainLinksAreSentAsBefore)
{
    // The owner's login and FtpPort; the path as written, "/" included.
    for (const char* path : {"/pub/f.zip", "/100%.txt", "/a:b@c", "/"}) {
        SCOPED_TRACE(path);
        ScriptedDownload d({Script::Login("anonymous", "secret", RetrieveSteps(path, SendFile("zip")))});
        d.Start(path);
        ASSERT_TRUE(d.rec.WaitQuits(1)) << d.rec.Dump();
        EXPECT_TRUE(TranscriptIs(d.server.Transcript(), Concat(LoginTranscript(), RetrieveTranscript(path))));
        EXPECT_EQ(d.ftp.RemoteFile, path);
        EXPECT_EQ(d.ftp.UserName, "anonymous");
        EXPECT_EQ(d.ftp.UserPassword, "secret");
        EXPECT_EQ(FileText(d.ftp.LocalFile), "zip");
    }
}

TEST(FtpUrlSession, AUserWithoutPasswordLogsInWithNone)
{
    ScriptedDownload d({Script::Login("bob", "", RetrieveSteps("/f", SendFile("1")))});
    std::vector<TFtpInfoNeeded> asked;
    d.ftp.OnFtpNeedInfo = [&](TObject*, TFtpInfoNeeded need, std::string&) { asked.push_back(need); };
    d.Start("/f", "bob@127.0.0.1");
    ASSERT_TRUE(d.rec.WaitQuits(1)) << d.rec.Dump();
    EXPECT_TRUE(TranscriptIs(d.server.Transcript(), Concat(LoginTranscript("bob", ""), RetrieveTranscript("/f"))));
    EXPECT_EQ(asked, std::vector<TFtpInfoNeeded>{ftpnUserPassword});
}

TEST(FtpUrlSession, TypeCodes)
{
    struct Case {
        const char* link;
        TTransferType before;
        const char* type;
    };
    for (const Case& c : {Case{"/f;type=a", BinaryTransfer, "TYPE A"}, Case{"/f;type=i", AsciiTransfer, "TYPE I"},
                          Case{"/f", AsciiTransfer, "TYPE A"}}) {
        SCOPED_TRACE(c.link);
        std::vector<Script::Step> steps = RetrieveSteps("/f", SendFile("t"));
        steps[0] = {c.type, {Script::Send("200 Type set\r\n")}};
        ScriptedDownload d({Script::Login("anonymous", "secret", steps)});
        d.ftp.TransferMode = c.before;
        d.Start(c.link);
        ASSERT_TRUE(d.rec.WaitQuits(1)) << d.rec.Dump();
        EXPECT_TRUE(TranscriptIs(d.server.Transcript(),
                                 Concat(LoginTranscript(), std::vector<std::string>{c.type, "PORT *", "RETR /f", "QUIT"})));
        EXPECT_EQ(FileText(d.ftp.LocalFile), "t");
    }
}

TEST(FtpUrlSession, ATypeDLinkIsListed)
{
    ScriptedDownload d({Script::Login("anonymous", "secret",
                                      {{"TYPE A", {Script::Send("200 Type set to A\r\n")}},
                                       {"PORT *", {Script::Send("200 PORT command successful\r\n")}},
                                       {"LIST /my dir/",
                                        {Script::Send("150 Here it comes\r\n"), Script::Connect(),
                                         Script::Data("-rw-r--r-- 1 a b 5 Jun 1 1996 x\r\n"), Script::CloseData(),
                                         Script::Wait(80), Script::Send("226 Done\r\n")}},
                                       {"QUIT", {Script::Send("221 Goodbye\r\n"), Script::Close()}}})});
    d.ftp.Ftp_URL = "ftp://127.0.0.1/my%20dir/;type=d";
    d.ftp.ListURL();
    ASSERT_TRUE(d.rec.WaitQuits(1)) << d.rec.Dump();
    EXPECT_TRUE(TranscriptIs(d.server.Transcript(),
                             Concat(LoginTranscript(), std::vector<std::string>{"TYPE A", "PORT *", "LIST /my dir/", "QUIT"})));
    EXPECT_EQ(d.ftp.ListingFiles.Items(), std::vector<std::string>{"x"});
}

TEST(FtpUrlSession, LinksRefusedBeforeAnyLookup)
{
    const std::pair<std::string, FtpError> cases[] = {
        {"ftp://[fe80::1%25lo]/f", ftpeBadURL},
        {"ftp://bob:pw@[::1x]:21/f", ftpeBadURL},
        {"ftp://bob:pw@localhost:0/f", ftpeBadURL},
        {"ftp://localhost:65536/f", ftpeBadURL},
        {"ftp://localhost:x/f", ftpeBadURL},
        {"ftp://localhost/f;type=d", ftpeBadURL},
        {"ftp://localhost/f;type=e", ftpeBadURL},
        {"ftp://localhost/a%0D%0ADELE%20b", ftpeBadURL},
        {"ftp://bob%0d%0aSITE:pw@localhost/f", ftpeBadURL},
        {"ftp://localhost#/f", ftpeBadURL},
        {"ftp://bob:pw@/f", ftpeNoServer},
        {"ftp://:21/f", ftpeNoServer},
    };
    for (const auto& [url, error] : cases) {
        SCOPED_TRACE(url);
        TFtpProbe ftp;
        FtpRecorder rec(ftp);
        ftp.SetFtpServer("10.1.2.3");
        ftp.UserName = "anonymous";
        ftp.UserPassword = "secret";
        ftp.Ftp_URL = url;
        ftp.RetrieveURL();
        EXPECT_EQ(rec.ErrorCodes, std::vector<FtpError>{error});
        EXPECT_EQ(rec.Events, std::vector<std::string>{"error " + ErrorName(error) + ": Error"}) << rec.Dump();
        EXPECT_FALSE(ftp.Chained);
        EXPECT_EQ(ftp.SocketHandle, INVALID_SOCKET);
        // Nothing of the link was taken.
        EXPECT_EQ(ftp.FtpServer(), "10.1.2.3");
        EXPECT_EQ(ftp.UserName, "anonymous");
        EXPECT_EQ(ftp.UserPassword, "secret");
        PumpFor(20);
        EXPECT_EQ(rec.Quits, 0);
    }
}
