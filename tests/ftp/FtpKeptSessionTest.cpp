// One login for a run of retrieves (KeepSession) against the scripted
// server: the files of one server and login on one control connection, its
// ends (EndSession, the idle time, another server or login), and a kept
// connection that turns out broken, which logs in afresh and fails nothing.
#include "tests/ftp/Scripts.h"
#include "tests/support/Pump.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

// Drives the FTP component through scripted control conversations and compares what the server
// heard, what the recorder logged and what landed on disk. FileSteps scripts the server's side of
// a file and FileCommands lists the commands expected for it, so a test builds both with the same
// arguments. KeptRun chains the retrieves: StartNext begins a link, and the component's idle
// report either begins the following one or ends the session. The events run on the test's message
// loop, so a test fills in the links, calls StartNext and then pumps until a quit or an idle count
// is reached.
const std::string& Epsv = ScriptedFtpServer::EpsvReply;

// TYPE I (the first file of a session only: a kept session is in binary
// already), SIZE, EPSV and RETR of one file, sent whole.
std::vector<Script::Step> FileSteps(const std::string& path, const std::string& content, bool first = true)
{
    // The size reply is computed from the content: Content(0) has 1000 bytes, so the script
    // answers "213 1000". The number announced and the bytes sent on the data connection therefore
    // agree.
    std::vector<Script::Step> steps;
    if (first)
        steps.push_back({"TYPE I", {Script::Send("200 Type set to I\r\n")}});
    std::vector<Script::Step> rest = {
        {"SIZE " + path, {Script::Send("213 " + std::to_string(content.size()) + "\r\n")}},
        {"EPSV", {Script::Passive(Epsv)}},
        {"RETR " + path,
         {Script::Send("150 Opening BINARY mode data connection\r\n"), Script::AcceptData(), Script::Data(content),
          Script::CloseData(), Script::Wait(30), Script::Send("226 Transfer complete\r\n")}}};
    for (Script::Step& step : rest)
        steps.push_back(std::move(step));
    return steps;
}

// The client's half of FileSteps. `first` must have the same value in both calls, or the expected
// transcript and the script disagree about TYPE I.
std::vector<std::string> FileCommands(const std::string& path, bool first = true)
{
    std::vector<std::string> commands = {"SIZE " + path, "EPSV", "RETR " + path};
    if (first)
        commands.insert(commands.begin(), "TYPE I");
    return commands;
}

// Kept out of FileSteps because a kept session sends QUIT once after its last file, not once per
// file.
Script::Step QuitStep()
{
    return {"QUIT", {Script::Send("221 Goodbye\r\n"), Script::Close()}};
}

// Differs in both length and letter for each index: Content(0) is 1000 times 'a', Content(2) is
// 1002 times 'c'. A file stored under the wrong name or cut short cannot compare equal. The index
// has to stay small for the character to remain a letter.
std::string Content(int i) { return std::string(1000 + static_cast<std::size_t>(i), static_cast<char>('a' + i)); }
std::string Path(int i) { return "/f" + std::to_string(i) + ".bin"; }

