// The folder watch against the kernel: what each way of making, filling,
// renaming and removing a file reports, and a folder that goes away.
#include "platform/FolderWatch.h"
#include "tests/support/Pump.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using C = TFolderWatch::TChange;

// A folder of its own under /tmp, removed with its contents.
struct TempFolder {
    TempFolder()
    {
        char name[] = "/tmp/tavro-folderwatch-XXXXXX";
        if (::mkdtemp(name))
            path = name;
    }
    ~TempFolder()
    {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::filesystem::path path;
};
using Seen = std::vector<std::pair<C, std::string>>;

struct Watched {
    explicit Watched(const std::string& folder)
    {
        watch.OnChange = [this](C c, const std::string& name) { seen.emplace_back(c, name); };
        watch.OnBatchEnd = [this] { ++batches; };
        ok = watch.Watch(folder);
    }
    bool Saw(C c, const std::string& name) const
    {
        for (const auto& [change, n] : seen)
            if (change == c && n == name)
                return true;
        return false;
    }
    TFolderWatch watch;
    Seen seen;
    int batches = 0;
    bool ok = false;
};

void Write(const std::string& path, const std::string& text)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fd);
}

TEST(FolderWatch, EachChangeIsReportedAsWhatItIs)
{
    TempFolder dir, elsewhere;
    const std::string d = dir.path.string();
    Watched w(d);
    ASSERT_TRUE(w.ok);

    // Open and written to: Writing, and no Closed while it stays open.
    const int fd = ::open((d + "/a.URL").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "x", 1), 1);
    ASSERT_TRUE(PumpUntil([&] { return w.Saw(C::Writing, "a.URL"); }, 3000));
    PumpFor(100);
    EXPECT_FALSE(w.Saw(C::Closed, "a.URL"));
    ::close(fd);
    ASSERT_TRUE(PumpUntil([&] { return w.Saw(C::Closed, "a.URL"); }, 3000));

    // Renamed in from elsewhere; renamed away; removed.
    Write(elsewhere.path.string() + "/b.URL", "y");
    ASSERT_EQ(std::rename((elsewhere.path.string() + "/b.URL").c_str(), (d + "/b.URL").c_str()), 0);
    ASSERT_TRUE(PumpUntil([&] { return w.Saw(C::MovedIn, "b.URL"); }, 3000));
    ASSERT_EQ(std::rename((d + "/b.URL").c_str(), (elsewhere.path.string() + "/b.URL").c_str()), 0);
    ASSERT_TRUE(PumpUntil([&] { return w.Saw(C::Gone, "b.URL"); }, 3000));
    ASSERT_EQ(::unlink((d + "/a.URL").c_str()), 0);
    ASSERT_TRUE(PumpUntil([&] { return w.Saw(C::Gone, "a.URL"); }, 3000));
    EXPECT_GE(w.batches, 1);
    EXPECT_TRUE(w.watch.Watching());
}

TEST(FolderWatch, ManyFilesAtOnceComeInFewBatches)
{
    TempFolder dir;
    const std::string d = dir.path.string();
    Watched w(d);
    ASSERT_TRUE(w.ok);
    for (int i = 0; i < 50; ++i)
        Write(d + "/f" + std::to_string(i) + ".URL", "z");
    ASSERT_TRUE(PumpUntil([&] { return w.Saw(C::Closed, "f49.URL"); }, 3000));
    for (int i = 0; i < 50; ++i)
        EXPECT_TRUE(w.Saw(C::Closed, "f" + std::to_string(i) + ".URL")) << i;
    EXPECT_LT(w.batches, 50) << "read until empty, not an event per wake-up";
}

TEST(FolderWatch, AFolderThatGoesEndsTheWatchAndAMissingOneIsRefused)
{
    TempFolder parent;
    const std::string d = parent.path.string() + "/w";
    ASSERT_EQ(::mkdir(d.c_str(), 0700), 0);
    Watched w(d);
    ASSERT_TRUE(w.ok);
    ASSERT_EQ(::rmdir(d.c_str()), 0);
    ASSERT_TRUE(PumpUntil([&] { return w.Saw(C::FolderGone, ""); }, 3000));
    EXPECT_FALSE(w.watch.Watching());
    EXPECT_FALSE(w.watch.Watch(d));
    EXPECT_FALSE(w.watch.Watching());
}

}   // namespace
