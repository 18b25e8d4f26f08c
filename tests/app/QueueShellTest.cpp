// The queue as the preferences window keeps it: loaded at start from the
// watch folder, written on every change and at the end.
#include "tests/app/AppTestEnv.h"

#include "components/Hstcbo.h"
#include "components/TrayIcon.h"
#include "platform/Files.h"

#include <QListWidget>

namespace {

using QueueShell = AppTest;

void WriteQueue(const std::string& folder, const std::string& local, const std::string& remote,
                const std::string& lnks, const std::string& retries)
{
    WriteText(folder + "/local.que", local);
    WriteText(folder + "/remote.que", remote);
    WriteText(folder + "/lnks.que", lnks);
    WriteText(folder + "/retries.que", retries);
}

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
    const std::string remote = ReadText(watch + "/remote.que");
    DestroyForms();
    EXPECT_EQ(ReadText(watch + "/remote.que"), remote);
    EXPECT_EQ(ReadText(watch + "/local.que"), "a.zip\r\n\r\nc.txt\r\n");
    Start();
    EXPECT_EQ(PrefForm->QueueCountText(), "3 in queue");
}

TEST_F(QueueShell, AMissingRetriesFileGivesAnEmptyQueueAndFourFreshFiles)
{
    const std::string watch = UseWatchFolder();
    WriteQueue(watch, "a\r\n", "ftp://h/a\r\n", "/w/a.URL\r\n", "1\r\n");
    ASSERT_TRUE(DeleteFile(watch + "/retries.que"));
    Start();
    EXPECT_EQ(PrefForm->Queue->Count(), 0);
    EXPECT_EQ(PrefForm->tiTavro->ToolTip(), "0 in queue");
    EXPECT_EQ(ReadText(watch + "/remote.que"), "ftp://h/a\r\n") << "untouched during the run";
    DestroyForms();
    for (const char* name : TQueue::FileNames) {
        EXPECT_TRUE(FileExists(watch + "/" + name)) << name;
        EXPECT_EQ(ReadText(watch + "/" + name), "") << name;
    }
}

TEST_F(QueueShell, EveryChangeRewritesTheFiles)
{
    const std::string watch = UseWatchFolder();
    Start();
    PrefForm->Queue->Append("ftp://h/a", "a", watch + "/a.URL", "1");
    PrefForm->Queue->Append("ftp://h/b", "b", watch + "/b.URL", "0");
    EXPECT_EQ(ReadText(watch + "/remote.que"), "ftp://h/a\r\nftp://h/b\r\n");
    EXPECT_EQ(ReadText(watch + "/retries.que"), "1\r\n0\r\n");
    // A failure of the head: it goes to the end with one retry less.
    PrefForm->MoveURL();
    EXPECT_TRUE(PrefForm->ftpTimer->Enabled());
    EXPECT_EQ(ReadText(watch + "/remote.que"), "ftp://h/b\r\nftp://h/a\r\n");
    EXPECT_EQ(ReadText(watch + "/retries.que"), "0\r\n0\r\n");
    EXPECT_EQ(ReadText(watch + "/lnks.que"), watch + "/b.URL\r\n" + watch + "/a.URL\r\n");
    // Spent: dropped.
    PrefForm->MoveURL();
    EXPECT_EQ(ReadText(watch + "/remote.que"), "ftp://h/a\r\n");
    PrefForm->Queue->RemoveHead();
    for (const char* name : TQueue::FileNames)
        EXPECT_EQ(ReadText(watch + "/" + name), "") << name;
}

TEST_F(QueueShell, TheQueueFollowsTheWatchFolderOfTheMoment)
{
    const std::string first = UseWatchFolder("first");
    const std::string second = home + "/second";
    ASSERT_TRUE(ForceDirectories(second));
    WriteQueue(first, "a\r\n", "ftp://h/a\r\n", "/w/a.URL\r\n", "1\r\n");
    Start();
    ASSERT_EQ(PrefForm->Queue->Count(), 1);
    PrefForm->hcbWatch->SetText(second);
    DestroyForms();
    EXPECT_EQ(ReadText(second + "/remote.que"), "ftp://h/a\r\n");
    EXPECT_EQ(ReadText(first + "/remote.que"), "ftp://h/a\r\n") << "left as it was";
}

TEST_F(QueueShell, FilesOfDifferentLengthsAreMendedAndReported)
{
    const std::string watch = UseWatchFolder();
    // A crash while an append was being written: local.que and remote.que
    // hold the new entry, lnks.que and retries.que do not.
    WriteQueue(watch, "a\r\nb\r\n", "ftp://h/a\r\nftp://h/b\r\n", "/w/a.URL\r\n", "3\r\n");
    Start();
    ASSERT_EQ(PrefForm->Queue->Count(), 1);
    EXPECT_EQ(PrefForm->Queue->RemoteList[0], "ftp://h/a");
    EXPECT_EQ(PrefForm->tiTavro->ToolTip(), "1 in queue");
    ASSERT_EQ(LogForm->lbLog->count(), 2);
    EXPECT_NE(LogForm->lbLog->item(0)->text().indexOf("local.que: b"), -1);
    EXPECT_NE(LogForm->lbLog->item(1)->text().indexOf("remote.que: ftp://h/b"), -1);
    EXPECT_EQ(ReadText(watch + "/remote.que"), "ftp://h/a\r\n") << "the files agree again";
    EXPECT_EQ(ReadText(watch + "/local.que"), "a\r\n");
}

}  // namespace
