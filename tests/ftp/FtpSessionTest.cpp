// The session against the scripted server: the whole download in order,
// login variants, reply cutting, refusals, closes, stalls and time-outs.
#include "tests/ftp/Scripts.h"
#include "tests/support/Pump.h"

#include "platform/WinsockTestHooks.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

// Runs whole sessions against the scripted server, from connecting to the final quit, and checks
// how each of them ends. Most tests build a ScriptedDownload from one or more sessions, call Start
// with a path, and let WaitQuits pump until the given number of quits has been recorded. That
// number is cumulative, so a test with several sessions waits for a growing total. The checks then
// compare the transcript, the error codes and the local file. The tests for connect and lookup
// time-outs use a bare TFtpProbe, because no scripted server ever answers them.
TEST(FtpSession, SuccessfulDownloadInOrder)
{
    ScriptedDownload d({Script::Login("anonymous", "secret", RetrieveSteps("/dir/file.bin", SendFile("hello")))});
    d.Start("/dir/file.bin");
    ASSERT_TRUE(d.rec.WaitQuits(1)) << d.rec.Dump();

    EXPECT_TRUE(TranscriptIs(d.server.Transcript(), Concat(LoginTranscript(), RetrieveTranscript("/dir/file.bin"))));
    // The port is chosen at run time, so the expected PORT line is built afterwards from the
    // argument the server received.
    const std::string port = "PORT " + d.server.LastPortArgument() + "\r\n";
    const std::vector<std::string> expected = {
        "connected: 127.0.0.1",
        "received: 220 Scripted server ready\r\n",
        "sent: USER anonymous\r\n",
        "received: 331 Password required\r\n",
        "sent: PASS ********\r\n",
        "received: 230 Logged in\r\n",
        "sent: SYST\r\n",
        "received: 215 UNIX Type: L8\r\n",
        "logged in: Logged in",
        "sent: TYPE I\r\n",
        "loggedin",
        "received: 200 Type set to I\r\n",
        "sent: " + port,
        "received: 200 PORT command successful\r\n",
        "sent: RETR /dir/file.bin\r\n",
        "received: 150 Opening BINARY mode data connection (5 bytes)\r\n",
        "file size: 5",
        "progress",
        "transfer done: Transfer done",
        "received: 226 Transfer complete\r\n",
        "sent: QUIT\r\n",
        "received",
        "received: 221 Goodbye\r\n",
        "disconnected: Disconnected",
        "ready",
        "quit",
    };
    EXPECT_EQ(d.rec.Events, expected) << d.rec.Dump();
    EXPECT_EQ(FileText(d.ftp.LocalFile), "hello");
    EXPECT_EQ(d.ftp.BytesTransferred(), 5);
    EXPECT_TRUE(d.ftp.Success());
    EXPECT_EQ(d.ftp.ServerType, ftpstUNIX);
    EXPECT_EQ(d.ftp.RemoteFile, "/dir/file.bin");
    EXPECT_FALSE(d.ftp.Busy());
    // The listener was bound to the control connection's own address.
    EXPECT_EQ(d.server.LastPortArgument().rfind("127,0,0,1,", 0), 0u);
    // The drain of each readable notification ends with an empty read.
    EXPECT_FALSE(d.rec.Received.empty());
    EXPECT_EQ(d.rec.Received.back(), "");
}

// One login conversation with its expected outcome. The transcript lists what the client sends,
// and errors is empty when the login succeeds.
struct LoginCase {
    const char* name;
    Script::Session session;
    std::vector<std::string> transcript;
    std::vector<FtpError> errors;
    // True if the login goes through and the file is retrieved; false if no local file may exist
    // afterwards.
    bool arrives;
};

