// From shortcut file to downloaded file: build/tavro --headless as a child
// process with settings of its own, against real FTP servers on port 21 of
// loopback addresses of their own (ftp:// links carry no port). Everything
// is observed from outside: the output folder, the watch folder, the queue
// files, the log file and the log lines on standard output.
#include "tests/support/DiskQueue.h"
#include "tests/support/Pump.h"
#include "tests/support/RealFtpServers.h"
#include "tests/support/ScriptedFtpServer.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TestFiles.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <csignal>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <netinet/in.h>
#include <random>
#include <set>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#ifndef TAVRO_E2E_DIR
#define TAVRO_E2E_DIR "tests/e2e"
#endif

namespace {

using Kind = ServerKind;

bool Exists(const std::string& path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

long long SizeOf(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// The part file a download of name is being written into (".NAME.", 16 hex
// digits, ".part"), or "" when there is none.
std::string PartFileOf(const std::string& folder, const std::string& name)
{
    const std::string head = "." + name + ".", tail = ".part";
    for (const std::string& entry : Entries(folder))
        if (entry.size() == head.size() + 16 + tail.size() && entry.compare(0, head.size(), head) == 0 &&
            entry.compare(entry.size() - tail.size(), tail.size(), tail) == 0)
            return folder + "/" + entry;
    return {};
}

ino_t InodeOf(const std::string& path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Port 21 of address is free: nothing listens there.
bool Port21Free(const std::string& address)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(21);
    inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return free;
}

// One loopback address per server start: a server of a finished case may
// still hold its port for a moment, other suites use 127.0.0.1, and another
// build's run of this suite may be going on at the same time.
std::string NextAddress(Kind kind)
{
    static int next = static_cast<int>(getpid() % 200);
    const std::string prefix = kind == Kind::Pyftpdlib ? "127.0.61." : "127.0.62.";
    for (int tries = 0; tries < 254; ++tries) {
        const std::string address = prefix + std::to_string(next++ % 254 + 1);
        if (Port21Free(address))
            return address;
    }
    return prefix + "1";
}

// build/tavro --headless with a home folder of its own.
class TavroRun {
public:
    explicit TavroRun(const std::string& home)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", QString::fromStdString(home));
        env.insert("XDG_CONFIG_HOME", QString::fromStdString(home + "/.config"));
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        process_.setProcessEnvironment(env);
        process_.setProcessChannelMode(QProcess::SeparateChannels);
        process_.start(QString::fromUtf8(std::getenv("TAVRO_BUILD_DIR")) + "/tavro", {"--headless"});
    }
    ~TavroRun()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(10000);
        }
    }
    bool Started() { return process_.waitForStarted(10000); }
    // Everything the program has written to standard output so far.
    const std::string& Output()
    {
        out_ += process_.readAllStandardOutput().toStdString();
        return out_;
    }
    std::string Errors() { return process_.readAllStandardError().toStdString(); }
    int Logged(const std::string& line) { return Occurrences(Output(), line + "\n"); }
    // Every session that logged in has ended: a run of entries for one
    // server and login shares one session, so there may be fewer sessions
    // than downloads.
    bool SessionsEnded()
    {
        const int logins = Occurrences(Output(), "\nUSER ");
        return logins > 0 && Logged("server disconnected") >= logins;
    }
    // Ends the run with a signal and waits for its end; the exit code, or -1
    // when it did not end normally.
    int EndWith(int signo)
    {
        // The handlers are in place once the process catches the signal;
        // before that a SIGTERM would end it without writing anything.
        if (signo != SIGKILL)
            PumpUntil([&] { return Catches(signo); }, 20000);
        ::kill(static_cast<pid_t>(process_.processId()), signo);
        if (!PumpUntil([&] { return process_.state() == QProcess::NotRunning; }, 30000))
            return -1;
        Output();
        return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
    }

