/*
 * Runs the file layer against a real temporary folder and checks the outcome through POSIX calls:
 * search by mask and attribute, existence and deletion, whole-file reads and writes, and buffered
 * untyped files. The fixture plants files through WriteFileAtomic and turns a search into a map
 * from name to attributes, so a complete result can be compared at once. Failures are expected as
 * return values; the reason is read from errno after the free functions and from LastErrno after a
 * TUntypedFile call. Tests that depend on permission bits fix the umask first and put it back,
 * since it belongs to the whole process.
 */
#include "platform/Files.h"
#include "tests/support/TestFiles.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <fcntl.h>
#include <functional>
#include <map>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace std::string_literals;

// gtest builds a new fixture for each test, so no test sees files left by another; the folder goes
// with tmp.
class FilesTest : public ::testing::Test {
protected:
    QTemporaryDir tmp;
    // Built from tmp, so it must stay declared after it. It ends without a slash, which is why
    // names are joined with "/".
    std::string dir = tmp.path().toStdString();

    // EXPECT rather than ASSERT, because gtest's ASSERT macros cannot be used in a function that
    // returns a value. The path comes back even when the write failed.
    std::string Make(const std::string& name, const std::string& data = "x")
    {
        const std::string path = dir + "/" + name;
        EXPECT_TRUE(WriteFileAtomic(path, data)) << path;
        return path;
    }
    // Keyed by name, so comparisons do not depend on the order in which the folder lists its
    // entries.
    std::map<std::string, int> FindAll(const std::string& pattern, int attr)
    {
        std::map<std::string, int> found;
        TSearchRec rec;
        // A nonzero code ends the loop, from the first call as well as a later one, so a search
        // without a match gives an empty map. emplace reports false for a name already present,
        // which exposes an entry returned twice.
        for (int rc = FindFirst(pattern, attr, rec); rc == 0; rc = FindNext(rec))
            EXPECT_TRUE(found.emplace(rec.Name, rec.Attr).second) << "twice: " << rec.Name;
        FindClose(rec);
        return found;
    }
};

// Ordinary files come back whatever is asked, even for 0. Hidden entries and folders need their
// own bit in the request. Read-only shows up in the result but filters nothing.
TEST_F(FilesTest, EnumerationFollowsTheWindowsAttributeRule)
{
    Make("a.URL", "12345");
    Make("B.url");
    Make("c.Url");
    // The leading dot is what makes this entry hidden.
    Make(".h.URL");
    Make("x.txt");
    // Holds ".URL" in the middle only, so it must be absent from the results: the mask has to
    // reach the end of the name.
    Make("a.URL.bak");
    ASSERT_TRUE(ForceDirectories(dir + "/d.URL"));
    // With no write bit left, the entry is expected as faArchive and faReadOnly together.
    ASSERT_EQ(chmod(Make("e.URL").c_str(), 0444), 0);

    constexpr int A = faArchive, R = faReadOnly, H = faHidden, D = faDirectory;
    const std::map<std::string, int> plain = {{"a.URL", A}, {"B.url", A}, {"c.Url", A}, {"e.URL", A | R}};
    // Takes the first map by value, so plain itself stays unchanged for the following rows.
    auto with = [&](std::map<std::string, int> m, std::map<std::string, int> more) {
        m.insert(more.begin(), more.end());
        return m;
    };
    // For example, faHidden gives the four plain names plus ".h.URL" but not "d.URL", and
    // faDirectory gives the reverse.
    const std::pair<int, std::map<std::string, int>> cases[] = {
        {faAnyFile, with(plain, {{".h.URL", A | H}, {"d.URL", D}})},
        {0, plain},
        {faReadOnly | faArchive, plain},
        {faHidden, with(plain, {{".h.URL", A | H}})},
        {faDirectory, with(plain, {{"d.URL", D}})},
        {faSysFile | faVolumeID, plain},
    };
    for (const auto& [attr, expected] : cases)
        EXPECT_EQ(FindAll(dir + "/*.URL", attr), expected) << "attr " << attr;

    // A pattern without wildcards goes through the same comparison without case: "A.url" finds
    // "a.URL", and Name holds the spelling on disk. Size is 5 for the content "12345".
    TSearchRec rec;
    ASSERT_EQ(FindFirst(dir + "/A.url", faAnyFile, rec), 0);
    EXPECT_EQ(rec.Name, "a.URL");
    EXPECT_EQ(rec.Size, 5);
    EXPECT_NE(FindNext(rec), 0);
    EXPECT_NE(FindNext(rec), 0);   // stays at the end
    FindClose(rec);
}

