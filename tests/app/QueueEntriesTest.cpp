// The queue's entries in memory: the lookup of a remote URL agrees with a
// walk of the list through every kind of change, while its table grows and
// shrinks, and a queued link costs its texts and little more.
#include "app/Queue.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <random>
#include <string>
#include <vector>

namespace {

std::string Url(unsigned n)
{
    // Case variants of one URL name the same link.
    const std::string name = "ftp://h/f" + std::to_string(n % 700) + (n % 3 == 0 ? ".BIN" : ".bin");
    return n % 5 == 0 ? "FTP://H/" + name.substr(8) : name;
}

// A failed ASSERT here returns from this helper only; the calling test goes on with its next step.
void ExpectLookupAgrees(const TQueue& q, const char* after)
{
    // Seven divides 700, so the 200 probes ask for 100 links, each twice and some of them in
    // differing case, whether queued or not.
    for (unsigned n = 0; n < 1400; n += 7) {
        const std::string url = Url(n);
        ASSERT_EQ(q.HasRemote(url), q.RemoteList.IndexOf(url) >= 0) << url << " after " << after;
    }
    ASSERT_EQ(q.LocalList.Count(), q.Count());
    ASSERT_EQ(q.RetriesList.Count(), q.Count());
}

}   // namespace

TEST(QueueEntries, LookupAgreesWithTheListThroughEveryChange)
{
    TQueue q;
    // The fixed seed gives the same sequence of changes on each run, so a failure can be repeated.
    std::mt19937 random(31);
    // Grown past a few table sizes, then drained to nothing.
    for (int round = 0; round < 6000; ++round) {
        const unsigned n = static_cast<unsigned>(random());
        const bool growing = round < 3500;
        // While growing, draws 5 to 7 append. Afterwards only 0 to 4 are drawn, and the
        // replacement in case 4 is all that still adds entries.
        switch (random() % (growing ? 8u : 5u)) {
        case 0:
            q.RemoveHead();
            break;
        case 1:
            // The check keeps the modulo from dividing by zero; an empty queue still gets the
            // call, with index 0.
            q.RemoveAt(q.Count() > 0 ? static_cast<int>(n % static_cast<unsigned>(q.Count())) : 0);
            break;
        case 2:
            if (q.Count() > 1)
                q.MoveTo(static_cast<int>(n % static_cast<unsigned>(q.Count())), 0);
            break;
        case 3:
            q.RetryOrDropHead();
            break;
        case 4:
            // One entry becomes two, so the queue grows by one.
            if (q.Count() > 0)
                q.ReplaceAt(q.Count() - 1, {{Url(n), "a", "/w/a.URL", "1"}, {Url(n + 1), "b", "/w/b.URL", "0"}});
            break;
        default:
            q.Append(Url(n), "name" + std::to_string(n), "/w/" + std::to_string(n) + ".URL", "2");
            break;
        }
        if (round % 250 == 0)
            ExpectLookupAgrees(q, std::to_string(round).c_str());
    }
    while (q.Count() > 0)
        q.RemoveHead();
    ExpectLookupAgrees(q, "the drain");
    q.Append("ftp://h/again", "again", "/w/again.URL", "1");
    EXPECT_TRUE(q.HasRemote("FTP://H/again"));
    EXPECT_EQ(q.LnksList[0], "/w/again.URL");
    EXPECT_THROW(q.LocalList[1], std::out_of_range);
}

TEST(QueueEntries, AQueuedLinkCostsItsTextsAndAtMost200BytesMore)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' allocator counts its own shadow and redzones";
#else
    constexpr int entries = 200000;
    std::size_t texts = 0;
    TQueue q;
    malloc_trim(0);
    const std::size_t before = mallinfo2().uordblks;
    for (int n = 0; n < entries; ++n) {
        const std::string name = "file-" + std::to_string(n) + ".bin";
        const std::string remote = "ftp://files.example.org/pub/releases/" + name;
        const std::string lnk = "/home/user/watch/" + name + ".URL";
        // The 1 is the retries text "5". For n = 0 the sum is 47 + 10 + 31 + 1 = 89.
        texts += remote.size() + name.size() + lnk.size() + 1;
        q.Append(remote, name, lnk, "5");
    }
    const std::size_t used = mallinfo2().uordblks - before;
    // Both counts are unsigned, so they become doubles before the subtraction; a negative
    // difference would otherwise wrap.
    const double beyond = (static_cast<double>(used) - static_cast<double>(texts)) / entries;
    std::printf("%.1f bytes a link beyond its %.1f bytes of text\n", beyond, static_cast<double>(texts) / entries);
    EXPECT_LE(beyond, 200.0);
#endif
}
