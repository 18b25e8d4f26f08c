// build/tavro as a process: options, the headless choice, and the orderly
// end on SIGTERM, SIGINT and SIGHUP.
#include "tests/support/Pump.h"

#include <QDir>
#include <QFile>
#include <sys/stat.h>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <QFileInfo>

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <sys/file.h>
#include <unistd.h>
#include <sstream>
#include <string>

namespace {

QString Program()
{
    return QString::fromUtf8(std::getenv("TAVRO_BUILD_DIR")) + "/tavro";
}

std::string Read(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return "<missing>";
    return f.readAll().toStdString();
}

void Write(const QString& path, const std::string& text)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text.data(), static_cast<qint64>(text.size()));
}

// The handlers are in place once the process catches the signal.
bool Catches(qint64 pid, int signo)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("SigCgt:", 0) == 0) {
            unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
            return (mask >> (signo - 1)) & 1u;
        }
    }
    return false;
}

// Another process holds the lock of the file.
bool LockedElsewhere(const QString& path)
{
    const int fd = ::open(path.toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool busy = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return busy;
}

// Each entry of a folder with its bytes, inode and modification time.
std::map<QString, std::string> Snapshot(const QString& folder)
{
    std::map<QString, std::string> seen;
    for (const QFileInfo& info : QDir(folder).entryInfoList(QDir::Files | QDir::Dirs | QDir::Hidden |
                                                            QDir::NoDotAndDotDot)) {
        struct stat st {};
        ::stat(info.filePath().toLocal8Bit().constData(), &st);
        seen[info.fileName()] = Read(info.filePath()) + "|" + std::to_string(st.st_ino) + "|" +
                                std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
    }
    return seen;
}

class ProgramRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        QDir(home.path()).mkpath(".config");
        QDir(home.path()).mkpath("watch");
        env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home.path());
        env.insert("XDG_CONFIG_HOME", home.path() + "/.config");
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        env.remove("QT_QPA_PLATFORM");
        process.setProcessEnvironment(env);
    }
    QString Config(const char* name) const { return home.path() + "/.config/" + name; }
    QString Watch(const char* name) const { return home.path() + "/watch/" + name; }
    void WriteSettings()
    {
        Write(Config("tavro.ini"), "[prefs]\r\nperiod=1\r\n[History]\r\nTavro\\watch_0=" +
                                       home.path().toStdString() + "/watch\r\nTavro\\output_0=" +
                                       home.path().toStdString() + "/watch\r\n");
    }
    bool Finish(int ms = 20000) { return process.waitForFinished(ms); }

    QTemporaryDir home;
    QProcessEnvironment env;
    QProcess process;
};

TEST_F(ProgramRun, HelpAndVersion)
{
    process.start(Program(), {"--version"});
    ASSERT_TRUE(Finish());
    EXPECT_EQ(process.exitCode(), 0);
    EXPECT_TRUE(process.readAllStandardOutput().startsWith("tavro "));

    process.start(Program(), {"--help"});
    ASSERT_TRUE(Finish());
    EXPECT_EQ(process.exitCode(), 0);
    QByteArray help = process.readAllStandardOutput();
    EXPECT_TRUE(help.contains("--headless"));
    EXPECT_TRUE(help.contains("SIGTERM"));
    EXPECT_TRUE(help.contains("[prefs] datamode=auto"));

    process.start(Program(), {"--bogus"});
    ASSERT_TRUE(Finish());
    EXPECT_EQ(process.exitCode(), 2);
    EXPECT_TRUE(process.readAllStandardError().contains("--bogus"));
    EXPECT_FALSE(QFile::exists(Config("tavro.ini"))) << "nothing ran";
}

// --autostart switches the entry and ends at once: no settings file, no
// windows, no lock.
TEST_F(ProgramRun, AutostartOnAndOffEndWithoutRunning)
{
    const QString entry = Config("autostart/tavro.desktop");
    struct Case {
        QStringList args;
        int status;
        bool entryAfter;
    } cases[] = {
        {{"--autostart", "on"}, 0, true},
        {{"--autostart=on"}, 0, true},
        {{"--autostart", "off"}, 0, false},
        {{"--autostart=off"}, 0, false},
        {{"--autostart", "yes"}, 2, false},
        {{"--autostart"}, 2, false},
    };
    for (const Case& c : cases) {
        process.start(Program(), c.args);
        ASSERT_TRUE(Finish()) << c.args.join(' ').toStdString();
        EXPECT_EQ(process.exitCode(), c.status) << c.args.join(' ').toStdString();
        EXPECT_EQ(QFile::exists(entry), c.entryAfter) << c.args.join(' ').toStdString();
        const QByteArray said = c.status == 0 ? process.readAllStandardOutput() : process.readAllStandardError();
        EXPECT_TRUE(said.contains(c.status == 0 ? entry.toUtf8() : QByteArray("on or off")))
            << c.args.join(' ').toStdString() << ": " << said.toStdString();
    }
    EXPECT_FALSE(QFile::exists(Config("tavro.ini"))) << "the program did not run";
}