TEST(FtpSession, LoginVariants)
{
    const std::string file = "/f";
    auto retrieve = [&] { return RetrieveSteps(file, SendFile("abc")); };
    // Builds a session with the login steps spelled out, since these cases change the greeting and
    // the login replies themselves. Cases that end during the login pass addRetrieve = false, as
    // no transfer command will follow.
    auto with = [&](std::vector<Script::Action> greeting, std::vector<Script::Step> steps, bool addRetrieve = true) {
        Script::Session s;
        s.greeting = std::move(greeting);
        s.steps = std::move(steps);
        if (addRetrieve)
            for (Script::Step& st : retrieve())
                s.steps.push_back(std::move(st));
        return s;
    };
    const auto ready = Script::Send("220 ready\r\n");
    const auto syst = Script::Step{"SYST", {Script::Send("215 UNIX\r\n")}};
    std::vector<LoginCase> cases;
    cases.push_back({"no password asked",
                     with({ready}, {{"USER anonymous", {Script::Send("230 ok\r\n")}}, syst}),
                     Concat({"USER anonymous", "SYST"}, RetrieveTranscript(file)), {}, true});
    // A 332 after PASS asks for an account. None is set, so ACCT goes out with an empty value, and
    // the space after the command name stays.
    cases.push_back({"account asked",
                     with({ready}, {{"USER anonymous", {Script::Send("331 pw\r\n")}},
                                    {"PASS secret", {Script::Send("332 acct\r\n")}},
                                    {"ACCT ", {Script::Send("230 ok\r\n")}}, syst}),
                     Concat({"USER anonymous", "PASS secret", "ACCT ", "SYST"}, RetrieveTranscript(file)), {}, true});
    cases.push_back({"user refused",
                     with({ready}, {{"USER anonymous", {Script::Send("530 no\r\n")}}}, false),
                     {"USER anonymous"}, {ftpeLoginDenied}, false});
    cases.push_back({"password refused",
                     with({ready}, {{"USER anonymous", {Script::Send("331 pw\r\n")}},
                                    {"PASS secret", {Script::Send("530 Login incorrect\r\n")}}}, false),
                     {"USER anonymous", "PASS secret"}, {ftpeLoginDenied}, false});
    // A second 332 in answer to ACCT counts as a denial. The client must not send ACCT again,
    // which could go on without end.
    cases.push_back({"account refused",
                     with({ready}, {{"USER anonymous", {Script::Send("331 pw\r\n")}},
                                    {"PASS secret", {Script::Send("332 acct\r\n")}},
                                    {"ACCT ", {Script::Send("332 again\r\n")}}}, false),
                     {"USER anonymous", "PASS secret", "ACCT "}, {ftpeLoginDenied}, false});
    // A 1xx greeting ends the session at once with ftpeServerDown, even though a 220 follows it.
    // No USER is sent.
    cases.push_back({"greeting of class 1",
                     with({Script::Send("120 later\r\n"), Script::Send("220 now\r\n")}, {}, false),
                     {}, {ftpeServerDown}, false});
    cases.push_back({"greeting refused",
                     with({Script::Send("421 busy\r\n")}, {}, false), {}, {ftpeServerDown}, false});
    // Only a line with the code followed by a space ends the reply. "220-220 not yet" and the
    // plain text are continuation lines, so the four lines lead to a single USER.
    cases.push_back({"multi-line greeting",
                     with({Script::Send("220-Welcome\r\n220-220 not yet\r\nplain text\r\n220 ready\r\n")},
                          {{"USER anonymous", {Script::Send("230 ok\r\n")}}, syst}),
                     Concat({"USER anonymous", "SYST"}, RetrieveTranscript(file)), {}, true});
    cases.push_back({"greeting split over reads",
                     with({Script::Send("22"), Script::Wait(150), Script::Send("0 ready\r\n")},
                          {{"USER anonymous", {Script::Send("230 ok\r\n")}}, syst}),
                     Concat({"USER anonymous", "SYST"}, RetrieveTranscript(file)), {}, true});
    // The length is given because a string built from the bare literal would stop at the NUL. The
    // literal is in two parts so that the digit 5 is not read as part of the octal escape. The 500
    // behind the NUL must have no effect.
    cases.push_back({"NUL cuts the rest of a read",
                     with({Script::Send(std::string("220 ready\r\n\0" "500 lost\r\n", 21))},
                          {{"USER anonymous", {Script::Send("230 ok\r\n")}}, syst}),
                     Concat({"USER anonymous", "SYST"}, RetrieveTranscript(file)), {}, true});
    // Both replies arrive before PASS has been sent. The client answers the 331 with PASS and then
    // takes the waiting 230 as its answer, so the script's PASS step sends nothing.
    cases.push_back({"two replies in one read",
                     with({ready}, {{"USER anonymous", {Script::Send("331 pw\r\n230 ok\r\n")}},
                                    {"PASS secret", {}}, syst}),
                     Concat({"USER anonymous", "PASS secret", "SYST"}, RetrieveTranscript(file)), {}, true});
    // The server type is only information, so a refused SYST does not stop the login or the
    // download.
    cases.push_back({"SYST refused",
                     with({ready}, {{"USER anonymous", {Script::Send("230 ok\r\n")}},
                                    {"SYST", {Script::Send("502 no\r\n")}}}),
                     Concat({"USER anonymous", "SYST"}, RetrieveTranscript(file)), {}, true});

    for (LoginCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedDownload d({c.session});
        d.Start(file);
        ASSERT_TRUE(d.rec.WaitQuits(1)) << d.rec.Dump();
        EXPECT_TRUE(TranscriptIs(d.server.Transcript(), c.transcript));
        EXPECT_EQ(d.rec.ErrorCodes, c.errors) << d.rec.Dump();
        EXPECT_EQ(d.rec.Quits, 1);
        EXPECT_EQ(d.LocalFileExists(), c.arrives);
        if (c.arrives) {
            EXPECT_EQ(FileText(d.ftp.LocalFile), "abc");
        }
    }
}

