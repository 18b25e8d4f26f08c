// The watch-folder scan against a temporary watch folder, the driver's choice
// of a free local name and MoveURL's rotation, without a server.
#include "tests/app/AppTestEnv.h"

#include "app/PartFiles.h"
#include "components/Hstcbo.h"
#include "components/TrayIcon.h"
#include "platform/Files.h"
#include "tests/support/Pump.h"

#include <QSpinBox>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class Scan : public AppTest {
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        watch = UseWatchFolder();
        out = home + "/out";
        mkdir(out.c_str(), 0700);
        Set("History", "Tavro\\output_0", out);
        Start();
    }
    void Shortcut(const std::string& name, const std::string& url)
    {
        WriteText(watch + "/" + name, "[InternetShortcut]\r\nURL=" + url + "\r\n");
    }
    bool Exists(const std::string& name) const
    {
        struct stat st {};
        return lstat((watch + "/" + name).c_str(), &st) == 0;
    }
    // The local name and retries queued for url; "<none>" when not queued.
    std::string Queued(const std::string& url) const
    {
        const TQueue& q = *PrefForm->Queue;
        for (int i = 0; i < q.Count(); ++i)
            if (q.RemoteList[i] == url)
                return q.LocalList[i] + "|" + q.RetriesList[i] + "|" + q.LnksList[i];
        return "<none>";
    }
    std::string watch, out;
};

TEST_F(Scan, EachKindOfShortcut)
{
    PrefForm->seRetries->setValue(4);
    Shortcut("plain.URL", "ftp://host/pub/file.zip");
    Shortcut(".hidden.URL", "ftp://host/hidden.bin");
    Shortcut("lower.url", "FTP://Host/File.ZIP");
    Shortcut("web.URL", "http://example.org/page.html");
    WriteText(watch + "/nokey.URL", "[InternetShortcut]\r\nIconFile=x\r\n");
    WriteText(watch + "/nosection.URL", "[Other]\r\nURL=ftp://host/other\r\n");
    Shortcut("star.URL", "*");
    Shortcut("folderurl.URL", "ftp://host/dir/");
    Shortcut("back.URL", "ftp://host/..\\..\\notes.txt");
    Shortcut("drive.URL", "ftp://host/c:notes2.txt");
    Shortcut("dots.URL", "ftp://host/..");
    Shortcut("other.txt", "ftp://host/not-a-shortcut");
    Shortcut("readonly.URL", "ftp://host/ro.bin");
    chmod((watch + "/readonly.URL").c_str(), 0444);
    mkdir((watch + "/x.URL").c_str(), 0700);

    PrefForm->CheckNow();

    struct Expect {
        const char* url;
        const char* shortcut;
        const char* local;   // nullptr: not queued
    };
    const std::vector<Expect> expected = {
        {"ftp://host/pub/file.zip", "plain.URL", "file.zip"},
        {"ftp://host/hidden.bin", ".hidden.URL", "hidden.bin"},
        {"FTP://Host/File.ZIP", "lower.url", "File.ZIP"},
        {"http://example.org/page.html", "web.URL", nullptr},
        {"ftp://host/other", "nosection.URL", nullptr},
        {"ftp://host/dir/", "folderurl.URL", ""},
        {"ftp://host/..\\..\\notes.txt", "back.URL", "notes.txt"},
        {"ftp://host/c:notes2.txt", "drive.URL", "notes2.txt"},
        {"ftp://host/..", "dots.URL", ""},
        {"ftp://host/not-a-shortcut", "other.txt", nullptr},
        {"ftp://host/ro.bin", "readonly.URL", "ro.bin"},
    };
    for (const Expect& e : expected) {
        SCOPED_TRACE(e.url);
        if (e.local)
            EXPECT_EQ(Queued(e.url), std::string(e.local) + "|4|" + watch + "/" + e.shortcut);
        else
            EXPECT_EQ(Queued(e.url), "<none>");
    }
    EXPECT_EQ(PrefForm->Queue->Count(), 8);
    EXPECT_EQ(PrefForm->tiTavro->ToolTip(), "8 in queue");
    // Every shortcut looked at is gone, except what cannot be deleted.
    for (const char* gone : {"plain.URL", ".hidden.URL", "lower.url", "web.URL", "nokey.URL", "nosection.URL",
                             "star.URL", "folderurl.URL", "back.URL", "drive.URL", "dots.URL"})
        EXPECT_FALSE(Exists(gone)) << gone;
    EXPECT_TRUE(Exists("other.txt"));
    EXPECT_TRUE(Exists("readonly.URL"));
    EXPECT_TRUE(DirectoryExists(watch + "/x.URL"));
    // The queue files hold the scan's links before any shortcut went.
    EXPECT_EQ(SplitLines(FileText(watch + "/remote.que")), PrefForm->Queue->RemoteList.Items());

    // Later changes of the retries touch no queued entry.
    PrefForm->seRetries->setValue(1);
    EXPECT_EQ(Queued("ftp://host/pub/file.zip"), "file.zip|4|" + watch + "/plain.URL");
}

