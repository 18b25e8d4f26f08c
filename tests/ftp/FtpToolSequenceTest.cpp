// tavro-ftp ls, put and mv against a writable pyftpdlib on loopback: exit 0
// when the operation completed, non-zero with the reason otherwise.
#include "tests/ftp/ToolRun.h"
#include "tests/support/RealFtpServers.h"
#include "tools/ExitCodes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>

namespace {

struct Outcome {
    int status = -1;
    std::string out;   // standard output
    std::string err;   // standard error
};


Outcome RunTool(const std::string& args, const std::string& scratch)
{
    const std::string errFile = scratch + "/stderr.txt";
    Outcome o;
    o.status = RunShell(TavroFtpPath() + " " + args + " 2>" + errFile, o.out);
    o.err = FileText(errFile);
    return o;
}

// What ls prints for the listing that `ls --long` printed from MLSD
// ("SIZE YYYY-MM-DD HH:MM:SS NAME", "-" for a folder's size): each name in
// the listing's order, a folder's with "/".
std::string NamesOfLongListing(const std::string& longOut)
{
    std::string names;
    std::size_t from = 0;
    for (std::size_t end; (end = longOut.find('\n', from)) != std::string::npos; from = end + 1) {
        const std::string line = longOut.substr(from, end - from);
        const std::size_t nameAt = line.find(' ', line.find(' ', line.find(' ') + 1) + 1) + 1;
        names += line.substr(nameAt) + (line.compare(0, 2, "- ") == 0 ? "/\n" : "\n");
    }
    return names;
}

}  // namespace

TEST(FtpToolSequences, ListPutAndMove)
{
    if (!RealFtpServer::PyftpdlibAvailable())
        GTEST_SKIP() << "pyftpdlib is not installed";
    TempFolder dir;
    const std::string root = dir / "root";
    mkdir(root.c_str(), 0755);
    mkdir((root + "/sub").c_str(), 0755);
    WriteFile(root + "/sub/one.txt", "1");
    mkdir((root + "/sub/inner").c_str(), 0755);
    std::string why;
    auto server = RealFtpServer::StartPyftpdlib("127.0.0.1", RealFtpServer::FreePort(), root, "u1", "pw", &why, true);
    ASSERT_TRUE(server) << why;
    WriteFile(dir / "pw", "pw\n");
    const std::string login = "--user u1 --password-file " + (dir / "pw") + " --port " + std::to_string(server->Port()) +
                              " --timeout 20 ";
    const std::string url = "ftp://127.0.0.1";

    const Outcome ls = RunTool("ls " + login + url + "/sub", dir.Path());
    EXPECT_EQ(ls.status, 0) << ls.err;
    EXPECT_TRUE(ls.out == "inner/\none.txt\n" || ls.out == "one.txt\ninner/\n") << ls.out;

    const Outcome lsLong = RunTool("ls --long " + login + url + "/sub", dir.Path());
    EXPECT_EQ(lsLong.status, 0) << lsLong.err;
    EXPECT_NE(lsLong.out.find(" one.txt\n"), std::string::npos) << lsLong.out;
    EXPECT_NE(lsLong.out.find(" inner\n"), std::string::npos) << lsLong.out;
    EXPECT_EQ(lsLong.out.find("/\n"), std::string::npos) << lsLong.out;   // raw lines, no marks
    // Both as the listing came, in the server's order.
    EXPECT_EQ(ls.out, NamesOfLongListing(lsLong.out)) << lsLong.out;

    std::string data(70000, '\0');
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>((i * 37 + 5) & 0xFF);
    WriteFile(dir / "up.bin", data);
    const Outcome put = RunTool("put " + login + (dir / "up.bin") + " " + url + "/sub/up.bin", dir.Path());
    EXPECT_EQ(put.status, 0) << put.err;
    EXPECT_TRUE(FileText(root + "/sub/up.bin") == data);

    // A new name without a folder stays in the file's folder.
    const Outcome mv = RunTool("mv " + login + url + "/sub/up.bin moved.bin", dir.Path());
    EXPECT_EQ(mv.status, 0) << mv.err;
    EXPECT_TRUE(FileText(root + "/sub/moved.bin") == data);
    EXPECT_FALSE(std::ifstream(root + "/sub/up.bin").good());

    const Outcome mvMissing = RunTool("mv " + login + url + "/sub/nothing other", dir.Path());
    EXPECT_NE(mvMissing.status, 0);
    EXPECT_NE(mvMissing.err.find("permission denied."), std::string::npos) << mvMissing.err;

    const Outcome putMissing = RunTool("put " + login + (dir / "no-such-file") + " " + url + "/sub/x", dir.Path());
    EXPECT_NE(putMissing.status, 0);
    EXPECT_NE(putMissing.err.find("LocalFile could not be opened"), std::string::npos) << putMissing.err;

    const Outcome lsMissing = RunTool("ls " + login + url + "/no-such-folder", dir.Path());
    EXPECT_NE(lsMissing.status, 0);
    EXPECT_EQ(lsMissing.out, "");

    EXPECT_NE(RunTool("ls " + login, dir.Path()).status, 0);            // no URL
    EXPECT_NE(RunTool("put " + login + url + "/x", dir.Path()).status, 0);   // no local file
    EXPECT_NE(RunTool("get --long " + login + url + "/x y", dir.Path()).status, 0);
}