// The first read is recorded as it came, but "22" alone must not be acted on. The greeting counts
// only when its line end has arrived.
TEST(FtpSession, SplitReplyIsHandledOnceWhole)
{
    Script::Session s = Script::Login("anonymous", "secret", RetrieveSteps("/f", SendFile("x")));
    // The pause keeps the halves in separate reads; sent together they might arrive as one.
    s.greeting = {Script::Send("22"), Script::Wait(200), Script::Send("0 Scripted server ready\r\n")};
    ScriptedDownload d({s});
    d.Start("/f");
    ASSERT_TRUE(d.rec.WaitQuits(1)) << d.rec.Dump();
    ASSERT_GE(d.rec.Received.size(), 2u);
    EXPECT_EQ(d.rec.Received[0], "22");
    // One USER for the one greeting.
    EXPECT_TRUE(TranscriptIs(d.server.Transcript(), Concat(LoginTranscript(), RetrieveTranscript("/f"))));
}

TEST(FtpSession, AsksForMissingLoginValues)
{
    // With a handler the value it stores is sent; without one, the empty value.
    for (bool handler : {true, false}) {
        SCOPED_TRACE(handler);
        const std::string pass = handler ? "given" : "";
        ScriptedDownload d({Script::Login("anonymous", pass, RetrieveSteps("/f", SendFile("ok")))});
        // Emptying the field is what makes the component ask. The user name stays set, so the
        // password is the only value asked for.
        d.ftp.UserPassword.clear();
        std::vector<TFtpInfoNeeded> asked;
        if (handler)
            d.ftp.OnFtpNeedInfo = [&](TObject*, TFtpInfoNeeded need, std::string& value) {
                asked.push_back(need);
                value = "given";
            };
        d.Start("/f");
        ASSERT_TRUE(d.rec.WaitQuits(1)) << d.rec.Dump();
        EXPECT_TRUE(TranscriptIs(d.server.Transcript(), Concat(LoginTranscript("anonymous", pass), RetrieveTranscript("/f"))));
        if (handler) {
            EXPECT_EQ(asked, std::vector<TFtpInfoNeeded>{ftpnUserPassword});
            EXPECT_EQ(d.ftp.UserPassword, "given");
        }
        // The password must not show up in any recorded event, neither in the sent PASS line nor
        // elsewhere.
        for (const std::string& e : d.rec.Events)
            EXPECT_EQ(e.find("given"), std::string::npos) << e;
    }
}