    // The most memory the process has held so far (VmHWM), in KiB; -1 when
    // it cannot be read.
    long long PeakKiB() const
    {
        std::ifstream status("/proc/" + std::to_string(process_.processId()) + "/status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("VmHWM:", 0) == 0)
                return std::stoll(line.substr(6));
        return -1;
    }

private:
    bool Catches(int signo)
    {
        std::ifstream status("/proc/" + std::to_string(process_.processId()) + "/status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("SigCgt:", 0) == 0)
                return (std::stoull(line.substr(7), nullptr, 16) >> (signo - 1)) & 1u;
        return false;
    }
    QProcess process_;
    std::string out_;
};

// Folders and settings of one case, and helpers to drop shortcuts.
class Case {
public:
    Case()
    {
        home = folder.Path();
        // The default folders: the user's download folder, which exists, and
        // the watch folder inside it, which the program makes.
        out = home + "/Downloads";
        watch = out + "/Tavro";
        root = home + "/root";
        for (const std::string& d : {home + "/.config", out, root})
            mkdir(d.c_str(), 0755);
    }
    // dataMode: the [prefs] datamode value, none written when empty.
    // parallel: downloads at once, all from one server if need be; 1, the
    // design's driver, unless a test is about more.
    void Settings(const std::string& user, const std::string& password, int retries, int period = 1,
                  const std::string& dataMode = "", int retryDelay = 0, int parallel = 1) const
    {
        const std::string mode = dataMode.empty() ? std::string() : "datamode=" + dataMode + "\r\n";
        WriteFile(home + "/.config/tavro.ini",
                  "[prefs]\r\n" + mode + "urlpaths=root\r\nparallel=" + std::to_string(parallel) + "\r\nperserver=" +
                      std::to_string(parallel) + "\r\nperiod=" + std::to_string(period) + "\r\ntimeout=10\r\nretrydelay=" +
                      std::to_string(retryDelay) + "\r\nretries=" + std::to_string(retries) +
                      "\r\n[settings]\r\nsavelog=1\r\nshowlog=0\r\nshowprogress=0\r\n[History]\r\nTavro\\user_0=" +
                      user + "\r\nTavro\\password_0=" + password + "\r\n",
                  0600);
    }
    // What the output folder holds besides the watch folder.
    std::set<std::string> Downloaded() const
    {
        std::set<std::string> names = Entries(out);
        names.erase("Tavro");
        return names;
    }
    void Put(const std::string& path, const std::string& data) const
    {
        const std::size_t slash = path.rfind('/');
        if (slash != std::string::npos)
            mkdir((root + "/" + path.substr(0, slash)).c_str(), 0755);
        WriteFile(root + "/" + path, data);
    }
    void Drop(const std::string& name, const std::string& url) const
    {
        // The program makes the watch folder at its start.
        PumpUntil([&] { return Exists(watch); }, 20000);
        WriteFile(watch + "/" + name, "[InternetShortcut]\r\nURL=" + url + "\r\n");
    }
    std::string Queue(const char* file) const { return FileText(watch + "/" + file); }
    // What a start now would load: the four files and the journal.
    bool QueueEmpty() const { return Queue("remote.que") != "<missing>" && DiskQueue(watch).remote.empty(); }

    TempFolder folder;
    std::string home, watch, out, root;
};

class EndToEnd : public ::testing::TestWithParam<Kind> {
protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "port 21 needs root";
        const bool available = GetParam() == Kind::Pyftpdlib ? RealFtpServer::PyftpdlibAvailable()
                                                              : RealFtpServer::VsftpdAvailable();
        if (!available)
            GTEST_SKIP() << ServerKindName(GetParam()) << " is not installed";
        address = NextAddress(GetParam());
    }
    // The login the server accepts.
    std::string User() const { return GetParam() == Kind::Pyftpdlib ? "tavro" : "anonymous"; }
    std::string Password() const { return GetParam() == Kind::Pyftpdlib ? "pw-e2e" : ""; }
    // A login the server refuses.
    std::string WrongUser() const { return GetParam() == Kind::Pyftpdlib ? "tavro" : "nobody"; }
    std::string WrongPassword() const { return GetParam() == Kind::Pyftpdlib ? "not-the-password" : ""; }
    void StartServer()
    {
        std::string why;
        if (GetParam() == Kind::Pyftpdlib) {
            server = RealFtpServer::StartPyftpdlib(address, 21, c.root, User(), Password(), &why);
        } else {
            // vsftpd serves no anonymous root that is writable.
            chmod(c.root.c_str(), 0555);
            server = RealFtpServer::StartVsftpd(address, 21, c.root, &why);
        }
        ASSERT_TRUE(server) << why;
    }
    std::string Url(const std::string& path) const { return "ftp://" + address + path; }

    Case c;
    std::string address;
    std::unique_ptr<RealFtpServer> server;
};

TEST_P(EndToEnd, GoodLinksArriveByteIdenticalAndTheShortcutsGo)
{
    const std::string a = RandomBytes(300000, 1), subA = RandomBytes(70001, 2), big = RandomBytes(3 << 20, 3);
    c.Put("a.bin", a);
    c.Put("sub/a.bin", subA);
    c.Put("big.bin", big);
    c.Put("empty.bin", "");
    WriteFile(c.out + "/big.bin", "older");
    c.Settings(User(), Password(), 3);
    StartServer();
    TavroRun tavro(c.home);
    ASSERT_TRUE(tavro.Started());
    const std::vector<std::string> urls = {Url("/a.bin"), Url("/sub/a.bin"), Url("/big.bin"), Url("/empty.bin")};
    c.Drop("one.URL", urls[0]);
    c.Drop("two.url", urls[1]);
    c.Drop("Three.Url", urls[2]);
    c.Drop("four.URL", urls[3]);
    c.Drop("web.URL", "http://" + address + "/a.bin");

    ASSERT_TRUE(PumpUntil([&] { return c.QueueEmpty() && tavro.SessionsEnded(); }, 60000))
        << tavro.Output() << tavro.Errors();
    // Two links to the same name: whichever came second was put beside the first.
    const std::set<std::string> sameName = {FileText(c.out + "/a.bin"), FileText(c.out + "/xa.bin")};
    EXPECT_EQ(sameName, (std::set<std::string>{a, subA}));
    EXPECT_TRUE(FileText(c.out + "/xbig.bin") == big) << "size " << SizeOf(c.out + "/xbig.bin");
    EXPECT_EQ(FileText(c.out + "/big.bin"), "older") << "an existing file is never overwritten";
    EXPECT_EQ(FileText(c.out + "/empty.bin"), "");
    for (const char* shortcut : {"one.URL", "two.url", "Three.Url", "four.URL", "web.URL"})
        EXPECT_FALSE(Exists(c.watch + "/" + shortcut)) << shortcut;
    EXPECT_EQ(tavro.Logged("Starting download http://" + address + "/a.bin"), 0) << "a web link is not fetched";

    ASSERT_EQ(tavro.EndWith(SIGTERM), 0) << tavro.Errors();
    for (const char* file : {"remote.que", "local.que", "lnks.que", "retries.que"})
        EXPECT_EQ(c.Queue(file), "") << file;
    // The log file holds each download's lines in order, one after another.
    const std::string log = FileText(c.watch + "/Tavro.log");
    std::vector<std::size_t> starts;
    for (const std::string& url : urls) {
        const std::size_t at = log.find("Starting download " + url + "\r\n");
        ASSERT_NE(at, std::string::npos) << url << " in\n" << log;
        starts.push_back(at);
    }
    std::vector<std::size_t> sorted = starts;
    std::sort(sorted.begin(), sorted.end());
    sorted.push_back(log.size());
    for (std::size_t i = 0; i < urls.size(); ++i) {
        SCOPED_TRACE(urls[i]);
        const std::size_t end = *std::upper_bound(sorted.begin(), sorted.end(), starts[i]);
        const std::string path = urls[i].substr(urls[i].find('/', 6));
        const std::size_t retr = log.find("RETR " + path + "\r\n", starts[i]);
        EXPECT_LT(retr, end);
        // The default settings: passive mode, the size asked for first.
        EXPECT_LT(log.find("SIZE " + path + "\r\n", starts[i]), log.find("EPSV\r\n", starts[i]));
        EXPECT_LT(log.find("EPSV\r\n", starts[i]), retr);
    }
    // One login for a run of entries: each session ends with QUIT and the
    // server's close before the next login, and the last after the last file.
    const int logins = Occurrences(log, "\r\nUSER ");
    EXPECT_GE(logins, 1);
    EXPECT_LE(logins, 4);
    EXPECT_EQ(Occurrences(log, "QUIT\r\n"), logins) << log;
    for (std::size_t q = log.find("QUIT\r\n"); q != std::string::npos; q = log.find("QUIT\r\n", q + 1)) {
        const std::size_t gone = log.find("server disconnected\r\n", q);
        EXPECT_NE(gone, std::string::npos);
        EXPECT_LT(gone, log.find("\r\nUSER ", q));
    }
    EXPECT_LT(log.rfind("RETR "), log.rfind("QUIT\r\n"));
    EXPECT_EQ(log.find("PORT "), std::string::npos) << "no active mode while passive works";
    EXPECT_NE(FileText(c.home + "/.config/tavro.ini").find("datamode=auto\r\n"), std::string::npos)
        << "the default is written for the user to see";
    EXPECT_EQ(log.find("PASS pw-e2e"), std::string::npos) << "the password never shows";
}

TEST_P(EndToEnd, AMissingFileIsTriedRetriesPlusOneTimesAndDropped)
{
    const std::string good = RandomBytes(50000, 4);
    c.Put("good.bin", good);
    // A failed entry waits 2 s, then 4 s: the next session starts as soon as
    // the last has settled, so only the wait leaves room for the good link.
    c.Settings(User(), Password(), 2, 1, "", 2);
    StartServer();
    TavroRun tavro(c.home);
    ASSERT_TRUE(tavro.Started());
    const std::string missing = Url("/missing.bin");
    c.Drop("missing.URL", missing);
    // Queued first, so the good link is tried between its attempts.
    ASSERT_TRUE(PumpUntil([&] { return c.Queue("remote.que") == missing + "\r\n"; }, 20000))
        << tavro.Output() << tavro.Errors();
    c.Drop("good.URL", Url("/good.bin"));
    // The good file is part of the end: on a loaded machine the queue can be
    // empty for a moment before the scan has taken the good link.
    ASSERT_TRUE(PumpUntil([&] { return tavro.Logged("Starting download " + missing) == 3 && c.QueueEmpty() &&
                                       Exists(c.out + "/good.bin") && tavro.SessionsEnded(); },
                          60000))
        << tavro.Output() << tavro.Errors();
    EXPECT_EQ(FileText(c.out + "/good.bin"), good);
    const std::string& output = tavro.Output();
    const std::size_t first = output.find("Starting download " + missing);
    const std::size_t last = output.rfind("Starting download " + missing);
    const std::size_t goodAt = output.find("Starting download " + Url("/good.bin"));
    EXPECT_LT(first, goodAt) << output;
    EXPECT_LT(goodAt, last);
    EXPECT_EQ(tavro.Logged("permission denied. "), 3);
    PumpFor(1500);   // a driver tick or more: nothing is tried again
    ASSERT_EQ(tavro.EndWith(SIGTERM), 0) << tavro.Errors();
    EXPECT_EQ(tavro.Logged("Starting download " + missing), 3) << "dropped after the third failure";
    EXPECT_EQ(c.Queue("retries.que"), "");
}

TEST_P(EndToEnd, ARefusedLoginIsTriedRetriesPlusOneTimesAndDropped)
{
    c.Put("file.bin", "data");
    c.Settings(WrongUser(), WrongPassword(), 1);
    StartServer();
    TavroRun tavro(c.home);
    ASSERT_TRUE(tavro.Started());
    c.Drop("f.URL", Url("/file.bin"));
    ASSERT_TRUE(PumpUntil([&] { return tavro.Logged("Access to the server was denied at login ") == 2 &&
                                       c.QueueEmpty(); },
                          60000))
        << tavro.Output() << tavro.Errors();
    PumpFor(1500);   // a driver tick or more: nothing is tried again
    ASSERT_EQ(tavro.EndWith(SIGTERM), 0) << tavro.Errors();
    EXPECT_EQ(tavro.Logged("Starting download " + Url("/file.bin")), 2);
    EXPECT_FALSE(Exists(c.out + "/file.bin"));
    EXPECT_FALSE(Exists(c.watch + "/f.URL"));
}

// The README's way: tavro LINK while a Tavro runs, with an hour between
// period scans; the file arrives all the same, in seconds.
TEST_P(EndToEnd, ALinkGivenOnTheCommandLineArrivesWithoutWaitingForTheScan)
{
    const std::string data = RandomBytes(40000, 8);
    c.Put("hello.bin", data);
    c.Settings(User(), Password(), 1, 3600);
    StartServer();
    TavroRun tavro(c.home);
    ASSERT_TRUE(tavro.Started());
    ASSERT_TRUE(PumpUntil([&] { return Exists(c.watch + "/tavro.lock"); }, 20000)) << tavro.Errors();
    QProcess link;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", QString::fromStdString(c.home));
    env.insert("XDG_CONFIG_HOME", QString::fromStdString(c.home + "/.config"));
    link.setProcessEnvironment(env);
    link.start(QString::fromUtf8(std::getenv("TAVRO_BUILD_DIR")) + "/tavro",
               {QString::fromStdString(Url("/hello.bin"))});
    ASSERT_TRUE(link.waitForFinished(20000));
    ASSERT_EQ(link.exitCode(), 0) << link.readAllStandardError().toStdString();
    EXPECT_EQ(link.readAllStandardOutput().toStdString(), c.watch + "/hello.bin.URL\n");
    ASSERT_TRUE(PumpUntil([&] { return FileText(c.out + "/hello.bin") == data; }, 20000))
        << tavro.Output() << tavro.Errors();
    EXPECT_FALSE(Exists(c.watch + "/hello.bin.URL"));
    ASSERT_EQ(tavro.EndWith(SIGTERM), 0) << tavro.Errors();
    EXPECT_EQ(c.Downloaded(), std::set<std::string>{"hello.bin"});
}

INSTANTIATE_TEST_SUITE_P(Servers, EndToEnd, ::testing::Values(Kind::Pyftpdlib, Kind::Vsftpd),
                         [](const auto& param) { return ServerKindName(param.param); });

// A pyftpdlib whose downloads can be held to a rate, so a test can end the
// program while one is running.
class ThrottledServer {
public:
    ThrottledServer(const std::string& address, const std::string& root, int bytesPerSecond)
    {
        process_.setProcessChannelMode(QProcess::MergedChannels);
        process_.start("/usr/bin/python3", {TAVRO_E2E_DIR "/throttled_ftpd.py", QString::fromStdString(address),
                                            "21", QString::fromStdString(root), "tavro", "pw-e2e",
                                            QString::number(bytesPerSecond)});
        ready_ = process_.waitForStarted(10000) &&
                 PumpUntil([&] { return process_.canReadLine() || process_.state() != QProcess::Running; },
                           20000) &&
                 process_.state() == QProcess::Running && process_.readLine().startsWith("ready");
    }
    ~ThrottledServer()
    {
        process_.kill();
        process_.waitForFinished(10000);
    }
    bool Ready() const { return ready_; }
    std::string Output() { return process_.readAll().toStdString(); }

private:
    QProcess process_;
    bool ready_ = false;
};

class Interrupted : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "port 21 needs root";
        if (!RealFtpServer::PyftpdlibAvailable())
            GTEST_SKIP() << "pyftpdlib is not installed";
        address = NextAddress(Kind::Pyftpdlib);
        c.Settings("tavro", "pw-e2e", 3);
    }
    std::string Url(const std::string& path) const { return "ftp://" + address + path; }
    // Under its own name: no earlier attempt left anything that took it.
    bool Arrived(const std::string& name, const std::string& data) const
    {
        return FileText(c.out + "/" + name) == data && !Exists(c.out + "/x" + name);
    }
    // After a kill: the queue on the disk holds each link of the test at
    // most once, and every link is queued or has arrived whole; nothing
    // under a real name is cut short. (A kill between a file's rename and
    // its removal from the queue may fetch it once more, under an "x" name.)
    void ExpectNoLinkLostOrDoubled(const std::vector<std::string>& names, const std::vector<std::string>& data) const
    {
        const TDiskQueue queued = DiskQueue(c.watch);
        EXPECT_TRUE(queued.dropped.empty());
        const std::set<std::string> distinct(queued.remote.begin(), queued.remote.end());
        EXPECT_EQ(distinct.size(), queued.remote.size()) << "no link twice";
        std::set<std::string> urls;
        for (std::size_t i = 0; i < names.size(); ++i) {
            const std::string& name = names[i];
            urls.insert(Url("/" + name));
            const bool inQueue = distinct.count(Url("/" + name)) != 0;
            EXPECT_TRUE(inQueue || FileText(c.out + "/" + name) == data[i]) << name << " neither queued nor downloaded";
            if (Exists(c.out + "/" + name)) {
                EXPECT_TRUE(FileText(c.out + "/" + name) == data[i]) << name << " cut short under its real name";
            }
        }
        for (const std::string& url : distinct)
            EXPECT_EQ(urls.count(url), 1u) << url;
    }
    void KillsDuringADrain(int parallel);
    Case c;
    std::string address;
};

