// build/tavro as a process: options, the headless choice, the orderly end
// on SIGTERM, SIGINT and SIGHUP, links on the command line, the settings
// options, and the desktop file.
#include "tests/support/Pump.h"

#include <QDir>
#include <QFile>
#include <sys/stat.h>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

#include <set>
#include <vector>

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <sys/file.h>
#include <sys/inotify.h>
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

unsigned ModeOf(const QString& path)
{
    struct stat st {};
    return ::stat(path.toLocal8Bit().constData(), &st) == 0 ? st.st_mode & 0777 : 0;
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
        if (c.args.join(' ') == "--autostart off") {
            EXPECT_TRUE(said.contains("(" + entry.toUtf8() + " removed)")) << said.toStdString();
        }
        if (c.args.join(' ') == "--autostart=off") {
            EXPECT_TRUE(said.contains("(no " + entry.toUtf8() + " to remove)")) << said.toStdString();
        }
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
    // No runtime folder given: a private one, without Qt's warning.
    env.remove("XDG_RUNTIME_DIR");
    env.insert("TMPDIR", home.path());
    process.setProcessEnvironment(env);
    process.start(Program(), {});
    ASSERT_TRUE(process.waitForStarted(10000));
    ASSERT_TRUE(PumpUntil([&] { return Catches(process.processId(), SIGTERM); }, 20000));
    process.terminate();
    ASSERT_TRUE(Finish());
    EXPECT_EQ(process.exitCode(), 0);
    QByteArray err = process.readAllStandardError();
    EXPECT_TRUE(err.contains("running headless")) << err.toStdString();
    EXPECT_EQ(err.count("headless"), 1) << err.toStdString();
    EXPECT_FALSE(err.contains("XDG_RUNTIME_DIR")) << err.toStdString();
    EXPECT_EQ(ModeOf(home.path() + "/tavro-runtime-" + QString::number(::geteuid())), 0700u);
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

// The shortcut file of a link, as Tavro writes it.
std::string ShortcutText(const std::string& link)
{
    return "[InternetShortcut]\r\nURL=" + link + "\r\n";
}

TEST_F(ProgramRun, LinksBecomeShortcutsInTheWatchFolderAndTheProgramEnds)
{
    WriteSettings();
    const std::string ini = Read(Config("tavro.ini"));
    const QStringList links = {"ftp://127.0.0.1/hello.txt", "FTP://u:pw@Host:2121/a%20b.txt;type=a#f",
                               "ftp://[::1]:2121/ten.bin"};
    process.start(Program(), links);
    ASSERT_TRUE(Finish());
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    const QString written = QString::fromUtf8(process.readAllStandardOutput());
    EXPECT_EQ(written, Watch("hello.txt.URL") + "\n" + Watch("a b.txt.URL") + "\n" + Watch("ten.bin.URL") + "\n");
    EXPECT_EQ(Read(Watch("hello.txt.URL")), ShortcutText(links[0].toStdString()));
    EXPECT_EQ(Read(Watch("a b.txt.URL")), ShortcutText(links[1].toStdString()));
    EXPECT_EQ(Read(Watch("ten.bin.URL")), ShortcutText(links[2].toStdString()));
    EXPECT_EQ(ModeOf(Watch("a b.txt.URL")), 0600u);
    // No lock, no queue, no settings: nothing but the shortcuts.
    EXPECT_EQ(QDir(home.path() + "/watch").entryList(QDir::Files | QDir::Hidden),
              (QStringList{"a b.txt.URL", "hello.txt.URL", "ten.bin.URL"}));
    EXPECT_EQ(Read(Config("tavro.ini")), ini);

    // The same link again: a second shortcut beside the first.
    process.start(Program(), {links[0]});
    ASSERT_TRUE(Finish());
    EXPECT_EQ(process.exitCode(), 0);
    EXPECT_EQ(Read(Watch("hello.txt (2).URL")), ShortcutText(links[0].toStdString()));
    EXPECT_EQ(Read(Watch("hello.txt.URL")), ShortcutText(links[0].toStdString()));
}

TEST_F(ProgramRun, WithoutSettingsLinksGoIntoTheDefaultWatchFolderMadePrivate)
{
    process.start(Program(), {"ftp://127.0.0.1/x.bin"});
    ASSERT_TRUE(Finish());
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    const QString folder = home.path() + "/Downloads/Tavro";
    EXPECT_EQ(Read(folder + "/x.bin.URL"), ShortcutText("ftp://127.0.0.1/x.bin"));
    EXPECT_EQ(ModeOf(folder), 0700u);
    EXPECT_FALSE(QFile::exists(Config("tavro.ini")));
}

TEST_F(ProgramRun, ARefusedLinkExitsWithFourAndWritesNoShortcut)
{
    WriteSettings();
    process.start(Program(), {"ftp://127.0.0.1/good.txt", "ftp://me:secret@127.0.0.1:0/bad.txt"});
    ASSERT_TRUE(Finish());
    EXPECT_EQ(process.exitCode(), 4);
    const QByteArray err = process.readAllStandardError();
    EXPECT_TRUE(err.contains(
        "Link refused: ftp://me:***@127.0.0.1:0/bad.txt: The port must be a number from 1 to 65535\n"))
        << err.toStdString();
    EXPECT_FALSE(err.contains("secret"));
    EXPECT_TRUE(QDir(home.path() + "/watch").isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));

    // A watch folder that is not there: exit 5.
    Write(Config("tavro.ini"), "[History]\r\nTavro\\watch_0=" + home.path().toStdString() + "/gone\r\n");
    process.start(Program(), {"ftp://127.0.0.1/good.txt"});
    ASSERT_TRUE(Finish());
    EXPECT_EQ(process.exitCode(), 5);
    EXPECT_TRUE(process.readAllStandardError().contains(
        ("Cannot write a shortcut into " + home.path() + "/gone: No such file or directory").toUtf8()));
}

