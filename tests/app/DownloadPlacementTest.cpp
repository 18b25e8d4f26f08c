// Where the driver puts a download, against the scripted server: only a
// complete file gets its real name, nothing is written through a symbolic
// link in the output folder, and no local name leaves that folder.
#include "tests/app/AppTestEnv.h"

#include "app/PartFiles.h"
#include "tests/support/Pump.h"
#include "tests/support/ScriptedFtpServer.h"
#include "tests/support/TestFiles.h"

#include <dirent.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using S = ScriptedFtpServer;

// Uses lstat, so a symbolic link counts as present even when its target does not exist; stat would
// follow the link and report the missing target instead.
bool Present(const std::string& path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

// Every retrieve is answered with `data`, announced as `announced` bytes.
ScriptedFtpServer::Session Serving(const std::string& data, std::int64_t announced)
{
    // The announced size is separate from the data, so a test can script a transfer that ends
    // short of or beyond what the 150 reply promised. RETR * answers whatever file name is asked
    // for.
    return S::Login("u", "pw",
                    {{"TYPE I", {S::Send("200 ok\r\n")}},
                     {"PORT *", {S::Send("200 ok\r\n")}},
                     {"RETR *",
                      {S::Send("150 Opening (" + std::to_string(announced) + " bytes)\r\n"), S::Connect(),
                       S::Data(data), S::CloseData(), S::Send("226 done\r\n")}},
                     {"QUIT", {S::Send("221 bye\r\n")}}});
}

class Placement : public AppTest {
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        // Fills watch and out, which are still empty here; the tests build their paths from them
        // afterwards.
        UseDownloadSettings(watch, out);
        victim = home + "/victim";
        mkdir(victim.c_str(), 0700);
        // The server is scripted with the design's sequence: TYPE, PORT, RETR.
        Set("prefs", "datamode", "active");
    }
    // Forms made (loading any queue files), then the driver armed.
    void Run(ScriptedFtpServer& server)
    {
        // A fatal failure in this helper returns from Run only, so the calling test still goes on
        // to its own expectations.
        ASSERT_TRUE(server.Listening());
        // A test that wrote queue files beforehand leaves the forms unmade, so that they are
        // loaded here; the other tests have called Start already to be able to use Queue.
        if (!PrefForm)
            Start();
        // The queued links carry no port, so the component has to be pointed at the scripted
        // server before the driver is armed.
        PrefForm->ftpURL->SetFtpPort(server.Port());
        PrefForm->bbUseClick(nullptr);
        ASSERT_TRUE(
            PumpUntil([] { return PrefForm->Queue->Count() == 0 && !PrefForm->ftpURL->Busy(); }, 30000));
    }
    // With the default of no retries, one failed attempt drops the entry. That lets Run see an
    // empty queue after a failure as well as after a success.
    void Queue(const std::string& name, const std::string& retries = "0")
    {
        PrefForm->Queue->Append("ftp://127.0.0.1/" + name, name, watch + "/" + name + ".URL", retries);
    }
    std::string watch, out, victim;
};

TEST_F(Placement, AFileTheProgramJudgesIncompleteLeavesNothingBehind)
{
    struct Case {
        const char* label;
        std::string data;
        std::int64_t announced;
    };
    // The data is 5 bytes in both cases: 5 of 10 is too few and 5 of 3 too many, and either
    // mismatch counts as incomplete.
    for (const Case& c : {Case{"short", "hello", 10}, Case{"more than announced", "hello", 3}}) {
        SCOPED_TRACE(c.label);
        ScriptedFtpServer server({Serving(c.data, c.announced)});
        Start();
        Queue("a.bin");
        Run(server);
        EXPECT_EQ(Logged("Incomplete transfer: 5 of " + std::to_string(c.announced) + " bytes"), 1);
        EXPECT_EQ(Entries(out), std::set<std::string>{}) << "no truncated file, no part file";
        DestroyForms();
    }
}

TEST_F(Placement, ACompleteFileGetsItsNameAndThePartIsGone)
{
    // The name b.bin is taken before the download, so the new file must become xb.bin and leave
    // the old content alone.
    WriteText(out + "/b.bin", "older");
    ScriptedFtpServer server({Serving("hello", 5)});
    Start();
    Queue("a.bin");
    Queue("b.bin");
    Run(server);
    EXPECT_EQ(Entries(out), (std::set<std::string>{"a.bin", "b.bin", "xb.bin"}));
    EXPECT_EQ(FileText(out + "/a.bin"), "hello");
    EXPECT_EQ(FileText(out + "/b.bin"), "older");
    EXPECT_EQ(FileText(out + "/xb.bin"), "hello");
}