// In active mode a part file is never continued: an orderly end removes it.
TEST_F(Interrupted, SigtermDuringADownloadKeepsItsEntryAtTheHeadAndTheNextStartFetchesIt)
{
    c.Settings("tavro", "pw-e2e", 3, 1, "active");
    const std::vector<std::string> names = {"big.bin", "small.bin"};
    const std::vector<std::string> data = {RandomBytes(1 << 20, 5), RandomBytes(1 << 20, 6)};
    for (std::size_t i = 0; i < names.size(); ++i)
        c.Put(names[i], data[i]);
    std::string head, queued, retries;
    {
        ThrottledServer slow(address, c.root, 64 * 1024);
        ASSERT_TRUE(slow.Ready()) << slow.Output();
        // Both in one scan, the start's: a busy download holds later scans
        // back, and a shortcut dropped while it runs is taken at once.
        std::filesystem::create_directories(c.watch);
        for (const std::string& name : names)
            c.Drop(name + ".URL", Url("/" + name));
        TavroRun tavro(c.home);
        ASSERT_TRUE(tavro.Started());
        ASSERT_TRUE(PumpUntil([&] {
            return !Exists(c.watch + "/big.bin.URL") && !Exists(c.watch + "/small.bin.URL") &&
                   (SizeOf(PartFileOf(c.out, "big.bin")) > 0 || SizeOf(PartFileOf(c.out, "small.bin")) > 0);
        }, 30000)) << tavro.Output() << tavro.Errors();
        queued = c.Queue("remote.que");
        head = queued.substr(queued.rfind('/', queued.find("\r\n")) + 1, queued.find("\r\n") - queued.rfind('/', queued.find("\r\n")) - 1);
        ASSERT_TRUE(head == "big.bin" || head == "small.bin") << queued;
        ASSERT_GT(SizeOf(PartFileOf(c.out, head)), 0) << "the head is the one downloading";
        ASSERT_LT(SizeOf(PartFileOf(c.out, head)), 1 << 20) << "still downloading";
        EXPECT_FALSE(Exists(c.out + "/" + head)) << "no real name before the file is complete";
        ASSERT_EQ(tavro.EndWith(SIGTERM), 0) << tavro.Errors();
    }
    EXPECT_EQ(c.Downloaded(), std::set<std::string>{}) << "an orderly end removes the part file";
    // The queue files hold what is left: the interrupted entry first, with
    // its retries untouched.
    const std::string other = head == "big.bin" ? "small.bin" : "big.bin";
    EXPECT_EQ(c.Queue("remote.que"), Url("/" + head) + "\r\n" + Url("/" + other) + "\r\n");
    EXPECT_EQ(c.Queue("remote.que"), queued);
    EXPECT_EQ(c.Queue("local.que"), head + "\r\n" + other + "\r\n");
    EXPECT_EQ(c.Queue("lnks.que"), c.watch + "/" + head + ".URL\r\n" + c.watch + "/" + other + ".URL\r\n");
    EXPECT_EQ(c.Queue("retries.que"), "3\r\n3\r\n");
    EXPECT_NE(FileText(c.watch + "/Tavro.log").find("Starting download " + Url("/" + head)), std::string::npos);

    ThrottledServer fast(address, c.root, 0);
    ASSERT_TRUE(fast.Ready()) << fast.Output();
    TavroRun again(c.home);
    ASSERT_TRUE(again.Started());
    ASSERT_TRUE(PumpUntil([&] { return c.QueueEmpty() && again.SessionsEnded(); }, 60000))
        << again.Output() << again.Errors();
    const std::string& output = again.Output();
    EXPECT_LT(output.find("Starting download " + Url("/" + head)), output.find("Starting download " + Url("/" + other)))
        << "the interrupted entry comes first";
    const std::size_t h = head == "big.bin" ? 0 : 1;
    EXPECT_TRUE(Arrived(head, data[h]));
    EXPECT_TRUE(Arrived(other, data[1 - h]));
    EXPECT_EQ(again.EndWith(SIGTERM), 0) << again.Errors();
}