// Every change of the folder while tavro writes hundreds of shortcuts, as
// the kernel reports it: a "*.URL" name only ever appears by a rename, with
// its content complete; what is created and written in place is only ever
// the temporary name, which the scan's "*.URL" never takes.
TEST_F(ProgramRun, NoShortcutIsEverSeenHalfWritten)
{
    WriteSettings();
    QStringList links;
    std::set<std::string> whole;
    for (int i = 0; i < 300; ++i) {
        links << QString("ftp://127.0.0.1/dir/file-%1-%2.bin").arg(i).arg(QString(200, QChar('p')));
        whole.insert(ShortcutText(links.back().toStdString()));
    }
    const QString folder = home.path() + "/watch";
    const int watcher = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watcher, 0);
    ASSERT_GE(inotify_add_watch(watcher, folder.toLocal8Bit().constData(),
                                IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM),
              0);
    process.start(Program(), links);
    ASSERT_TRUE(Finish(60000));
    EXPECT_EQ(process.exitCode(), 0);

    const QRegularExpression temp("^\\.tavro-link-[A-Za-z0-9]{6}\\.tmp$");
    int renamedIn = 0, inPlace = 0, foreign = 0;
    std::string firstBad;
    alignas(inotify_event) char buffer[64 * 1024];
    for (ssize_t n; (n = ::read(watcher, buffer, sizeof buffer)) > 0;) {
        for (char* at = buffer; at < buffer + n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(at);
            at += sizeof(inotify_event) + event->len;
            ASSERT_FALSE(event->mask & IN_Q_OVERFLOW);
            const QString name = QString::fromLocal8Bit(event->name);
            if (name.endsWith(".url", Qt::CaseInsensitive)) {
                if (event->mask & IN_MOVED_TO) {
                    ++renamedIn;
                } else if (inPlace++ == 0) {
                    firstBad = name.toStdString();
                }
            } else if (!temp.match(name).hasMatch()) {
                ++foreign;
            }
        }
    }
    ::close(watcher);
    EXPECT_EQ(renamedIn, 300);
    EXPECT_EQ(inPlace, 0) << "written in place: " << firstBad;
    EXPECT_EQ(foreign, 0);
    const QStringList left = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    EXPECT_EQ(left.size(), 300) << "every shortcut, and no temporary file";
    for (const QString& name : left)
        EXPECT_TRUE(whole.count(Read(folder + "/" + name))) << name.toStdString();
}

