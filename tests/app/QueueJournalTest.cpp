// The queue journal: records that check themselves, a load that replays
// them over the four files, and what a crash at any moment leaves: a torn
// record, a fold cut among its four files, a real SIGKILL of a process that
// keeps changing its queue.
#include "app/Queue.h"
#include "app/QueueJournal.h"
#include "platform/Files.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Lists = std::array<std::vector<std::string>, 4>;   // remote, local, lnks, retries

Lists Of(const TQueue& q)
{
    return {q.RemoteList.Items(), q.LocalList.Items(), q.LnksList.Items(), q.RetriesList.Items()};
}

Lists Loaded(const std::string& folder, std::vector<std::string>* dropped = nullptr)
{
    TQueue q;
    std::vector<std::string> d = q.Load(folder);
    if (dropped)
        *dropped = d;
    return Of(q);
}

class Journal : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tavro-journal-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(folder); }
    std::string Path(const std::string& name) const { return folder + "/" + name; }
    std::string JournalPath() const { return Path(TQueue::JournalName); }
    // A queue of three entries in the four files, loaded.
    void Base(TQueue& q)
    {
        WriteFile(Path("remote.que"), "ftp://h/a\r\nftp://h/b\r\nftp://h/c\r\n");
        WriteFile(Path("local.que"), "a\r\nb\r\nc\r\n");
        WriteFile(Path("lnks.que"), "/w/a.URL\r\n/w/b.URL\r\n/w/c.URL\r\n");
        WriteFile(Path("retries.que"), "1\r\n0\r\n2\r\n");
        ASSERT_TRUE(q.Load(folder).empty());
    }
    std::string folder;
};

TEST(JournalRecords, RoundTripAndEveryDamageEndsTheJournal)
{
    const TQueuePrints prints = {TFilePrint{3, 7}, TFilePrint{0, 1}, TFilePrint{-1, 0}, TFilePrint{12, ~0ull}};
    const std::string data = EncodeBase(prints) + EncodeAppend("ftp://h/x", "", "/w/x.URL", "5") + EncodeRotate("4") +
                             EncodeRemoveHead() + EncodeRemoveAt(70000) + EncodeMove(3, 0x01020304) +
                             EncodeFold(prints) +
                             EncodeExpand(9, {{"ftp://h/d/a", "d/a", "/w/d.URL", "2"}, {"ftp://h/d/b", "", "", "1"}});
    std::size_t good = 0;
    std::vector<TJournalRecord> r = DecodeJournal(data, good);
    ASSERT_EQ(r.size(), 8u);
    EXPECT_EQ(good, data.size());
    EXPECT_EQ(r[0].kind, 'B');
    EXPECT_EQ(r[0].prints, prints);
    EXPECT_EQ(r[1].kind, 'A');
    EXPECT_EQ(r[1].fields, (std::array<std::string, 4>{"ftp://h/x", "", "/w/x.URL", "5"}));
    EXPECT_EQ(r[2].kind, 'R');
    EXPECT_EQ(r[2].fields[0], "4");
    EXPECT_EQ(r[3].kind, 'D');
    EXPECT_EQ(r[4].kind, 'X');
    EXPECT_EQ(r[4].from, 70000u);
    EXPECT_EQ(r[5].kind, 'M');
    EXPECT_EQ(r[5].from, 3u);
    EXPECT_EQ(r[5].to, 0x01020304u);
    EXPECT_EQ(r[6].kind, 'F');
    EXPECT_EQ(r[6].prints, prints);
    EXPECT_EQ(r[7].kind, 'E');
    EXPECT_EQ(r[7].from, 9u);
    EXPECT_EQ(r[7].entries, (std::vector<std::array<std::string, 4>>{{"ftp://h/d/a", "d/a", "/w/d.URL", "2"},
                                                                     {"ftp://h/d/b", "", "", "1"}}));
    // A flipped byte anywhere in a record: that record and all after it go.
    const std::size_t firstEnd = EncodeBase(prints).size();
    for (std::size_t at = firstEnd; at < data.size(); ++at) {
        std::string bad = data;
        bad[at] = static_cast<char>(bad[at] ^ 0x20);
        std::size_t g = 0;
        std::vector<TJournalRecord> kept = DecodeJournal(bad, g);
        EXPECT_LE(g, at) << at;
        EXPECT_LT(kept.size(), 8u) << at;
        EXPECT_GE(kept.size(), 1u) << at;
    }
}

