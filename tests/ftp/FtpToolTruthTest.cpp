// tavro-ftp against the scripted server, one table: text transfers in their
// local form, paths from the login folder, an empty listing told from a
// missing folder, the exit status of each refusal with curl's number, and
// "The server said:" only with the reply to the command that failed.
#include "tests/ftp/Scripts.h"
#include "tests/ftp/ToolRun.h"

#include <gtest/gtest.h>

namespace {

const std::string& Epsv = ScriptedFtpServer::EpsvReply;
// {p1} and {p2} stand where a 227 reply carries the high and the low byte of the data port: port
// 50000 would read 195,80, as 195 * 256 + 80 = 50000.
const std::string Pasv = "227 Entering Passive Mode (127,0,0,1,{p1},{p2})\r\n";

// One command answered by one reply. Despite the name it serves for refusals too, with a 5xx text
// as the second argument. Steps for "PORT *" use the star because the client's data port is not
// known when the table is written.
Script::Step Ok(const std::string& command, const std::string& reply = "200 OK\r\n")
{
    return {command, {Script::Send(reply)}};
}

// Rows are filled by position, and five strings follow the status, so a forgotten "" shifts the
// rest without a compile error. The last two members have defaults, and a row may stop after
// `file`.
struct TruthCase {
    const char* name;
    std::vector<Script::Step> steps;   // after the login; QUIT is added
    std::string args;                  // {out}, {in} and {dir} stand for files in the test's folder
    int status;
    std::string said;                  // standard error holds this ("" for anything)
    std::string unsaid;                // and never this ("" for nothing)
    std::string file;                  // {out} holds this; "" for no file at all
    std::string out = std::string();     // standard output
    std::string stored = std::string();  // what a STOR brought, when not ""
};

// Replaces every occurrence, searching from the start again after each one. `with` must therefore
// not contain `what`, or the loop would never end.
std::string Replaced(std::string text, const std::string& what, const std::string& with)
{
    for (std::size_t at; (at = text.find(what)) != std::string::npos;)
        text.replace(at, what.size(), with);
    return text;
}

}  // namespace