// A non-empty InitialDirectory adds a CWD behind SYST. A refusal is reported as a failed command,
// but the login event still comes once and the download goes on.
TEST(FtpSession, InitialDirectoryRefusedStillLogsIn)
{
    for (bool refused : {false, true}) {
        SCOPED_TRACE(refused);
        std::vector<Script::Step> steps = {{"CWD /pub", {Script::Send(refused ? "550 no\r\n" : "250 ok\r\n")}}};
        for (Script::Step& st : RetrieveSteps("/f", SendFile("z")))
            steps.push_back(std::move(st));
        ScriptedDownload d({Script::Login("anonymous", "secret", steps)});
        d.ftp.InitialDirectory = "/pub";
        d.Start("/f");
        ASSERT_TRUE(d.rec.WaitQuits(1)) << d.rec.Dump();
        EXPECT_EQ(d.rec.CountOf("command failed"), refused ? 1 : 0);
        EXPECT_EQ(d.rec.CountOf("logged in: Logged in"), 1);
        EXPECT_EQ(FileText(d.ftp.LocalFile), "z");
    }
}

TEST(FtpSession, ServerClosingAtAnyStepEndsTheSession)
{
    // Close right after each command of the session: no error, one quit and
    // no local file left behind.
    const char* const steps[] = {"greeting", "USER", "PASS", "SYST", "TYPE I", "PORT", "RETR"};
    // Index 0 stands for the greeting, and every later index changes the script step one below it.
    // For example, at = 4 changes steps[3], which is TYPE I, because USER, PASS and SYST come
    // before it.
    for (std::size_t at = 0; at < std::size(steps); ++at) {
        SCOPED_TRACE(steps[at]);
        Script::Session s = Script::Login("anonymous", "secret", RetrieveSteps("/f", SendFile("abc")));
        if (at == 0)
            s.greeting = {Script::Close()};
        else
            s.steps[at - 1].actions = {Script::Close()};
        ScriptedDownload d({s});
        d.Start("/f");
        ASSERT_TRUE(d.rec.WaitQuits(1)) << d.rec.Dump();
        // A close by the server is reported as a disconnect and not as an error, so a caller has
        // to look at Success to learn that the file did not arrive.
        EXPECT_EQ(d.rec.Errors, 0) << d.rec.Dump();
        EXPECT_EQ(d.rec.Quits, 1);
        EXPECT_TRUE(d.rec.Has("disconnected: Disconnected"));
        EXPECT_EQ(d.rec.Readies, 1);
        EXPECT_FALSE(d.LocalFileExists());
        EXPECT_FALSE(d.ftp.Success());
    }
}

TEST(FtpSession, SilentServerTimesOut)
{
    // A stall at the greeting, after a command, and in the middle of the data.
    std::vector<Script::Session> sessions;
    Script::Session s1 = Script::Login("anonymous", "secret", {});
    s1.greeting = {Script::Hang()};
    sessions.push_back(s1);
    Script::Session s2 = Script::Login("anonymous", "secret", {});
    // Step 1 is PASS, so the server falls silent after taking the password.
    s2.steps[1].actions = {Script::Hang()};
    sessions.push_back(s2);
    // Here part of the file has already arrived when the stall begins, so the check for a missing
    // local file also shows that an incomplete download is not kept.
    sessions.push_back(Script::Login("anonymous", "secret",
        RetrieveSteps("/f", {Script::Send("150 go\r\n"), Script::Connect(), Script::Data("part"), Script::Hang()})));
    for (Script::Session& s : sessions) {
        ScriptedDownload d({s});
        // The short limit keeps the test quick; the wait below allows far more, so a slow machine
        // does not fail it.
        d.ftp.TimeOutIdle = 1;
        d.Start("/f");
        ASSERT_TRUE(d.rec.WaitQuits(1, 15000)) << d.rec.Dump();
        EXPECT_EQ(d.rec.ErrorCodes, std::vector<FtpError>{ftpeTimeout});
        EXPECT_EQ(d.rec.Quits, 1);
        EXPECT_FALSE(d.LocalFileExists());
    }
}

// 70 * 1024 bytes, or 71680, without a line end exceed what the component collects for one reply
// line. The script hangs afterwards, so the end must come from that limit, and the error is
// ftpeConnectionAborted, not ftpeTimeout.
TEST(FtpSession, UnendedReplyLineEndsTheSession)
{
    Script::Session s = Script::Login("anonymous", "secret", {});
    s.greeting = {Script::Send(std::string(70 * 1024, 'a')), Script::Hang()};
    ScriptedDownload d({s});
    d.Start("/f");
    ASSERT_TRUE(d.rec.WaitQuits(1)) << d.rec.Dump();
    EXPECT_EQ(d.rec.ErrorCodes, std::vector<FtpError>{ftpeConnectionAborted});
    EXPECT_EQ(d.rec.Quits, 1);
    EXPECT_TRUE(d.server.Transcript().empty());
}

