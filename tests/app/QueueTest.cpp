#include "app/Queue.h"
#include "platform/Files.h"
#include "tests/components/GuiTestEnv.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class QueueFiles : public ::testing::Test {
protected:
    void SetUp() override { folder = FreshUserFolders(); }
    std::string Path(const char* name) const { return folder + "/" + name; }
    // Rewrites all four files, so a loop can call it to undo what the previous round deleted or
    // changed.
    void WriteAll(const std::string& local, const std::string& remote, const std::string& lnks,
                  const std::string& retries)
    {
        WriteText(Path("local.que"), local);
        WriteText(Path("remote.que"), remote);
        WriteText(Path("lnks.que"), lnks);
        WriteText(Path("retries.que"), retries);
    }
    std::string folder;
};

std::vector<std::string> Items(const TQueueColumn& list)
{
    return list.Items();
}

TEST_F(QueueFiles, RoundTripKeepsOrderEmptyNamesAndRetries)
{
    TQueue q;
    q.Append("ftp://h/a.zip", "a.zip", "/w/1.URL", "5");
    // An empty local name is valid. It becomes an empty line in local.que, which Load must not
    // skip, or the names after it would shift by one.
    q.Append("ftp://h/dir/", "", "/w/2.URL", "0");
    q.Append("FTP://H/B.ZIP", "B.ZIP", "/w/3.URL", "3");
    EXPECT_EQ(q.CountText(), "3 in queue");
    q.Save(folder);
    EXPECT_EQ(FileText(Path("local.que")), "a.zip\r\n\r\nB.ZIP\r\n");
    EXPECT_EQ(FileText(Path("retries.que")), "5\r\n0\r\n3\r\n");

    TQueue back;
    // Load returns the lines it had to drop; an empty result means that the four files agreed in
    // length.
    EXPECT_TRUE(back.Load(folder).empty());
    EXPECT_EQ(Items(back.RemoteList), Items(q.RemoteList));
    EXPECT_EQ(Items(back.LocalList), Items(q.LocalList));
    EXPECT_EQ(Items(back.LnksList), Items(q.LnksList));
    EXPECT_EQ(Items(back.RetriesList), Items(q.RetriesList));
    EXPECT_EQ(back.CountText(), "3 in queue");
}

TEST_F(QueueFiles, EmptyQueueGivesZeroByteFilesAndLoadsEmpty)
{
    TQueue q;
    EXPECT_EQ(q.CountText(), "0 in queue");
    // Saving an empty queue creates the files with no bytes in them. A single line end would load
    // as one empty item instead.
    q.Save(folder);
    for (const char* name : TQueue::FileNames) {
        EXPECT_TRUE(FileExists(Path(name))) << name;
        EXPECT_EQ(FileText(Path(name)), "") << name;
    }
    TQueue back;
    back.Load(folder);
    EXPECT_EQ(back.Count(), 0);
}

TEST_F(QueueFiles, AMissingFileGivesAnEmptyQueueAndTouchesNothing)
{
    for (const char* missing : TQueue::FileNames) {
        WriteAll("a\r\n", "ftp://h/a\r\n", "/w/a.URL\r\n", "1\r\n");
        DeleteFile(Path(missing));
        TQueue q;
        // An entry from before, to show that Load clears the queue even when it finds nothing to
        // load.
        q.Append("stale", "stale", "stale", "1");
        q.Load(folder);
        EXPECT_EQ(q.Count(), 0) << missing;
        EXPECT_EQ(q.LocalList.Count(), 0) << missing;
        for (const char* name : TQueue::FileNames) {
            if (std::string(name) != missing) {
                EXPECT_TRUE(FileExists(Path(name))) << name;
                // Load only reads: the three remaining files keep their lines, though the queue in
                // memory is empty.
                EXPECT_FALSE(FileText(Path(name)).empty()) << name << " left as it was";
            }
        }
    }
}

