// tavro-ftp mirror against real servers: a tree of three levels arrives
// byte-identical with the servers' times, the same mirror again fetches
// nothing, a file that does not match its sum makes the status 1, and a
// folder that is not there is the listing's failure. And ls by MLSD where
// FEAT offers it.
#include "tests/ftp/ToolRun.h"
#include "tests/support/RealFtpServers.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// A file that is missing or cannot be read by stat gives 0. No entry in Tree::Files has that time,
// so a comparison against an expected time also fails when the file never arrived.
std::time_t TimeOf(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_mtime : 0;
}

// Access and modification time both become t, in whole seconds, so TimeOf reads back exactly the
// same number.
void SetTime(const std::string& path, std::time_t t)
{
    struct timespec times[2] = {{t, 0}, {t, 0}};
    utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// The folders for one mirror run, below a fresh temporary folder: root is what a server serves,
// out is where the tool writes. The destructor removes both, so a Tree must outlive the server
// that serves it; the tests declare it first for that.
struct Tree {
    Tree()
    {
        char pattern[] = "/tmp/tavro-mirror-test-XXXXXX";
        if (mkdtemp(pattern))
            base = pattern;
        // mkdtemp makes the folder with mode 0700, which would shut out a server running under
        // another account.
        chmod(base.c_str(), 0755);
        root = base + "/root";
        out = base + "/out";
        // mkdir makes one level at a time, so parents come before children; the empty string is
        // root itself.
        for (const char* d : {"", "/pub", "/pub/a", "/pub/a/b"}) {
            mkdir((root + d).c_str(), 0755);
        }
        for (const auto& [path, size, when] : Files) {
            WriteFile(root + "/pub/" + path, RandomBytes(size, static_cast<unsigned>(size)), 0644);
            // Set after the write, because writing moves the modification time to now.
            SetTime(root + "/pub/" + path, when);
        }
    }
    ~Tree()
    {
        std::string ignored;
        if (!base.empty())
            RunShell("rm -rf '" + base + "'", ignored);
    }
    struct File {
        std::string path;
        std::size_t size;
        std::time_t when;
    };
    // Static, so the tests can loop over the expectations as Tree::Files. Paths are relative to
    // pub and hold for the served and the mirrored side alike. Sizes and times all differ, so two
    // files mixed up would show. ContinueGoesOn needs top.bin to be larger than one 64 KiB write.
    static inline const std::vector<File> Files = {
        {"top.bin", 100000, 1600000001},
        {"a/mid.bin", 3000, 1500000002},
        {"a/b/low.bin", 1, 1400000003},
    };
    // The constructor does not create out; the mirror has to do that itself.
    std::string base, root, out;
};

}   // namespace

TEST(FtpToolMirror, ATreeArrivesWholeWithTheServersTimesAndOnceOnly)
{
    const std::vector<LoopbackServer> servers = LoopbackServers({"vsftpd", "pyftpdlib"});
    int ran = 0;
    for (const LoopbackServer& s : servers) {
        SCOPED_TRACE(s.name);
        if (!s.available)
            continue;
        ++ran;
        // A new tree for each server: with the first server's out folder still there, the second
        // would find its files unchanged and fetch nothing.
        Tree tree;
        std::string why;
        auto server = s.start(tree.root, &why);
        ASSERT_NE(server, nullptr) << why;
        const std::string args = std::string("mirror -s --timeout 20 -u ") + s.user +
                                 " ftp://127.0.0.1:" + std::to_string(server->Port()) + "/pub/ " + tree.out;
        // The tool inherits this from the test process. It stays set for tests that run later in
        // the same process.
        setenv("TAVRO_PASSWORD", "x", 1);
        const ToolOutcome run = RunToolMerged(args);
        EXPECT_EQ(run.status, 0) << run.output;
        for (const Tree::File& f : Tree::Files) {
            EXPECT_EQ(FileText(tree.out + "/" + f.path), FileText(tree.root + "/pub/" + f.path)) << f.path;
            EXPECT_EQ(TimeOf(tree.out + "/" + f.path), f.when) << f.path;
        }
        const ToolOutcome again = RunToolMerged(args);
        EXPECT_EQ(again.status, 0) << again.output;
        // The 3 is the number of entries in Tree::Files and has to change with it.
        EXPECT_NE(again.output.find("0 files received, 3 unchanged, 0 failed"), std::string::npos) << again.output;
    }
    // Servers that are there have been checked by now; the test still counts as skipped unless
    // both ran, and a failure from the loop stays a failure.
    if (ran < 2)
        GTEST_SKIP() << "vsftpd and pyftpdlib are needed (scripts/setup --test)";
}