// "." and ".." would match both masks below. The folder holds one file without a leading dot, so
// the second search has to come back empty.
TEST_F(FilesTest, DotEntriesNeverReturned)
{
    Make("only");
    const auto all = FindAll(dir + "/*", faAnyFile);
    EXPECT_EQ(all, (std::map<std::string, int>{{"only", faArchive}}));
    EXPECT_TRUE(FindAll(dir + "/.*", faAnyFile).empty());
}

TEST_F(FilesTest, FindFirstFailsWithoutMatch)
{
    Make("a.txt");
    TSearchRec rec;
    // In turn: a folder that does not exist, a folder without a matching name, a file used as a
    // folder, and a path with nothing after the last slash.
    for (const std::string& pattern : {dir + "/missing/*.URL", dir + "/*.URL", dir + "/a.txt/*", dir + "/"})
        EXPECT_NE(FindFirst(pattern, faAnyFile, rec), 0) << pattern;
    // After a failed FindFirst the record can still be passed on: FindNext fails too, and
    // FindClose accepts it.
    EXPECT_NE(FindNext(rec), 0);
    FindClose(rec);
}

// Each file is deleted before the next is asked for. File systems may rearrange a folder when an
// entry goes, so a scan that depends on its position there could skip names.
TEST_F(FilesTest, EntriesDeletedDuringTheScanAreNotMissed)
{
    std::set<std::string> made;
    for (int i = 0; i < 50; ++i)
        made.insert(std::to_string(i) + ".URL");
    for (const auto& name : made)
        Make(name);
    std::set<std::string> seen;
    TSearchRec rec;
    for (int rc = FindFirst(dir + "/*.URL", faAnyFile, rec); rc == 0; rc = FindNext(rec)) {
        // The set would hide a name returned twice, but the second DeleteFile would then fail,
        // because the file is already gone.
        seen.insert(rec.Name);
        EXPECT_TRUE(DeleteFile(dir + "/" + rec.Name));
    }
    FindClose(rec);
    EXPECT_EQ(seen, made);
}