TEST_F(Interrupted, SigkillAfterAScanLosesNoQueuedLink)
{
    const std::vector<std::string> names = {"one.bin", "two.bin", "three.bin"};
    std::vector<std::string> data;
    for (std::size_t i = 0; i < names.size(); ++i) {
        data.push_back(RandomBytes(200000, static_cast<unsigned>(10 + i)));
        c.Put(names[i], data[i]);
    }
    std::set<std::string> urls;
    {
        ThrottledServer slow(address, c.root, 64 * 1024);
        ASSERT_TRUE(slow.Ready()) << slow.Output();
        TavroRun tavro(c.home);
        ASSERT_TRUE(tavro.Started());
        for (const std::string& name : names) {
            c.Drop(name + ".URL", Url("/" + name));
            urls.insert(Url("/" + name));
        }
        // The scan deletes a shortcut only once its link is in the queue files.
        ASSERT_TRUE(PumpUntil([&] {
            return std::none_of(names.begin(), names.end(),
                                [&](const std::string& n) { return Exists(c.watch + "/" + n + ".URL"); });
        }, 20000)) << tavro.Output() << tavro.Errors();
        EXPECT_EQ(tavro.EndWith(SIGKILL), -1);
    }
    const TDiskQueue queued = DiskQueue(c.watch);
    const std::vector<std::string>& remote = queued.remote;
    EXPECT_EQ(std::set<std::string>(remote.begin(), remote.end()), urls);
    EXPECT_EQ(remote.size(), 3u);
    EXPECT_EQ(queued.retries, (std::vector<std::string>{"3", "3", "3"}));
    EXPECT_TRUE(queued.dropped.empty());

    ThrottledServer fast(address, c.root, 0);
    ASSERT_TRUE(fast.Ready()) << fast.Output();
    TavroRun again(c.home);
    ASSERT_TRUE(again.Started());
    ASSERT_TRUE(PumpUntil([&] { return c.QueueEmpty() && again.SessionsEnded(); }, 60000))
        << again.Output() << again.Errors();
    for (std::size_t i = 0; i < names.size(); ++i)
        EXPECT_TRUE(Arrived(names[i], data[i])) << names[i];
    EXPECT_EQ(c.Downloaded(), std::set<std::string>(names.begin(), names.end())) << "no husk, no part file";
    EXPECT_EQ(again.EndWith(SIGTERM), 0) << again.Errors();
}

