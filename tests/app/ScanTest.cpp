// The watch-folder scan as a free function against a temporary watch
// folder, the driver's free-name rule, and the form around them: CheckNow,
// the driver's start and MoveURL's rotation, without a server.
#include "tests/app/AppTestEnv.h"
#include "tests/support/DiskQueue.h"

#include "app/PartFiles.h"
#include "app/Scan.h"
#include "app/Undeletable.h"
#include "components/Hstcbo.h"
#include "components/TrayIcon.h"
#include "platform/Files.h"
#include "tests/support/Pump.h"

#include <QSpinBox>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace {

void Shortcut(const std::string& folder, const std::string& name, const std::string& url)
{
    WriteText(folder + "/" + name, "[InternetShortcut]\r\nURL=" + url + "\r\n");
}

bool Exists(const std::string& path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

// The local name, retries and shortcut queued for url; "<none>" when not
// queued.
std::string Queued(const TQueue& q, const std::string& url)
{
    for (int i = 0; i < q.Count(); ++i)
        if (q.RemoteList[i] == url)
            return q.LocalList[i] + "|" + q.RetriesList[i] + "|" + q.LnksList[i];
    return "<none>";
}

int Occurrences(const std::vector<std::string>& lines, const std::string& line)
{
    return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

// The scan with plain inputs only: no form, no window.
class WatchFolderScan : public ::testing::Test {
protected:
    void SetUp() override
    {
        watch = FreshUserFolders() + "/watch";
        mkdir(watch.c_str(), 0700);
    }
    void Shortcut(const std::string& name, const std::string& url) const { ::Shortcut(watch, name, url); }
    bool Exists(const std::string& name) const { return ::Exists(watch + "/" + name); }
    std::string Queued(const std::string& url) const { return ::Queued(queue, url); }
    // A whole scan as the form runs it, with the queue files taken as
    // written: the shortcuts holding a queued link go last. Its log lines
    // are gathered.
    void ScanAndDelete(int retries = 5)
    {
        const TScanOutcome scan = ScanWatchFolder(watch, retries, queue, undeletable);
        log.insert(log.end(), scan.log.begin(), scan.log.end());
        const std::vector<std::string> more = DeleteShortcuts(scan.deleteAfterSave, undeletable);
        log.insert(log.end(), more.begin(), more.end());
    }

    std::string watch;
    TQueue queue;
    TUndeletableShortcuts undeletable;
    std::vector<std::string> log;
};

TEST_F(WatchFolderScan, EachKindOfShortcut)
{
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
    Shortcut("v6.URL", "ftp://[::1]:2121/pub/v6.bin");
    chmod((watch + "/readonly.URL").c_str(), 0444);
    mkdir((watch + "/x.URL").c_str(), 0700);

    const TScanOutcome scan = ScanWatchFolder(watch, 4, queue, undeletable);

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
        {"ftp://host/dir/", "folderurl.URL", "dir"},   // a folder link: one entry until it is listed
        {"ftp://host/..\\..\\notes.txt", "back.URL", "notes.txt"},
        {"ftp://host/c:notes2.txt", "drive.URL", "notes2.txt"},
        {"ftp://host/..", "dots.URL", nullptr},
        {"ftp://host/not-a-shortcut", "other.txt", nullptr},
        {"ftp://host/ro.bin", "readonly.URL", "ro.bin"},
        {"ftp://[::1]:2121/pub/v6.bin", "v6.URL", "v6.bin"},
    };
    std::vector<std::string> waiting;
    for (const Expect& e : expected) {
        SCOPED_TRACE(e.url);
        if (e.local) {
            EXPECT_EQ(Queued(e.url), std::string(e.local) + "|4|" + watch + "/" + e.shortcut);
            waiting.push_back(watch + "/" + e.shortcut);
        } else {
            EXPECT_EQ(Queued(e.url), "<none>");
        }
    }
    EXPECT_EQ(queue.Count(), 8);
    EXPECT_EQ(queue.CountText(), "8 in queue");
    // The shortcuts holding a queued link wait for the queue files; those
    // holding none went at once.
    std::vector<std::string> returned = scan.deleteAfterSave;
    std::sort(returned.begin(), returned.end());
    std::sort(waiting.begin(), waiting.end());
    EXPECT_EQ(returned, waiting);
    for (const std::string& path : waiting)
        EXPECT_TRUE(::Exists(path)) << path;
    for (const char* gone : {"web.URL", "nokey.URL", "nosection.URL", "star.URL", "dots.URL"})
        EXPECT_FALSE(Exists(gone)) << gone;
    std::vector<std::string> logged = scan.log;
    std::sort(logged.begin(), logged.end());
    EXPECT_EQ(logged, (std::vector<std::string>{"Could not delete shortcut: " + watch + "/x.URL",
                                                "Link refused: ftp://host/..: The link gives no file name"}));

    EXPECT_EQ(DeleteShortcuts(scan.deleteAfterSave, undeletable),
              (std::vector<std::string>{"Could not delete shortcut: " + watch + "/readonly.URL"}));
    // Every shortcut looked at is gone, except what cannot be deleted.
    for (const char* gone : {"plain.URL", ".hidden.URL", "lower.url", "web.URL", "nokey.URL", "nosection.URL",
                             "star.URL", "folderurl.URL", "back.URL", "drive.URL", "dots.URL", "v6.URL"})
        EXPECT_FALSE(Exists(gone)) << gone;
    EXPECT_TRUE(Exists("other.txt"));
    EXPECT_TRUE(Exists("readonly.URL"));
    EXPECT_TRUE(DirectoryExists(watch + "/x.URL"));
}

// Links that could never be downloaded are not queued, where their
// retries would be spent in vain: said in the log, the shortcut deleted.
TEST_F(WatchFolderScan, LinksThatCanNeverWorkAreDroppedWithALogLine)
{
    struct Case {
        const char* shortcut;
        const char* url;
        const char* line;   // after "Link refused: "
    };
    const Case cases[] = {
        {"ctl.URL", "ftp://u:secret@host/a%0Db.txt",
         "ftp://u:***@host/a%0Db.txt: The link holds an escaped control character"},
        {"nul.URL", "ftp://host/a%00", "ftp://host/a%00: The link holds an escaped control character"},
        {"up.URL", "ftp://host/pub/%2e%2e", "ftp://host/pub/%2e%2e: The link gives no file name"},
        {"up2.URL", "ftp://host/%2E.", "ftp://host/%2E.: The link gives no file name"},
        {"port.URL", "ftp://host:0/a.bin", "ftp://host:0/a.bin: The port must be a number from 1 to 65535"},
        {"scheme.URL", "ftpx://host/a.bin", "ftpx://host/a.bin: Not an ftp:// link"},
    };
    std::vector<std::string> expected;
    for (const Case& c : cases) {
        Shortcut(c.shortcut, c.url);
        expected.push_back(std::string("Link refused: ") + c.line);
    }
    Shortcut("good.URL", "ftp://host/pub/%2e%2e.txt");
    // Folder links are listed, not refused: named after their folder, the
    // root after its host.
    Shortcut("folder.URL", "ftp://host/pub/");
    Shortcut("root.URL", "ftp://host/");
    const TScanOutcome scan = ScanWatchFolder(watch, 4, queue, undeletable);
    EXPECT_EQ(queue.Count(), 3);
    EXPECT_EQ(Queued("ftp://host/pub/%2e%2e.txt"), "...txt|4|" + watch + "/good.URL");
    EXPECT_EQ(Queued("ftp://host/pub/"), "pub|4|" + watch + "/folder.URL");
    EXPECT_EQ(Queued("ftp://host/"), "host|4|" + watch + "/root.URL");
    std::vector<std::string> logged = scan.log;
    std::sort(logged.begin(), logged.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(logged, expected);
    for (const Case& c : cases)
        EXPECT_FALSE(Exists(c.shortcut)) << c.shortcut;
    std::vector<std::string> waiting = scan.deleteAfterSave;
    std::sort(waiting.begin(), waiting.end());
    EXPECT_EQ(waiting, (std::vector<std::string>{watch + "/folder.URL", watch + "/good.URL", watch + "/root.URL"}));
}

TEST_F(WatchFolderScan, DuplicatesDifferInCaseAndAnUndeletableShortcutIsTakenOnceWhileUnchanged)
{
    Shortcut("a.URL", "ftp://host/Ärger/File.bin");
    Shortcut("ro.URL", "ftp://host/ro.bin");
    chmod((watch + "/ro.URL").c_str(), 0444);
    ScanAndDelete();
    ASSERT_EQ(queue.Count(), 2);

    // The same links again, in other letter cases (beyond A to Z too).
    Shortcut("b.URL", "FTP://HOST/ärger/file.BIN");
    Shortcut("c.URL", "ftp://HOST/RO.BIN");
    ScanAndDelete();
    EXPECT_EQ(queue.Count(), 2);
    EXPECT_FALSE(Exists("b.URL"));
    EXPECT_FALSE(Exists("c.URL"));
    EXPECT_TRUE(Exists("ro.URL")) << "skipped as a duplicate, still undeletable";

    // Its entry has left the queue (downloaded): unchanged, it is not taken
    // again, or it would be fetched at every scan.
    const int ro = queue.RemoteList[0] == "ftp://host/ro.bin" ? 0 : 1;
    if (ro == 1)
        queue.RetryOrDropHead();   // the other entry to the end
    queue.RemoveHead();
    ASSERT_FALSE(queue.HasRemote("ftp://host/ro.bin"));
    ScanAndDelete();
    ScanAndDelete();
    EXPECT_EQ(Queued("ftp://host/ro.bin"), "<none>");
    EXPECT_EQ(queue.Count(), 1);
    EXPECT_EQ(Occurrences(log, "Could not delete shortcut: " + watch + "/ro.URL"), 1) << "said once, at the first failure";

    // Written anew, it is a new shortcut.
    chmod((watch + "/ro.URL").c_str(), 0644);
    Shortcut("ro.URL", "ftp://host/ro2.bin");
    chmod((watch + "/ro.URL").c_str(), 0444);
    ScanAndDelete();
    EXPECT_EQ(Queued("ftp://host/ro2.bin").substr(0, 8), "ro2.bin|");
}

TEST_F(WatchFolderScan, AFolderNamedLikeAShortcutIsReportedOnce)
{
    mkdir((watch + "/folder.URL").c_str(), 0700);
    for (int scan = 0; scan < 3; ++scan)
        ScanAndDelete();
    EXPECT_EQ(Occurrences(log, "Could not delete shortcut: " + watch + "/folder.URL"), 1);
    EXPECT_EQ(queue.Count(), 0);
    EXPECT_TRUE(DirectoryExists(watch + "/folder.URL"));
}

TEST_F(WatchFolderScan, AMissingWatchFolderQueuesNothing)
{
    Shortcut("a.URL", "ftp://host/a");
    const TScanOutcome scan = ScanWatchFolder(watch + "/nowhere", 5, queue, undeletable);
    EXPECT_EQ(queue.Count(), 0);
    EXPECT_TRUE(scan.deleteAfterSave.empty());
    EXPECT_TRUE(scan.log.empty());
    EXPECT_TRUE(Exists("a.URL"));
}

TEST(FreeName, XGoesInFrontUntilTheNameIsFree)
{
    const std::string out = FreshUserFolders() + "/out";
    mkdir(out.c_str(), 0700);
    const std::string url = "ftp://127.0.0.1/file.zip";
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
        if (!c.plain.empty()) {
            EXPECT_EQ(FreeLocalName(dir, c.plain), c.chosen);
        }
        // The download goes into the entry's part file; an empty name
        // keeps the folder itself, which cannot be created.
        const TDownloadTarget target = DownloadTargetFor(dir, c.local, url);
        EXPECT_EQ(target.finalPath, dir + "/" + c.chosen);
        EXPECT_EQ(target.partPath, dir + "/" + PartFileName(c.plain, url));
    }
}

// The form around the scan and the driver.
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
    void Shortcut(const std::string& name, const std::string& url) const { ::Shortcut(watch, name, url); }
    bool Exists(const std::string& name) const { return ::Exists(watch + "/" + name); }
    std::string Queued(const std::string& url) const { return ::Queued(*PrefForm->Queue, url); }
    std::string watch, out;
};