TEST(FtpToolSequences, ListingOfManyPiecesComesWholeAndAFullOutputFails)
{
    if (!RealFtpServer::PyftpdlibAvailable())
        GTEST_SKIP() << "pyftpdlib is not installed";
    TempFolder dir;
    const std::string root = dir / "root";
    mkdir(root.c_str(), 0755);
    mkdir((root + "/many").c_str(), 0755);
    // Well over one 64 KiB piece of output, so pieces end inside the files
    // and the last one waits for the flush at the end.
    std::vector<std::string> expected;
    for (const char* d : {"d1", "d2", "d3"}) {
        mkdir((root + "/many/" + d).c_str(), 0755);
        expected.push_back(std::string(d) + "/");
    }
    for (int i = 0; i < 5000; ++i) {
        const std::string name = "entry-with-a-longer-name-" + std::to_string(i) + ".txt";
        WriteFile(root + "/many/" + name, "");
        expected.push_back(name);
    }
    std::string why;
    auto server = RealFtpServer::StartPyftpdlib("127.0.0.1", RealFtpServer::FreePort(), root, "u1", "pw", &why, true);
    ASSERT_TRUE(server) << why;
    WriteFile(dir / "pw", "pw\n");
    const std::string args = "ls --user u1 --password-file " + (dir / "pw") + " --port " +
                             std::to_string(server->Port()) + " --timeout 20 ftp://127.0.0.1/many";

    const Outcome ls = RunTool(args, dir.Path());
    ASSERT_EQ(ls.status, 0) << ls.err;
    std::vector<std::string> lines;
    std::size_t from = 0;
    for (std::size_t end; (end = ls.out.find('\n', from)) != std::string::npos; from = end + 1)
        lines.push_back(ls.out.substr(from, end - from));
    EXPECT_EQ(from, ls.out.size()) << "output does not end with a line end";
    ASSERT_GT(ls.out.size(), 2u * 64 * 1024);
    ASSERT_EQ(lines.size(), expected.size());
    // Folders and files in the server's order, each as it came.
    const Outcome longer = RunTool("ls --long" + args.substr(2), dir.Path());
    ASSERT_EQ(longer.status, 0) << longer.err;
    EXPECT_TRUE(ls.out == NamesOfLongListing(longer.out));
    std::sort(lines.begin(), lines.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_TRUE(lines == expected);

    // Output that cannot be written is the local write status, whole listing or not.
    const Outcome full = RunTool(args + " >/dev/full", dir.Path());
    EXPECT_EQ(full.status, ToolExitLocalWrite) << full.err;
}