// Small files: the kills fall among the journal's writes of removals.
// With one session each file is its own commit; with three, files that
// finish together are placed and leave the queue in one batch, and the
// kills fall among its syncs, renames and its one journal write.
void Interrupted::KillsDuringADrain(int parallel)
{
    c.Settings("tavro", "pw-e2e", 3, 1, "", 0, parallel);
    const int files = 24;
    std::vector<std::string> names, data;
    for (int i = 0; i < files; ++i) {
        names.push_back("s" + std::to_string(i) + ".bin");
        data.push_back(RandomBytes(1024, static_cast<unsigned>(100 + i)));
        c.Put(names.back(), data.back());
    }
    ThrottledServer fast(address, c.root, 0);
    ASSERT_TRUE(fast.Ready()) << fast.Output();
    {
        TavroRun tavro(c.home);
        ASSERT_TRUE(tavro.Started());
        for (int i = 0; i < files; ++i)
            c.Drop(names[static_cast<std::size_t>(i)] + ".URL", Url("/" + names[static_cast<std::size_t>(i)]));
        ASSERT_TRUE(PumpUntil([&] { return DiskQueue(c.watch).remote.size() == static_cast<std::size_t>(files); },
                              20000)) << tavro.Output() << tavro.Errors();
        EXPECT_EQ(tavro.EndWith(SIGKILL), -1);
    }
    auto arrived = [&] {
        int n = 0;
        for (const std::string& name : names)
            n += Exists(c.out + "/" + name) ? 1 : 0;
        return n;
    };
    // Each kill comes a few downloads later than the last, wherever the
    // program then is: a session, a journal write, a shortcut scan, a batch.
    for (int round = 0; round < 3; ++round) {
        {
            const int before = arrived();
            TavroRun tavro(c.home);
            ASSERT_TRUE(tavro.Started());
            ASSERT_TRUE(PumpUntil(
                [&] {
                    if (c.QueueEmpty())
                        return true;
                    // Kept sessions end rarely: counted by the files instead.
                    return parallel > 1 ? arrived() >= before + 3 + round
                                        : tavro.Logged("server disconnected") >= 3 + round;
                },
                30000))
                << tavro.Output() << tavro.Errors();
            EXPECT_EQ(tavro.EndWith(SIGKILL), -1);
        }
        SCOPED_TRACE("round " + std::to_string(round));
        ExpectNoLinkLostOrDoubled(names, data);
    }
    TavroRun again(c.home);
    ASSERT_TRUE(again.Started());
    ASSERT_TRUE(PumpUntil([&] { return c.QueueEmpty(); }, 60000)) << again.Output() << again.Errors();
    EXPECT_EQ(again.EndWith(SIGTERM), 0) << again.Errors();
    for (int i = 0; i < files; ++i)
        EXPECT_EQ(FileText(c.out + "/" + names[static_cast<std::size_t>(i)]), data[static_cast<std::size_t>(i)]) << i;
    for (const std::string& file : c.Downloaded())
        EXPECT_EQ(file.find(".part"), std::string::npos) << file << " left";
    EXPECT_FALSE(Exists(c.watch + "/queue.journal")) << "folded at the end";
    EXPECT_EQ(c.Queue("remote.que"), "");
}

