// tavro-ftp with full links: the link's login and port, decoded paths, a
// password that --verbose never prints, and the reason for a refused link.
#include "tests/ftp/Scripts.h"
#include "tests/ftp/ToolRun.h"

#include <gtest/gtest.h>

namespace {

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

Outcome RunTool(const std::string& args, const std::string& scratch)
{
    const std::string errFile = scratch + "/stderr.txt";
    Outcome o;
    o.status = RunShell("TAVRO_PASSWORD=secret " + TavroFtpPath() + " " + WithRootPaths(args) + " 2>" + errFile, o.out);
    o.err = FileText(errFile);
    return o;
}

}  // namespace

TEST(FtpToolUrl, GetUsesTheLinksLoginAndPortAndNeverPrintsThePassword)
{
    TempFolder dir;
    Script server({Script::Login("bob", "s3cret", RetrieveSteps("/pub/a b.txt", SendFile("hello")))});
    // --port and --user lose against the link.
    const std::string link = "'ftp://bob:s3cret@localhost:" + std::to_string(server.Port()) + "/pub/a%20b.txt'";
    // --active --tls=off: the design's session, command for command.
    const Outcome o = RunTool("get --active --tls=off --verbose --port 1 --user other --timeout 20 " + link + " " +
                                  (dir / "got.txt"),
                              dir.Path());
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(TranscriptIs(server.Transcript(),
                             Concat(LoginTranscript("bob", "s3cret"), RetrieveTranscript("/pub/a b.txt"))));
    EXPECT_EQ(FileText(dir / "got.txt"), "hello");
    EXPECT_NE(o.err.find("resolving: localhost\n"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("sent: PASS ********"), std::string::npos) << o.err;
    EXPECT_EQ(o.err.find("s3cret"), std::string::npos) << o.err;
    EXPECT_EQ(o.err.find("@localhost"), std::string::npos) << o.err;
}

TEST(FtpToolUrl, MoveStaysInTheDecodedFolder)
{
    TempFolder dir;
    Script server({Script::Login("anonymous", "secret",
                                 {{"RNFR /my dir/old.txt", {Script::Send("350 Ready for RNTO\r\n")}},
                                  {"RNTO /my dir/new.txt", {Script::Send("250 Renamed\r\n")}},
                                  Script::Quit()})});
    const Outcome o = RunTool("mv --tls off --port " + std::to_string(server.Port()) +
                                  " ftp://127.0.0.1/my%20dir/old.txt new.txt",
                              dir.Path());
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(TranscriptIs(server.Transcript(),
                             Concat(LoginTranscript(), std::vector<std::string>{"RNFR /my dir/old.txt",
                                                                                "RNTO /my dir/new.txt", "QUIT"})));
}

TEST(FtpToolUrl, TlsIsAskedForByDefaultAndRequiredEndsBeforeTheLogin)
{
    // The scripted server knows no AUTH and answers it with 500.
    struct Case {
        const char* option;
        int status;
        std::vector<std::string> transcript;
        const char* error;
    };
    const std::vector<Case> cases = {
        {"", 0, Concat({"AUTH TLS"}, LoginTranscript(), RetrieveTranscript("/f.txt")), ""},
        {"--tls=auto", 0, Concat({"AUTH TLS"}, LoginTranscript(), RetrieveTranscript("/f.txt")), ""},
        {"--tls=required", 64, {"AUTH TLS"}, "tavro-ftp: The server refused AUTH TLS: 500 Unexpected command\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        TempFolder dir;
        Script server({Script::Login("anonymous", "secret", RetrieveSteps("/f.txt", SendFile("hello")))});
        const Outcome o = RunTool(std::string("get --active ") + c.option + " --timeout 20 --port " +
                                      std::to_string(server.Port()) + " ftp://127.0.0.1/f.txt " + (dir / "got.txt"),
                                  dir.Path());
        EXPECT_EQ(o.status, c.status) << o.err;
        EXPECT_TRUE(TranscriptIs(server.Transcript(), c.transcript));
        EXPECT_EQ(o.err, c.error);
        EXPECT_EQ(server.RawReceived().find("secret") != std::string::npos, c.status == 0);
    }
}

TEST(FtpToolUrl, TlsOptionsThatMakeNoSenseAreUsageErrors)
{
    TempFolder dir;
    for (const char* args : {"--tls=sometimes", "--tls", "--pin 12:34", "--pin", "--ca-file"}) {
        SCOPED_TRACE(args);
        const Outcome o = RunTool("get ftp://127.0.0.1/f.txt " + (dir / "got.txt") + " " + args, dir.Path());
        EXPECT_EQ(o.status, 2) << o.err;
        EXPECT_EQ(o.err.rfind("tavro-ftp: --", 0), 0u) << o.err;
    }
}

TEST(FtpToolUrl, ARefusedLinkSaysWhy)
{
    TempFolder dir;
    struct Case {
        const char* command;
        const char* why;
    };
    for (const Case& c : {Case{"get 'ftp://[fe80::1%25lo]/f' x", "A link cannot name an IPv6 zone (the part after %)"},
                          Case{"get 'ftp://[::1::2]/f' x", "The link's [...] host is no IPv6 address"},
                          Case{"get ftp://127.0.0.1:0/f x", "The port must be a number from 1 to 65535"},
                          Case{"get 'ftp://127.0.0.1/d/;type=d' x", "A ;type=d link names a listing, not a file"},
                          Case{"ls 'ftp://127.0.0.1/d;type=q'", "The link's ;type= must be a, i or d"},
                          Case{"get ftp://127.0.0.1/a%0d%0aDELE%20b x", "The link holds an escaped control character"}}) {
        SCOPED_TRACE(c.command);
        const Outcome o = RunTool(c.command, dir.Path());
        EXPECT_EQ(o.status, 3);   // curl's status for a link it cannot use
        EXPECT_EQ(o.err, std::string("tavro-ftp: ") + c.why + "\ntavro-ftp: An improperly format URL has been specified\n");
    }
    // The design's refusal: its error text alone.
    const Outcome plain = RunTool("get ftp://127.0.0.1 x", dir.Path());
    EXPECT_EQ(plain.status, 3);
    EXPECT_EQ(plain.err, "tavro-ftp: An improperly format URL has been specified\n");
}
