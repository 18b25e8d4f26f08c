// The wait of a failed entry: its rule, where the queue keeps it, and the
// setting that gives its base.
#include "tests/app/AppTestEnv.h"

#include <chrono>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(RetrySpacing, DoublesFromTheBaseUpToFiveMinutes)
{
    struct Case {
        int failures;
        std::chrono::seconds base;
        std::chrono::milliseconds delay;
    };
    for (const Case c : {Case{1, 10s, 10s}, Case{2, 10s, 20s}, Case{3, 10s, 40s}, Case{5, 10s, 160s},
                         Case{6, 10s, 300s}, Case{40, 10s, 300s}, Case{1, 1s, 1s}, Case{2, 1s, 2s},
                         Case{1, 400s, 300s}, Case{3, 0s, 0s}, Case{0, 10s, 0s}}) {
        SCOPED_TRACE(std::to_string(c.failures) + " failures, base " + std::to_string(c.base.count()));
        EXPECT_EQ(RetryDelay(c.failures, c.base), c.delay);
    }
}

TEST(RetrySpacing, TheHoldTravelsWithItsEntry)
{
    TQueue q;
    q.Append("ftp://h/a", "a", "/w/a.URL", "3");
    q.Append("ftp://h/b", "b", "/w/b.URL", "0");
    EXPECT_EQ(q.Hold(0).failures, 0);
    EXPECT_EQ(q.Hold(0).notBefore, Clock::time_point{}) << "a new entry is due at once";

    const Clock::time_point before = Clock::now();
    q.RetryOrDropHead(10s);   // a to the end
    const Clock::time_point after = Clock::now();
    ASSERT_EQ(q.RemoteList.Items(), (std::vector<std::string>{"ftp://h/b", "ftp://h/a"}));
    EXPECT_EQ(q.Hold(0).failures, 0) << "b kept its own";
    EXPECT_EQ(q.Hold(1).failures, 1);
    EXPECT_GE(q.Hold(1).notBefore, before + 10s);
    EXPECT_LE(q.Hold(1).notBefore, after + 10s);

    EXPECT_TRUE(q.HeadRetriesSpent()) << "b has retries 0";
    q.RetryOrDropHead(10s);   // b dropped
    ASSERT_EQ(q.Count(), 1);
    EXPECT_FALSE(q.HeadRetriesSpent());
    const Clock::time_point second = Clock::now();
    q.RetryOrDropHead(10s);   // a again: twice the wait
    EXPECT_EQ(q.Hold(0).failures, 2);
    EXPECT_GE(q.Hold(0).notBefore, second + 20s);
    q.RemoveHead();
    EXPECT_EQ(q.Hold(0).failures, 0) << "out of range: nothing held";
    EXPECT_FALSE(q.HeadRetriesSpent());
}

TEST(RetrySpacing, TheQueueFilesDoNotCarryIt)
{
    const std::string folder = FreshUserFolders();
    TQueue q;
    q.Append("ftp://h/a", "a", "/w/a.URL", "3");
    q.RetryOrDropHead(60s);
    q.Save(folder);
    TQueue back;
    back.Load(folder);
    ASSERT_EQ(back.Count(), 1);
    EXPECT_EQ(back.RetriesList[0], "2");
    EXPECT_EQ(back.Hold(0).failures, 0);
    EXPECT_EQ(back.Hold(0).notBefore, Clock::time_point{});
}

using RetryDelaySetting = AppTest;

TEST_F(RetryDelaySetting, ReadAtTheStartAndWrittenAtTheEnd)
{
    struct Case {
        const char* stored;   // nullptr: no key
        int seconds;
        const char* written;
    };
    for (const Case c : {Case{nullptr, 10, "10"}, Case{"0", 0, "0"}, Case{"3", 3, "3"}, Case{"-2", 10, "10"},
                         Case{"abc", 10, "10"}}) {
        SCOPED_TRACE(c.stored ? c.stored : "none");
        FreshUserFolders();
        if (c.stored)
            Set("prefs", "retrydelay", c.stored);
        Start();
        EXPECT_EQ(PrefForm->Settings().retryDelay, std::chrono::seconds(c.seconds));
        DestroyForms();
        EXPECT_EQ(Get("prefs", "retrydelay"), c.written);
    }
}

}  // namespace
