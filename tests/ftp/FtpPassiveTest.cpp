// The data connection in passive and auto mode against the scripted server:
// EPSV, PASV when EPSV is refused, PORT (auto only) when both are; the
// connection always goes to the control connection's peer; SIZE before RETR
// and the size it gives; listing and store over the same step.
#include "ftp/FtpOutcome.h"
#include "tests/ftp/Scripts.h"
#include "tests/support/ClosedPort.h"
#include "tests/support/Pump.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

namespace {

// A reference and not a copy: a copy made during start-up could be taken before a string defined
// in another translation unit has been constructed.
const std::string& Epsv = ScriptedFtpServer::EpsvReply;
// PASV carries the port as two numbers, high byte first: 19,137 would mean 19 * 256 + 137 = 5001.
// The placeholders stand for those two, as the server's port is not known until it runs.
const std::string Pasv = "227 Entering Passive Mode (127,0,0,1,{p1},{p2})\r\n";

// RETR answered with a 150 that announces no size (as pyftpdlib does), the
// data over the passive connection, 226.
std::vector<Script::Action> SendPassive(const std::string& content,
                                        const std::string& preliminary = "150 File status okay. About to open data connection.\r\n")
{
    // In passive mode the client dials, so the server accepts here where an active script would
    // connect. The pause before the 226 lets the close of the data connection go first.
    return {Script::Send(preliminary), Script::AcceptData(), Script::Data(content), Script::CloseData(),
            Script::Wait(50), Script::Send("226 Transfer complete\r\n")};
}

std::vector<std::string> Commands(std::vector<std::string> after)
{
    // Each session begins with the same login exchange, so the tests spell out only the commands
    // that follow it.
    return Concat(LoginTranscript(), after);
}

// The other tests here set DataMode themselves, but scripts written for PORT without setting a
// mode, such as the plain retrieves and stores, depend on this default.
TEST(FtpPassive, TheComponentStartsInActiveMode)
{
    TFtp ftp;
    EXPECT_EQ(ftp.DataMode, TDataMode::Active);
}

// Walks the fallback chain. A refused EPSV, or a 229 without a port, leads to PASV; when PASV is
// refused too, auto mode goes on to PORT while passive mode stops with an error.
TEST(FtpPassive, RetrieveOverEachWayOfMakingTheDataConnection)
{
    struct Case {
        const char* name;
        TDataMode mode;
        std::vector<Script::Step> steps;     // after TYPE I and SIZE
        std::vector<std::string> commands;   // after TYPE I and SIZE
        // Decides four checks at once: the count of received events, Success(), whether the local
        // file exists, and whether its text is compared.
        bool received;
        // The full list of error codes in order; empty means that none may be reported, even where
        // EPSV was refused on the way.
        std::vector<FtpError> errors;
    };
    // Its length goes into the SIZE reply, 12 bytes here, so that rows whose 150 names no size
    // still have a matching figure.
    const std::string content = "passive data";
    // One row a way, as the table reads best.
    // clang-format off
    const std::vector<Case> cases = {
        {"EPSV", TDataMode::Passive,
         {{"EPSV", {Script::Passive(Epsv)}}, {"RETR /f", SendPassive(content)}, Script::Quit()},
         {"EPSV", "RETR /f", "QUIT"}, true, {}},
        {"EPSV in auto mode", TDataMode::Auto,
         {{"EPSV", {Script::Passive(Epsv)}}, {"RETR /f", SendPassive(content)}, Script::Quit()},
         {"EPSV", "RETR /f", "QUIT"}, true, {}},
        {"EPSV refused, then PASV", TDataMode::Passive,
         {{"EPSV", {Script::Send("500 EPSV not understood\r\n")}},
          {"PASV", {Script::Passive(Pasv)}},
          {"RETR /f", SendPassive(content)},
          Script::Quit()},
         {"EPSV", "PASV", "RETR /f", "QUIT"}, true, {}},
        {"an EPSV reply without a port, then PASV", TDataMode::Passive,
         {{"EPSV", {Script::Send("229 Entering Extended Passive Mode\r\n")}},
          {"PASV", {Script::Passive(Pasv)}},
          {"RETR /f", SendPassive(content)},
          Script::Quit()},
         {"EPSV", "PASV", "RETR /f", "QUIT"}, true, {}},
        {"both refused in auto mode: PORT", TDataMode::Auto,
         {{"EPSV", {Script::Send("502 Not implemented\r\n")}},
          {"PASV", {Script::Send("502 Not implemented\r\n")}},
          {"PORT *", {Script::Send("200 PORT command successful\r\n")}},
          {"RETR /f", {Script::Send("150 Opening\r\n"), Script::Connect(), Script::Data(content), Script::CloseData(),
                       Script::Wait(50), Script::Send("226 Transfer complete\r\n")}},
          Script::Quit()},
         {"EPSV", "PASV", "PORT *", "RETR /f", "QUIT"}, true, {}},
        {"both refused in passive mode: a failure", TDataMode::Passive,
         {{"EPSV", {Script::Send("502 Not implemented\r\n")}}, {"PASV", {Script::Send("502 Not implemented\r\n")}}},
         {"EPSV", "PASV"}, false, {ftpeCommandFailed}},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Script::Step> steps = {{"TYPE I", {Script::Send("200 Type set to I\r\n")}},
                                           {"SIZE /f", {Script::Send("213 " + std::to_string(content.size()) + "\r\n")}}};
        steps.insert(steps.end(), c.steps.begin(), c.steps.end());
        ScriptedDownload d({Script::Login("anonymous", "secret", steps)});
        d.ftp.DataMode = c.mode;
        d.Start("/f");
        ASSERT_TRUE(d.rec.WaitQuits(1)) << d.rec.Dump();
        // Comparing the whole transcript also catches commands that should not be there, such as a
        // PORT in the passive row where both are refused, or a QUIT after that failure.
        EXPECT_TRUE(TranscriptIs(d.server.Transcript(), Commands(Concat({"TYPE I", "SIZE /f"}, c.commands))));
        EXPECT_EQ(d.rec.ErrorCodes, c.errors) << d.rec.Dump();
        // The end is reported once on success and failure alike; a second report from the failure
        // path would show up here.
        EXPECT_EQ(d.rec.Quits, 1);
        EXPECT_EQ(d.rec.CountOf("received"), c.received ? 1 : 0) << d.rec.Dump();
        EXPECT_EQ(d.ftp.Success(), c.received);
        if (c.received) {
            EXPECT_EQ(FileText(d.ftp.LocalFile), content);
        } else {
            EXPECT_FALSE(d.LocalFileExists()) << "a failed retrieve leaves no file";
        }
    }
}

// Pins the order of states, where the comparison of commands alone would not show when the data
// connection is made.
TEST(FtpPassive, TheStatesOfThePassiveStep)
{
    ScriptedDownload d({Script::Login("anonymous", "secret",
                                      {{"TYPE I", {Script::Send("200 Type set to I\r\n")}},
                                       {"SIZE /f", {Script::Send("213 2\r\n")}},
                                       {"EPSV", {Script::Send("500 EPSV not understood\r\n")}},
                                       {"PASV", {Script::Passive(Pasv)}},
                                       {"RETR /f", SendPassive("ok")},
                                       Script::Quit()})});
    d.ftp.DataMode = TDataMode::Auto;
    d.Start("/f");
    ASSERT_TRUE(d.rec.WaitQuits(1)) << d.rec.Dump();
    // rsDataConnect stands between rsPasv and rsRetr: the client finishes connecting before it
    // sends RETR. rsIdle comes up three times, after the login, after the transfer and after QUIT.
    EXPECT_EQ(d.rec.States, (std::vector<std::string>{"rsGreeting", "rsUser", "rsPass", "rsSyst", "rsIdle",
                                                      "rsRetrType", "rsRetrSize", "rsEpsv", "rsPasv",
                                                      "rsDataConnect", "rsRetr", "rsIdle", "rsQuit", "rsIdle"}));
}

TEST(FtpPassive, TheAddressInA227IsNotFollowed)
{
    // The reply names another host; the data connection still goes to the
    // server we are talking to, and only there.
    const std::string content = "not elsewhere";
    // Only the address in the 227 is false; its port is the real one. A client that followed the
    // address would never reach the scripted server. SIZE is refused as well, which must not count
    // as an error.
    ScriptedDownload d(
        {Script::Login("anonymous", "secret",
                       {{"TYPE I", {Script::Send("200 Type set to I\r\n")}},
                        {"SIZE /f", {Script::Send("550 No such command\r\n")}},
                        {"EPSV", {Script::Send("500 EPSV not understood\r\n")}},
                        {"PASV", {Script::Passive("227 Entering Passive Mode (10,9,9,9,{p1},{p2})\r\n")}},
                        {"RETR /f", SendPassive(content)},
                        Script::Quit()})});
    d.ftp.DataMode = TDataMode::Auto;
    d.Start("/f");
    ASSERT_TRUE(d.rec.WaitQuits(1)) << d.rec.Dump();
    // One entry that is true: a single data connection was expected and it arrived, which shows
    // that the client dialled loopback and not 10.9.9.9.
    EXPECT_EQ(d.server.DataAccepted(), std::vector<bool>{true});
    EXPECT_EQ(d.rec.Errors, 0) << d.rec.Dump();
    EXPECT_EQ(FileText(d.ftp.LocalFile), content);
    EXPECT_TRUE(d.ftp.Success());
}

// Covers where the announced size comes from when two replies may give one, and that a missing or
// unreadable SIZE answer leaves the transfer to be judged without a size.
TEST(FtpPassive, SizeStandsInWhenThePreliminaryReplyAnnouncesNone)
{
    struct Case {
        const char* name;
        std::string sizeReply;
        std::string preliminary;
        std::string data;
        std::optional<std::int64_t> announced;
        TTransferOutcome::TKind kind;
        // The texts sent with the ftpiFileSize event, in order, so that a size reported twice or
        // too early is noticed.
        std::vector<std::string> sizesReported;
    };
    // Names no size, so in the rows that use it the SIZE reply alone decides what is announced.
    const std::string none = "150 Opening data connection\r\n";
    // In the last row SIZE says 10 and the 150 says 5: five bytes then make a complete transfer,
    // and only "5" is reported. The SIZE figure must therefore be held back until the preliminary
    // reply is read. The row with 5000000000 fails if the figure is cut to 32 bits.
    const std::vector<Case> cases = {
        {"given, whole", "213 10\r\n", none, "0123456789", 10, TTransferOutcome::Complete, {"10"}},
        {"given, short: incomplete", "213 10\r\n", none, "01234", 10, TTransferOutcome::Incomplete, {"10"}},
        {"given, past 2^32", "213 5000000000\r\n", none, "01234", 5000000000LL, TTransferOutcome::Incomplete,
         {"5000000000"}},
        {"refused: nothing changes", "550 Could not get file size\r\n", none, "01234", std::nullopt,
         TTransferOutcome::Complete, {}},
        {"not understood: nothing changes", "500 SIZE not understood\r\n", none, "01234", std::nullopt,
         TTransferOutcome::Complete, {}},
        {"no number: nothing changes", "213 many\r\n", none, "01234", std::nullopt, TTransferOutcome::Complete, {}},
        {"the preliminary reply's own size wins", "213 10\r\n", "150 Opening f (5 bytes)\r\n", "01234", 5,
         TTransferOutcome::Complete, {"5"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedDownload d({Script::Login("anonymous", "secret",
                                          {{"TYPE I", {Script::Send("200 Type set to I\r\n")}},
                                           {"SIZE /f", {Script::Send(c.sizeReply)}},
                                           {"EPSV", {Script::Passive(Epsv)}},
                                           {"RETR /f", SendPassive(c.data, c.preliminary)},
                                           Script::Quit()})});
        std::optional<TTransferSeen> seen;
        // Takes the place of any handler set before, so this test looks at the record it copies
        // and not at the count of received events.
        d.ftp.OnFileReceived = [&](TObject*) { seen = d.ftp.TransferSeen(); };
        std::vector<std::string> sizes;
        // A copy of the handler already installed. Holding a reference to the member instead would
        // make the new handler call itself without end.
        const TFtpInfoEvent inner = d.ftp.OnFtpInfo;
        d.ftp.OnFtpInfo = [&](TObject* s, FtpInfo i, const std::string& text) {
            if (i == ftpiFileSize)
                sizes.push_back(text);
            inner(s, i, text);
        };
        // Needed for SIZE to be sent at all; in active mode the client leaves it out.
        d.ftp.DataMode = TDataMode::Passive;
        d.Start("/f");
        ASSERT_TRUE(d.rec.WaitQuits(1)) << d.rec.Dump();
        EXPECT_TRUE(TranscriptIs(d.server.Transcript(), Commands({"TYPE I", "SIZE /f", "EPSV", "RETR /f", "QUIT"})));
        // A 550 or 500 in answer to SIZE must pass without an error event, since the transfer can
        // go on without it.
        EXPECT_EQ(d.rec.Errors, 0) << d.rec.Dump();
        ASSERT_TRUE(seen) << d.rec.Dump();
        EXPECT_EQ(seen->announcedSize, c.announced);
        // Compared with the data sent and not with the announced size, so the short rows must
        // still count exactly five bytes.
        EXPECT_EQ(seen->bytes, static_cast<std::int64_t>(c.data.size()));
        EXPECT_EQ(Judge(*seen).kind, c.kind);
        EXPECT_EQ(sizes, c.sizesReported);
    }
}

// SIZE is expected only for a binary transfer in passive or auto mode. In ASCII the server's size
// need not match the bytes sent, as line ends may be converted on the way.
TEST(FtpPassive, NoSizeInAsciiNorInActiveMode)
{
    struct Case {
        const char* name;
        TDataMode mode;
        TTransferType type;
        std::vector<std::string> commands;
    };
    // The command list serves twice: its first entry is also the TYPE line that the script
    // answers, and the whole list is what the transcript must show.
    for (const Case& c : {Case{"ascii, passive", TDataMode::Passive, AsciiTransfer, {"TYPE A", "EPSV", "RETR /f", "QUIT"}},
                          Case{"binary, active", TDataMode::Active, BinaryTransfer, {"TYPE I", "PORT *", "RETR /f", "QUIT"}}}) {
        SCOPED_TRACE(c.name);
        const bool active = c.mode == TDataMode::Active;
        std::vector<Script::Step> steps = {{c.commands[0], {Script::Send("200 Type set\r\n")}}};
        if (active)
            steps.push_back({"PORT *", {Script::Send("200 PORT command successful\r\n")}});
        else
            steps.push_back({"EPSV", {Script::Passive(Epsv)}});
        // The retrieve script has to match the way the connection is made: after PORT the server
        // dials the client, after EPSV it waits for the client. Mixing the two would leave both
        // sides waiting.
        steps.push_back({"RETR /f", active ? SendFile("text") : SendPassive("text")});
        steps.push_back(Script::Quit());
        ScriptedDownload d({Script::Login("anonymous", "secret", steps)});
        d.ftp.DataMode = c.mode;
        d.ftp.TransferMode = c.type;
        d.Start("/f");
        ASSERT_TRUE(d.rec.WaitQuits(1)) << d.rec.Dump();
        EXPECT_TRUE(TranscriptIs(d.server.Transcript(), Commands(c.commands)));
        // The text has no line ends, so it reads the same whether or not the ASCII transfer
        // converts them.
        EXPECT_EQ(FileText(d.ftp.LocalFile), "text");
        EXPECT_TRUE(d.ftp.Success());
    }
}

// LIST and STOR go through the same EPSV and PASV exchange as RETR, and neither of them sends a
// SIZE before it.
TEST(FtpPassive, ListingAndStoreTakeTheSameStep)
{
    const std::string line = "-rw-r--r--   1 ftp  ftp   1234 Jun 19  1996 readme.txt";
    {
        SCOPED_TRACE("listing");
        ScriptedDownload d(
            {Script::Login("anonymous", "secret",
                           {{"TYPE A", {Script::Send("200 Type set to A\r\n")}},
                            {"EPSV", {Script::Send("500 EPSV not understood\r\n")}},
                            {"PASV", {Script::Passive(Pasv)}},
                            {"LIST /pub", SendPassive(line + "\r\n", "150 Here comes the directory listing\r\n")},
                            Script::Quit()})});
        // With EPSV refused in the script, the listing also takes the fallback to PASV.
        d.ftp.DataMode = TDataMode::Passive;
        d.ftp.Ftp_URL = "ftp://127.0.0.1/pub";
        d.ftp.ListURL();
        ASSERT_TRUE(d.rec.WaitQuits(1)) << d.rec.Dump();
        EXPECT_TRUE(TranscriptIs(d.server.Transcript(), Commands({"TYPE A", "EPSV", "PASV", "LIST /pub", "QUIT"})));
        EXPECT_EQ(d.rec.Errors, 0) << d.rec.Dump();
        // The server ends the line with CR LF while the expected entry has none, so the line
        // ending must be stripped before the line is kept.
        EXPECT_EQ(d.ftp.ListingLines.Items(), std::vector<std::string>{line});
        // The file name is taken out of the same raw line, leaving its permissions, owner, size
        // and date behind.
        EXPECT_EQ(d.ftp.ListingFiles.Items(), std::vector<std::string>{"readme.txt"});
        EXPECT_EQ(d.rec.CountOf("listed"), 1);
    }
    {
        SCOPED_TRACE("store");
        ScriptedDownload d({Script::Login("anonymous", "secret",
                                          {{"TYPE I", {Script::Send("200 Type set to I\r\n")}},
                                           {"EPSV", {Script::Passive(Epsv)}},
                                           {"STOR /up",
                                            {Script::Send("150 Ok to send data\r\n"), Script::AcceptData(),
                                             Script::ReceiveData(10000), Script::Send("226 Transfer complete\r\n")}},
                                           Script::Quit()})});
        std::string content(5000, '\0');
        // Each byte is derived from its position, so a lost or reordered block can show up, which
        // a run of one repeated character would hide unless the length changed.
        for (std::size_t i = 0; i < content.size(); ++i)
            content[i] = Script::PatternByte(static_cast<std::int64_t>(i));
        {
            // The stream goes out of scope before the store begins, so the component reads a file
            // that is fully written.
            std::ofstream out(d.ftp.LocalFile, std::ios::binary);
            out << content;
        }
        d.ftp.DataMode = TDataMode::Auto;
        d.ftp.Ftp_URL = "ftp://127.0.0.1/up";
        d.ftp.StoreURL();
        ASSERT_TRUE(d.rec.WaitQuits(1)) << d.rec.Dump();
        EXPECT_TRUE(TranscriptIs(d.server.Transcript(), Commands({"TYPE I", "EPSV", "STOR /up", "QUIT"})));
        EXPECT_EQ(d.rec.Errors, 0) << d.rec.Dump();
        // Stops the test before the element access below, which would be out of bounds if no data
        // connection had delivered anything.
        ASSERT_EQ(d.server.DataReceived().size(), 1u);
        // Compared as a plain truth value, so that a mismatch does not print two strings of 5000
        // bytes.
        EXPECT_TRUE(d.server.DataReceived()[0] == content);
        EXPECT_EQ(d.rec.CountOf("stored"), 1);
        EXPECT_TRUE(d.ftp.Success());
    }
}

// Auto mode is included because a connect that fails after an accepted EPSV must not start the
// fallback: only a refused or unusable reply leads to PASV or PORT.
TEST(FtpPassive, AFailedDataConnectionIsOneFailure)
{
    // The port the server names has nobody behind it: one error, one quit,
    // no file, no transfer command.
    for (const TDataMode mode : {TDataMode::Passive, TDataMode::Auto}) {
        SCOPED_TRACE(DataModeText(mode));
        // Lives as long as the session in this pass of the loop, so the port number stays tied to
        // it while the client tries to connect.
        const ClosedPort nobody;
        ScriptedDownload d({Script::Login(
            "anonymous", "secret",
            {{"TYPE I", {Script::Send("200 Type set to I\r\n")}},
             {"SIZE /f", {Script::Send("213 5\r\n")}},
             {"EPSV",
              {Script::Send("229 Entering Extended Passive Mode (|||" + std::to_string(nobody.port) + "|)\r\n")}},
             Script::Quit()})});
        d.ftp.DataMode = mode;
        d.Start("/f");
        ASSERT_TRUE(d.rec.WaitQuits(1)) << d.rec.Dump();
        // The script would answer a QUIT, yet none may be sent: the failure ends the session right
        // after EPSV, and RETR never goes out.
        EXPECT_TRUE(TranscriptIs(d.server.Transcript(), Commands({"TYPE I", "SIZE /f", "EPSV"})));
        // A refused connection is reported as a data transfer error, unlike one that gets no
        // answer, which is reported as a time-out.
        EXPECT_EQ(d.rec.ErrorCodes, std::vector<FtpError>{ftpeDataTransfer}) << d.rec.Dump();
        EXPECT_EQ(d.rec.Quits, 1);
        EXPECT_FALSE(d.ftp.Success());
        EXPECT_FALSE(d.LocalFileExists());
    }
}

// A listener on loopback whose queue is full: a further connect gets no
// answer at all and waits.
struct SilentPort {
    // The connects made here take up the listener's queue, which is never emptied because nothing
    // calls accept. The object has to stay alive while a test depends on the silence.
    SilentPort()
    {
        listener = ::socket(AF_INET, SOCK_STREAM, 0);
        // The port is left at zero so that the system picks a free one. getsockname then writes
        // the chosen port back into the same structure, which the connects below use as their
        // target.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listener, 0);
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
        // Converted to host order because the tests print it as a decimal number into the 229
        // reply.
        port = ntohs(a.sin_port);
        // The sockets are non-blocking since a connect to a full queue would otherwise hold up the
        // constructor itself. Their results are not looked at, as some are expected to remain
        // pending. The loop variable is a reference so that the descriptors are kept for the
        // destructor.
        for (int& fd : fillers) {
            fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        }
    }
    // The fillers must stay open until here: they are what keeps the queue occupied.
    ~SilentPort()
    {
        for (const int fd : fillers)
            ::close(fd);
        ::close(listener);
    }
    int listener = -1;
    int fillers[3]{};
    std::uint16_t port = 0;
};

TEST(FtpPassive, ADataConnectThatHangsEndsAtTheConnectTimeOut)
{
    // Declared before the session so that it is destroyed after it, and the queue stays full for
    // as long as the client may be connecting.
    SilentPort silent;
    ScriptedDownload d({Script::Login(
        "anonymous", "secret",
        {{"TYPE I", {Script::Send("200 Type set to I\r\n")}},
         {"SIZE /f", {Script::Send("213 5\r\n")}},
         {"EPSV", {Script::Send("229 Entering Extended Passive Mode (|||" + std::to_string(silent.port) + "|)\r\n")}},
         Script::Quit()})});
    d.ftp.DataMode = TDataMode::Passive;
    // Set low so that the component's own timer ends the wait well before the system gives up on
    // the connect.
    d.ftp.TimeOutConnect = 1;
    d.Start("/f");
    ASSERT_TRUE(d.rec.WaitQuits(1)) << d.rec.Dump();
    // No RETR and no QUIT: the time-out strikes while the client is still connecting and closes
    // the session as it stands.
    EXPECT_TRUE(TranscriptIs(d.server.Transcript(), Commands({"TYPE I", "SIZE /f", "EPSV"})));
    // Exactly one time-out. The connect that is given up must not add a data transfer error of its
    // own.
    EXPECT_EQ(d.rec.ErrorCodes, std::vector<FtpError>{ftpeTimeout}) << d.rec.Dump();
    EXPECT_EQ(d.rec.Quits, 1);
    EXPECT_FALSE(d.LocalFileExists());
}

TEST(FtpPassive, AnIdleServerTimesOutOverThePassiveConnection)
{
    // Connected, RETR sent, and then nothing: the idle time-out ends it.
    ScriptedDownload d({Script::Login("anonymous", "secret",
                                      {{"TYPE I", {Script::Send("200 Type set to I\r\n")}},
                                       {"SIZE /f", {Script::Send("213 5\r\n")}},
                                       {"EPSV", {Script::Passive(Epsv)}},
                                       {"RETR /f", {Script::AcceptData(), Script::Hang()}}})});
    d.ftp.DataMode = TDataMode::Passive;
    // The connect has succeeded by the time the server falls silent, so this timer and not the
    // connect timer has to end the session.
    d.ftp.TimeOutIdle = 1;
    d.Start("/f");
    ASSERT_TRUE(d.rec.WaitQuits(1)) << d.rec.Dump();
    // Shows that the data connection was really made, so the time-out below belongs to the
    // transfer and not to the connect.
    EXPECT_EQ(d.server.DataAccepted(), std::vector<bool>{true});
    EXPECT_EQ(d.rec.ErrorCodes, std::vector<FtpError>{ftpeTimeout}) << d.rec.Dump();
    EXPECT_EQ(d.rec.Quits, 1);
    // The transfer had already begun when it timed out, and still no empty file may be left
    // behind.
    EXPECT_FALSE(d.LocalFileExists());
}

// Stops the transfer in the window between the EPSV reply and RETR. The script has no answer for
// RETR, and the transcript must not contain one.
TEST(FtpPassive, AnAbortWhileConnectingEndsTheTransferBeforeItsCommand)
{
    ScriptedDownload d({Script::Login("anonymous", "secret",
                                      {{"TYPE I", {Script::Send("200 Type set to I\r\n")}},
                                       {"SIZE /f", {Script::Send("213 5\r\n")}},
                                       {"EPSV", {Script::Passive(Epsv)}},
                                       {"ABOR", {Script::Send("225 No transfer to ABOR\r\n")}},
                                       Script::Quit()})});
    // Copied before the member is replaced, so that the recorder behind it goes on receiving the
    // states.
    const auto inner = d.ftp.OnReplyStateChange;
    d.ftp.OnReplyStateChange = [&](TObject* s, TReplyState state) {
        // Called first, so that rsDataConnect is recorded before the stop can bring about further
        // states.
        inner(s, state);
        // The stop is called from inside the component's own event, so the component must cope
        // with being aborted while it is still announcing the state.
        if (state == rsDataConnect)
            d.ftp.StopTransfer();
    };
    d.ftp.DataMode = TDataMode::Passive;
    d.Start("/f");
    ASSERT_TRUE(d.rec.WaitQuits(1)) << d.rec.Dump();
    // Unlike a failed connect, an abort leaves the control connection usable: ABOR is answered
    // with 225 and the session then closes in the normal way with QUIT.
    EXPECT_TRUE(TranscriptIs(d.server.Transcript(), Commands({"TYPE I", "SIZE /f", "EPSV", "ABOR", "QUIT"})));
    // An abort the caller asked for is not an error, yet Success() must still be false because
    // nothing was received.
    EXPECT_EQ(d.rec.Errors, 0) << d.rec.Dump();
    EXPECT_EQ(d.rec.Quits, 1);
    EXPECT_FALSE(d.ftp.Success());
    EXPECT_FALSE(d.LocalFileExists());
    // The half-made data connection has to be closed along with the abort; a handle left here
    // would be a leaked socket.
    EXPECT_EQ(d.ftp.DataSocket->SocketHandle, INVALID_SOCKET);
}

}  // namespace