TEST(FtpToolMirror, AFileUnlikeItsSumOrAMissingFolderFails)
{
    if (!RealFtpServer::PyftpdlibAvailable())
        GTEST_SKIP() << "no pyftpdlib";
    Tree tree;
    // a/mid.bin's own sum is wrong; top.bin's, in the folder's SHA256SUMS, right.
    std::string ignored;
    // sha256sum runs inside pub so that the sum file names plain top.bin, not a path of this
    // machine. The && chain lets a failing step reach the assertion. a/b/low.bin gets no sum at
    // all.
    ASSERT_EQ(RunShell("cd '" + tree.root +
                           "/pub' && sha256sum top.bin > SHA256SUMS && "
                           "echo 00000000000000000000000000000000 > a/mid.bin.md5",
                       ignored),
              0);
    std::string why;
    auto server = RealFtpServer::StartPyftpdlib("127.0.0.1", RealFtpServer::FreePort(), tree.root, "tester", "x", &why);
    ASSERT_NE(server, nullptr) << why;
    setenv("TAVRO_PASSWORD", "x", 1);
    const std::string at = "ftp://127.0.0.1:" + std::to_string(server->Port());
    const ToolOutcome run = RunToolMerged("mirror -s --timeout 20 -u tester " + at + "/pub " + tree.out);
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("tavro-ftp: Checksum mismatch: a/mid.bin"), std::string::npos) << run.output;
    // One bad file does not stop the others: top.bin matches its sum and arrives.
    EXPECT_EQ(FileText(tree.out + "/top.bin"), FileText(tree.root + "/pub/top.bin"));
    struct stat st {};
    EXPECT_NE(stat((tree.out + "/a/mid.bin").c_str(), &st), 0) << "a file unlike its sum does not take its name";
    EXPECT_NE(stat((tree.out + "/a/.mid.bin.tavro-ftp.part").c_str(), &st), 0) << "nor stays";

    // Nothing in Tree makes this folder. Status 9 keeps a listing that failed apart from status 1,
    // where the listing worked and a file did not.
    const ToolOutcome missing = RunToolMerged("mirror -s --timeout 20 -u tester " + at + "/nothing/ " + tree.out);
    EXPECT_EQ(missing.status, 9) << missing.output;
    EXPECT_NE(missing.output.find("the folder could not be listed"), std::string::npos) << missing.output;
}

TEST(FtpToolMirror, ContinueGoesOnFromWhereAKilledMirrorStopped)
{
    if (!RealFtpServer::VsftpdAvailable())
        GTEST_SKIP() << "no vsftpd";
    Tree tree;
    std::string why;
    auto server = RealFtpServer::StartVsftpd("127.0.0.1", RealFtpServer::FreePort(), tree.root, &why);
    ASSERT_NE(server, nullptr) << why;
    // Kept without the command word so that the first run can put a rate limit in front;
    // everything else is the same for both runs.
    const std::string args =
        "-s --continue --timeout 20 ftp://127.0.0.1:" + std::to_string(server->Port()) + "/pub/ " + tree.out;
    // Slowed down, and killed once part of top.bin has come.
    std::string pid;
    // At about 20 KB a second the 100000 bytes take some 5 s, and the first 65536 are there after
    // a little over 3 s, which leaves time to kill the tool midway. Its output goes to /dev/null
    // so that pid receives only the number echo prints.
    ASSERT_EQ(RunShell(TavroFtpPath() + " mirror --limit-rate 20K " + args + " >/dev/null 2>&1 & echo $!", pid), 0);
    const std::string part = tree.out + "/.top.bin.tavro-ftp.part";
    // A part file that does not exist yet counts as empty, so the loop below can poll before the
    // tool has made it.
    auto partSize = [&] {
        struct stat st {};
        return stat(part.c_str(), &st) == 0 ? st.st_size : 0;
    };
    bool some = false;
    // Writes reach the file 64 KiB at a time.
    for (int i = 0; i < 400 && !some; ++i) {
        some = partSize() > 0;
        if (!some)
            usleep(25000);   // polling a file another process writes, bounded to 10 s
    }
    std::string ignored;
    // SIGKILL cannot be caught, so the tool gets no chance to tidy up. The kill comes before the
    // assertion, which would otherwise return with the mirror still running.
    RunShell("kill -9 " + pid, ignored);
    ASSERT_TRUE(some) << "the slowed mirror wrote no part file";
    // Measured again, since the file may have grown between the last poll and the kill.
    const std::int64_t had = partSize();
    ASSERT_LT(had, 100000);
    const ToolOutcome run = RunToolMerged("mirror " + args);
    EXPECT_EQ(run.status, 0) << run.output;
    for (const Tree::File& f : Tree::Files)
        EXPECT_EQ(FileText(tree.out + "/" + f.path), FileText(tree.root + "/pub/" + f.path)) << f.path;
    // Equal contents would also come from a fresh download; only REST with the exact size of the
    // part shows that the transfer was continued. The closing quote keeps a longer number from
    // matching.
    EXPECT_NE(server->Log().find("\"REST " + std::to_string(had) + "\""), std::string::npos) << server->Log();
    struct stat st {};
    EXPECT_NE(stat(part.c_str(), &st), 0);
}