// A running headless Tavro with a scan once an hour queues a link given on
// the command line within seconds; the writer needs no lock.
TEST_F(ProgramRun, WhileTavroRunsALinkIsQueuedWithinSeconds)
{
    Write(Config("tavro.ini"), "[prefs]\r\nperiod=3600\r\n[History]\r\nTavro\\watch_0=" +
                                   home.path().toStdString() + "/watch\r\nTavro\\output_0=" +
                                   home.path().toStdString() + "/out\r\n");
    QDir(home.path()).mkpath("out");
    process.start(Program(), {"--headless"});
    ASSERT_TRUE(process.waitForStarted(10000));
    ASSERT_TRUE(PumpUntil([&] { return LockedElsewhere(Watch("tavro.lock")); }, 20000));
    ASSERT_TRUE(PumpUntil([&] { return Catches(process.processId(), SIGTERM); }, 20000));

    QProcess writer;
    writer.setProcessEnvironment(env);
    writer.start(Program(), {"ftp://127.0.0.1:1/soon.txt"});
    ASSERT_TRUE(writer.waitForFinished(20000));
    ASSERT_EQ(writer.exitCode(), 0) << writer.readAllStandardError().toStdString();
    EXPECT_TRUE(PumpUntil([&] { return Read(Watch("remote.que")).find("ftp://127.0.0.1:1/soon.txt\r\n") == 0 &&
                                       !QFile::exists(Watch("soon.txt.URL")); },
                          3000))
        << Read(Watch("remote.que"));
    EXPECT_EQ(writer.readAllStandardError(), "") << "a running Tavro is all it needs";
    process.terminate();
    ASSERT_TRUE(Finish());
    EXPECT_EQ(process.exitCode(), 0);
}

