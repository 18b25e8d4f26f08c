// The queue as the preferences window keeps it: loaded at start from the
// watch folder, written on every change and at the end.
#include "tests/app/AppTestEnv.h"

#include "app/InstanceLock.h"
#include "components/Hstcbo.h"
#include "components/TrayIcon.h"
#include "platform/Files.h"
#include "tests/support/DiskQueue.h"

#include <QListWidget>

#include <map>
#include <sys/stat.h>

namespace {

using QueueShell = AppTest;

// Puts the four queue files in place before Start, as an earlier run would leave them. The texts
// go in unchanged, so the caller supplies the line ends and decides how many lines each file has.
// Line n of each file belongs to entry n of the queue.
void WriteQueue(const std::string& folder, const std::string& local, const std::string& remote,
                const std::string& lnks, const std::string& retries)
{
    WriteText(folder + "/local.que", local);
    WriteText(folder + "/remote.que", remote);
    WriteText(folder + "/lnks.que", lnks);
    WriteText(folder + "/retries.que", retries);
}

// Loads three entries, ends without a change and starts again, so the files written at the end
// must load as the same queue.
TEST_F(QueueShell, RoundTripThroughTheFilesAndTheCountText)
{
    const std::string watch = UseWatchFolder();
    WriteQueue(watch, "a.zip\r\n\r\nc.txt\r\n", "ftp://h/a.zip\r\nftp://h/dir/\r\nftp://h/c.txt\r\n",
               watch + "/1.URL\r\n" + watch + "/2.URL\r\n" + watch + "/3.URL\r\n", "5\r\n0\r\n2\r\n");
    Start();
    EXPECT_EQ(PrefForm->Queue->Count(), 3);
    EXPECT_EQ(PrefForm->QueueCountText(), "3 in queue");
    EXPECT_EQ(PrefForm->tiTavro->ToolTip(), "3 in queue");
    EXPECT_EQ(PrefForm->Queue->LocalList[1], "");
    EXPECT_EQ(PrefForm->Queue->RetriesList[2], "2");
    const std::string remote = FileText(watch + "/remote.que");
    DestroyForms();
    EXPECT_EQ(FileText(watch + "/remote.que"), remote);
    EXPECT_EQ(FileText(watch + "/local.que"), "a.zip\r\n\r\nc.txt\r\n");
    Start();
    EXPECT_EQ(PrefForm->QueueCountText(), "3 in queue");
}

// An entry needs its line in all four files. With retries.que gone, the entry still present in the
// other three is not loaded, and the end then writes the empty queue over them.
TEST_F(QueueShell, AMissingRetriesFileGivesAnEmptyQueueAndFourFreshFiles)
{
    const std::string watch = UseWatchFolder();
    WriteQueue(watch, "a\r\n", "ftp://h/a\r\n", "/w/a.URL\r\n", "1\r\n");
    ASSERT_TRUE(DeleteFile(watch + "/retries.que"));
    Start();
    EXPECT_EQ(PrefForm->Queue->Count(), 0);
    EXPECT_EQ(PrefForm->tiTavro->ToolTip(), "0 in queue");
    EXPECT_EQ(FileText(watch + "/remote.que"), "ftp://h/a\r\n") << "untouched during the run";
    DestroyForms();
    for (const char* name : TQueue::FileNames) {
        EXPECT_TRUE(FileExists(watch + "/" + name)) << name;
        EXPECT_EQ(FileText(watch + "/" + name), "") << name;
    }
}

TEST_F(QueueShell, EveryChangeRewritesTheFiles)
{
    const std::string watch = UseWatchFolder();
    // Without the journal, as the design has it.
    Set("prefs", "queuejournal", "0");
    Start();
    PrefForm->Queue->Append("ftp://h/a", "a", watch + "/a.URL", "1");
    PrefForm->Queue->Append("ftp://h/b", "b", watch + "/b.URL", "0");
    // Without the journal an Append is in the four files once it returns, so they can be checked
    // while the program still runs.
    EXPECT_EQ(FileText(watch + "/remote.que"), "ftp://h/a\r\nftp://h/b\r\n");
    EXPECT_EQ(FileText(watch + "/retries.que"), "1\r\n0\r\n");
    // A failure of the head: it goes to the end with one retry less.
    PrefForm->MoveURL();
    EXPECT_TRUE(PrefForm->ftpTimer->Enabled());
    // The four lists rotate together: a had 1 retry and comes back behind b with 0, so both counts
    // now read 0.
    EXPECT_EQ(FileText(watch + "/remote.que"), "ftp://h/b\r\nftp://h/a\r\n");
    EXPECT_EQ(FileText(watch + "/retries.que"), "0\r\n0\r\n");
    EXPECT_EQ(FileText(watch + "/lnks.que"), watch + "/b.URL\r\n" + watch + "/a.URL\r\n");
    // Spent: dropped.
    PrefForm->MoveURL();
    // b was at the head with 0 retries, so it is not put back. a stays, also with 0, and would be
    // dropped at its next failure.
    EXPECT_EQ(FileText(watch + "/remote.que"), "ftp://h/a\r\n");
    // Removing the last entry is a change like the others: the files are rewritten to zero bytes,
    // not deleted.
    PrefForm->Queue->RemoveHead();
    for (const char* name : TQueue::FileNames)
        EXPECT_EQ(FileText(watch + "/" + name), "") << name;
    EXPECT_FALSE(FileExists(watch + "/queue.journal"));
}

TEST_F(QueueShell, EveryChangeReachesTheJournalAndTheEndFoldsIt)
{
    const std::string watch = UseWatchFolder();
    WriteQueue(watch, "a\r\n", "ftp://h/a\r\n", watch + "/a.URL\r\n", "1\r\n");
    Start();
    PrefForm->Queue->Append("ftp://h/b", "b", watch + "/b.URL", "0");
    // The change is on the disk, in the journal; the four files are as loaded.
    EXPECT_EQ(DiskQueue(watch).remote, (std::vector<std::string>{"ftp://h/a", "ftp://h/b"}));
    EXPECT_EQ(FileText(watch + "/remote.que"), "ftp://h/a\r\n");
    struct stat st {};
    ASSERT_EQ(stat((watch + "/queue.journal").c_str(), &st), 0);
    // st_mode also carries the file type, so it is masked down to the permission bits. The journal
    // holds URLs, which can contain a password, hence owner access only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    PrefForm->MoveURL();   // rotated with one retry less
    TDiskQueue d = DiskQueue(watch);
    EXPECT_EQ(d.remote, (std::vector<std::string>{"ftp://h/b", "ftp://h/a"}));
    // The first 0 is b's own count from Append; the second is a's, lowered from 1 when it was
    // rotated.
    EXPECT_EQ(d.retries, (std::vector<std::string>{"0", "0"}));
    EXPECT_EQ(d.lnks, (std::vector<std::string>{watch + "/b.URL", watch + "/a.URL"}));
    EXPECT_EQ(d.local, (std::vector<std::string>{"b", "a"}));
    PrefForm->MoveURL();   // spent: dropped
    EXPECT_EQ(DiskQueue(watch).remote, (std::vector<std::string>{"ftp://h/a"}));
    DestroyForms();
    EXPECT_FALSE(FileExists(watch + "/queue.journal")) << "folded at the end";
    EXPECT_EQ(FileText(watch + "/remote.que"), "ftp://h/a\r\n");
    // The loaded file said 1. The 0 here shows that the fold wrote the state after the journal's
    // changes, not the state at the start.
    EXPECT_EQ(FileText(watch + "/retries.que"), "0\r\n");
    EXPECT_EQ(FileText(watch + "/local.que"), "a\r\n");
}

TEST_F(QueueShell, AJournalLeftByACrashIsReplayedAndFoldedAtTheStart)
{
    const std::string watch = UseWatchFolder();
    WriteQueue(watch, "a\r\n", "ftp://h/a\r\n", "/w/a.URL\r\n", "1\r\n");
    {
        // What a killed program leaves: its changes in the journal only.
        TQueue crashed;
        // Load takes a with 1 retry from the files. Append adds b with 3, and RetryOrDropHead
        // moves a behind it with 0, giving b, a. Commit records this in the journal; Save is not
        // called, so the .que files keep the old queue.
        crashed.Load(watch);
        crashed.Append("ftp://h/b", "b", "/w/b.URL", "3");
        crashed.RetryOrDropHead();
        crashed.Commit(watch);
    }
    // Checks the set-up: without a journal on the disk the start below would have nothing to
    // replay.
    ASSERT_TRUE(FileExists(watch + "/queue.journal"));
    Start();
    ASSERT_EQ(PrefForm->Queue->Count(), 2);
    EXPECT_EQ(PrefForm->Queue->RemoteList.Items(), (std::vector<std::string>{"ftp://h/b", "ftp://h/a"}));
    EXPECT_EQ(PrefForm->Queue->RetriesList.Items(), (std::vector<std::string>{"3", "0"}));
    EXPECT_EQ(LogForm->lbLog->count(), 0) << "nothing to report";
    EXPECT_FALSE(FileExists(watch + "/queue.journal")) << "folded at once";
    // The start has already written the replayed queue back, so the four files are complete
    // without waiting for a change or for the end.
    EXPECT_EQ(FileText(watch + "/remote.que"), "ftp://h/b\r\nftp://h/a\r\n");
    EXPECT_EQ(FileText(watch + "/lnks.que"), "/w/b.URL\r\n/w/a.URL\r\n");
}

TEST_F(QueueShell, TheQueueFollowsTheWatchFolderOfTheMoment)
{
    const std::string first = UseWatchFolder("first");
    const std::string second = home + "/second";
    ASSERT_TRUE(ForceDirectories(second));
    WriteQueue(first, "a\r\n", "ftp://h/a\r\n", "/w/a.URL\r\n", "1\r\n");
    Start();
    ASSERT_EQ(PrefForm->Queue->Count(), 1);
    // The folder is changed while the queue is loaded. The queue in memory stays, and the write at
    // the end goes to the folder named at that moment, not to the one it was loaded from.
    PrefForm->hcbWatch->SetText(second);
    DestroyForms();
    EXPECT_EQ(FileText(second + "/remote.que"), "ftp://h/a\r\n");
    EXPECT_EQ(FileText(first + "/remote.que"), "ftp://h/a\r\n") << "left as it was";
}

TEST_F(QueueShell, FilesOfDifferentLengthsAreMendedAndReported)
{
    const std::string watch = UseWatchFolder();
    // A crash while an append was being written: local.que and remote.que
    // hold the new entry, lnks.que and retries.que do not.
    WriteQueue(watch, "a\r\nb\r\n", "ftp://h/a\r\nftp://h/b\r\n", "/w/a.URL\r\n", "3\r\n");
    Start();
    // Only a has a line in all four files. b lacks its shortcut and its retry count, so it cannot
    // be completed and is taken out.
    ASSERT_EQ(PrefForm->Queue->Count(), 1);
    EXPECT_EQ(PrefForm->Queue->RemoteList[0], "ftp://h/a");
    EXPECT_EQ(PrefForm->tiTavro->ToolTip(), "1 in queue");
    // One log line for each dropped line, with the file's name and the lost text: b from local.que
    // and its URL from remote.que.
    ASSERT_EQ(LogForm->lbLog->count(), 2);
    EXPECT_NE(LogForm->lbLog->item(0)->text().indexOf("local.que: b"), -1);
    EXPECT_NE(LogForm->lbLog->item(1)->text().indexOf("remote.que: ftp://h/b"), -1);
    EXPECT_EQ(FileText(watch + "/remote.que"), "ftp://h/a\r\n") << "the files agree again";
    EXPECT_EQ(FileText(watch + "/local.que"), "a\r\n");
}

// What a folder holds: each entry's bytes, inode and mode, so that a file
// rewritten with the same content still shows.
std::map<std::string, std::string> Snapshot(const std::string& folder)
{
    // Keyed by name, so two snapshots compare equal whatever order the folder is listed in.
    std::map<std::string, std::string> seen;
    TSearchRec rec;
    for (int rc = FindFirst(folder + "/*", faAnyFile, rec); rc == 0; rc = FindNext(rec)) {
        const std::string path = folder + "/" + rec.Name;
        struct stat st {};
        stat(path.c_str(), &st);
        // A file replaced by a new one shows in the inode, one rewritten in place in the
        // modification time, of which the nanosecond part is kept.
        seen[rec.Name] = FileText(path) + "|" + std::to_string(st.st_ino) + "|" + std::to_string(st.st_mode) + "|" +
                         std::to_string(st.st_mtim.tv_nsec);
    }
    FindClose(rec);
    return seen;
}

// Another program holds the watch folder: this one loads nothing, runs
// nothing and writes nothing at its end.
TEST_F(QueueShell, ASecondProgramForTheWatchFolderTouchesNothing)
{
    const std::string watch = UseWatchFolder();
    Set("prefs", "period", "1");
    WriteQueue(watch, "a\r\n", "ftp://h/a\r\n", "/w/a.URL\r\n", "1\r\n");
    // A shortcut waiting in the folder gives a scan something to pick up, so a scan that ran by
    // mistake would not go unnoticed.
    WriteText(watch + "/new.URL", "[InternetShortcut]\r\nURL=ftp://h/new\r\n");
    TInstanceLock other;
    // The lock is taken before the snapshots, so what Hold itself leaves in the folder belongs to
    // the state before.
    ASSERT_EQ(other.Hold(watch), TInstanceLock::Outcome::Held);
    const auto folderBefore = Snapshot(watch);
    const auto configBefore = Snapshot(ConfigFolder());

    PresentedErrors errors;
    // A refused start still leaves PrefForm in place with the reason in StartRefusal, but its
    // Queue and LogForm are null. Code that runs in this state must not use them.
    EXPECT_FALSE(CreateForms());
    EXPECT_EQ(PrefForm->StartRefusal, "Tavro is already running for the watch folder " + watch);
    EXPECT_EQ(PrefForm->Queue, nullptr);
    EXPECT_FALSE(PrefForm->FileTimer->Enabled()) << "no scan";
    EXPECT_FALSE(PrefForm->ftpTimer->Enabled()) << "no download";
    EXPECT_FALSE(PrefForm->tiTavro->Active());
    EXPECT_EQ(LogForm, nullptr);
    // Leaving an edited field must not store the setting here; the snapshot of the configuration
    // folder below would show it.
    PrefForm->hcbUser->SetText("changed");
    PrefForm->hcbExit(PrefForm->hcbUser);
    // Ending after a refused start counts as a success and presents no error, though nothing was
    // saved.
    EXPECT_TRUE(DestroyForms());
    EXPECT_EQ(errors.Joined(), "");
    EXPECT_EQ(Snapshot(watch), folderBefore) << "queue files, shortcut, log: as they were";
    EXPECT_EQ(Snapshot(ConfigFolder()), configBefore) << "settings as they were";

    // Once the other program has ended, the folder is this one's.
    other.Release();
    EXPECT_TRUE(CreateForms());
    EXPECT_EQ(PrefForm->Queue->Count(), 1);
}

// The lock follows the watch folder: the queue is not written into a folder
// that another program holds.
TEST_F(QueueShell, TheQueueIsNotWrittenIntoAFolderAnotherProgramHolds)
{
    UseWatchFolder("first");
    const std::string second = home + "/second";
    ASSERT_TRUE(ForceDirectories(second));
    WriteQueue(second, "b\r\n", "ftp://h/b\r\n", "/w/b.URL\r\n", "1\r\n");
    TInstanceLock other;
    ASSERT_EQ(other.Hold(second), TInstanceLock::Outcome::Held);
    Start();
    // Collects messages from here on, after the start in the first folder has succeeded.
    PresentedErrors errors;
    PrefForm->hcbWatch->SetText(second);
    PrefForm->Queue->Append("ftp://h/a", "a", "/w/a.URL", "2");
    EXPECT_EQ(errors.Joined(), "Tavro is already running for the watch folder " + second + "\n");
    // The end tries to write too and is refused the same folder, so it reports failure rather than
    // losing the entry silently.
    EXPECT_FALSE(DestroyForms());
    EXPECT_EQ(FileText(second + "/remote.que"), "ftp://h/b\r\n") << "the other program's queue";

    // The same folder under another spelling is this program's own.
    other.Release();
    Start();
    // The refusals above are still in the list and would spoil the check for an empty one below.
    errors.messages.clear();
    PrefForm->hcbWatch->SetText(second + "/");
    PrefForm->Queue->Append("ftp://h/c", "c", "/w/c.URL", "2");
    PrefForm->hcbWatch->SetText(second);
    PrefForm->Queue->Append("ftp://h/d", "d", "/w/d.URL", "2");
    EXPECT_TRUE(DestroyForms());
    EXPECT_EQ(errors.Joined(), "");
    // The b that stood in this file is gone: the queue in memory replaces what the new folder held
    // and is not merged with it.
    EXPECT_EQ(FileText(second + "/remote.que"), "ftp://h/c\r\nftp://h/d\r\n");
}

// A queue file that cannot be written makes the end a failed one.
TEST_F(QueueShell, AQueueFileThatCannotBeWrittenFailsTheEnd)
{
    const std::string watch = UseWatchFolder();
    Start();
    // A directory with the queue file's name makes creating the file fail, even for a user whom
    // permissions would not stop. It is made after Start, so only the writing at the end meets it.
    ASSERT_TRUE(ForceDirectories(watch + "/local.que"));
    PresentedErrors errors;
    EXPECT_FALSE(DestroyForms());
    EXPECT_EQ(errors.Joined(), "Cannot create file " + watch + "/local.que\n");
}

// Files that may hold credentials are for their owner alone, new ones and
// ones that were readable by others before.
TEST_F(QueueShell, FilesOfTheRunAreWrittenForTheOwnerAlone)
{
    const std::string watch = UseWatchFolder();
    WriteQueue(watch, "a\r\n", "ftp://user:pw@h/a\r\n", "/w/a.URL\r\n", "1\r\n");
    WriteText(watch + "/Tavro.log", "old\r\n");
    WriteText(watch + "/tavro.lock", "");
    const std::vector<std::string> files = {IniPath(),
                                            watch + "/local.que",
                                            watch + "/remote.que",
                                            watch + "/lnks.que",
                                            watch + "/retries.que",
                                            watch + "/Tavro.log",
                                            watch + "/tavro.lock"};
    // chmod ignores the umask, so each file surely starts out readable by others. It fails on a
    // missing path, so the settings file too must exist by now.
    for (const std::string& f : files)
        ASSERT_EQ(chmod(f.c_str(), 0644), 0) << f;
    Start();
    PrefForm->AddToLog("PASS pw");
    EXPECT_TRUE(DestroyForms());
    for (const std::string& f : files) {
        struct stat st {};
        ASSERT_EQ(stat(f.c_str(), &st), 0) << f;
        // The mask 07777 takes in the set-id and sticky bits as well, so none of those may be set
        // either.
        EXPECT_EQ(st.st_mode & 07777, 0600u) << f;
    }

    // New files too, whatever the umask.
    const mode_t oldMask = umask(0);
    // New folders, so that no file from the first half is reused. IniPath is called again below
    // for the same reason.
    FreshUserFolders();
    const std::string fresh = UseWatchFolder();
    Start();
    PrefForm->Queue->Append("ftp://user:pw@h/b", "b", fresh + "/b.URL", "1");
    EXPECT_TRUE(DestroyForms());
    // The umask belongs to the whole process. It is put back before the loop, where a failing
    // ASSERT would leave the test at once.
    umask(oldMask);
    for (const std::string& f : {IniPath(), fresh + "/local.que", fresh + "/remote.que", fresh + "/lnks.que",
                                 fresh + "/retries.que", fresh + "/Tavro.log", fresh + "/tavro.lock"}) {
        struct stat st {};
        ASSERT_EQ(stat(f.c_str(), &st), 0) << f;
        EXPECT_EQ(st.st_mode & 07777, 0600u) << f;
    }
}

}  // namespace