TEST_F(Scan, DuplicatesDifferInCaseAndAnUndeletableShortcutIsTakenOnceWhileUnchanged)
{
    Shortcut("a.URL", "ftp://host/Ärger/File.bin");
    Shortcut("ro.URL", "ftp://host/ro.bin");
    chmod((watch + "/ro.URL").c_str(), 0444);
    PrefForm->CheckNow();
    ASSERT_EQ(PrefForm->Queue->Count(), 2);

    // The same links again, in other letter cases (beyond A to Z too).
    Shortcut("b.URL", "FTP://HOST/ärger/file.BIN");
    Shortcut("c.URL", "ftp://HOST/RO.BIN");
    PrefForm->CheckNow();
    EXPECT_EQ(PrefForm->Queue->Count(), 2);
    EXPECT_FALSE(Exists("b.URL"));
    EXPECT_FALSE(Exists("c.URL"));
    EXPECT_TRUE(Exists("ro.URL")) << "skipped as a duplicate, still undeletable";

    // Its entry has left the queue (downloaded): unchanged, it is not taken
    // again, or it would be fetched at every scan.
    const int ro = PrefForm->Queue->RemoteList[0] == "ftp://host/ro.bin" ? 0 : 1;
    if (ro == 1)
        PrefForm->Queue->RetryOrDropHead();   // the other entry to the end
    PrefForm->Queue->RemoveHead();
    ASSERT_FALSE(PrefForm->Queue->HasRemote("ftp://host/ro.bin"));
    PrefForm->CheckNow();
    PrefForm->CheckNow();
    EXPECT_EQ(Queued("ftp://host/ro.bin"), "<none>");
    EXPECT_EQ(PrefForm->Queue->Count(), 1);
    int said = 0;
    for (const std::string& line : LogForm->Lines())
        said += line == "Could not delete shortcut: " + watch + "/ro.URL";
    EXPECT_EQ(said, 1) << "said once, at the first failure";

    // Written anew, it is a new shortcut.
    chmod((watch + "/ro.URL").c_str(), 0644);
    Shortcut("ro.URL", "ftp://host/ro2.bin");
    chmod((watch + "/ro.URL").c_str(), 0444);
    PrefForm->CheckNow();
    EXPECT_EQ(Queued("ftp://host/ro2.bin").substr(0, 8), "ro2.bin|");
}

TEST_F(Scan, AFolderNamedLikeAShortcutIsReportedOnce)
{
    mkdir((watch + "/folder.URL").c_str(), 0700);
    for (int scan = 0; scan < 3; ++scan)
        PrefForm->CheckNow();
    int said = 0;
    for (const std::string& line : LogForm->Lines())
        said += line == "Could not delete shortcut: " + watch + "/folder.URL";
    EXPECT_EQ(said, 1);
    EXPECT_EQ(PrefForm->Queue->Count(), 0);
    EXPECT_TRUE(DirectoryExists(watch + "/folder.URL"));
}