// A failed connect must leave the component fit for another session. The same object first meets a
// port where nobody listens and then the scripted server.
TEST(FtpSession, RefusedConnectionThenNextSessionRuns)
{
    const std::uint16_t closedPort = RealFtpServer::FreePort();
    ScriptedDownload d({Script::Login("anonymous", "secret", RetrieveSteps("/f", SendFile("again")))});
    // The component starts out with the scripted server's port, which is kept here before it is
    // overwritten.
    const std::uint16_t goodPort = d.ftp.FtpPort();
    d.ftp.SetFtpPort(closedPort);
    d.Start("/f");
    // Both quits of the failed session are awaited before the next Start. Otherwise the second
    // could be counted as the end of the new session.
    ASSERT_TRUE(d.rec.WaitQuits(2)) << d.rec.Dump();
    EXPECT_EQ(d.rec.ErrorCodes, std::vector<FtpError>{ftpeConnectionRefused});
    EXPECT_EQ(d.rec.ErrorTexts, std::vector<std::string>{"Connection Refused"});
    EXPECT_FALSE(d.rec.Has("connected: 127.0.0.1"));
    EXPECT_EQ(d.rec.Quits, 2);   // once from the failure, once from the shut-down

    // The shut-down of the failed session does not reach the next one.
    d.ftp.SetFtpPort(goodPort);
    d.Start("/f");
    ASSERT_TRUE(d.rec.WaitQuits(3)) << d.rec.Dump();
    EXPECT_EQ(FileText(d.ftp.LocalFile), "again");
    EXPECT_EQ(d.rec.Errors, 1);
    EXPECT_EQ(d.rec.Quits, 3);
}

// While the first session is still being set up, a second RetrieveURL must be refused with a busy
// event and must not change the running transfer.
TEST(FtpSession, RetrieveUrlRefusedWhileSettingUp)
{
    Script::Session s = Script::Login("anonymous", "secret", RetrieveSteps("/first", SendFile("1")));
    // The delayed greeting holds the first session in its login long enough for the second Start
    // to fall into it.
    s.greeting = {Script::Wait(300), Script::Send("220 ready\r\n")};
    ScriptedDownload d({s});
    d.Start("/first");
    ASSERT_TRUE(d.ftp.Chained);
    // Clearing the record leaves only what the second Start causes, so the comparison can ask for
    // exactly one event.
    d.rec.Events.clear();
    d.Start("/second");
    EXPECT_EQ(d.rec.Events, std::vector<std::string>{"busy"});
    EXPECT_EQ(d.ftp.RemoteFile, "/first");
    EXPECT_EQ(d.ftp.Ftp_URL, "ftp://127.0.0.1/second");   // the caller's own field
    ASSERT_TRUE(d.rec.WaitQuits(1)) << d.rec.Dump();
    EXPECT_EQ(FileText(d.ftp.LocalFile), "1");
    EXPECT_EQ(d.rec.Errors, 0);
}

// A name goes through resolving and resolved before the connection, while a dotted address
// connects at once, so its first event is already "connected".
TEST(FtpSession, HostNameIsLookedUpDottedAddressIsNot)
{
    for (const char* host : {"localhost", "127.0.0.1"}) {
        SCOPED_TRACE(host);
        ScriptedDownload d({Script::Login("anonymous", "secret", RetrieveSteps("/f", SendFile("n")))});
        d.Start("/f", host);
        ASSERT_TRUE(d.rec.WaitQuits(1)) << d.rec.Dump();
        const bool named = std::string(host) == "localhost";
        ASSERT_GE(d.rec.Events.size(), 3u);
        if (named) {
            EXPECT_EQ(d.rec.Events[0], "resolving: localhost");
            EXPECT_EQ(d.rec.Events[1], "resolved: 127.0.0.1");
            EXPECT_EQ(d.rec.Events[2], "connected: 127.0.0.1");
        } else {
            EXPECT_EQ(d.rec.Events[0], "connected: 127.0.0.1");
            EXPECT_EQ(d.rec.CountOf("resolving: localhost"), 0);
        }
        EXPECT_EQ(FileText(d.ftp.LocalFile), "n");
    }
}