TEST_F(Journal, AChangeWritesOneRecordAndLeavesTheFourFiles)
{
    TQueue q;
    Base(q);
    const std::string remote = FileText(Path("remote.que"));
    q.Append("ftp://h/d", "d", "/w/d.URL", "3");
    q.Commit(folder);
    EXPECT_EQ(FileText(Path("remote.que")), remote);
    struct stat st {};
    ASSERT_EQ(stat(JournalPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::int64_t first = st.st_size;
    q.RemoveHead();
    q.Commit(folder);
    ASSERT_EQ(stat(JournalPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_size - first, static_cast<std::int64_t>(EncodeRemoveHead().size()));
    EXPECT_EQ(Loaded(folder), Of(q));
    // The end folds: the four files hold the queue, the journal is gone.
    q.Save(folder);
    EXPECT_FALSE(FileExists(JournalPath()));
    EXPECT_EQ(FileText(Path("remote.que")), "ftp://h/b\r\nftp://h/c\r\nftp://h/d\r\n");
    EXPECT_EQ(Loaded(folder), Of(q));
}

TEST_F(Journal, ATornWriteAtAnyByteLoadsTheStateBeforeOrAfterIt)
{
    TQueue q;
    Base(q);
    std::vector<Lists> states = {Of(q)};
    std::vector<std::size_t> ends;   // journal length after each change
    auto change = [&](const std::function<void()>& f) {
        f();
        q.Commit(folder);
        states.push_back(Of(q));
        ends.push_back(FileText(JournalPath()).size());
    };
    change([&] { q.Append("ftp://h/d", "d", "/w/d.URL", "2"); });
    change([&] { q.RetryOrDropHead(); });   // a: 1 -> 0, to the end
    change([&] { q.RetryOrDropHead(); });   // b: spent, dropped
    change([&] { q.RemoveHead(); });
    change([&] { q.Append("ftp://h/e", "", "/w/e.URL", "1"); });
    // The queue window's edits.
    change([&] { q.Append("ftp://h/f", "f", "/w/f.URL", "1"); });
    change([&] { q.MoveTo(2, 0); });
    change([&] { q.RemoveAt(1); });
    ASSERT_EQ(Of(q)[0], (std::vector<std::string>{"ftp://h/e", "ftp://h/a", "ftp://h/f"}));
    // A listed folder link: one entry becomes its files, in one record.
    change([&] { q.Append("ftp://h/dir/", "dir", "/w/dir.URL", "3"); });
    change([&] {
        q.ReplaceAt(3,
                    {{"ftp://h/dir/x", "dir/x", "/w/dir.URL", "3"}, {"ftp://h/dir/s/y", "dir/s/y", "/w/dir.URL", "3"}});
    });
    change([&] { q.ReplaceAt(0, {}); });   // an empty folder
    ASSERT_EQ(Of(q)[0], (std::vector<std::string>{"ftp://h/a", "ftp://h/f", "ftp://h/dir/x", "ftp://h/dir/s/y"}));
    ASSERT_EQ(Of(q)[1], (std::vector<std::string>{"a", "f", "dir/x", "dir/s/y"}));
    const std::string journal = FileText(JournalPath());
    ASSERT_EQ(journal.size(), ends.back());
    const std::string files[4] = {FileText(Path("local.que")), FileText(Path("remote.que")),
                                  FileText(Path("lnks.que")), FileText(Path("retries.que"))};
    for (std::size_t cut = 0; cut <= journal.size(); ++cut) {
        WriteFile(JournalPath(), journal.substr(0, cut), 0600);
        std::size_t whole = 0;
        while (whole < ends.size() && ends[whole] <= cut)
            ++whole;
        std::vector<std::string> dropped;
        EXPECT_EQ(Loaded(folder, &dropped), states[whole]) << "cut at " << cut;
        EXPECT_TRUE(dropped.empty()) << cut;
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(FileText(Path(TQueue::FileNames[i])), files[i]) << "the load writes nothing";
    }
    // The fold after a load that replayed a torn journal cuts the tear off
    // before its own record: a later load sees every record.
    WriteFile(JournalPath(), journal.substr(0, ends[2] + 5), 0600);
    TQueue again;
    again.Load(folder);
    ASSERT_TRUE(again.NeedsFold());
    again.Save(folder);
    EXPECT_FALSE(FileExists(JournalPath()));
    EXPECT_EQ(Loaded(folder), states[3]);
}

// Changes between BeginUpdate and EndUpdate (a batch of arrived files
// leaving the queue) are one commit: one write and one flush. A crash that
// tears that write keeps a first part of its records, each whole.
TEST_F(Journal, AGroupCommitIsOneWriteAndATearKeepsAFirstPartOfIt)
{
    TQueue q;
    Base(q);
    q.Append("ftp://h/d", "d", "/w/d.URL", "3");
    q.Append("ftp://h/e", "e", "/w/e.URL", "3");
    q.Commit(folder);
    const std::size_t before = FileText(JournalPath()).size();
    int commits = 0;
    q.OnChange = [&] {
        ++commits;
        q.Commit(folder);
    };
    q.BeginUpdate();
    q.RemoveAt(3);
    q.RemoveAt(1);
    q.RemoveHead();
    EXPECT_EQ(commits, 0) << "nothing written inside the batch";
    EXPECT_EQ(FileText(JournalPath()).size(), before);
    q.EndUpdate();
    EXPECT_EQ(commits, 1);
    q.OnChange = nullptr;
    const std::string journal = FileText(JournalPath());
    const std::vector<std::size_t> ends = {before + EncodeRemoveAt(3).size(),
                                           before + EncodeRemoveAt(3).size() + EncodeRemoveAt(1).size(),
                                           journal.size()};
    ASSERT_EQ(ends.back(), before + EncodeRemoveAt(3).size() + EncodeRemoveAt(1).size() + EncodeRemoveHead().size());
    const std::vector<std::vector<std::string>> states = {
        {"ftp://h/a", "ftp://h/b", "ftp://h/c", "ftp://h/d", "ftp://h/e"},
        {"ftp://h/a", "ftp://h/b", "ftp://h/c", "ftp://h/e"},
        {"ftp://h/a", "ftp://h/c", "ftp://h/e"},
        {"ftp://h/c", "ftp://h/e"}};
    ASSERT_EQ(Of(q)[0], states.back());
    for (std::size_t cut = before; cut <= journal.size(); ++cut) {
        WriteFile(JournalPath(), journal.substr(0, cut), 0600);
        std::size_t whole = 0;
        while (whole < ends.size() && ends[whole] <= cut)
            ++whole;
        const Lists got = Loaded(folder);
        EXPECT_EQ(got[0], states[whole]) << "cut at " << cut;
        EXPECT_EQ(got[1].size(), states[whole].size()) << "cut at " << cut;
    }
}

TEST_F(Journal, AFoldCutAfterAnyOfItsFourFilesLoadsTheWholeQueue)
{
    for (int written = 0; written < 4; ++written) {
        std::filesystem::remove(JournalPath());
        TQueue q;
        Base(q);
        q.Append("ftp://h/d", "d", "/w/d.URL", "2");
        q.Commit(folder);
        q.RetryOrDropHead();
        q.Commit(folder);
        q.RemoveHead();
        q.Commit(folder);
        const Lists want = Of(q);
        // The fold stops at the file it cannot replace: the files before it
        // are new, the rest old, as a kill between two renames leaves them.
        const std::string refused = Path(TQueue::FileNames[written]);
        chmod(refused.c_str(), 0400);
        EXPECT_THROW(q.Save(folder), Exception) << written;
        chmod(refused.c_str(), 0600);
        ASSERT_TRUE(FileExists(JournalPath())) << written;
        std::vector<std::string> dropped;
        EXPECT_EQ(Loaded(folder, &dropped), want) << written << " files written";
        EXPECT_TRUE(dropped.empty()) << written;
        // Changes after the cut fold go on in the same journal.
        q.Append("ftp://h/e", "e", "/w/e.URL", "1");
        q.Commit(folder);
        EXPECT_EQ(Loaded(folder), Of(q)) << written;
        // Put the queue files back as Base writes them for the next round.
        q.Save(folder);
    }
}

TEST_F(Journal, AFoldWhoseJournalWasNotRemovedIsNotReplayedAgain)
{
    TQueue q;
    Base(q);
    q.Append("ftp://h/d", "d", "/w/d.URL", "2");
    q.RemoveHead();
    q.Commit(folder);
    const std::string journal = FileText(JournalPath());
    q.Save(folder);
    // A kill after the four files but before the journal went.
    TQueuePrints prints;
    for (int i = 0; i < 4; ++i)
        prints[static_cast<std::size_t>(i)] = PrintOf(FileText(Path(TQueue::FileNames[i])));
    WriteFile(JournalPath(), journal + EncodeFold(prints), 0600);
    EXPECT_EQ(Loaded(folder), Of(q));
}

TEST_F(Journal, FilesEditedByHandLoadAsWrittenAndTheNextChangeStartsAFreshJournal)
{
    TQueue q;
    Base(q);
    q.Append("ftp://h/d", "d", "/w/d.URL", "2");
    q.Commit(folder);
    // The program is gone (killed: the journal stays); a user rewrites the
    // queue with one entry.
    WriteFile(Path("remote.que"), "ftp://h/z\r\n");
    WriteFile(Path("local.que"), "z\r\n");
    WriteFile(Path("lnks.que"), "/w/z.URL\r\n");
    WriteFile(Path("retries.que"), "4\r\n");
    TQueue next;
    std::vector<std::string> dropped = next.Load(folder);
    const Lists byHand = {{{"ftp://h/z"}, {"z"}, {"/w/z.URL"}, {"4"}}};
    EXPECT_EQ(Of(next), byHand);
    ASSERT_EQ(dropped.size(), 1u);
    EXPECT_EQ(dropped[0], "Queue journal left out, the queue files changed after it was written: " + JournalPath());
    EXPECT_FALSE(next.NeedsFold()) << "the hand edit stays as written";
    next.Append("ftp://h/y", "y", "/w/y.URL", "1");
    next.Commit(folder);
    dropped.clear();
    EXPECT_EQ(Loaded(folder, &dropped), Of(next));
    EXPECT_TRUE(dropped.empty());
    // One file edited alone counts too: none of the journal is replayed.
    WriteFile(Path("retries.que"), "9\r\n");
    EXPECT_EQ(Loaded(folder, &dropped)[3], (std::vector<std::string>{"9"}));
    EXPECT_EQ(Loaded(folder)[0], (std::vector<std::string>{"ftp://h/z"})) << "the journal's append is left out";
}

TEST_F(Journal, AnotherWatchFolderGetsTheWholeQueueAndTheFirstKeepsItsJournal)
{
    TQueue q;
    Base(q);
    q.Append("ftp://h/d", "d", "/w/d.URL", "2");
    q.Commit(folder);
    const Lists atTheSwitch = Of(q);
    const std::string second = folder + "/second";
    ASSERT_TRUE(ForceDirectories(second));
    q.Append("ftp://h/e", "e", "/w/e.URL", "2");
    q.Commit(second);
    EXPECT_EQ(FileText(second + "/remote.que"), "ftp://h/a\r\nftp://h/b\r\nftp://h/c\r\nftp://h/d\r\nftp://h/e\r\n");
    EXPECT_FALSE(FileExists(second + "/" + TQueue::JournalName));
    EXPECT_EQ(Loaded(folder), atTheSwitch) << "the first folder's journal is left alone";
    q.RemoveHead();
    q.Commit(second);
    EXPECT_TRUE(FileExists(second + "/" + TQueue::JournalName));
    EXPECT_EQ(Loaded(second), Of(q));
    EXPECT_EQ(Loaded(folder), atTheSwitch);
}

TEST_F(Journal, TheJournalFoldsOncePastTheFilesSize)
{
    TQueue q;
    Base(q);
    q.JournalFloor = 0;
    const std::int64_t files = static_cast<std::int64_t>(FileText(Path("remote.que")).size() +
                                                         FileText(Path("local.que")).size() +
                                                         FileText(Path("lnks.que")).size() +
                                                         FileText(Path("retries.que")).size());
    int folds = 0;
    for (int i = 0; i < 40; ++i) {
        q.RetryOrDropHead(std::chrono::seconds(0));
        q.Append("ftp://h/n" + std::to_string(i), "n", "/w/n.URL", "3");
        q.Commit(folder);
        if (!FileExists(JournalPath()))
            ++folds;
        else
            EXPECT_LE(q.JournalSize(), std::max<std::int64_t>(files * 4, 1024)) << i;
        EXPECT_EQ(Loaded(folder), Of(q)) << i;
    }
    EXPECT_GT(folds, 0);
    EXPECT_LT(folds, 40) << "not a fold per change";
}

// The n-th change of the process below (n from 0): first two scans' worth
// of entries at once, then appends, rotations and removals.
void Change(TQueue& q, int n)
{
    if (n <= 1) {
        // The second is one large append to the journal, which a kill can
        // cut in the middle.
        const std::string b = "batch" + std::to_string(n) + "-";
        q.BeginUpdate();
        for (int i = 0; i < 1500; ++i)
            q.Append("ftp://h/pub/" + b + std::to_string(i) + ".bin", b + std::to_string(i) + ".bin",
                     "/w/" + b + std::to_string(i) + ".URL", "2");
        q.EndUpdate();
        return;
    }
    // A listed folder now and then: the second entry becomes its files,
    // one record of any size.
    if (n % 17 == 10 && q.Count() > 1) {
        std::vector<std::array<std::string, 4>> files;
        for (int i = 0; i < 1 + n * 37 % 900; ++i)
            files.push_back({"ftp://h/tree" + std::to_string(n) + "/" + std::to_string(i), "tree/" + std::to_string(i),
                             "/w/tree.URL", "2"});
        q.ReplaceAt(1, files);
        return;
    }
    // The queue window's edits now and then.
    if (n % 11 == 6 && q.Count() > 2) {
        q.MoveTo(q.Count() - 1, 1);
        return;
    }
    if (n % 13 == 8 && q.Count() > 3) {
        q.RemoveAt(2);
        return;
    }
    switch (n % 5) {
    case 3:
        q.RetryOrDropHead();
        break;
    case 4:
        q.RemoveHead();
        break;
    default:
        q.Append("ftp://h/" + std::to_string(n) + std::string(static_cast<std::size_t>(n % 7) * 300, 'p'),
                 "f" + std::to_string(n), "/w/" + std::to_string(n) + ".URL", "2");
    }
}

// A process that keeps changing its queue, each change committed, with a
// fold after every tenth, and tells how many changes are committed; killed
// at a moment the test does not choose.
void ChangeForEver(const std::string& folder, int ackFd)
{
    TQueue q;
    q.Load(folder);
    for (int n = 0;; ++n) {
        Change(q, n);
        q.Commit(folder);
        if (n % 10 == 9)
            q.Save(folder);
        const int done = n + 1;
        if (write(ackFd, &done, sizeof done) != sizeof done)
            _exit(3);
    }
}

Lists StateAfter(int changes)
{
    TQueue q;
    for (int n = 0; n < changes; ++n)
        Change(q, n);
    return Of(q);
}

TEST_F(Journal, ASigkillAtAnyMomentLosesNoChangeThatCountedAndDuplicatesNone)
{
    int torn = 0, midFold = 0, unacknowledged = 0;   // what the kills hit, for the record
    for (int round = 0; round < 32; ++round) {
        std::filesystem::remove_all(folder);
        std::filesystem::create_directory(folder);
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(fds[0]);
            ChangeForEver(folder, fds[1]);
            _exit(0);
        }
        close(fds[1]);
        // Killed after a number of changes that differs from round to round;
        // the kill lands in whatever the child does then.
        const bool intoTheBatch = round % 8 == 5;
        const int target = intoTheBatch ? 1 : 1 + round * 37 % 120;
        int acked = 0;
        while (acked < target) {
            pollfd p{fds[0], POLLIN, 0};
            ASSERT_EQ(poll(&p, 1, 20000), 1) << "the child stopped at " << acked;
            int n = 0;
            ASSERT_EQ(read(fds[0], &n, sizeof n), static_cast<ssize_t>(sizeof n));
            acked = n;
        }
        // A little later each round, up to 20 ms: into a write, a flush or
        // a fold.
        if (round % 4 != 0) {
            const auto until = std::chrono::steady_clock::now() +
                               std::chrono::microseconds(intoTheBatch ? round * 131 % 3000 : round * 997 % 20000);
            while (std::chrono::steady_clock::now() < until) {
            }
        }
        kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status));
        // The changes the child went on with before the signal hit.
        while (true) {
            int n = 0;
            if (read(fds[0], &n, sizeof n) != static_cast<ssize_t>(sizeof n))
                break;
            acked = n;
        }
        close(fds[0]);
        std::string journal;
        if (ReadWholeFile(JournalPath(), journal)) {
            std::size_t good = 0;
            const std::vector<TJournalRecord> records = DecodeJournal(journal, good);
            torn += good < journal.size();
            midFold += !records.empty() && records.back().kind == 'F';
        }
        std::vector<std::string> dropped;
        const Lists got = Loaded(folder, &dropped);
        EXPECT_TRUE(dropped.empty()) << round;
        // Every acknowledged change is there; at most the one under way
        // beyond it, whole or not at all.
        const bool beyond = got == StateAfter(acked + 1);
        unacknowledged += beyond;
        EXPECT_TRUE(got == StateAfter(acked) || beyond)
            << "round " << round << ", " << acked << " changes acknowledged, " << got[0].size() << " loaded";
    }
    RecordProperty("kills_in_a_torn_write", torn);
    RecordProperty("kills_during_a_fold", midFold);
    RecordProperty("kills_after_a_write_before_its_acknowledgement", unacknowledged);
    std::printf("kills: %d in a torn journal write, %d during a fold, %d after a commit's write before its end\n",
                torn, midFold, unacknowledged);
}

}  // namespace