// A component kept between retrieves, with the files of a run: each
// OnFtpIdle starts the next link, or ends the session after the last.
struct KeptRun {
    // The handlers capture `this`, so a KeptRun has to stay where it was built; a copy or a move
    // would leave them pointing at the old object. Tests may replace a handler after construction,
    // and then take over its recording too.
    explicit KeptRun(std::vector<Script::Session> sessions) : d(std::move(sessions))
    {
        d.ftp.KeepSession = true;
        d.ftp.DataMode = TDataMode::Passive;
        // The event and the count are stored before anything new starts, so they precede whatever
        // the next retrieve logs. With no link left and endAtLast false, nothing is called and the
        // session is left resting.
        d.ftp.OnFtpIdle = [this](TObject*) {
            d.rec.Events.push_back("idle");
            ++idles;
            if (next < links.size())
                StartNext();
            else if (endAtLast)
                d.ftp.EndSession();
        };
        // The handler already installed is called first, so its recording goes on. Success() is
        // then read at once, because the component has one such state and the next retrieve works
        // on the same component.
        const TNotifyEvent received = d.ftp.OnFileReceived;
        d.ftp.OnFileReceived = [this, received](TObject* s) {
            received(s);
            successes.push_back(d.ftp.Success());
        };
    }
    void StartNext()
    {
        // A list shorter than `links` leaves TransferMode as it was last set, and an empty list
        // never touches it.
        if (next < modes.size())
            d.ftp.TransferMode = modes[next];
        // The output is numbered by the link's position, not by its remote name: the link at index
        // 1 is stored as out1.bin, which is where Local(1) looks.
        d.ftp.LocalFile = d.dir / ("out" + std::to_string(next) + ".bin");
        // The index moves on before RetrieveURL is called, so an event raised during the retrieve
        // already sees the following link. While the first file is under way `next` is 1.
        d.ftp.Ftp_URL = links[next++];
        d.ftp.RetrieveURL();
    }
    // Takes the index of the link, counted from 0, as StartNext does when it names the file.
    std::string Local(std::size_t i) const { return FileText(d.dir / ("out" + std::to_string(i) + ".bin")); }

    ScriptedDownload d;
    std::vector<std::string> links;
    std::vector<TTransferType> modes;   // per link; none: binary
    // Index of the link to start next, which is also the number of links started so far.
    std::size_t next = 0;
    // False leaves the session kept after the last link, for tests that end it themselves or wait
    // for it to end by itself.
    bool endAtLast = true;
    int idles = 0;
    // One entry per OnFileReceived call, in link order; a refused file is expected to add a false.
    std::vector<bool> successes;
};

std::string Link(int port, const std::string& path, const std::string& login = "")
{
    return "ftp://" + login + "127.0.0.1:" + std::to_string(port) + path;
}

}  // namespace

// A single scripted session holds the steps of all the files, so a second login would have no
// script to answer it. The transcript proves the order of the commands, and the filtered event
// list the order of the reports.
TEST(FtpKeptSession, FilesOfOneServerShareOneLogin)
{
    // With three files the session is taken up again after it has already been reused once, which
    // two files do not reach.
    for (const int files : {2, 3}) {
        SCOPED_TRACE(files);
        Script::Session s = Script::Login("anonymous", "secret", {});
        std::vector<std::string> expected = LoginTranscript();
        for (int i = 0; i < files; ++i) {
            for (Script::Step& step : FileSteps(Path(i), Content(i), i == 0))
                s.steps.push_back(std::move(step));
            // Grows in step with the script. For two files it is the login, TYPE I, SIZE, EPSV,
            // RETR, then SIZE, EPSV, RETR, and QUIT at the end.
            expected = Concat(expected, FileCommands(Path(i), i == 0));
        }
        s.steps.push_back(QuitStep());
        expected.push_back("QUIT");
        KeptRun run({s});
        // The links need the server's port, which can be asked for only once the run and its
        // server exist.
        for (int i = 0; i < files; ++i)
            run.links.push_back(Link(run.d.server.Port(), Path(i)));
        run.StartNext();
        ASSERT_TRUE(run.d.rec.WaitQuits(1)) << run.d.rec.Dump();

        EXPECT_TRUE(TranscriptIs(run.d.server.Transcript(), expected));
        EXPECT_EQ(run.d.server.SessionsAccepted(), 1);
        EXPECT_EQ(run.d.rec.Errors, 0) << run.d.rec.Dump();
        EXPECT_EQ(run.d.rec.Quits, 1);
        // The last file is reported idle as well; it is that report which calls EndSession and
        // brings on QUIT.
        EXPECT_EQ(run.idles, files);
        EXPECT_EQ(run.successes, std::vector<bool>(static_cast<std::size_t>(files), true));
        for (int i = 0; i < files; ++i)
            EXPECT_EQ(run.Local(static_cast<std::size_t>(i)), Content(i)) << i;
        // Each file: its completion event, then the idle report; the login
        // once, the end once.
        EXPECT_EQ(run.d.rec.CountOf("loggedin"), 1);
        EXPECT_EQ(run.d.rec.CountOf("logged in: Logged in"), 1);
        // Only these events are compared, since the log also holds the traffic and other notices.
        // For two files the result is received, idle, received, idle, then the disconnect notice,
        // ready and quit.
        std::vector<std::string> ends;
        for (const std::string& e : run.d.rec.Events)
            if (e == "received" || e == "idle" || e == "ready" || e == "quit" || e == "disconnected: Disconnected")
                ends.push_back(e);
        std::vector<std::string> want;
        for (int i = 0; i < files; ++i)
            want = Concat(want, std::vector<std::string>{"received", "idle"});
        want = Concat(want, std::vector<std::string>{"disconnected: Disconnected", "ready", "quit"});
        EXPECT_EQ(ends, want) << run.d.rec.Dump();
        EXPECT_FALSE(run.d.ftp.SessionKept());
    }
}