TEST_F(Placement, ASymbolicLinkInTheOutputFolderIsNeverWrittenThrough)
{
    const std::string keys = victim + "/authorized_keys";
    const std::string secret = victim + "/secret";
    WriteText(secret, "keep");
    Start();
    // keys.txt and xkeys.txt: dangling links out of the folder; notes.txt a
    // link to an existing file; a link planted at pad.txt's part file name.
    ASSERT_EQ(symlink(keys.c_str(), (out + "/keys.txt").c_str()), 0);
    // Makes the first free name a link too: keys.txt and xkeys.txt are both taken, so the download
    // has to end as xxkeys.txt.
    ASSERT_EQ(symlink(keys.c_str(), (out + "/xkeys.txt").c_str()), 0);
    ASSERT_EQ(symlink(secret.c_str(), (out + "/notes.txt").c_str()), 0);
    // The part name is derived from the local name and the link, so both must equal what Queue
    // appends for pad.txt, or the planted link would lie where no download looks.
    const std::string planted = PartFileName("pad.txt", "ftp://127.0.0.1/pad.txt");
    ASSERT_EQ(symlink((victim + "/planted").c_str(), (out + "/" + planted).c_str()), 0);
    ScriptedFtpServer server({Serving("hello", 5)});
    for (const char* name : {"keys.txt", "notes.txt", "pad.txt"})
        Queue(name);
    Run(server);
    EXPECT_FALSE(Present(keys)) << "the link's target was created";
    EXPECT_FALSE(Present(victim + "/planted"));
    EXPECT_EQ(FileText(secret), "keep");
    EXPECT_EQ(Entries(victim), std::set<std::string>{"secret"});
    // The planted link is absent from this list: it was replaced on the way to pad.txt, not
    // followed.
    EXPECT_EQ(Entries(out),
              (std::set<std::string>{"keys.txt", "xkeys.txt", "xxkeys.txt", "notes.txt", "xnotes.txt", "pad.txt"}));
    for (const char* name : {"xxkeys.txt", "xnotes.txt", "pad.txt"})
        EXPECT_EQ(FileText(out + "/" + name), "hello") << name;
}

TEST_F(Placement, AQueueFileLineCannotLeaveTheOutputFolder)
{
    WriteText(watch + "/remote.que", "ftp://127.0.0.1/ESCAPED.bin\r\n");
    // The four files hold one line per entry, matched by position. This local name climbs out of
    // the folder; only its last part, ESCAPED.bin, may be used.
    WriteText(watch + "/local.que", "../victim/ESCAPED.bin\r\n");
    WriteText(watch + "/lnks.que", watch + "/e.URL\r\n");
    WriteText(watch + "/retries.que", "0\r\n");
    ScriptedFtpServer server({Serving("hello", 5)});
    Run(server);
    EXPECT_EQ(Entries(victim), std::set<std::string>{});
    EXPECT_EQ(Entries(out), std::set<std::string>{"ESCAPED.bin"});
    EXPECT_EQ(FileText(out + "/ESCAPED.bin"), "hello");
}

TEST_F(Placement, ARenameThatFailsTakesTheFailurePath)
{
    // The free name would be one byte too long for the file system.
    const std::string name(255, 'n');
    // The existing file forces the x prefix, which turns 255 characters into 256 and makes the
    // final rename fail although the transfer itself was complete.
    WriteText(out + "/" + name, "old");
    ScriptedFtpServer server({Serving("hello", 5)});
    Start();
    Queue(name);
    Run(server);
    EXPECT_EQ(Logged("Could not rename the download to " + out + "/x" + name + ": File name too long"), 1)
        << "charged and dropped, with no retries left";
    EXPECT_EQ(Entries(out), std::set<std::string>{name});
}

TEST_F(Placement, AtStartPartFilesOfNoQueuedEntryGo)
{
    WriteText(watch + "/remote.que", "ftp://127.0.0.1/kept.bin\r\n");
    WriteText(watch + "/local.que", "kept.bin\r\n");
    WriteText(watch + "/lnks.que", watch + "/k.URL\r\n");
    WriteText(watch + "/retries.que", "3\r\n");
    const std::string kept = PartFileName("kept.bin", "ftp://127.0.0.1/kept.bin");
    // No queue line has this name and link, so the part file belongs to nobody. The finished
    // gone.bin below shares only the plain name and must survive.
    const std::string orphan = PartFileName("gone.bin", "ftp://127.0.0.1/gone.bin");
    WriteText(out + "/" + kept, "half");
    WriteText(out + "/" + orphan, "half");
    WriteText(out + "/gone.bin", "a file of the user's");
    Start();
    EXPECT_EQ(Entries(out), (std::set<std::string>{kept, "gone.bin"}));
    EXPECT_EQ(FileText(out + "/" + kept), "half") << "an owned part stays";
}

}  // namespace