TEST_F(Scan, TheDuplicateIndexFollowsEveryChangeOfTheQueue)
{
    TQueue& q = *PrefForm->Queue;
    q.Append("ftp://h/One", "One", "/w/1.URL", "1");
    q.Append("ftp://h/two", "two", "/w/2.URL", "0");
    EXPECT_TRUE(q.HasRemote("FTP://H/ONE"));
    EXPECT_TRUE(q.HasRemote("ftp://h/TWO"));
    EXPECT_FALSE(q.HasRemote("ftp://h/three"));
    q.RetryOrDropHead();   // One to the end with retries 0
    EXPECT_TRUE(q.HasRemote("ftp://h/one"));
    q.RetryOrDropHead();   // two dropped
    EXPECT_FALSE(q.HasRemote("ftp://h/two"));
    // Loaded from the files: the index is rebuilt.
    DestroyForms();
    Start();
    EXPECT_TRUE(PrefForm->Queue->HasRemote("ftp://H/one"));
    EXPECT_FALSE(PrefForm->Queue->HasRemote("ftp://h/two"));
    PrefForm->Queue->RemoveHead();
    EXPECT_FALSE(PrefForm->Queue->HasRemote("ftp://h/one"));
}

TEST_F(Scan, AMissingWatchFolderQueuesNothing)
{
    PrefForm->hcbWatch->SetText(home + "/nowhere");
    PrefForm->CheckNow();
    EXPECT_EQ(PrefForm->Queue->Count(), 0);
    EXPECT_EQ(PrefForm->tiTavro->ToolTip(), "0 in queue");
}