TEST_F(Interrupted, SigkillsDuringADrainOfTheJournalLoseNoLinkAndDuplicateNone)
{
    KillsDuringADrain(1);
}

TEST_F(Interrupted, SigkillsAcrossBatchesOfFilesFinishingTogetherLoseNoLinkAndDuplicateNone)
{
    KillsDuringADrain(3);
}

// In active mode the restart makes its part file anew.
TEST_F(Interrupted, SigkillDuringADownloadLeavesNoTruncatedFileAndTheRestartFetchesItUnderItsOwnName)
{
    c.Settings("tavro", "pw-e2e", 3, 1, "active");
    const std::string data = RandomBytes(1 << 20, 7);
    c.Put("big.bin", data);
    std::string part;
    {
        ThrottledServer slow(address, c.root, 64 * 1024);
        ASSERT_TRUE(slow.Ready()) << slow.Output();
        TavroRun tavro(c.home);
        ASSERT_TRUE(tavro.Started());
        c.Drop("big.bin.URL", Url("/big.bin"));
        // Data arriving, into the part file or (the fault) under the real name.
        ASSERT_TRUE(PumpUntil([&] {
            part = PartFileOf(c.out, "big.bin");
            return SizeOf(part) > 0 || SizeOf(c.out + "/big.bin") > 0;
        }, 30000)) << tavro.Output() << tavro.Errors();
        EXPECT_EQ(tavro.EndWith(SIGKILL), -1);
        ASSERT_FALSE(Exists(c.out + "/big.bin")) << "a truncated file under the real name";
        ASSERT_LT(SizeOf(part), 1 << 20) << "still downloading";
    }
    // What the kill left: the part file, nothing under the real name.
    EXPECT_EQ(c.Downloaded(), std::set<std::string>{part.substr(c.out.size() + 1)});
    {
        // Killed again as soon as the restart has made its part file anew,
        // before much or any data came: the moment a husk used to be left.
        ThrottledServer slow(address, c.root, 64 * 1024);
        ASSERT_TRUE(slow.Ready()) << slow.Output();
        // A second name keeps the leftover's inode number from being reused.
        ASSERT_EQ(link(part.c_str(), (c.home + "/leftover").c_str()), 0);
        const ino_t before = InodeOf(part);
        TavroRun tavro(c.home);
        ASSERT_TRUE(tavro.Started());
        ASSERT_TRUE(PumpUntil([&] { return InodeOf(part) != before && InodeOf(part) != 0; }, 30000))
            << tavro.Output() << tavro.Errors();
        EXPECT_EQ(tavro.EndWith(SIGKILL), -1);
    }
    EXPECT_EQ(c.Downloaded(), std::set<std::string>{part.substr(c.out.size() + 1)});

    ThrottledServer fast(address, c.root, 0);
    ASSERT_TRUE(fast.Ready()) << fast.Output();
    TavroRun again(c.home);
    ASSERT_TRUE(again.Started());
    ASSERT_TRUE(PumpUntil([&] { return c.QueueEmpty() && again.Logged("server disconnected") >= 1; }, 60000))
        << again.Output() << again.Errors();
    EXPECT_TRUE(FileText(c.out + "/big.bin") == data) << "size " << SizeOf(c.out + "/big.bin");
    EXPECT_EQ(c.Downloaded(), std::set<std::string>{"big.bin"}) << "no x name, no husk, no part file";
    EXPECT_EQ(again.Logged("Starting download " + Url("/big.bin")), 1);
    EXPECT_EQ(again.EndWith(SIGTERM), 0) << again.Errors();
}