TEST(FtpToolMirror, LsListsByMlsdWhereOfferedWithWholeNamesAndLongLines)
{
    if (!RealFtpServer::PyftpdlibAvailable() || !RealFtpServer::VsftpdAvailable())
        GTEST_SKIP() << "pyftpdlib and vsftpd are needed";
    Tree tree;
    // The spaces in the name would expose a listing parser that stops at the first one.
    WriteFile(tree.root + "/pub/my file.txt", "hello", 0644);
    SetTime(tree.root + "/pub/my file.txt", 1577934245);   // 2020-01-02 03:04:05 UTC
    std::string why;
    auto py = RealFtpServer::StartPyftpdlib("127.0.0.1", RealFtpServer::FreePort(), tree.root, "tester", "x", &why);
    ASSERT_NE(py, nullptr) << why;
    setenv("TAVRO_PASSWORD", "x", 1);
    // Begins with a space and ends with a slash, so that options fit before it and a subfolder
    // after it.
    const std::string at = " -u tester ftp://127.0.0.1:" + std::to_string(py->Port()) + "/pub/";
    const ToolOutcome names = RunToolMerged("ls -v" + at);
    EXPECT_EQ(names.status, 0) << names.output;
    EXPECT_NE(names.output.find("sent: MLSD pub/"), std::string::npos) << names.output;
    // The line breaks on both sides make this a whole output line, not a piece of a longer name.
    EXPECT_NE(names.output.find("\nmy file.txt\n"), std::string::npos) << "the whole name" << names.output;
    EXPECT_NE(names.output.find("\na/\n"), std::string::npos) << names.output;
    const ToolOutcome longer = RunToolMerged("ls -l" + at);
    EXPECT_EQ(longer.status, 0) << longer.output;
    EXPECT_NE(longer.output.find("5 2020-01-02 03:04:05 my file.txt\n"), std::string::npos) << longer.output;
    // 1600000001 from Tree::Files, written out in UTC.
    EXPECT_NE(longer.output.find("100000 2020-09-13 12:26:41 top.bin\n"), std::string::npos) << longer.output;
    EXPECT_EQ(RunToolMerged("ls" + at + "nothing/").status, 9);

    // vsftpd offers no MLST: LIST, its lines as they came.
    auto vs = RealFtpServer::StartVsftpd("127.0.0.1", RealFtpServer::FreePort(), tree.root, &why);
    ASSERT_NE(vs, nullptr) << why;
    const ToolOutcome plain = RunToolMerged("ls -v -l ftp://127.0.0.1:" + std::to_string(vs->Port()) + "/pub/");
    EXPECT_EQ(plain.status, 0) << plain.output;
    EXPECT_NE(plain.output.find("sent: FEAT"), std::string::npos) << plain.output;
    EXPECT_NE(plain.output.find("sent: LIST pub/"), std::string::npos) << plain.output;
    // Only the name at the line's end is checked, because the columns before it are the server's
    // own.
    EXPECT_NE(plain.output.find(" my file.txt\n"), std::string::npos) << plain.output;
}