TEST_F(Scan, CheckNowScansTheFormsFolderWithItsRetries)
{
    // The folder is the text of the moment; a missing one queues nothing and
    // the tooltip returns to the count.
    PrefForm->hcbWatch->SetText(home + "/nowhere");
    Shortcut("plain.URL", "ftp://host/pub/file.zip");
    PrefForm->CheckNow();
    EXPECT_EQ(PrefForm->Queue->Count(), 0);
    EXPECT_EQ(PrefForm->tiTavro->ToolTip(), "0 in queue");

    PrefForm->hcbWatch->SetText(watch);
    PrefForm->seRetries->setValue(4);
    Shortcut("web.URL", "http://example.org/page.html");
    Shortcut("readonly.URL", "ftp://host/ro.bin");
    Shortcut("v6.URL", "ftp://[::1]:2121/pub/v6.bin");
    chmod((watch + "/readonly.URL").c_str(), 0444);
    PrefForm->CheckNow();
    EXPECT_EQ(Queued("ftp://host/pub/file.zip"), "file.zip|4|" + watch + "/plain.URL");
    EXPECT_EQ(Queued("ftp://host/ro.bin"), "ro.bin|4|" + watch + "/readonly.URL");
    EXPECT_EQ(Queued("ftp://[::1]:2121/pub/v6.bin"), "v6.bin|4|" + watch + "/v6.URL");
    EXPECT_EQ(PrefForm->Queue->Count(), 3);
    EXPECT_EQ(PrefForm->tiTavro->ToolTip(), "3 in queue");
    EXPECT_FALSE(Exists("plain.URL"));
    EXPECT_FALSE(Exists("web.URL"));
    EXPECT_TRUE(Exists("readonly.URL"));
    // The queue files hold the scan's links before any shortcut went.
    EXPECT_EQ(SplitLines(FileText(watch + "/remote.que")), PrefForm->Queue->RemoteList.Items());

    // The form keeps what could not be deleted for the run: said once.
    PrefForm->CheckNow();
    EXPECT_EQ(Occurrences(LogForm->Lines(), "Could not delete shortcut: " + watch + "/readonly.URL"), 1);

    // Later changes of the retries touch no queued entry.
    PrefForm->seRetries->setValue(1);
    EXPECT_EQ(Queued("ftp://host/pub/file.zip"), "file.zip|4|" + watch + "/plain.URL");
}