// Three downloads at once, killed at random moments: no link is lost or
// doubled, no file under its real name is cut short, and each restart goes
// on with what the last one left (REST).
TEST_F(Interrupted, SigkillsWithThreeDownloadsRunningLoseNoLinkAndEachRestartResumes)
{
    c.Settings("tavro", "pw-e2e", 3, 1, "", 0, 3);
    const int files = 6;
    std::vector<std::string> names, data;
    for (int i = 0; i < files; ++i) {
        names.push_back("p" + std::to_string(i) + ".bin");
        data.push_back(RandomBytes(400 * 1024, static_cast<unsigned>(200 + i)));
        c.Put(names.back(), data.back());
    }
    std::mt19937 random(std::random_device{}());
    int restFollowed = 0;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        {
            ThrottledServer slow(address, c.root, 96 * 1024);
            ASSERT_TRUE(slow.Ready()) << slow.Output();
            TavroRun tavro(c.home);
            ASSERT_TRUE(tavro.Started());
            if (round == 0)
                for (int i = 0; i < files; ++i)
                    c.Drop(names[static_cast<std::size_t>(i)] + ".URL", Url("/" + names[static_cast<std::size_t>(i)]));
            // Three part files growing at once, then a moment of chance.
            ASSERT_TRUE(PumpUntil([&] {
                int growing = 0;
                for (const std::string& name : names)
                    growing += SizeOf(PartFileOf(c.out, name)) > 0 ? 1 : 0;
                return growing >= 3 || c.QueueEmpty();
            }, 30000)) << tavro.Output() << tavro.Errors();
            PumpFor(static_cast<int>(random() % 400));
            EXPECT_EQ(tavro.EndWith(SIGKILL), -1);
            restFollowed += Occurrences(slow.Output(), " 350");
        }
        ExpectNoLinkLostOrDoubled(names, data);
    }
    ThrottledServer fast(address, c.root, 0);
    ASSERT_TRUE(fast.Ready()) << fast.Output();
    TavroRun again(c.home);
    ASSERT_TRUE(again.Started());
    ASSERT_TRUE(PumpUntil([&] { return c.QueueEmpty() && again.SessionsEnded(); }, 60000))
        << again.Output() << again.Errors();
    EXPECT_EQ(again.EndWith(SIGTERM), 0) << again.Errors();
    restFollowed += Occurrences(fast.Output(), " 350");
    for (int i = 0; i < files; ++i)
        EXPECT_TRUE(FileText(c.out + "/" + names[static_cast<std::size_t>(i)]) == data[static_cast<std::size_t>(i)])
            << i;
    for (const std::string& file : c.Downloaded())
        EXPECT_EQ(file.find(".part"), std::string::npos) << file << " left";
    EXPECT_GE(restFollowed, 1) << "the restarts went on where the kills left the files";
}

// In the default mode (auto) a download ended by SIGKILL or SIGTERM leaves
// its part file and the size beside it; the restart continues it with REST
// (the server's log shows it) and the file arrives byte-identical.
TEST_F(Interrupted, ADownloadEndedBySignalIsContinuedWithRest)
{
    const std::string data = RandomBytes(1 << 20, 8);
    c.Put("big.bin", data);
    for (const int signo : {SIGKILL, SIGTERM}) {
        SCOPED_TRACE(signo == SIGKILL ? "SIGKILL" : "SIGTERM");
        std::string part;
        long long left = 0;
        {
            ThrottledServer slow(address, c.root, 64 * 1024);
            ASSERT_TRUE(slow.Ready()) << slow.Output();
            TavroRun tavro(c.home);
            ASSERT_TRUE(tavro.Started());
            c.Drop("big.bin.URL", Url("/big.bin"));
            // Past the first 64 KiB the program collects before it writes.
            ASSERT_TRUE(PumpUntil([&] {
                part = PartFileOf(c.out, "big.bin");
                return SizeOf(part) > 100000;
            }, 30000)) << tavro.Output() << tavro.Errors();
            EXPECT_EQ(tavro.EndWith(signo), signo == SIGKILL ? -1 : 0) << tavro.Errors();
            left = SizeOf(part);
            ASSERT_GT(left, 100000);
            ASSERT_LT(left, 1 << 20) << "still downloading";
        }
        const std::string sidecar = part.substr(0, part.size() - 5) + ".size";
        // The size and pyftpdlib's MDTM time of the file.
        EXPECT_EQ(FileText(sidecar).substr(0, 8), "1048576\n");
        EXPECT_EQ(FileText(sidecar).size(), 8u + 15u) << FileText(sidecar);
        EXPECT_EQ(c.Downloaded(), (std::set<std::string>{part.substr(c.out.size() + 1), sidecar.substr(c.out.size() + 1)}));
        EXPECT_EQ(c.Queue("retries.que"), "3\r\n") << "a signal costs no retry";

        ThrottledServer fast(address, c.root, 0);
        ASSERT_TRUE(fast.Ready()) << fast.Output();
        TavroRun again(c.home);
        ASSERT_TRUE(again.Started());
        ASSERT_TRUE(PumpUntil([&] { return c.QueueEmpty() && again.Logged("server disconnected") >= 1; }, 60000))
            << again.Output() << again.Errors();
        EXPECT_TRUE(FileText(c.out + "/big.bin") == data) << "size " << SizeOf(c.out + "/big.bin");
        EXPECT_EQ(c.Downloaded(), std::set<std::string>{"big.bin"}) << "no part file, no sidecar";
        EXPECT_EQ(Occurrences(again.Output(), "REST " + std::to_string(left)), 1) << again.Output();
        EXPECT_EQ(again.EndWith(SIGTERM), 0) << again.Errors();
        const std::string log = fast.Output();
        EXPECT_NE(log.find("REST " + std::to_string(left) + " 350"), std::string::npos) << log;
        EXPECT_NE(log.find("bytes=" + std::to_string((1 << 20) - left)), std::string::npos) << log;
        unlink((c.out + "/big.bin").c_str());
    }
}

}  // namespace