// tavro LINK with no Tavro for the folder: without a display (or with
// --headless) it says that the link waits; --no-start says nothing. Nothing
// else is started, and no lock file is made.
TEST_F(ProgramRun, ALinkWithNoTavroRunningAndNoDisplayWaitsAndSaysSo)
{
    WriteSettings();
    struct Case {
        QStringList args;
        const char* display;   // nullptr: none
        const char* said;      // on standard error
    } cases[] = {
        {{"ftp://127.0.0.1/a.txt"}, nullptr, "Tavro is not running; the link waits in "},
        {{"--headless", "ftp://127.0.0.1/b.txt", "ftp://127.0.0.1/c.txt"}, ":99", "Tavro is not running; the links wait in "},
        {{"--no-start", "ftp://127.0.0.1/d.txt"}, nullptr, ""},
        {{"--no-start", "ftp://127.0.0.1/e.txt"}, ":99", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        QProcessEnvironment e = env;
        if (c.display)
            e.insert("DISPLAY", c.display);
        process.setProcessEnvironment(e);
        process.start(Program(), c.args);
        ASSERT_TRUE(Finish());
        EXPECT_EQ(process.exitCode(), 0);
        const QByteArray err = process.readAllStandardError();
        if (*c.said) {
            EXPECT_EQ(err, QByteArray(Program().toUtf8() + ": " + c.said + Watch("").chopped(1).toUtf8() +
                                      " for the next start of Tavro\n"));
        } else {
            EXPECT_EQ(err, "");
        }
    }
    EXPECT_FALSE(QFile::exists(Watch("tavro.lock"))) << "nothing took the folder";
    EXPECT_EQ(QDir(home.path() + "/watch").entryList({"*.URL"}, QDir::Files).size(), 5);
}

// A Tavro that cannot start (its display cannot be reached and no fallback
// is allowed: Qt aborts) leaves the link waiting, and the call says so.
TEST_F(ProgramRun, ALinkWhoseTavroCannotStartSaysWhy)
{
    WriteSettings();
    QProcessEnvironment e = env;
    e.insert("DISPLAY", ":987");
    e.insert("QT_QPA_PLATFORM", "xcb");
    process.setProcessEnvironment(e);
    // Where a core file of the abort would go.
    process.setWorkingDirectory(home.path());
    process.start(Program(), {"ftp://127.0.0.1:1/one.txt"});
    ASSERT_TRUE(Finish());
    EXPECT_EQ(process.exitCode(), 0) << "the shortcut was written";
    const QByteArray err = process.readAllStandardError();
    EXPECT_TRUE(err.contains("Tavro did not start (exit status ")) << err.toStdString();
    EXPECT_TRUE(err.endsWith(("); the link waits in " + home.path() + "/watch for the next start of Tavro\n").toUtf8()))
        << err.toStdString();
    EXPECT_FALSE(LockedElsewhere(Watch("tavro.lock")));
    EXPECT_EQ(Read(Watch("one.txt.URL")), "[InternetShortcut]\r\nURL=ftp://127.0.0.1:1/one.txt\r\n");
}

// The process number in "... started it in the tray (process N)".
qint64 StartedProcess(const QByteArray& said)
{
    const QRegularExpressionMatch m = QRegularExpression("started it in the tray \\(process (\\d+)\\)\n").match(said);
    return m.hasMatch() ? m.captured(1).toLongLong() : 0;
}

// With a display, a link starts a Tavro in the tray that takes it. The
// display here cannot be used (offscreen), so the Tavro started runs
// headless: what is tested is the start, not the window. Two calls at once
// start one Tavro.
TEST_F(ProgramRun, ALinkWithNoTavroRunningStartsOneThatTakesIt)
{
    WriteSettings();
    QProcessEnvironment e = env;
    e.insert("DISPLAY", ":99");
    e.insert("QT_QPA_PLATFORM", "offscreen");
    QProcess first, second;
    for (QProcess* p : {&first, &second})
        p->setProcessEnvironment(e);
    first.start(Program(), {"ftp://127.0.0.1:1/one.txt"});
    second.start(Program(), {"ftp://127.0.0.1:1/two.txt"});
    ASSERT_TRUE(first.waitForFinished(20000));
    ASSERT_TRUE(second.waitForFinished(20000));
    EXPECT_EQ(first.exitCode(), 0);
    EXPECT_EQ(second.exitCode(), 0);
    const QByteArray said = first.readAllStandardError() + second.readAllStandardError();
    const qint64 started = StartedProcess(said);
    ASSERT_GT(started, 0) << said.toStdString();
    struct Ender {
        qint64 pid;
        ~Ender()
        {
            if (pid > 0)
                ::kill(static_cast<pid_t>(pid), SIGTERM);
        }
    } ender{started};
    EXPECT_EQ(said.count("started it in the tray"), 1) << said.toStdString();
    EXPECT_EQ(said.count("\n"), 1) << "the other call found it running: " << said.toStdString();
    EXPECT_TRUE(LockedElsewhere(Watch("tavro.lock")));
    // It takes both links into its queue.
    EXPECT_TRUE(PumpUntil([&] {
        const std::string queue = Read(Watch("remote.que")) + Read(Watch("queue.journal"));
        return queue.find("one.txt") != std::string::npos && queue.find("two.txt") != std::string::npos;
    }, 10000)) << Read(Watch("remote.que"));
    EXPECT_TRUE(PumpUntil([&] { return Catches(started, SIGTERM); }, 10000));
    ::kill(static_cast<pid_t>(started), SIGTERM);
    // Not our child: its end shows as the lock let go.
    EXPECT_TRUE(PumpUntil([&] { return !LockedElsewhere(Watch("tavro.lock")); }, 20000));
    ender.pid = 0;
    EXPECT_NE(Read(Watch("remote.que")).find("one.txt"), std::string::npos) << "the end wrote its queue";
}

TEST_F(ProgramRun, SettingsOnTheCommandLineAreUsedAndSaved)
{
    QDir(home.path()).mkpath("in");
    Write(home.path() + "/pw", "pass word\n");
    process.setWorkingDirectory(home.path());
    process.start(Program(), {"--headless", "--watch", "in", "--output", home.path() + "/out", "--user", "someone",
                              "--password-file", home.path() + "/pw", "--period=7", "--retries", "9", "--timeout",
                              "11"});
    ASSERT_TRUE(process.waitForStarted(10000));
    ASSERT_TRUE(PumpUntil([&] { return LockedElsewhere(home.path() + "/in/tavro.lock"); }, 20000));
    ASSERT_TRUE(PumpUntil([&] { return Catches(process.processId(), SIGTERM); }, 20000));
    process.terminate();
    ASSERT_TRUE(Finish());
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    const std::string ini = Read(Config("tavro.ini"));
    for (std::string line : {"period=7\r\n", "retries=9\r\n", "timeout=11\r\n", "passwordcleared=0\r\n",
                             "Tavro\\user_0=someone\r\n", "Tavro\\password_0="})
        EXPECT_NE(ini.find(line), std::string::npos) << line << " in\n" << ini;
    for (std::string line : {"Tavro\\watch_0=" + home.path().toStdString() + "/in\r\n",
                             "Tavro\\output_0=" + home.path().toStdString() + "/out\r\n"})
        EXPECT_NE(ini.find(line), std::string::npos) << line << " in\n" << ini;
    EXPECT_EQ(ini.find("pass word"), std::string::npos) << "stored protected";
    EXPECT_NE(Read(home.path() + "/in/remote.que"), "<missing>") << "the queue lives in the given folder";
    EXPECT_FALSE(QFile::exists(home.path() + "/Downloads/Tavro")) << "no default folder is made";
}

TEST_F(ProgramRun, AWrongValueExitsWithTwoAndSaysWhy)
{
    struct Case {
        QStringList args;
        const char* text;
    };
    const std::vector<Case> cases = {
        {{"--headless", "--period", "x"}, "--period must be a number from 0 to 2147483, not \"x\""},
        {{"--headless", "--retries", "0"}, "--retries must be a number from 1 to 100, not \"0\""},
        {{"--headless", "--timeout", "-5"}, "--timeout must be a number from 0 to 2147483, not \"-5\""},
        {{"--headless", "--watch", "/nonexistent/folder"}, "--watch: no such folder: /nonexistent/folder"},
        {{"--headless", "--password-file", "/nonexistent/pw"}, "--password-file: cannot read /nonexistent/pw"},
        {{"--headless", "--user"}, "--user needs a value"},
        {{"--period", "5", "ftp://h/a"}, "--period cannot be given with links"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        process.start(Program(), c.args);
        ASSERT_TRUE(Finish());
        EXPECT_EQ(process.exitCode(), 2);
        const QByteArray err = process.readAllStandardError();
        EXPECT_TRUE(err.contains(c.text)) << err.toStdString();
        EXPECT_FALSE(QFile::exists(Config("tavro.ini")));
        EXPECT_FALSE(QFile::exists(home.path() + "/Downloads"));
    }
    process.start(Program(), {"--help"});
    ASSERT_TRUE(Finish());
    const QByteArray help = process.readAllStandardOutput();
    for (const char* word : {"--watch DIR", "--password-file FILE", "--timeout N", "retrydelay", "LINK..."})
        EXPECT_TRUE(help.contains(word)) << word;
}

// Browsers and file managers hand ftp:// links to the program the desktop
// file names for them.
TEST(DesktopFile, DeclaresTheFtpSchemeAndTakesLinks)
{
    const QString path = QString::fromUtf8(std::getenv("TAVRO_SOURCE_DIR")) + "/app/resources/tavro.desktop";
    const std::string text = Read(path);
    EXPECT_NE(text.find("\nExec=tavro %U\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nMimeType=x-scheme-handler/ftp;\n"), std::string::npos) << text;
    const QString validate = QStandardPaths::findExecutable("desktop-file-validate");
    if (validate.isEmpty())
        GTEST_SKIP() << "desktop-file-validate is not installed (desktop-file-utils)";
    QProcess check;
    check.setProcessChannelMode(QProcess::MergedChannels);
    check.start(validate, {path});
    ASSERT_TRUE(check.waitForFinished(20000));
    EXPECT_EQ(check.exitCode(), 0);
    EXPECT_EQ(check.readAll().toStdString(), "");
}

}  // namespace