TEST_F(QueueFiles, LineEndRules)
{
    struct Case {
        const char* text;
        std::vector<std::string> items;
    };
    // CR LF, a lone CR and a lone LF each end one line, and the last line needs no end. So CR LF
    // CR LF after a gives one empty item, not three, and a text of one line end is one empty item.
    const std::vector<Case> cases = {
        {"a\r\n\r\nb\r\n", {"a", "", "b"}},
        {"a\r\rb", {"a", "", "b"}},
        {"a\n\nb\n", {"a", "", "b"}},
        {"a\r\nb", {"a", "b"}},
        {"\r\n", {""}},
        {"", {}},
    };
    for (const Case& c : cases) {
        std::string same = c.text;
        // The same text in all four files keeps their lengths equal, so nothing is dropped and
        // only the splitting is tested.
        WriteAll(same, same, same, same);
        TQueue q;
        EXPECT_TRUE(q.Load(folder).empty()) << c.text;
        EXPECT_EQ(Items(q.RemoteList), c.items) << c.text;
        EXPECT_EQ(Items(q.RetriesList), c.items) << c.text;
    }
}

TEST_F(QueueFiles, FilesOfDifferentLengthsKeepTheCompleteEntries)
{
    struct Case {
        const char* name;
        int written;   // how many files (in writing order) hold the new state
        bool append;   // the change was an append, else a removal of the head
        std::vector<std::string> remote;
        int dropped;
    };
    // Old queue: a, b, c. Append makes a, b, c, d; removal makes b, c.
    const std::vector<Case> cases = {
        {"append, one file written", 1, true, {"a", "b", "c"}, 1},
        {"append, three files written", 3, true, {"a", "b", "c"}, 3},
        {"removal, one file written", 1, false, {"b", "c"}, 3},
        {"removal, two files written", 2, false, {"b", "c"}, 2},
        {"removal, three files written", 3, false, {"b", "c"}, 1},
    };
    const std::vector<std::string> oldQ = {"a", "b", "c"};
    for (const Case& c : cases) {
        std::vector<std::string> newQ = c.append ? std::vector<std::string>{"a", "b", "c", "d"}
                                                 : std::vector<std::string>{"b", "c"};
        for (int i = 0; i < 4; ++i) {
            const auto& items = i < c.written ? newQ : oldQ;
            std::string text;
            for (const auto& s : items)
                text += std::string(TQueue::FileNames[i]).substr(0, 1) + s + "\r\n";
            WriteText(Path(TQueue::FileNames[i]), text);
        }
        TQueue q;
        std::vector<std::string> dropped = q.Load(folder);
        EXPECT_EQ(static_cast<int>(dropped.size()), c.dropped) << c.name;
        ASSERT_EQ(q.RemoteList.Count(), static_cast<int>(c.remote.size())) << c.name;
        for (int k = 0; k < q.Count(); ++k) {
            const auto at = static_cast<std::size_t>(k);
            // Every kept entry is one entry in all four lists.
            EXPECT_EQ(q.RemoteList[k], "r" + c.remote[at]) << c.name;
            EXPECT_EQ(q.LocalList[k], "l" + c.remote[at]) << c.name;
            EXPECT_EQ(q.LnksList[k], "l" + c.remote[at]) << c.name;
            EXPECT_EQ(q.RetriesList[k], "r" + c.remote[at]) << c.name;
        }
        for (const auto& line : dropped)
            EXPECT_NE(line.find(".que: "), std::string::npos) << line;
    }
}