namespace {

// The program against vsftpd that takes logins and data only inside TLS,
// with a certificate from the test CA (trusted through SSL_CERT_FILE) and
// then one from an authority nobody trusts.
TEST(EndToEndTls, ATlsOnlyServerIsFetchedAndAnUntrustedOneIsRefusedWithItsFingerprint)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "port 21 needs root";
    if (!RealFtpServer::VsftpdAvailable())
        GTEST_SKIP() << "vsftpd is not installed";
    const TestCertificates& certs = TestCertificates::Get();
    ASSERT_TRUE(certs.Ok) << certs.Why;
    const std::string address = NextAddress(Kind::Vsftpd);
    std::string cert, key;
    ASSERT_TRUE(certs.Issue("e2e-" + address, address, cert, key));
    certs.TrustCa();
    struct Run {
        std::string cert, key;
        bool arrives;
    };
    for (const Run& r : {Run{cert, key, true}, Run{certs.StrangerCert, certs.StrangerKey, false}}) {
        SCOPED_TRACE(r.cert);
        Case c;
        const std::string data = RandomBytes(200000, 21);
        c.Put("t.bin", data);
        chmod(c.root.c_str(), 0555);
        c.Settings("anonymous", "", 0);
        std::string why;
        auto server = RealFtpServer::StartVsftpd(address, 21, c.root, &why, false, false,
                                                 RealFtpServer::VsftpdTlsConfig(r.cert, r.key));
        ASSERT_TRUE(server) << why;
        TavroRun tavro(c.home);
        ASSERT_TRUE(tavro.Started());
        c.Drop("t.URL", "ftp://" + address + "/t.bin");
        const std::string givenUp = "Given up, no retries left: ftp://" + address + "/t.bin";
        ASSERT_TRUE(PumpUntil(
            [&] {
                return c.QueueEmpty() && !Exists(c.watch + "/t.URL") &&
                       tavro.Logged("server disconnected") + tavro.Logged(givenUp) >= 1;
            },
            30000))
            << tavro.Output() << tavro.Errors();
        ASSERT_EQ(tavro.EndWith(SIGTERM), 0) << tavro.Errors();
        const std::string log = tavro.Output();
        if (r.arrives) {
            EXPECT_TRUE(FileText(c.out + "/t.bin") == data) << log;
            EXPECT_GE(tavro.Logged("AUTH TLS"), 1) << log;
            EXPECT_GE(tavro.Logged("PROT P"), 1) << log;
        } else {
            EXPECT_FALSE(Exists(c.out + "/t.bin"));
            EXPECT_GE(tavro.Logged("The secure (TLS) connection to the server failed"), 1) << log;
            EXPECT_GE(tavro.Logged("The server's certificate was refused: unable to get local issuer certificate. "
                                   "SHA-256 fingerprint: " +
                                   TestCertificates::Fingerprint(r.cert)),
                      1)
                << log;
            EXPECT_EQ(log.find("USER anonymous"), std::string::npos) << log;
        }
    }
}

// A greeting of a million continuation lines (76 MB) from the scripted
// server: the program's memory stays bounded, and the log holds the
// greeting's first lines, a count of the rest and its last line.
TEST(Flood, AGreetingOfAMillionLinesFillsNeitherTheMemoryNorTheLog)
{
    using S = ScriptedFtpServer;
    const std::string data = RandomBytes(3000, 9);
    const std::string line = "220-" + std::string(70, 'x') + "\r\n";
    S::Session session = S::Login(
        "u", "pw",
        {{"TYPE I", {S::Send("200 ok\r\n")}},
         {"PORT *", {S::Send("200 ok\r\n")}},
         {"RETR /f.bin",
          {S::Send("150 Opening (3000 bytes)\r\n"), S::Connect(), S::Data(data), S::CloseData(), S::Wait(50),
           S::Send("226 done\r\n")}},
         {"QUIT", {S::Send("221 bye\r\n"), S::Close()}}});
    session.greeting = {S::Send("220-first line\r\n"), S::Flood(line, 120000, 999999LL * 76),
                        S::Send("220 last line\r\n")};
    S server({session});
    ASSERT_TRUE(server.Listening());
    Case c;
    WriteFile(c.home + "/.config/tavro.ini",
              "[prefs]\r\ndatamode=active\r\ntls=off\r\nurlpaths=root\r\nperiod=1\r\ntimeout=120\r\nretries=1\r\n"
              "[settings]\r\nsavelog=1\r\nshowlog=1\r\nshowprogress=1\r\n[History]\r\nTavro\\user_0=u\r\n"
              "Tavro\\password_0=pw\r\n",
              0600);
    TavroRun tavro(c.home);
    ASSERT_TRUE(tavro.Started());
    c.Drop("f.URL", "ftp://127.0.0.1:" + std::to_string(server.Port()) + "/f.bin");
    ASSERT_TRUE(PumpUntil([&] { return FileText(c.out + "/f.bin") == data && tavro.Logged("server disconnected"); },
                          120000))
        << tavro.Output().substr(0, 4000) << tavro.Errors();
    EXPECT_EQ(server.FloodedBytes(), 999999LL * 76);
    const long long peak = tavro.PeakKiB();
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The sanitizers' shadow memory and quarantine say nothing of the log.
    std::printf("peak %lld KiB (not checked under the sanitizer)\n", peak);
#else
    EXPECT_GT(peak, 0);
    EXPECT_LT(peak, 64 * 1024) << "KiB at the most";
#endif
    ASSERT_EQ(tavro.EndWith(SIGTERM), 0) << tavro.Errors();

    // The first 100 lines of the greeting, the count, its last line; the
    // same on standard output. (Each read is a line of the log, so a line
    // of the greeting may be split in two there.)
    const std::string more = "\xE2\x80\xA6 999,900 more lines";
    for (const std::string& log : {FileText(c.watch + "/Tavro.log"), tavro.Output()}) {
        EXPECT_LT(log.size(), 100000u);
        EXPECT_EQ(log.find("220-first line"), log.find("220-"));
        const std::size_t note = log.find(more + "\r\n");
        ASSERT_NE(note, std::string::npos) << log.substr(0, 2000);
        EXPECT_EQ(std::count(log.begin(), log.begin() + static_cast<std::ptrdiff_t>(note), 'x'), 99 * 70);
        EXPECT_EQ(std::count(log.begin() + static_cast<std::ptrdiff_t>(note), log.end(), 'x'), 0);
        EXPECT_EQ(log.find("220 last line"), note + more.size() + 2);
        EXPECT_NE(log.find("RETR /f.bin"), std::string::npos);
    }
}

}  // namespace