// TYPE goes out only when the next file needs another type than the one
// the server was last set to on this login.
TEST(FtpKeptSession, AKeptSessionSendsTypeOnlyWhenTheFileNeedsAnother)
{
    struct Case {
        const char* name;
        std::vector<TTransferType> modes;
    };
    const std::vector<Case> cases = {
        {"binary throughout", {BinaryTransfer, BinaryTransfer, BinaryTransfer}},
        {"text between binary", {BinaryTransfer, AsciiTransfer, AsciiTransfer, BinaryTransfer}},
        {"text first", {AsciiTransfer, BinaryTransfer, AsciiTransfer}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Script::Session s = Script::Login("anonymous", "secret", {});
        std::vector<std::string> expected = LoginTranscript();
        // Empty until the first file, and an empty optional differs from every mode, so the first
        // file of a login always expects a TYPE command.
        std::optional<TTransferType> serverType;
        for (std::size_t i = 0; i < c.modes.size(); ++i) {
            const int n = static_cast<int>(i);
            // Compares with the type last set, not with binary. For binary, text, text, binary
            // this gives true, true, false, true: TYPE I, TYPE A, nothing, TYPE I.
            const bool change = serverType != c.modes[i];
            serverType = c.modes[i];
            if (c.modes[i] == BinaryTransfer) {
                for (Script::Step& step : FileSteps(Path(n), Content(n), change))
                    s.steps.push_back(std::move(step));
                expected = Concat(expected, FileCommands(Path(n), change));
                continue;
            }
            // The text file is scripted by hand because FileSteps includes SIZE, and no SIZE is
            // expected ahead of a text retrieve.
            if (change) {
                s.steps.push_back({"TYPE A", {Script::Send("200 Type set to A\r\n")}});
                expected.push_back("TYPE A");
            }
            s.steps.push_back({"EPSV", {Script::Passive(Epsv)}});
            s.steps.push_back({"RETR " + Path(n),
                               {Script::Send("150 Opening ASCII mode data connection\r\n"), Script::AcceptData(),
                                Script::Data(Content(n)), Script::CloseData(), Script::Wait(30),
                                Script::Send("226 Transfer complete\r\n")}});
            expected = Concat(expected, std::vector<std::string>{"EPSV", "RETR " + Path(n)});
        }
        s.steps.push_back(QuitStep());
        expected.push_back("QUIT");
        KeptRun run({s});
        // Has to be set before StartNext, which reads the mode of the first link at once.
        run.modes = c.modes;
        for (std::size_t i = 0; i < c.modes.size(); ++i)
            run.links.push_back(Link(run.d.server.Port(), Path(static_cast<int>(i))));
        run.StartNext();
        ASSERT_TRUE(run.d.rec.WaitQuits(1)) << run.d.rec.Dump();
        EXPECT_TRUE(TranscriptIs(run.d.server.Transcript(), expected));
        EXPECT_EQ(run.d.rec.Errors, 0) << run.d.rec.Dump();
        EXPECT_EQ(run.successes, std::vector<bool>(c.modes.size(), true));
        // Content holds no line ends, so a text transfer has nothing to convert and can be
        // compared byte for byte like a binary one.
        for (std::size_t i = 0; i < c.modes.size(); ++i)
            EXPECT_EQ(run.Local(i), Content(static_cast<int>(i))) << i;
    }
}

// Uses ScriptedDownload directly, because KeptRun turns KeepSession on. The idle handler only
// records, so a count of zero shows that the report never came and that QUIT was sent without
// EndSession.
TEST(FtpKeptSession, WithoutKeepSessionEveryRetrieveQuits)
{
    Script::Session s = Script::Login("anonymous", "secret", FileSteps("/f0.bin", Content(0)));
    s.steps.push_back(QuitStep());
    ScriptedDownload d({s});
    d.ftp.DataMode = TDataMode::Passive;
    d.ftp.OnFtpIdle = [&](TObject*) { d.rec.Events.push_back("idle"); };
    d.ftp.Ftp_URL = Link(d.server.Port(), "/f0.bin");
    d.ftp.RetrieveURL();
    ASSERT_TRUE(d.rec.WaitQuits(1)) << d.rec.Dump();
    EXPECT_TRUE(TranscriptIs(d.server.Transcript(), Concat(LoginTranscript(), FileCommands("/f0.bin"),
                                                           std::vector<std::string>{"QUIT"})));
    EXPECT_EQ(d.rec.CountOf("idle"), 0);
    EXPECT_FALSE(d.ftp.SessionKept());
}

// Asks a resting session about links without starting any of them. The session has to be idle
// first, hence endAtLast is false and the loop is pumped until the first idle report.
TEST(FtpKeptSession, WhichLinksTheKeptSessionServes)
{
    Script::Session s = Script::Login("anonymous", "secret", FileSteps("/f0.bin", Content(0)));
    s.steps.push_back(QuitStep());
    KeptRun run({s});
    run.endAtLast = false;
    const int port = run.d.server.Port();
    run.links = {Link(port, "/f0.bin")};
    run.StartNext();
    ASSERT_TRUE(PumpUntil([&] { return run.idles == 1; })) << run.d.rec.Dump();
    ASSERT_TRUE(run.d.ftp.SessionKept());
    struct Case {
        // `user` and `password` are the login handed in beside the link; a login written in the
        // link itself takes precedence over them.
        std::string url, user, password;
        bool serves;
    };
    // A neighbouring port that is still valid: 65535 has no successor, so 1 is used there.
    const std::string other = std::to_string(port == 65535 ? 1 : port + 1);
    // Path and type suffix do not matter, while host, port and login do. The host is compared as
    // written, so localhost does not match 127.0.0.1. "anonymous:secret@" matches although
    // someone/else is passed in, and "bob@" fails although the passed login fits. A link without a
    // path is refused even on the right server.
    for (const Case& c : {Case{Link(port, "/other/path.zip"), "anonymous", "secret", true},
                          Case{Link(port, "/f.txt;type=a"), "anonymous", "secret", true},
                          Case{Link(port, "/x", "anonymous:secret@"), "someone", "else", true},
                          Case{"ftp://localhost:" + std::to_string(port) + "/x", "anonymous", "secret", false},
                          Case{"ftp://127.0.0.1:" + other + "/x", "anonymous", "secret", false},
                          Case{Link(port, "/x"), "bob", "secret", false},
                          Case{Link(port, "/x"), "anonymous", "other", false},
                          Case{Link(port, "/x", "bob@"), "anonymous", "secret", false},
                          Case{Link(port, "/x", ":other@"), "anonymous", "secret", false},
                          Case{Link(port, ""), "anonymous", "secret", false},
                          Case{"http://127.0.0.1/x", "anonymous", "secret", false}}) {
        EXPECT_EQ(run.d.ftp.KeptSessionServes(c.url, c.user, c.password), c.serves)
            << c.url << " " << c.user << ":" << c.password;
    }
    run.d.ftp.EndSession();
    ASSERT_TRUE(run.d.rec.WaitQuits(1)) << run.d.rec.Dump();
    // Once the session has ended, even the link that opened it is no longer served.
    EXPECT_FALSE(run.d.ftp.KeptSessionServes(Link(port, "/f0.bin"), "anonymous", "secret"));
}

// Plays the caller's part: the idle handler asks whether the next link fits and ends the session,
// and the quit handler starts that link. Two full conversations result, each with its own login
// and QUIT.
TEST(FtpKeptSession, AnotherServerOrLoginQuitsAndLogsInAfresh)
{
    struct Case {
        const char* name;
        bool sameServer;       // the second link goes to the first server
        // Includes the trailing '@', as it is pasted straight in front of the host.
        std::string login2;    // the second link's login
        std::string host2;
        // The login the second session's script expects. It matches login2 where one is given, and
        // is the default login otherwise.
        std::string user2, password2;
    };
    for (const Case& c : {Case{"another server", false, "", "127.0.0.1", "anonymous", "secret"},
                          Case{"another user", true, "bob:pw2@", "127.0.0.1", "bob", "pw2"},
                          Case{"the host written otherwise", true, "", "localhost", "anonymous", "secret"}}) {
        SCOPED_TRACE(c.name);
        Script::Session first = Script::Login("anonymous", "secret", FileSteps("/f0.bin", Content(0)));
        first.steps.push_back(QuitStep());
        Script::Session second = Script::Login(c.user2, c.password2, FileSteps("/f1.bin", Content(1)));
        second.steps.push_back(QuitStep());
        // Declared before `run`, so it outlives the component that connects to it. When both links
        // go to one server it has no sessions, and the run's own server holds the two scripts in
        // order.
        Script other(c.sameServer ? std::vector<Script::Session>{} : std::vector<Script::Session>{second});
        KeptRun run(c.sameServer ? std::vector<Script::Session>{first, second} : std::vector<Script::Session>{first});
        const int port2 = c.sameServer ? run.d.server.Port() : other.Port();
        run.links = {Link(run.d.server.Port(), "/f0.bin"),
                     "ftp://" + c.login2 + c.host2 + ":" + std::to_string(port2) + "/f1.bin"};
        // As the program does it: a link the kept session cannot serve
        // ends it with QUIT, and its quit message starts that link.
        bool served = true;
        // Replaces KeptRun's handler, so the next link does not start from the idle report and
        // `idles` stays at zero. It captures locals of this loop pass by reference, which holds
        // because the run is destroyed before them.
        run.d.ftp.OnFtpIdle = [&](TObject*) {
            run.d.rec.Events.push_back("idle");
            // True only at the idle report after the first file. After the second, `next` is 2 and
            // links[1] is the link just finished, so asking again would overwrite the answer.
            if (run.next == 1)
                served = run.d.ftp.KeptSessionServes(run.links[1], "anonymous", "secret");
            run.d.ftp.EndSession();
        };
        const TNotifyEvent quit = run.d.ftp.OnFtpQuit;
        // Records the quit first, then starts the second link. At the second quit `next` equals
        // the number of links, so the chain stops there.
        run.d.ftp.OnFtpQuit = [&, quit](TObject* s) {
            quit(s);
            if (run.next < run.links.size())
                run.StartNext();
        };
        run.StartNext();
        // The first quit belongs to the session that was ended for the second link, so waiting for
        // one would stop halfway.
        ASSERT_TRUE(run.d.rec.WaitQuits(2)) << run.d.rec.Dump();
        EXPECT_FALSE(served);
        const std::vector<std::string> one =
            Concat(LoginTranscript(), FileCommands("/f0.bin"), std::vector<std::string>{"QUIT"});
        const std::vector<std::string> two =
            Concat(LoginTranscript(c.user2, c.password2), FileCommands("/f1.bin"), std::vector<std::string>{"QUIT"});
        if (c.sameServer) {
            EXPECT_TRUE(TranscriptIs(run.d.server.Transcript(), Concat(one, two)));
        } else {
            EXPECT_TRUE(TranscriptIs(run.d.server.Transcript(), one));
            EXPECT_TRUE(TranscriptIs(other.Transcript(), two));
        }
        EXPECT_EQ(run.d.rec.Errors, 0) << run.d.rec.Dump();
        EXPECT_EQ(run.Local(0), Content(0));
        EXPECT_EQ(run.Local(1), Content(1));
    }
}

// Here KeptRun's own idle handler starts the second link directly, with no EndSession in between.
// The first script still offers a QUIT step, so a QUIT sent there would be answered and would show
// up in the transcript.
TEST(FtpKeptSession, ALinkForAnotherServerWithoutEndSessionClosesTheKeptOneWithoutQuit)
{
    Script::Session first = Script::Login("anonymous", "secret", FileSteps("/f0.bin", Content(0)));
    first.steps.push_back(QuitStep());
    Script::Session second = Script::Login("bob", "pw2", FileSteps("/f1.bin", Content(1)));
    second.steps.push_back(QuitStep());
    KeptRun run({first, second});
    run.links = {Link(run.d.server.Port(), "/f0.bin"), Link(run.d.server.Port(), "/f1.bin", "bob:pw2@")};
    run.StartNext();
    ASSERT_TRUE(run.d.rec.WaitQuits(1)) << run.d.rec.Dump();
    EXPECT_TRUE(TranscriptIs(run.d.server.Transcript(),
                             Concat(LoginTranscript(), FileCommands("/f0.bin"), LoginTranscript("bob", "pw2"),
                                    FileCommands("/f1.bin"), std::vector<std::string>{"QUIT"})));
    EXPECT_EQ(run.d.rec.Errors, 0) << run.d.rec.Dump();
    EXPECT_EQ(run.d.rec.Quits, 1) << "the dropped session reports no end of its own";
    EXPECT_EQ(run.Local(1), Content(1));
}

// Nothing in the test ends the session: endAtLast is false and there is no second link, so the
// QUIT must come from the component's own idle limit.
TEST(FtpKeptSession, AKeptSessionWithNothingToDoEndsWithQuit)
{
    Script::Session s = Script::Login("anonymous", "secret", FileSteps("/f0.bin", Content(0)));
    s.steps.push_back(QuitStep());
    KeptRun run({s});
    run.endAtLast = false;
    run.links = {Link(run.d.server.Port(), "/f0.bin")};
    run.StartNext();
    ASSERT_TRUE(PumpUntil([&] { return run.idles == 1; })) << run.d.rec.Dump();
    EXPECT_TRUE(run.d.ftp.SessionKept());
    EXPECT_FALSE(run.d.ftp.Busy());
    // Well inside the idle time: still kept, nothing sent.
    PumpFor(500);
    EXPECT_EQ(run.d.rec.Quits, 0);
    EXPECT_EQ(run.d.rec.CountOf("sent: QUIT\r\n"), 0);
    // The allowance is the component's limit plus five seconds, so it follows the constant if that
    // is changed.
    ASSERT_TRUE(run.d.rec.WaitQuits(1, static_cast<int>(FtpKeptSessionIdleMs) + 5000)) << run.d.rec.Dump();
    EXPECT_TRUE(TranscriptIs(run.d.server.Transcript(),
                             Concat(LoginTranscript(), FileCommands("/f0.bin"), std::vector<std::string>{"QUIT"})));
    EXPECT_EQ(run.d.rec.Errors, 0);
    EXPECT_FALSE(run.d.ftp.SessionKept());
}

// The second file is requested from the idle report of the first, just when the old connection
// fails in one of four ways. The file must then arrive over a new login, with no error and no
// extra quit reported.
TEST(FtpKeptSession, ABrokenKeptConnectionLogsInAfreshAndFailsNothing)
{
    struct Case {
        const char* name;
        // What the first session does after the first file.
        std::vector<Script::Step> after;
        // False keeps the server's side open after the last step, so the 421 reply is the only
        // sign that the session is over.
        bool closeAfterLast;
    };
    const std::vector<Case> cases = {
        // The server closes with our next command unread: a reset.
        {"closed as the next file is asked for", {}, true},
        {"closed at the next command", {{"SIZE /f1.bin", {Script::Close()}}}, true},
        {"421 at the next command", {{"SIZE /f1.bin", {Script::Send("421 Timeout.\r\n"), Script::Close()}}}, true},
        {"421 and left open", {{"SIZE /f1.bin", {Script::Send("421 Service not available\r\n")}}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Script::Session first = Script::Login("anonymous", "secret", FileSteps("/f0.bin", Content(0)));
        // The wait is added to the RETR step, after its 226. The client asks for the next file
        // during those 300 ms, and the server closes without having read the command.
        if (c.after.empty())
            first.steps.back().actions.push_back(Script::Wait(300));
        for (const Script::Step& step : c.after)
            first.steps.push_back(step);
        first.closeAfterLast = c.closeAfterLast;
        Script::Session second = Script::Login("anonymous", "secret", FileSteps("/f1.bin", Content(1)));
        second.steps.push_back(QuitStep());
        KeptRun run({first, second});
        run.links = {Link(run.d.server.Port(), "/f0.bin"), Link(run.d.server.Port(), "/f1.bin")};
        run.StartNext();
        ASSERT_TRUE(run.d.rec.WaitQuits(1)) << run.d.rec.Dump();
        EXPECT_EQ(run.d.rec.Errors, 0) << run.d.rec.Dump();
        EXPECT_EQ(run.d.rec.Quits, 1) << run.d.rec.Dump();
        // Two idle reports for two files: the broken attempt in between must not add one of its
        // own.
        EXPECT_EQ(run.idles, 2) << "the second file still ends on a kept session";
        EXPECT_EQ(run.successes, (std::vector<bool>{true, true}));
        EXPECT_EQ(run.Local(0), Content(0));
        EXPECT_EQ(run.Local(1), Content(1));
        EXPECT_EQ(run.d.server.SessionsAccepted(), 2);
        EXPECT_EQ(run.d.rec.CountOf("loggedin"), 2);
        const std::vector<std::string> t = run.d.server.Transcript();
        const std::vector<std::string> tail =
            Concat(LoginTranscript(), FileCommands("/f1.bin"), std::vector<std::string>{"QUIT"});
        // Must stop the test on failure, as the subtraction below would otherwise reach before the
        // start of the transcript.
        ASSERT_GE(t.size(), tail.size());
        EXPECT_TRUE(TranscriptIs(std::vector<std::string>(t.end() - static_cast<std::ptrdiff_t>(tail.size()), t.end()),
                                 tail));
        // The one QUIT belongs to the second session; none is sent on the broken connection.
        EXPECT_EQ(run.d.rec.CountOf("sent: QUIT\r\n"), 1);
    }
}

// The session ends from the server's side while it rests, and this is expected to be reported as
// an ordinary end: no error, then the same three closing events as after a QUIT.
TEST(FtpKeptSession, AKeptSessionClosedWhileIdleReportsItsEnd)
{
    // The server closes a while after the file; nothing is asked of the
    // session meanwhile.
    Script::Session s = Script::Login("anonymous", "secret", FileSteps("/f0.bin", Content(0)));
    // Added after the 226 of the only file, so the idle report comes first and the connection
    // closes about 300 ms later.
    s.steps.back().actions.push_back(Script::Wait(300));
    KeptRun run({s});
    run.endAtLast = false;
    run.links = {Link(run.d.server.Port(), "/f0.bin")};
    run.StartNext();
    ASSERT_TRUE(run.d.rec.WaitQuits(1)) << run.d.rec.Dump();
    EXPECT_EQ(run.d.rec.Errors, 0) << run.d.rec.Dump();
    EXPECT_EQ(run.idles, 1);
    EXPECT_FALSE(run.d.ftp.SessionKept());
    const std::vector<std::string>& e = run.d.rec.Events;
    // Guards the step back of three from the end of the list below.
    ASSERT_GE(e.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(e.end() - 3, e.end()),
              (std::vector<std::string>{"disconnected: Disconnected", "ready", "quit"}));
    // The next retrieve is a session of its own.
    EXPECT_FALSE(run.d.ftp.KeptSessionServes(Link(run.d.server.Port(), "/f0.bin"), "anonymous", "secret"));
}

// The refusal must cost neither the login nor the files around it, so the whole run is one
// scripted session.
TEST(FtpKeptSession, ARefusedFileOnAKeptSessionFailsAloneAndTheNextGoesOnTheSameLogin)
{
    Script::Session s = Script::Login("anonymous", "secret", FileSteps("/f0.bin", Content(0)));
    // A refused SIZE does not end the attempt: EPSV and RETR are still expected, and the refused
    // RETR decides. The script never accepts a data connection for this file.
    s.steps.push_back({"SIZE /gone.bin", {Script::Send("550 No such file\r\n")}});
    s.steps.push_back({"EPSV", {Script::Passive(Epsv)}});
    s.steps.push_back({"RETR /gone.bin", {Script::Send("550 No such file or directory\r\n")}});
    for (Script::Step& step : FileSteps("/f2.bin", Content(2), false))
        s.steps.push_back(std::move(step));
    s.steps.push_back(QuitStep());
    KeptRun run({s});
    run.links = {Link(run.d.server.Port(), "/f0.bin"), Link(run.d.server.Port(), "/gone.bin"),
                 Link(run.d.server.Port(), "/f2.bin")};
    run.StartNext();
    ASSERT_TRUE(run.d.rec.WaitQuits(1)) << run.d.rec.Dump();
    EXPECT_TRUE(TranscriptIs(run.d.server.Transcript(),
                             Concat(LoginTranscript(), FileCommands("/f0.bin"), FileCommands("/gone.bin", false),
                                    FileCommands("/f2.bin", false), std::vector<std::string>{"QUIT"})));
    // A refused file counts as a failed command, not as an error of the session, which is why the
    // two are checked separately.
    EXPECT_EQ(run.d.rec.Errors, 0) << run.d.rec.Dump();
    EXPECT_EQ(run.d.rec.CountOf("command failed"), 1);
    EXPECT_EQ(run.successes, (std::vector<bool>{true, false, true}));
    // The refused file ends in an idle report too, and that report is what starts the third link.
    EXPECT_EQ(run.idles, 3);
    EXPECT_EQ(run.Local(0), Content(0));
    EXPECT_FALSE(FileExists(run.d.dir / "out1.bin")) << "the refused file leaves nothing";
    EXPECT_EQ(run.Local(2), Content(2));
}

// Works on the key alone, with no server and no connection. Keys are compared as wholes, so a
// difference in a single part is enough to make two links belong to different sessions.
TEST(FtpKeptSession, AnIpv6ServersKeyIsItsAddressAndPort)
{
    // Fixes the port and login arguments, so the keys differ only through the link text.
    auto key = [](const std::string& url) {
        return SessionKeyFor(ParseFtpUrl(url), 21, "anonymous", "secret", "", "");
    };
    const TFtpSessionKey v6 = key("ftp://[::1]:2121/a.bin");
    EXPECT_EQ(v6.host, "::1");
    EXPECT_EQ(v6.port, 2121);
    // Another path and a type suffix leave the key equal. So does a login written in the link when
    // it matches the one passed in, as the next check shows.
    EXPECT_EQ(key("ftp://[::1]:2121/other/b.bin;type=a"), v6);
    EXPECT_EQ(key("ftp://anonymous:secret@[::1]:2121/c"), v6);
    // Each link departs from the first in one respect: port, address, host name, IPv4 in place of
    // IPv6, user, or scheme.
    for (const char* other : {"ftp://[::1]/a.bin", "ftp://[::2]:2121/a.bin", "ftp://localhost:2121/a.bin",
                              "ftp://127.0.0.1:2121/a.bin", "ftp://bob@[::1]:2121/a.bin", "ftps://[::1]:2121/a.bin"})
        EXPECT_NE(key(other), v6) << other;
}