// Each row is a full session with its own server and folder: the scripted steps say what the
// server answers, and the row says what status, messages, local file, standard output and upload
// must follow.
TEST(FtpToolTruth, EachCaseBringsItsBytesStatusAndWords)
{
    // A Unix style line, from which ls without --long must print the name alone.
    const std::string listed = "-rw-r--r-- 1 ftp ftp 5 Jan 01 00:00 a.txt\r\n";
    std::vector<TruthCase> cases;
    // Text mode: the file gets LF line ends whatever the server announced
    // (its size on disk), and the final reply alone says it is whole.
    cases.push_back({"text get: CR LF becomes LF, the announced size judges nothing",
                     {Ok("TYPE A"), Ok("PORT *"),
                      {"RETR t.txt", SendChunks({"one\r\ntwo\r\nthree\r\n"}, "150 Opening ASCII mode (14 bytes)\r\n")}},
                     "get --active 'ftp://127.0.0.1/t.txt;type=a' {out}", 0, "", "", "one\ntwo\nthree\n"});
    // A CR at the end of one read cannot be judged until the next byte is known: "one\r" followed
    // by "\n" becomes one LF. The CR before x stays, and so does the last one, which must still be
    // written when the data ends with nothing after it.
    cases.push_back({"text get: a CR LF across two reads, a lone CR kept",
                     {Ok("TYPE A"), Ok("PORT *"),
                      {"RETR t.txt", SendChunks({"one\r", "\ntwo\rx\r\n", "\r"}, "150 Opening\r\n")}},
                     "get --active --ascii ftp://127.0.0.1/t.txt {out}", 0, "", "", "one\ntwo\rx\n\r"});
    // The four bytes "ab\r\n" become the three announced ones, so the size seems to agree. The
    // control connection closes without a 226 all the same, so the run fails and no file may
    // remain.
    cases.push_back({"text get without its final reply fails",
                     {Ok("TYPE A"), Ok("PORT *"),
                      {"RETR t.txt", {Script::Send("150 Opening (3 bytes)\r\n"), Script::Connect(), Script::Data("ab\r\n"),
                                      Script::CloseData(), Script::Wait(60), Script::Close()}}},
                     "get --active 'ftp://127.0.0.1/t.txt;type=a' {out}", 56, "", "The server said", ""});
    // A CR is put before every LF, even one that already has it: the input's last line "\r\n"
    // arrives as "\r\r\n". The empty strings before the stored text are only there to reach that
    // last member.
    cases.push_back({"text put: LF goes as CR LF",
                     {Ok("TYPE A"), Ok("PORT *"),
                      {"STOR up.txt", {Script::Send("150 Ok to send data.\r\n"), Script::Connect(),
                                       Script::ReceiveData(5000), Script::Send("226 Transfer complete\r\n")}}},
                     "put --active --ascii {in} ftp://127.0.0.1/up.txt", 0, "", "", "", "", "a\r\nb\r\n\r\r\n"});
    // Paths: from the login folder by default, %2F for the root, the
    // design's absolute path with --root-paths.
    cases.push_back({"a path from the login folder",
                     {Ok("TYPE I"), Ok("PORT *"), {"RETR pub/a.bin", SendFile("12345")}},
                     "get --active ftp://127.0.0.1/pub/a.bin {out}", 0, "", "", "12345"});
    // The slash after the host merely separates; the encoded one is part of the path, so RETR gets
    // /etc/a.bin.
    cases.push_back({"%2F starts at the root",
                     {Ok("TYPE I"), Ok("PORT *"), {"RETR /etc/a.bin", SendFile("12345")}},
                     "get --active ftp://127.0.0.1/%2Fetc/a.bin {out}", 0, "", "", "12345"});
    // The same URL as in the login folder case, but here the separating slash is sent too.
    cases.push_back({"--root-paths sends the path as written",
                     {Ok("TYPE I"), Ok("PORT *"), {"RETR /pub/a.bin", SendFile("12345")}},
                     "get --active --root-paths ftp://127.0.0.1/pub/a.bin {out}", 0, "", "", "12345"});
    // With no path in the URL, LIST goes out without an argument.
    cases.push_back({"ls of the bare host lists the login folder",
                     {Ok("TYPE A"), Ok("PORT *"), {"LIST", SendChunks({listed})}},
                     "ls --active ftp://127.0.0.1", 0, "", "", "", "a.txt\n"});
    // An empty listing: MLST, else CWD, tells an empty folder from none.
    cases.push_back({"empty listing, MLST finds nothing",
                     {Ok("TYPE A"), Ok("PORT *"), {"LIST nope", SendChunks({})},
                      Ok("MLST nope", "550 No such file or directory\r\n")},
                     "ls --active ftp://127.0.0.1/nope", 9, "The server said: 550 No such file or directory", "", ""});
    // A 500 says only that the server does not know MLST, not that the folder is missing, so CWD
    // has to decide. The reply quoted is then the one to CWD, not the 500.
    cases.push_back({"empty listing, MLST unknown, CWD refused",
                     {Ok("TYPE A"), Ok("PORT *"), {"LIST nope", SendChunks({})},
                      Ok("MLST nope", "500 Unknown command.\r\n"), Ok("CWD nope", "550 Failed to change directory.\r\n")},
                     "ls --active ftp://127.0.0.1/nope", 9, "The server said: 550 Failed to change directory.", "", ""});
    // A positive answer settles it: no CWD follows, and an empty folder is a success with empty
    // output.
    cases.push_back({"empty folder, MLST finds it",
                     {Ok("TYPE A"), Ok("PORT *"), {"LIST empty", SendChunks({})},
                      Ok("MLST empty", "250-Listing empty\r\n type=dir; empty\r\n250 End\r\n")},
                     "ls --active ftp://127.0.0.1/empty", 0, "", "", "", ""});
    // 502 counts like 500 as "command unknown", and the accepted CWD makes the empty listing a
    // success.
    cases.push_back({"empty folder, MLST unknown, CWD takes it",
                     {Ok("TYPE A"), Ok("PORT *"), {"LIST empty", SendChunks({})},
                      Ok("MLST empty", "502 Command not implemented.\r\n"), Ok("CWD empty", "250 Okay.\r\n")},
                     "ls --active ftp://127.0.0.1/empty", 0, "", "", "", ""});
    // Without an answer the folder is neither found nor missing, so the status is that of a lost
    // connection, 56, and not the 9 of a missing folder. There is no reply to quote.
    cases.push_back({"empty listing, the server gone before the check's answer",
                     {Ok("TYPE A"), Ok("PORT *"), {"LIST nope", SendChunks({})},
                      {"MLST nope", {Script::Close()}}},
                     "ls --active ftp://127.0.0.1/nope", 56, "", "The server said", ""});
    // Refusals: curl's numbers, the reply to the command refused.
    cases.push_back({"a refused upload",
                     {Ok("TYPE I"), {"EPSV", {Script::Passive(Epsv)}}, Ok("STOR up.txt", "553 Could not create file.\r\n")},
                     "put {in} ftp://127.0.0.1/up.txt", 25, "The server said: 553 Could not create file.", "", ""});
    // The refusal of RNFR ends the rename: no RNTO follows, only QUIT.
    cases.push_back({"a refused rename",
                     {Ok("RNFR a.txt", "550 No such file.\r\n")},
                     "mv ftp://127.0.0.1/a.txt b.txt", 21, "The server said: 550 No such file.", "", ""});
    // LIST itself is refused here, so no MLST or CWD check is needed. The status is 9, the same as
    // for an empty listing whose folder proves missing.
    cases.push_back({"a refused listing",
                     {Ok("TYPE A"), {"EPSV", {Script::Passive(Epsv)}}, Ok("LIST nope", "550 No such directory.\r\n")},
                     "ls ftp://127.0.0.1/nope", 9, "The server said: 550 No such directory.", "", ""});
    // PASV is tried after the refused EPSV, and its reply is the one quoted, being the last
    // refusal. With --passive the tool does not turn to PORT after that.
    cases.push_back({"passive mode refused",
                     {Ok("TYPE I"), Ok("SIZE f", "213 5\r\n"), Ok("EPSV", "502 no EPSV\r\n"), Ok("PASV", "502 no PASV\r\n")},
                     "get --passive ftp://127.0.0.1/f {out}", 13, "The server said: 502 no PASV", "", ""});
    // A failure quotes only the reply to the command that failed.
    cases.push_back({"a local failure after a refused AUTH quotes nothing",
                     {},
                     "get ftp://127.0.0.1/one.bin {dir}/no-such-folder/f", 23, "", "The server said", ""});
    // The transfer breaks on the data connection while the control connection stays open and
    // silent. The only refusal so far is the 502 to SIZE, which did not cause the failure and must
    // not be quoted.
    cases.push_back({"a reset data connection after a refused SIZE",
                     {Ok("TYPE I"), Ok("SIZE one.bin", "502 no\r\n"), {"EPSV", {Script::Passive(Epsv)}},
                      {"RETR one.bin", {Script::Send("150 Opening\r\n"), Script::AcceptData(),
                                        Script::Data(std::string(1000, 'x')), Script::Wait(100), Script::ResetData(),
                                        Script::Hang()}}},
                     "get ftp://127.0.0.1/one.bin {out}", 56, "", "The server said", ""});
    // In binary mode the size counts: 2000 bytes were announced and 1000 came, so the run fails
    // with 18 despite the 226. The refused EPSV was made good by PASV and is not mentioned.
    cases.push_back({"a short transfer after a refused EPSV",
                     {Ok("TYPE I"), Ok("SIZE one.bin", "213 2000\r\n"), Ok("EPSV", "502 no\r\n"),
                      {"PASV", {Script::Passive(Pasv)}},
                      {"RETR one.bin", {Script::Send("150 Opening\r\n"), Script::AcceptData(),
                                        Script::Data(std::string(1000, 'x')), Script::CloseData(), Script::Wait(60),
                                        Script::Send("226 Done\r\n")}}},
                     "get ftp://127.0.0.1/one.bin {out}", 18, "", "The server said", ""});
    // Two refusals in one session: the 550 must be quoted, and "502" must not appear anywhere in
    // standard error.
    cases.push_back({"a refused RETR after a refused SIZE quotes the RETR's reply",
                     {Ok("TYPE I"), Ok("SIZE one.bin", "502 no\r\n"), {"EPSV", {Script::Passive(Epsv)}},
                      Ok("RETR one.bin", "550 Gone.\r\n")},
                     "get ftp://127.0.0.1/one.bin {out}", 78, "The server said: 550 Gone.", "502", ""});
    // The loop takes each row by non-const reference because the QUIT step is added to the row
    // itself.
    for (TruthCase& c : cases) {
        SCOPED_TRACE(c.name);
        c.steps.push_back({"QUIT", {Script::Send("221 Goodbye\r\n"), Script::Close()}});
        Script server({Script::Login("anonymous", "secret", c.steps)});
        TempFolder dir;
        // Two plain lines and one that already ends in CR LF, for the text upload. The binary
        // upload is refused before any of it is sent.
        WriteFile(dir / "in.txt", "a\nb\n\r\n");
        std::string args = Replaced(Replaced(c.args, "{out}", dir / "out.txt"), "{in}", dir / "in.txt");
        args = Replaced(args, "{dir}", dir.Path());
        // The options go in at the first blank, right behind the command word: "get --active ..."
        // becomes "get --timeout 10 --port N --active ...". Each row's args must therefore start
        // with the command and a blank.
        args.insert(args.find(' '), " --timeout 10 --port " + std::to_string(server.Port()));
        const std::string errFile = dir / "stderr.txt";
        std::string out;
        // Standard error goes to a file, so `out` holds standard output alone. The shell also
        // reads the row's text, which is why URLs with ";type=a" stand in single quotes there: a
        // bare semicolon would end the command.
        const int status = RunShell("TAVRO_PASSWORD=secret " + TavroFtpPath() + " " + args + " 2>" + errFile, out);
        const std::string err = FileText(errFile);
        EXPECT_EQ(status, c.status) << err;
        // An empty `said` is found at position 0, so such rows pass without a condition.
        EXPECT_NE(err.find(c.said), std::string::npos) << err;
        // Here the condition is needed: an empty text is found in every string, and the check
        // would fail for each row that forbids nothing.
        if (!c.unsaid.empty()) {
            EXPECT_EQ(err.find(c.unsaid), std::string::npos) << err;
        }
        // An empty `file` demands that out.txt does not exist, so a row cannot ask for a file of
        // zero bytes.
        if (c.file.empty()) {
            EXPECT_FALSE(FileExists(dir / "out.txt"));
        } else {
            EXPECT_EQ(FileText(dir / "out.txt"), c.file);
        }
        EXPECT_EQ(out, c.out);
        if (!c.stored.empty()) {
            const std::vector<std::string> stored = server.DataReceived();
            // ASSERT rather than EXPECT, because the next line reads the first element. The count
            // also shows that the upload was sent just once.
            ASSERT_EQ(stored.size(), 1u);
            EXPECT_EQ(stored[0], c.stored);
        }
    }
}