TEST(FtpSession, ConnectTimeOutEndsTheSession)
{
    // A listener that accepts nothing and whose queue is full: the SYN of a
    // further connect goes unanswered.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays zero, so the system picks a free one at bind; getsockname reads it back for
    // the connects below.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(listener, 0), 0);
    socklen_t len = sizeof a;
    getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    std::vector<int> fillers;
    for (int i = 0; i < 3; ++i) {
        // Non-blocking sockets make connect return at once, even for the attempts that stay
        // unanswered. They are kept open until the wait is over, so the queue remains full.
        const int f = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ::connect(f, reinterpret_cast<sockaddr*>(&a), sizeof a);
        fillers.push_back(f);
    }
    PumpFor(100);

    TFtpProbe ftp;
    FtpRecorder rec(ftp);
    ftp.SetFtpPort(ntohs(a.sin_port));
    ftp.TimeOutConnect = 1;
    ftp.Ftp_URL = "ftp://127.0.0.1/f";
    ftp.RetrieveURL();
    const bool ended = rec.WaitQuits(1, 10000);
    // The sockets are closed before the assertion, because a failing ASSERT returns from the test
    // and would leave them open.
    for (int f : fillers)
        ::close(f);
    ::close(listener);
    ASSERT_TRUE(ended) << rec.Dump();
    // A connect that got through and then heard nothing would be a
    // different path; this one must be the time-out.
    EXPECT_EQ(rec.ErrorCodes, std::vector<FtpError>{ftpeTimeout});
    EXPECT_EQ(rec.Quits, 1);
}

TEST(FtpSession, LookupTimeOutEndsTheSession)
{
    // The switch applies to the whole process. It is turned off again before the first ASSERT,
    // since an early return would otherwise leave it on for later tests.
    platform::winsock_test::SetLookupsNeverAnswer(true);
    TFtpProbe ftp;
    FtpRecorder rec(ftp);
    ftp.TimeOutArp = 1;
    ftp.Ftp_URL = "ftp://never.answers.example/f";
    ftp.RetrieveURL();
    const bool ended = rec.WaitQuits(1, 10000);
    platform::winsock_test::SetLookupsNeverAnswer(false);
    ASSERT_TRUE(ended) << rec.Dump();
    // The complete record: with no connection made there is no "disconnected" event, only the
    // lookup, the time-out and one quit.
    EXPECT_EQ(rec.Events, (std::vector<std::string>{"resolving: never.answers.example", "error timeout: timeout", "quit"}));
    // Giving up must also cancel the lookup, so that no answer can reach the component afterwards.
    EXPECT_EQ(platform::winsock_test::PendingLookupCount(), 0u);
}

// Compares the number of open sockets after three different endings: a complete download, a
// refused RETR and a data connection that stalls until the idle limit.
TEST(FtpSession, EverySessionLeavesNoSocketOpen)
{
    // The count is taken before the component exists and serves as the baseline, so sockets left
    // open by other code do not disturb the comparison.
    const std::size_t before = platform::winsock_test::OpenSocketCount();
    ScriptedDownload d({Script::Login("anonymous", "secret", RetrieveSteps("/f", SendFile("1"))),
                        Script::Login("anonymous", "secret", RetrieveSteps("/f", {Script::Send("550 No\r\n")})),
                        Script::Login("anonymous", "secret",
                                      RetrieveSteps("/f", {Script::Send("150 go\r\n"), Script::Connect(), Script::Hang()}))});
    d.ftp.TimeOutIdle = 1;
    for (int session = 1; session <= 3; ++session) {
        d.Start("/f");
        ASSERT_TRUE(d.rec.WaitQuits(session, 15000)) << d.rec.Dump();
        // Checking after each session, and not just at the end, shows which of the three endings
        // left a socket open.
        EXPECT_EQ(platform::winsock_test::OpenSocketCount(), before) << "after session " << session;
    }
    // Only the stalled session is an error; the 550 for RETR is not recorded as one.
    EXPECT_EQ(d.rec.ErrorCodes, std::vector<FtpError>{ftpeTimeout});
}