// "*" may stand for nothing, so ".URL" fits "*.URL", while "?" needs exactly one character, so
// "ac" does not fit "a?c". "*.*" also fits a name without a dot, as on Windows. Case is ignored
// beyond ASCII too, as the row with "Ä" shows.
TEST(MatchesMask, StarAndQuestionMarkWithoutCase)
{
    // The long row of "a" ends in "b" where the mask wants "c"; a matcher that tries every split
    // for every star would take extremely long to say no. In "abab" against "*ab" the star must
    // grow past the first "ab", or the match would stop before the end of the name.
    const std::tuple<std::string, std::string, bool> cases[] = {
        {"a.URL", "*.url", true},
        {"x.URLs", "*.URL", false},
        {"URL", "*.URL", false},
        {".URL", "*.URL", true},
        {"abc", "a?c", true},
        {"ac", "a?c", false},
        {"äb.url", "Ä?.URL", true},
        {"a✓b", "a?b", true},            // "?" is one character, not one byte
        {"\xe9.url", "?.URL", true},      // a stray byte is one character
        {"a.b.c", "*.c", true},
        {"abc", "*b*", true},
        {"abc", "*d*", false},
        {"", "*", true},
        {"noext", "*.*", true},
        {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab", "*a*a*a*a*a*a*a*a*a*a*c", false},
        {"abab", "*ab", true},
    };
    for (const auto& [name, mask, match] : cases)
        EXPECT_EQ(MatchesMask(name, mask), match) << name << " ~ " << mask;
}

// FileExists looks through a symbolic link, so a dangling one counts as no file, yet DeleteFile
// still removes it. Folders are refused by DeleteFile.
TEST_F(FilesTest, ExistenceAndDeletion)
{
    const std::string file = Make("file.URL");
    const std::string ro = Make("ro.URL");
    ASSERT_EQ(chmod(ro.c_str(), 0444), 0);
    const std::string folder = dir + "/folder.URL";
    ASSERT_TRUE(ForceDirectories(folder));
    const std::string missing = dir + "/missing.URL";
    const std::string dangling = dir + "/link.URL";
    ASSERT_EQ(symlink((dir + "/nowhere").c_str(), dangling.c_str()), 0);

    const struct {
        std::string path;
        bool file, directory, deleted;
    } cases[] = {
        {file, true, false, true},
        {ro, true, false, false},       // refused, even though root could unlink it
        {folder, false, true, false},
        {missing, false, false, false},
        {dangling, false, false, true}, // the link itself goes
    };
    // The order matters: both existence checks must come before DeleteFile changes the answer.
    for (const auto& c : cases) {
        EXPECT_EQ(FileExists(c.path), c.file) << c.path;
        EXPECT_EQ(DirectoryExists(c.path), c.directory) << c.path;
        EXPECT_EQ(DeleteFile(c.path), c.deleted) << c.path;
        // lstat does not follow links, so it tells whether the dangling link itself is still
        // there. A path must remain exactly when it existed and its deletion was refused.
        struct stat st {};
        EXPECT_EQ(lstat(c.path.c_str(), &st) == 0, !c.deleted && c.path != missing) << c.path;
    }
}

TEST_F(FilesTest, ForceDirectoriesMakesEveryLevel)
{
    // The trailing slash must not count as one more, nameless level.
    EXPECT_TRUE(ForceDirectories(dir + "/a/b/c/", 0700));
    EXPECT_TRUE(DirectoryExists(dir + "/a/b/c"));
    struct stat st {};
    // Looks at a middle level, because the mode has to apply to the parents made on the way and
    // not only to the last folder.
    ASSERT_EQ(stat((dir + "/a/b").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // A tree that already exists counts as success.
    EXPECT_TRUE(ForceDirectories(dir + "/a/b/c"));
    Make("plain");
    // A regular file in the middle of the path cannot become a folder, so the call fails.
    EXPECT_FALSE(ForceDirectories(dir + "/plain/sub"));
    EXPECT_FALSE(ForceDirectories(""));
}

TEST_F(FilesTest, WriteFileAtomicReplacesWholeFiles)
{
    const std::string path = dir + "/q";
    // Longer than the text that replaces it, so a write over the old bytes without shortening the
    // file would leave a visible tail.
    ASSERT_TRUE(WriteFileAtomic(path, "first version, longer"));
    // The s suffix keeps the NUL and the "v" behind it; a plain literal would be cut at the NUL
    // when turned into a string.
    ASSERT_TRUE(WriteFileAtomic(path, "second\0v"s));
    std::string data;
    ASSERT_TRUE(ReadWholeFile(path, data));
    EXPECT_EQ(data, "second\0v"s);
    // Hidden names are listed too, so a temporary file left behind by either write would show
    // here.
    EXPECT_EQ(QDir(tmp.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"q"});

    ASSERT_TRUE(ForceDirectories(dir + "/sub"));
    EXPECT_FALSE(WriteFileAtomic(dir + "/sub", "x"));
    EXPECT_FALSE(WriteFileAtomic(dir + "/missing/q", "x"));
    // Belongs to the write just above, into a missing folder; errno has to be read before another
    // call can change it.
    EXPECT_EQ(errno, ENOENT);
}

// Without a mode an existing file keeps its own; with one, new and replaced
// files alike get exactly that mode, whatever the umask.
TEST_F(FilesTest, WriteFileAtomicModes)
{
    struct Case {
        const char* name;
        int existingMode;   // -1: no file yet
        int fixedMode;      // -1: none given
        unsigned expected;
    };
    // Makes the results independent of the caller's environment: with 022 an ordinary new file
    // gets 0666 less 022, which is 0644.
    const mode_t oldMask = umask(022);
    for (Case c : {Case{"new, usual", -1, -1, 0644}, Case{"existing kept", 0640, -1, 0640},
                   Case{"new, fixed", -1, 0600, 0600}, Case{"existing made private", 0644, 0600, 0600},
                   Case{"wide existing made private", 0666, 0600, 0600}}) {
        const std::string path = dir + "/" + c.name;
        if (c.existingMode >= 0) {
            Make(c.name, "old");
            // chmod ignores the umask, so the 0666 case really starts with 0666.
            ASSERT_EQ(chmod(path.c_str(), static_cast<mode_t>(c.existingMode)), 0);
        }
        // Two separate calls, because leaving the mode out is itself one of the cases.
        const bool written = c.fixedMode < 0 ? WriteFileAtomic(path, "new")
                                             : WriteFileAtomic(path, "new", static_cast<unsigned>(c.fixedMode));
        ASSERT_TRUE(written) << c.name;
        struct stat st {};
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        // 07777 takes in the set-id and sticky bits as well, so none of them may appear either.
        EXPECT_EQ(st.st_mode & 07777, c.expected) << c.name;
        std::string data;
        EXPECT_TRUE(ReadWholeFile(path, data));
        EXPECT_EQ(data, "new") << c.name;
    }
    umask(oldMask);
}

TEST_F(FilesTest, ReadWholeFileReadsRegularFilesOnly)
{
    // NUL and CR LF must come back byte for byte, without any text conversion.
    const std::string path = Make("data", "a\0b\r\n"s);
    std::string data;
    ASSERT_TRUE(ReadWholeFile(path, data));
    EXPECT_EQ(data, "a\0b\r\n"s);
    // The limit is inclusive: the file holds 5 bytes, so 5 is enough and 4 fails with EFBIG.
    EXPECT_TRUE(ReadWholeFile(path, data, 5));
    EXPECT_FALSE(ReadWholeFile(path, data, 4));
    EXPECT_EQ(errno, EFBIG);

    const std::string fifo = dir + "/pipe.URL";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    for (const std::string& p : {fifo, dir, dir + "/missing"}) {
        // Filled beforehand to show that a failed read empties the output instead of leaving old
        // text in it.
        data = "stale";
        EXPECT_FALSE(ReadWholeFile(p, data)) << p;   // a FIFO without writer must not block
        EXPECT_EQ(data, "") << p;
    }
}

// Whether the descriptor open on `path` is closed on exec.
std::optional<bool> CloseOnExecOf(const std::string& path)
{
    // On Linux /proc/self/fd holds a link for each open descriptor, naming its file. readlink
    // fails for numbers that are not open, and they are passed over. The path must be spelled as
    // the kernel reports it, since the texts are compared.
    for (int fd = 0; fd < 1024; ++fd) {
        char link[PATH_MAX];
        // readlink adds no terminating NUL, so the text is built from the returned length.
        const ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), link, sizeof link - 1);
        if (n > 0 && std::string(link, static_cast<std::size_t>(n)) == path)
            return (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0;
    }
    // Keeps "not open at all" apart from "open but inherited on exec"; the caller's comparison
    // with true fails for both.
    return std::nullopt;
}

TEST_F(FilesTest, UntypedFileRoundTrip)
{
    const mode_t oldMask = umask(022);
    const std::string path = dir + "/download.bin";
    std::string payload(200000, '\0');
    // 31 is odd, so the pattern runs through all 256 byte values before it repeats. NUL and bytes
    // above 127 are therefore part of the round trip.
    for (std::size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<char>(i * 31 % 256);

    TUntypedFile f;
    ASSERT_TRUE(f.Rewrite(path));
    EXPECT_TRUE(f.IsOpen());
    EXPECT_EQ(CloseOnExecOf(path), std::optional<bool>(true));
    EXPECT_EQ(f.BlockWrite(payload.data(), 100), 100);
    // Writing nothing succeeds with 0, which is distinct from the -1 of a failure.
    EXPECT_EQ(f.BlockWrite(payload.data() + 100, 0), 0);
    EXPECT_EQ(f.BlockWrite(payload.data() + 100, static_cast<std::int64_t>(payload.size() - 100)),
              static_cast<std::int64_t>(payload.size() - 100));
    EXPECT_EQ(f.Size(), static_cast<std::int64_t>(payload.size()));
    f.Close();
    EXPECT_FALSE(f.IsOpen());
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    umask(oldMask);

    // The same object is opened again after Close, now for reading.
    ASSERT_TRUE(f.Reset(path));
    EXPECT_EQ(f.Size(), static_cast<std::int64_t>(payload.size()));
    // Ten bytes more than the file holds: after the first 1000, the next read asks for 199010 and
    // gets 199000.
    std::string back(payload.size() + 10, '\0');
    EXPECT_EQ(f.BlockRead(back.data(), 1000), 1000);
    EXPECT_EQ(f.BlockRead(back.data() + 1000, static_cast<std::int64_t>(back.size() - 1000)),
              static_cast<std::int64_t>(payload.size() - 1000));   // short only at the end
    // At the end of the file a read gives 0, not -1.
    EXPECT_EQ(f.BlockRead(back.data(), 10), 0);
    back.resize(payload.size());
    EXPECT_EQ(back, payload);
    EXPECT_EQ(f.BlockWrite("x", 1), -1);   // opened for reading

    // Rewrite truncates.
    ASSERT_TRUE(f.Rewrite(path));
    // Rewrite was called while f was still open for reading, and the new opening starts from an
    // empty file.
    EXPECT_EQ(f.Size(), 0);
}

TEST_F(FilesTest, NewFilesAndRenamesNeverTouchATakenName)
{
    // A name already taken, by a file or by a symbolic link (also one that
    // points nowhere), is neither opened nor replaced; the link's target
    // stays as it was.
    auto Contents = [](const std::string& p) {
        std::string data;
        // A marker instead of an empty text, so an unreadable file cannot pass for an empty one.
        return ReadWholeFile(p, data) ? data : std::string("<unreadable>");
    };
    const std::string target = dir + "/target.txt";
    WriteFile(target, "keep");
    struct Taken {
        const char* what;
        std::function<void(const std::string&)> make;
    };
    const Taken cases[] = {
        {"file", [](const std::string& p) { WriteFile(p, "old"); }},
        {"link to a file", [&](const std::string& p) { ASSERT_EQ(symlink(target.c_str(), p.c_str()), 0); }},
        {"dangling link", [&](const std::string& p) { ASSERT_EQ(symlink((dir + "/nowhere").c_str(), p.c_str()), 0); }},
    };
    int n = 0;
    for (const Taken& c : cases) {
        SCOPED_TRACE(c.what);
        // Numbered, so that each case starts from a name not yet taken.
        const std::string name = dir + "/taken" + std::to_string(n++);
        c.make(name);
        TUntypedFile f;
        EXPECT_FALSE(f.RewriteNew(name));
        EXPECT_EQ(f.LastErrno(), EEXIST);
        const std::string from = dir + "/from.part";
        WriteFile(from, "new");
        EXPECT_FALSE(RenameNoReplace(from, name));
        EXPECT_EQ(errno, EEXIST);
        // A refused rename must leave the source in place with its content.
        EXPECT_EQ(Contents(from), "new");
        unlink(from.c_str());
        // Creating a file through the dangling link would have made this one, so its absence shows
        // that the link was not followed.
        EXPECT_FALSE(FileExists(dir + "/nowhere"));
    }
    EXPECT_EQ(Contents(target), "keep");

    // A free name: created new, then renamed into a free name.
    const std::string fresh = dir + "/fresh.part";
    TUntypedFile f;
    ASSERT_TRUE(f.RewriteNew(fresh));
    EXPECT_EQ(f.BlockWrite("abc", 3), 3);
    // Close comes before the rename and its result is checked, because bytes still collected reach
    // the file only then.
    EXPECT_TRUE(f.Close());
    EXPECT_TRUE(RenameNoReplace(fresh, dir + "/fresh.txt"));
    EXPECT_FALSE(FileExists(fresh));
    EXPECT_EQ(Contents(dir + "/fresh.txt"), "abc");
}

TEST_F(FilesTest, SmallWritesAreCollectedAndAllArrive)
{
    // Blocks of the sizes a download gives, crossing the collection's limit
    // at odd places; Size counts what is still collected.
    const std::string path = dir + "/blocks.bin";
    const std::string payload = RandomBytes(300 * 1024 + 17, 7);
    // One round adds up to 145775 bytes. Two rounds give 291550 of the 307217, and the third ends
    // with a write cut to the remaining 11571.
    const std::size_t sizes[] = {2048, 1, 2047, 65535, 4096, 70000, 2048};
    TUntypedFile f;
    ASSERT_TRUE(f.Rewrite(path));
    std::size_t at = 0;
    for (std::size_t i = 0; at < payload.size(); ++i) {
        const std::size_t n = std::min(sizes[i % std::size(sizes)], payload.size() - at);
        ASSERT_EQ(f.BlockWrite(payload.data() + at, static_cast<std::int64_t>(n)), static_cast<std::int64_t>(n));
        at += n;
        // Checked after each block, so a size that missed the collected bytes, or counted them
        // twice when they are handed on, would fail at once.
        ASSERT_EQ(f.Size(), static_cast<std::int64_t>(at));
    }
    EXPECT_TRUE(f.Close());
    EXPECT_TRUE(f.Close());   // not open: nothing to fail
    std::string back;
    ASSERT_TRUE(ReadWholeFile(path, back));
    EXPECT_EQ(back, payload);
}

TEST_F(FilesTest, CollectedAndReadAheadBytesSitOnAPage)
{
    // The kernel copies them to and from the page cache; a buffer a few
    // bytes off a page slows that copy down. Several files at once, as the
    // heap would place them one after another.
    const std::string payload = RandomBytes(3 * 2048, 9);
    const std::string source = Make("source.bin", payload);
    TUntypedFile writers[4];
    TUntypedFile readers[4];
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(writers[i].Rewrite(dir + "/w" + std::to_string(i) + ".bin"));
        // No buffer exists after opening; it appears with the first write.
        EXPECT_EQ(writers[i].Storage(), nullptr);
        ASSERT_EQ(writers[i].BlockWrite(payload.data(), 2048), 2048);
        ASSERT_TRUE(readers[i].Reset(source));
        char block[2048];
        ASSERT_EQ(readers[i].BlockRead(block, sizeof block), 2048);
    }
    // A separate loop, so that the eight files are open with their buffers in place at the same
    // time when the addresses are checked.
    for (int i = 0; i < 4; ++i) {
        ASSERT_NE(writers[i].Storage(), nullptr);
        ASSERT_NE(readers[i].Storage(), nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(writers[i].Storage()) % 4096, 0u) << "writer " << i;
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(readers[i].Storage()) % 4096, 0u) << "reader " << i;
        EXPECT_TRUE(writers[i].Close());
        std::string back;
        ASSERT_TRUE(ReadWholeFile(dir + "/w" + std::to_string(i) + ".bin", back));
        EXPECT_EQ(back, payload.substr(0, 2048));
    }
}

TEST_F(FilesTest, SmallReadsAreServedFromOneKernelRead)
{
    // A store reads 2048 bytes at a time. The bytes come in order and whole
    // whatever the sizes asked for, a short count only at the end of the
    // file; and a small read takes 64 KiB from the kernel at once, so bytes
    // changed behind it within that stretch are not seen.
    const std::string payload = RandomBytes(3 * 65536 + 1234, 8);
    const std::string path = Make("reads.bin", payload);
    // 70000 and 131072 ask for more than one 64 KiB stretch, the others for less. The last request
    // of 131072 finds 54115 bytes left, which is the one short count allowed.
    const std::int64_t sizes[] = {2048, 1, 65535, 70000, 2047, 4096, 131072};
    TUntypedFile f;
    ASSERT_TRUE(f.Reset(path));
    std::string back;
    char buf[131072];
    for (std::size_t i = 0; back.size() < payload.size(); ++i) {
        const std::int64_t want = sizes[i % std::size(sizes)];
        const std::int64_t n = f.BlockRead(buf, want);
        ASSERT_GT(n, 0);
        back.append(buf, static_cast<std::size_t>(n));
        if (n < want) {
            EXPECT_EQ(back.size(), payload.size()) << "short read before the end";
        }
    }
    EXPECT_EQ(back, payload);
    EXPECT_EQ(f.BlockRead(buf, 2048), 0);
    ASSERT_TRUE(f.Close());

    // The second opening starts again at the first byte, with nothing carried over from the pass
    // above.
    ASSERT_TRUE(f.Reset(path));
    ASSERT_EQ(f.BlockRead(buf, 2048), 2048);
    {
        // A second descriptor changes bytes 2048 to 6143, which lie inside the first 64 KiB
        // already fetched by the small read.
        const int fd = ::open(path.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        const std::string changed(4096, 'z');
        ASSERT_EQ(::pwrite(fd, changed.data(), changed.size(), 2048), 4096);
        ::close(fd);
    }
    // Asks for exactly the changed range. The old bytes show that it was served from memory
    // without going back to the kernel.
    ASSERT_EQ(f.BlockRead(buf, 4096), 4096);
    EXPECT_EQ(std::string(buf, 4096), payload.substr(2048, 4096));
}

TEST_F(FilesTest, FailedWriteOfCollectedBytesIsReported)
{
    // The full device takes the open and refuses every write with ENOSPC.
    struct Case {
        const char* what;
        std::size_t writes;   // 2048-byte blocks before the close
    };
    // Either way the close fails too: the last blocks are still collected.
    const Case cases[] = {
        {"all collected: only the close fails", 3},
        {"past the collection: a write fails", 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TUntypedFile f;
        // /dev/full is a Linux device, so the test is skipped where it cannot be opened.
        if (!f.Rewrite("/dev/full"))
            GTEST_SKIP() << "no /dev/full here";
        const std::string block(2048, 'f');
        std::size_t refused = 0;
        for (std::size_t i = 0; i < c.writes; ++i)
            refused += f.BlockWrite(block.data(), 2048) == -1;
        // Three blocks make 6144 bytes and stay in memory; forty make 81920 and go past the limit,
        // so at least one write has to meet the error.
        EXPECT_EQ(refused > 0, c.writes * 2048 > TUntypedFile::kWriteCollect);
        EXPECT_FALSE(f.Close());
        // The reason has to stay readable after Close, although the file is no longer open.
        EXPECT_EQ(f.LastErrno(), ENOSPC);
    }
}

TEST_F(FilesTest, UntypedFileSizeIs64Bit)
{
    const std::string path = Make("big.bin", "");
    // The value is 3221225479; held in a signed 32-bit integer it would turn into -1073741817.
    // truncate sets the length without writing data, so the file takes hardly any disk space.
    const std::int64_t big = (std::int64_t{3} << 30) + 7;   // past 2^31, sparse
    ASSERT_EQ(truncate(path.c_str(), big), 0);
    TUntypedFile f;
    ASSERT_TRUE(f.Reset(path));
    EXPECT_EQ(f.Size(), big);
}

TEST_F(FilesTest, UntypedFileFailuresAreValues)
{
    Make("plain");
    TUntypedFile f;
    char buf[4] = {};
    // Before anything is opened, reading, writing and Size answer -1.
    EXPECT_EQ(f.BlockWrite("abc", 3), -1);
    EXPECT_EQ(f.BlockRead(buf, 3), -1);
    EXPECT_EQ(f.Size(), -1);
    EXPECT_FALSE(f.Reset(dir + "/missing"));
    EXPECT_EQ(f.LastErrno(), ENOENT);
    EXPECT_FALSE(f.Reset(dir));
    EXPECT_FALSE(f.Rewrite(dir + "/missing/x"));
    EXPECT_FALSE(f.Rewrite(dir + "/plain/x"));
    EXPECT_FALSE(f.Rewrite(dir));
    // A failed opening must leave the object closed, not half open.
    EXPECT_FALSE(f.IsOpen());
    ASSERT_TRUE(f.Rewrite(dir + "/ok"));
    // A null pointer with a positive count, and a negative count, are refused even though the file
    // is open for writing.
    EXPECT_EQ(f.BlockWrite(nullptr, 3), -1);
    EXPECT_EQ(f.BlockWrite(buf, -1), -1);
    f.Close();
    f.Close();
    // After Close the object behaves as if it had never been opened.
    EXPECT_EQ(f.BlockWrite("abc", 3), -1);
}

} // namespace

TEST_F(FilesTest, AFileIsContinuedAfterWhatItHoldsOrEmptied)
{
    const std::string path = dir + "/part";
    WriteFile(path, "first ");
    {
        TUntypedFile f;
        ASSERT_TRUE(f.OpenToContinue(path));
        // The existing 6 bytes count at once, and writing goes on behind them.
        EXPECT_EQ(f.Size(), 6);
        EXPECT_EQ(f.BlockWrite("second", 6), 6);
        EXPECT_TRUE(f.Close());
    }
    EXPECT_EQ(FileText(path), "first second");
    {
        TUntypedFile f;
        ASSERT_TRUE(f.OpenToContinue(path));
        EXPECT_EQ(f.BlockWrite("lost", 4), 4);   // collected, then thrown away
        // Has to drop the collected bytes as well as the file's content; otherwise "lost" would
        // turn up in the file when it is closed.
        ASSERT_TRUE(f.TruncateToStart());
        EXPECT_EQ(f.BlockWrite("new", 3), 3);
        EXPECT_TRUE(f.Close());
    }
    EXPECT_EQ(FileText(path), "new");
    // A missing file is made; a link, a folder or a FIFO is never written.
    TUntypedFile f;
    EXPECT_TRUE(f.OpenToContinue(dir + "/fresh"));
    EXPECT_EQ(f.Size(), 0);
    f.Close();
    WriteFile(dir + "/target", "keep");
    ASSERT_EQ(::symlink((dir + "/target").c_str(), (dir + "/link").c_str()), 0);
    // The link is refused rather than followed, so its target keeps its text.
    EXPECT_FALSE(f.OpenToContinue(dir + "/link"));
    EXPECT_EQ(f.LastErrno(), ELOOP);
    EXPECT_EQ(FileText(dir + "/target"), "keep");
    EXPECT_FALSE(f.OpenToContinue(dir));
    // A hard link gives the same file a second name. Writing through one would change what the
    // other shows, so a file with two names is refused with EINVAL.
    ASSERT_EQ(::link((dir + "/target").c_str(), (dir + "/second").c_str()), 0);
    EXPECT_FALSE(f.OpenToContinue(dir + "/second"));
    EXPECT_EQ(f.LastErrno(), EINVAL);
    EXPECT_EQ(FileText(dir + "/target"), "keep");
    ASSERT_EQ(::mkfifo((dir + "/fifo").c_str(), 0600), 0);
    // Opening a FIFO for writing normally waits for a reader, and there is none here.
    EXPECT_FALSE(f.OpenToContinue(dir + "/fifo"));   // never waited on either
    EXPECT_NE(f.LastErrno(), 0);
    // The last opening failed, so there is no file to empty.
    EXPECT_FALSE(f.TruncateToStart());
}