// Long options with a blank or an equals sign, short ones with the value attached or apart, and
// grouped flags must all lead to the same download. The scripted login takes the row's user.
TEST(FtpToolTruth, OptionsTakeTheirValuesEveryWay)
{
    struct Case {
        std::string options;
        std::string user;   // the login the server sees
    };
    const std::vector<Case> cases = {
        {"--user bob --timeout 10", "bob"},
        {"--user=bob --timeout=10", "bob"},
        {"-ubob --tls=off", "bob"},
        {"-u bob --tls off", "bob"},
        {"-sv -ubob", "bob"},
        {"--silent --verbose --active", "anonymous"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        Script server({Script::Login(c.user, "secret",
                                     {Ok("TYPE I"), Ok("PORT *"), {"RETR f", SendFile("12345")},
                                      {"QUIT", {Script::Send("221 Goodbye\r\n"), Script::Close()}}})});
        TempFolder dir;
        std::string out;
        // --active is fixed here because the script expects PORT, so the last row gives it twice.
        // Traces from the verbose rows go to /dev/null, as only the status and the file are
        // judged.
        const int status = RunShell("TAVRO_PASSWORD=secret " + TavroFtpPath() + " get --active --port=" +
                                        std::to_string(server.Port()) + " " + c.options + " ftp://127.0.0.1/f " +
                                        (dir / "out.bin") + " 2>/dev/null",
                                    out);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(FileText(dir / "out.bin"), "12345");
    }
}

TEST(FtpToolTruth, AUsageMistakeIsOneLineAndTheVersionHasItsShortOption)
{
    TempFolder dir;
    std::string version, shortVersion;
    EXPECT_EQ(RunShell(TavroFtpPath() + " --version", version), 0);
    EXPECT_EQ(RunShell(TavroFtpPath() + " -V", shortVersion), 0);
    // rfind with position 0 can match only at the very start, so this tests for a prefix.
    EXPECT_EQ(version.rfind("tavro-ftp ", 0), 0u) << version;
    EXPECT_EQ(shortVersion, version);
    // `line` leaves out the "tavro-ftp: " in front and the hint to --help behind, which the check
    // adds for every row.
    struct Case {
        std::string args;
        std::string line;   // the whole of standard error
    };
    // No server is started for these. Both forms of the missing user name must give the same
    // words, with the long option named even when -u was typed.
    const std::vector<Case> cases = {
        {"", "the commands are get, ls, put, mv and mirror"},
        {"get --bogus ftp://h/f x", "unknown option --bogus"},
        {"get -x ftp://h/f x", "unknown option -x"},
        {"get --port=0 ftp://h/f x", "--port needs a number from 1 to 65535"},
        {"get --ascii=yes ftp://h/f x", "--ascii takes no value"},
        {"get ftp://h/f x --user", "--user needs a name"},
        {"get ftp://h/f x -u", "--user needs a name"},
        {"ls --continue ftp://h/", "--continue is for get and mirror only"},
        {"mirror ftp://h/", "mirror needs a URL and a folder"},
        {"get --tls=sometimes ftp://h/f x", "--tls needs off, auto or required"},
        {"get ftp://h/f", "get needs a URL and a local file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        std::string out;
        const std::string errFile = dir / "stderr.txt";
        EXPECT_EQ(RunShell(TavroFtpPath() + " " + c.args + " 2>" + errFile, out), 2);
        // The whole text is compared, so a second line or a longer usage text would fail.
        EXPECT_EQ(FileText(errFile), "tavro-ftp: " + c.line + "; try 'tavro-ftp --help'\n");
        EXPECT_EQ(out, "");
    }
}

// The server agrees to TLS and then sends plain text. The run must end as a TLS failure and not
// carry on unencrypted.
TEST(FtpToolTruth, AFailedTlsHandshakeIsStatus35)
{
    // The script is written out by hand, greeting first and then the steps, because here AUTH TLS
    // has to be accepted. The wait before closing leaves the client time to read the bad bytes, so
    // that it is these and not a closed connection that it meets first.
    Script server({{{Script::Send("220 Ready\r\n")},
                    {{"AUTH TLS", {Script::Send("234 Go ahead\r\n"), Script::Send("this is no TLS record\r\n"),
                                   Script::Wait(200), Script::Close()}}}}});
    TempFolder dir;
    std::string out;
    const std::string errFile = dir / "stderr.txt";
    const int status = RunShell("TAVRO_PASSWORD=secret " + TavroFtpPath() + " get --timeout 10 --port " +
                                    std::to_string(server.Port()) + " ftp://127.0.0.1/f " + (dir / "out.bin") + " 2>" +
                                    errFile,
                                out);
    // 35 is curl's number for a failed TLS handshake, apart from the 56 used above for a lost
    // connection.
    EXPECT_EQ(status, 35) << FileText(errFile);
    EXPECT_NE(FileText(errFile).find("TLS"), std::string::npos) << FileText(errFile);
}