TEST_F(Scan, TheDriverPutsXInFrontUntilTheNameIsFree)
{
    // A port where nothing listens: the session fails, which does not matter
    // here.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
    PrefForm->ftpURL->SetFtpPort(ntohs(a.sin_port));

    struct Case {
        std::vector<std::string> files;     // already in the output folder
        std::vector<std::string> folders;
        std::string local;                  // item 0 of LocalList
        std::string chosen;
        std::string plain;                  // the name the part file is named after
    };
    const std::vector<Case> cases = {
        {{}, {}, "file.zip", "file.zip", "file.zip"},
        {{"file.zip"}, {}, "file.zip", "xfile.zip", "file.zip"},
        {{"file.zip", "xfile.zip"}, {}, "file.zip", "xxfile.zip", "file.zip"},
        {{}, {"file.zip"}, "file.zip", "file.zip", "file.zip"},   // a folder is no file
        {{}, {}, "..\\..\\evil", "evil", "evil"},                   // hand-edited queue file
        {{}, {}, "../elsewhere/evil", "evil", "evil"},
        {{}, {}, "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.local + " -> " + c.chosen);
        const std::string dir = out + "/" + std::to_string(&c - cases.data());
        mkdir(dir.c_str(), 0700);
        for (const std::string& f : c.files)
            WriteText(dir + "/" + f, "old");
        for (const std::string& f : c.folders)
            mkdir((dir + "/" + f).c_str(), 0700);
        PrefForm->hcbOutDir->SetText(dir);
        ASSERT_TRUE(PumpUntil([] { return PrefForm->DriverReady(); }, 10000));
        while (PrefForm->Queue->Count() > 0)
            PrefForm->Queue->RemoveHead();
        PrefForm->Queue->Append("ftp://127.0.0.1/file.zip", c.local, watch + "/f.URL", "3");
        PrefForm->ftpTimerTimer(nullptr);
        // The download goes into the entry's part file; an empty name
        // keeps the folder itself, which cannot be created.
        EXPECT_EQ(PrefForm->ftpURL->LocalFile, dir + "/" + PartFileName(c.plain, "ftp://127.0.0.1/file.zip"));
        EXPECT_TRUE(PrefForm->ftpURL->CreateNewLocalFile);
        EXPECT_EQ(PrefForm->ftpURL->Ftp_URL, "ftp://127.0.0.1/file.zip");
        EXPECT_EQ(DoForm->windowTitle().toStdString(), dir + "/" + c.chosen + " (3)");
        EXPECT_FALSE(PrefForm->ftpTimer->Enabled()) << "the end events arm it";
        EXPECT_EQ(PrefForm->tiTavro->ToolTip(), "downloading 1 in queue");
        // The refused connection takes the failure path and arms the driver.
        ASSERT_TRUE(PumpUntil([] { return PrefForm->ftpTimer->Enabled(); }, 10000));
        PrefForm->ftpTimer->SetEnabled(false);
    }
    close(fd);
}

TEST_F(Scan, ADroppedEntryIsLoggedWithItsPasswordMasked)
{
    TQueue& q = *PrefForm->Queue;
    q.Append("ftp://me:secret@h/a", "a", "/w/a.URL", "1");
    const std::size_t lines = LogForm->Lines().size();
    PrefForm->MoveURL();   // retried: nothing to say
    EXPECT_EQ(LogForm->Lines().size(), lines);
    PrefForm->MoveURL();   // spent: dropped
    ASSERT_EQ(LogForm->Lines().size(), lines + 1);
    EXPECT_EQ(LogForm->Lines().back(), "Given up, no retries left: ftp://me:***@h/a");
    EXPECT_EQ(q.Count(), 0);
    PrefForm->MoveURL();   // an empty queue drops nothing
    EXPECT_EQ(LogForm->Lines().size(), lines + 1);
}

TEST_F(Scan, AFailedHeadWaitsItsTimeAndTheDriverTicksOn)
{
    TQueue& q = *PrefForm->Queue;
    struct Case {
        int baseSeconds;
        bool starts;
    };
    // 0 is the designed rotation: retried at the next tick.
    for (const Case c : {Case{60, false}, Case{0, true}}) {
        SCOPED_TRACE(c.baseSeconds);
        ASSERT_TRUE(PumpUntil([] { return PrefForm->DriverReady(); }, 10000));
        while (q.Count() > 0)
            q.RemoveHead();
        PrefForm->RetryBaseDelay = std::chrono::seconds(c.baseSeconds);
        // No server is needed: the entry is refused before it connects.
        q.Append("ftp://h", "a", "/w/a.URL", "3");
        PrefForm->MoveURL();
        ASSERT_EQ(q.RetriesList.Items(), (std::vector<std::string>{"2"}));
        PrefForm->ftpURL->Ftp_URL.clear();
        PrefForm->ftpTimerTimer(nullptr);
        EXPECT_EQ(PrefForm->ftpURL->Ftp_URL.empty(), !c.starts);
        EXPECT_TRUE(PrefForm->ftpTimer->Enabled());
        EXPECT_EQ(q.RetriesList.Items(), (std::vector<std::string>{c.starts ? "1" : "2"}))
            << "a start that was not due charged nothing";
    }
}

TEST_F(Scan, MoveURLRotatesDropsAndAlwaysArms)
{
    TQueue& q = *PrefForm->Queue;
    q.Append("ftp://h/a", "a", "/w/a.URL", "1");
    q.Append("ftp://h/b", "b", "/w/b.URL", "0");
    q.Append("ftp://h/c", "c", "/w/c.URL", "x");   // no number: counts as "0"
    struct Step {
        std::vector<std::string> remote;
        std::vector<std::string> retries;
    };
    const std::vector<Step> steps = {
        {{"ftp://h/b", "ftp://h/c", "ftp://h/a"}, {"0", "x", "0"}},
        {{"ftp://h/c", "ftp://h/a"}, {"x", "0"}},
        {{"ftp://h/a"}, {"0"}},
        {{}, {}},
        {{}, {}},
    };
    for (const Step& s : steps) {
        PrefForm->ftpTimer->SetEnabled(false);
        PrefForm->MoveURL();
        EXPECT_TRUE(PrefForm->ftpTimer->Enabled());
        EXPECT_EQ(q.RemoteList.Items(), s.remote);
        EXPECT_EQ(q.RetriesList.Items(), s.retries);
        EXPECT_EQ(q.LocalList.Count(), q.Count());
        EXPECT_EQ(q.LnksList.Count(), q.Count());
        EXPECT_EQ(SplitLines(FileText(watch + "/remote.que")), s.remote) << "saved at each change";
    }
}

}  // namespace