TEST_F(Scan, AShortcutStaysWhileTheQueueFilesCannotHoldItsLink)
{
    ASSERT_TRUE(ForceDirectories(watch + "/local.que"));
    Shortcut("a.URL", "ftp://host/a.bin");
    Shortcut("web.URL", "http://example.org/page.html");
    PresentedErrors errors;
    PrefForm->CheckNow();
    EXPECT_EQ(errors.Joined(), "Cannot create file " + watch + "/local.que\n");
    EXPECT_EQ(Queued("ftp://host/a.bin"), "a.bin|5|" + watch + "/a.URL");
    EXPECT_TRUE(Exists("a.URL")) << "its link is in no queue file";
    EXPECT_FALSE(Exists("web.URL"));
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

TEST_F(Scan, TheDriverStartsWithTheFreeNameAndThePartFile)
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

    WriteText(out + "/file.zip", "old");
    ASSERT_TRUE(PumpUntil([] { return PrefForm->DriverReady(); }, 10000));
    PrefForm->Queue->Append("ftp://127.0.0.1/file.zip", "file.zip", watch + "/f.URL", "3");
    PrefForm->ftpTimerTimer(nullptr);
    EXPECT_EQ(PrefForm->ftpURL->LocalFile, out + "/" + PartFileName("file.zip", "ftp://127.0.0.1/file.zip"));
    EXPECT_TRUE(PrefForm->ftpURL->CreateNewLocalFile);
    EXPECT_EQ(PrefForm->ftpURL->Ftp_URL, "ftp://127.0.0.1/file.zip");
    EXPECT_EQ(DoForm->windowTitle().toStdString(), out + "/xfile.zip (3)");
    EXPECT_FALSE(PrefForm->ftpTimer->Enabled()) << "the end events arm it";
    EXPECT_EQ(PrefForm->tiTavro->ToolTip(), "downloading 1 in queue");
    // The refused connection takes the failure path and arms the driver.
    ASSERT_TRUE(PumpUntil([] { return PrefForm->ftpTimer->Enabled(); }, 10000));
    PrefForm->ftpTimer->SetEnabled(false);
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
        PrefForm->Settings().retryDelay = std::chrono::seconds(c.baseSeconds);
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
        EXPECT_EQ(DiskQueue(watch).remote, s.remote) << "saved at each change";
    }
}

}  // namespace