TEST_F(ProgramRun, EachSignalEndsTheRunTheOrderlyWay)
{
    for (int signo : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signo);
        WriteSettings();
        // Queue files of different lengths: the mend is logged to stdout.
        Write(Watch("local.que"), "a\r\nb\r\n");
        Write(Watch("remote.que"), "ftp://127.0.0.1:1/a\r\n");
        Write(Watch("lnks.que"), "/w/a.URL\r\n");
        Write(Watch("retries.que"), "0\r\n");
        process.start(Program(), {"--headless"});
        ASSERT_TRUE(process.waitForStarted(10000));
        ASSERT_TRUE(PumpUntil([&] { return Catches(process.processId(), signo); }, 20000));
        ::kill(static_cast<pid_t>(process.processId()), signo);
        ASSERT_TRUE(Finish());
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 0);
        std::string ini = Read(Config("tavro.ini"));
        for (const char* key : {"prefleft=", "timeout=", "retries=", "retrydelay=10", "period=1", "showlog=",
                                "savelog=", "logwidth=", "doheight="})
            EXPECT_NE(ini.find(key), std::string::npos) << key << " in\n" << ini;
        for (const char* name : {"local.que", "remote.que", "lnks.que", "retries.que"})
            EXPECT_NE(Read(Watch(name)), "<missing>") << name;
        EXPECT_EQ(Read(Watch("local.que")).find("b\r\n"), std::string::npos);
        EXPECT_NE(Read(Watch("Tavro.log")), "<missing>");
        QByteArray out = process.readAllStandardOutput();
        EXPECT_TRUE(out.contains("local.que: b\n")) << out.toStdString();
        QFile::remove(Watch("Tavro.log"));
    }
}

TEST_F(ProgramRun, WithoutADisplayItRunsHeadless)
{
    WriteSettings();
    process.start(Program(), {});
    ASSERT_TRUE(process.waitForStarted(10000));
    ASSERT_TRUE(PumpUntil([&] { return Catches(process.processId(), SIGTERM); }, 20000));
    process.terminate();
    ASSERT_TRUE(Finish());
    EXPECT_EQ(process.exitCode(), 0);
    QByteArray err = process.readAllStandardError();
    EXPECT_TRUE(err.contains("running headless")) << err.toStdString();
    EXPECT_EQ(err.count("headless"), 1) << err.toStdString();
}

// Two programs on one home: the second says so, ends non-zero and leaves
// the first one's files and the shortcuts alone.
TEST_F(ProgramRun, ASecondProgramForTheWatchFolderEndsAndTouchesNothing)
{
    // No scan in either, so the shortcut can show that nothing took it.
    Write(Config("tavro.ini"), "[prefs]\r\nperiod=0\r\n[History]\r\nTavro\\watch_0=" + home.path().toStdString() +
                                   "/watch\r\nTavro\\output_0=" + home.path().toStdString() + "/watch\r\n");
    Write(Watch("local.que"), "a\r\n");
    Write(Watch("remote.que"), "ftp://127.0.0.1:1/a\r\n");
    Write(Watch("lnks.que"), "/w/a.URL\r\n");
    Write(Watch("retries.que"), "0\r\n");
    process.start(Program(), {"--headless"});
    ASSERT_TRUE(process.waitForStarted(10000));
    ASSERT_TRUE(PumpUntil([&] { return LockedElsewhere(Watch("tavro.lock")); }, 20000));
    Write(Watch("x.URL"), "[InternetShortcut]\r\nURL=ftp://127.0.0.1:1/x\r\n");
    const auto watchBefore = Snapshot(home.path() + "/watch");
    const auto configBefore = Snapshot(home.path() + "/.config");

    QProcess second;
    second.setProcessEnvironment(env);
    second.start(Program(), {"--headless"});
    ASSERT_TRUE(second.waitForFinished(20000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 3);
    const QByteArray err = second.readAllStandardError();
    EXPECT_TRUE(err.contains(("Tavro is already running for the watch folder " + home.path() + "/watch").toUtf8()))
        << err.toStdString();
    EXPECT_EQ(Snapshot(home.path() + "/watch"), watchBefore);
    EXPECT_EQ(Snapshot(home.path() + "/.config"), configBefore);

    ASSERT_TRUE(PumpUntil([&] { return Catches(process.processId(), SIGTERM); }, 20000));
    process.terminate();
    ASSERT_TRUE(Finish());
    EXPECT_EQ(process.exitCode(), 0);
    EXPECT_EQ(Read(Watch("remote.que")), "ftp://127.0.0.1:1/a\r\n");
    EXPECT_NE(Read(Watch("x.URL")), "<missing>");
    EXPECT_NE(Read(Watch("tavro.lock")), "<missing>") << "the lock file stays";
}

// An end that cannot write the queue or the settings exits non-zero.
TEST_F(ProgramRun, AnEndThatCannotWriteItsFilesExitsNonZero)
{
    struct Case {
        const char* blocked;
        const char* error;
    };
    for (Case c : {Case{"watch/local.que", "Cannot create file "}, Case{".config/tavro.ini", "Unable to write to "}}) {
        SCOPED_TRACE(c.blocked);
        WriteSettings();
        const QString blocked = home.path() + "/" + c.blocked;
        QFile::remove(blocked);
        ASSERT_TRUE(QDir().mkpath(blocked));
        process.start(Program(), {"--headless"});
        ASSERT_TRUE(process.waitForStarted(10000));
        ASSERT_TRUE(PumpUntil([&] { return Catches(process.processId(), SIGTERM); }, 20000));
        process.terminate();
        ASSERT_TRUE(Finish());
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 1);
        const QByteArray err = process.readAllStandardError();
        EXPECT_TRUE(err.contains(c.error)) << err.toStdString();
        ASSERT_TRUE(QDir(blocked).removeRecursively());
    }
}

}  // namespace