TEST_F(QueueFiles, RetryOrDropHead)
{
    struct Case {
        const char* retries;
        bool kept;
        const char* after;
    };
    // A count above zero is lowered by one and the entry kept. Zero, a negative number, an empty
    // text and one that is no number all drop it.
    for (Case c : {Case{"2", true, "1"}, Case{"1", true, "0"}, Case{"0", false, ""}, Case{"abc", false, ""},
                   Case{"", false, ""}, Case{"-1", false, ""}}) {
        TQueue q;
        q.Append("ftp://h/head", "head", "/w/h.URL", c.retries);
        q.Append("ftp://h/next", "next", "/w/n.URL", "4");
        int changes = 0;
        // Set after both appends, so only the call under test is counted. The lengths are compared
        // inside the callback because a handler may save the queue at that moment.
        q.OnChange = [&] {
            ++changes;
            EXPECT_EQ(q.RemoteList.Count(), q.RetriesList.Count());
        };
        // True means that there was a head to deal with, also when it was dropped. Only the empty
        // queue at the end of the test gives false.
        EXPECT_TRUE(q.RetryOrDropHead());
        EXPECT_EQ(q.RemoteList[0], "ftp://h/next") << c.retries;
        ASSERT_EQ(q.Count(), c.kept ? 2 : 1) << c.retries;
        if (c.kept) {
            EXPECT_EQ(q.RemoteList[1], "ftp://h/head");
            EXPECT_EQ(q.LocalList[1], "head");
            EXPECT_EQ(q.LnksList[1], "/w/h.URL");
            EXPECT_EQ(q.RetriesList[1], c.after);
        }
        // One change either way: a crash cannot leave the head and its copy.
        EXPECT_EQ(changes, 1) << c.retries;
    }
    TQueue empty;
    EXPECT_FALSE(empty.RetryOrDropHead());
}

TEST_F(QueueFiles, IdsFollowTheirEntriesAndAreNeverReused)
{
    TQueue q;
    q.Append("ftp://h/a", "a", "/w/a.URL", "2");
    q.Append("ftp://h/b", "b", "/w/b.URL", "2");
    q.Append("ftp://h/c", "c", "/w/c.URL", "2");
    const std::uint64_t a = q.Id(0), b = q.Id(1), c = q.Id(2);
    EXPECT_NE(a, 0u);
    EXPECT_NE(a, b);
    EXPECT_NE(b, c);
    EXPECT_EQ(q.Id(3), 0u);
    EXPECT_EQ(q.Id(-1), 0u);
    // A retry moves the head to the end as the same entry.
    ASSERT_TRUE(q.RetryOrDropHead());
    EXPECT_EQ(q.IndexOfId(a), 2);
    EXPECT_EQ(q.RemoteList[q.IndexOfId(a)], "ftp://h/a");
    ASSERT_TRUE(q.MoveTo(2, 0));
    EXPECT_EQ(q.IndexOfId(a), 0);
    EXPECT_EQ(q.IndexOfId(c), 2);
    ASSERT_TRUE(q.RemoveAt(1));
    EXPECT_EQ(q.IndexOfId(b), -1);
    EXPECT_EQ(q.RemoteList[q.IndexOfId(c)], "ftp://h/c");
    q.RemoveHead();
    EXPECT_EQ(q.IndexOfId(a), -1);
    q.Append("ftp://h/a", "a", "/w/a.URL", "2");
    EXPECT_NE(q.Id(1), a);
    EXPECT_NE(q.Id(1), b);
    EXPECT_EQ(q.IndexOfId(0), -1);

    // A load numbers the entries afresh, after every number given before.
    const std::uint64_t last = q.Id(1);
    q.Save(folder);
    q.Load(folder);
    ASSERT_EQ(q.Count(), 2);
    EXPECT_GT(q.Id(0), last);
    EXPECT_GT(q.Id(1), q.Id(0));
}

TEST_F(QueueFiles, SaveIntoAMissingFolderFails)
{
    TQueue q;
    q.Append("ftp://h/a", "a", "/w/a.URL", "1");
    try {
        q.Save(folder + "/missing");
        FAIL() << "no error";
    } catch (const Exception& e) {
        // Save does not create the folder. The error names local.que, the first file it tries to
        // write.
        EXPECT_EQ(e.Message(), "Cannot create file " + folder + "/missing/local.que");
    }
}

}  // namespace
