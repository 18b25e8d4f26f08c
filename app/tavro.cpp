// The main block: options (or links to write as shortcuts), the choice
// between the desktop and headless, then the windows and the message loop.
#include "app/Autostart.h"
#include "app/CommandLine.h"
#include "app/ErrorBox.h"
#include "app/LinkStart.h"
#include "app/Program.h"
#include "app/Settings.h"
#include "app/Shortcuts.h"
#include "app/Signals.h"
#include "app/WebControl.h"
#include "app/WebServer.h"
#include "app/WebSettings.h"
#include "app/main.h"
#include "components/TrayShell.h"
#include "platform/Application.h"
#include "platform/IniFiles.h"
#include "platform/OutputLines.h"

#include <QApplication>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <termios.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#ifndef TAVRO_VERSION
#define TAVRO_VERSION "0"
#endif

namespace {

// Exit status of a run that could not write its files at the end (or of
// --autostart that could not write or remove its entry), of a wrong
// command line, and of a second program for a watch folder that another
// one holds.
constexpr int ExitEndFailed = 1;
constexpr int ExitWrongOption = 2;
constexpr int ExitAlreadyRunning = 3;
// Links on the command line: one was refused (none written), or a shortcut
// could not be written.
constexpr int ExitLinkRefused = 4;
constexpr int ExitShortcutFailed = 5;

bool HaveDisplay()
{
    auto set = [](const char* name) {
        const char* v = std::getenv(name);
        return v && *v;
    };
    return set("DISPLAY") || set("WAYLAND_DISPLAY");
}

// The running program's own path, for the autostart entry.
std::string OwnPath(const char* argv0)
{
    char path[4096];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return argv0;
    return std::string(path, static_cast<std::size_t>(n));
}

int SwitchAutostart(const char* program, const std::string& choice)
{
    if (choice != "on" && choice != "off") {
        std::fprintf(stderr, "%s: --autostart takes on or off (try --help)\n", program);
        return ExitWrongOption;
    }
    const bool on = choice == "on";
    const std::string path = AutostartEntryPath();
    struct stat st {};
    const bool existed = ::lstat(path.c_str(), &st) == 0;
    std::string error;
    if (!SetAutostart(on, OwnPath(program), error)) {
        std::fprintf(stderr, "%s: %s\n", program, error.c_str());
        return ExitEndFailed;
    }
    if (on)
        std::printf("Tavro starts with your session: %s\n", path.c_str());
    else if (existed)
        std::printf("Tavro no longer starts with your session (%s removed)\n", path.c_str());
    else
        std::printf("Tavro did not start with your session (no %s to remove)\n", path.c_str());
    return 0;
}

// tavro LINK...: a shortcut for each link in the watch folder, then the end.
// No lock and no window: a running program takes them by its scan; when
// none runs, one is started in the tray (unless --no-start).
int WriteLinks(const char* program, const TCommandLine& line)
{
    Application->Title = TApplication::TitleFromExeName(program);
    const std::string folder = line.given.watch ? *line.given.watch : StoredWatchFolder();
    EnsureDefaultFolders(std::string(), folder);
    const TLinksAdded added = AddLinksToFolder(folder, line.links);
    for (const std::string& path : added.written)
        std::printf("%s\n", path.c_str());
    for (const std::string& problem : added.problems)
        std::fprintf(stderr, "%s: %s\n", program, problem.c_str());
    if (!added.written.empty() && !line.noStart) {
        const std::string said = StartForLinks(OwnPath(program), folder, line.given.watch,
                                               HaveDisplay() && !line.headless, added.written.size());
        if (!said.empty())
            std::fprintf(stderr, "%s: %s\n", program, said.c_str());
    }
    if (added.problems.empty())
        return 0;
    return added.refused ? ExitLinkRefused : ExitShortcutFailed;
}

// Without XDG_RUNTIME_DIR Qt warns at every start and falls back to a
// folder of its own making; a private one of ours, checked as Qt checks
// its own, goes without the warning. One that is not ours is left to Qt.
void UsePrivateRuntimeFolder()
{
    const char* set = std::getenv("XDG_RUNTIME_DIR");
    if (set && *set)
        return;
    const char* tmp = std::getenv("TMPDIR");
    const std::string folder =
        std::string(tmp && *tmp ? tmp : "/tmp") + "/tavro-runtime-" + std::to_string(::geteuid());
    ::mkdir(folder.c_str(), 0700);
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return;
    if ((st.st_mode & 07777) != 0700 && ::chmod(folder.c_str(), 0700) != 0)
        return;
    ::setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
}

// tavro --web-password: the first line of standard input becomes the web
// page's password, stored protected; then the end. A terminal does not echo it.
int SetWebPassword(const char* program)
{
    Application->Title = TApplication::TitleFromExeName(program);
    termios saved{};
    const bool terminal = ::isatty(STDIN_FILENO) && ::tcgetattr(STDIN_FILENO, &saved) == 0;
    if (terminal) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
        std::fputs("Password for the web page: ", stderr);
    }
    std::string password;
    std::getline(std::cin, password);
    if (terminal) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        std::fputc('\n', stderr);
    }
    if (!password.empty() && password.back() == '\r')
        password.pop_back();
    if (password.empty()) {
        std::fprintf(stderr, "%s: --web-password: no password on standard input\n", program);
        return ExitWrongOption;
    }
    std::string error;
    if (!SaveWebPassword(password, error)) {
        std::fprintf(stderr, "%s: --web-password: %s\n", program, error.c_str());
        return ExitEndFailed;
    }
    std::printf("The web page's password is saved in %s\n", ProfilePath(SettingsFileName()).c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const TCommandLine line = ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    switch (line.action) {
    case TCommandLine::TAction::Help:
        std::fputs(HelpText(argv[0]).c_str(), stdout);
        return 0;
    case TCommandLine::TAction::Version:
        std::printf("tavro %s\n", TAVRO_VERSION);
        return 0;
    case TCommandLine::TAction::Wrong:
        std::fprintf(stderr, "%s: %s\n", argv[0], line.error.c_str());
        return ExitWrongOption;
    case TCommandLine::TAction::Autostart:
        return SwitchAutostart(argv[0], line.autostart);
    case TCommandLine::TAction::WriteLinks:
        return WriteLinks(argv[0], line);
    case TCommandLine::TAction::WebPassword:
        return SetWebPassword(argv[0]);
    case TCommandLine::TAction::Run:
        break;
    }
    bool headless = line.headless;
    if (!headless && !HaveDisplay()) {
        std::fprintf(stderr, "%s: no display found, running headless\n", argv[0]);
        headless = true;
    }
    if (headless) {
        // Widgets still hold the forms' state, but nothing reaches a screen.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        // No desktop to share a GLib loop with: Qt's own loop does not wake
        // itself each time a socket's notifier is switched on or off.
        if (!qEnvironmentVariableIsSet("QT_NO_GLIB"))
            qputenv("QT_NO_GLIB", "1");
    } else if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        // A display that cannot be reached ends up offscreen, not in an abort.
        qputenv("QT_QPA_PLATFORM", qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ? "xcb;offscreen"
                                                                                  : "wayland;xcb;offscreen");
    }
    std::signal(SIGPIPE, SIG_IGN);
    UsePrivateRuntimeFolder();

    QApplication app(argc, argv);
    if (!headless && QGuiApplication::platformName() == "offscreen") {
        std::fprintf(stderr, "%s: the display cannot be used, running headless\n", argv[0]);
        headless = true;
    }
    Headless = headless;
    if (headless) {
        SetShellAvailable(false);
    } else if (!NotificationAreaPresent()) {
        std::fprintf(stderr, "%s: no notification area found; \"use\" minimises the window instead of hiding it\n",
                     argv[0]);
        SetShellAvailable(false);
    }
    // A tray program: hiding the last window does not end it.
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setApplicationName("tavro");
    QApplication::setDesktopFileName("tavro");
    Application->Title = TApplication::TitleFromExeName(argv[0]);
    if (!headless)
        InstallMessageBoxPresenter();

    // Like closing the preferences window: the end writes settings, log and
    // queue.
    static bool endedBySignal = false;
    InstallTerminationSignals([] {
        endedBySignal = true;
        Application->Terminate();
    });

    if (!CreateForms(line.given)) {
        const std::string refusal = PrefForm->StartRefusal;
        std::fprintf(stderr, "%s: %s\n", argv[0], refusal.c_str());
        // Nothing to write: a signal may end the program while the box waits.
        RemoveTerminationSignals();
        if (!headless)
            ShowMessageAndWait(refusal);
        DestroyForms();
        return ExitAlreadyRunning;
    }
    StartProgram(StartsInTray(line.tray));
    std::unique_ptr<TWebServer> web =
        StartWebServer(line.web, WebControlOf(*PrefForm), [](const std::string& text) { PrefForm->AddToLog(text); });
    Application->Run();
    FlushOutputLines();
    web.reset();
    // Told to end from outside (the session is closing): an error of the
    // end goes to standard error, not into a box that nobody may answer.
    if (endedBySignal)
        Application->ExceptionPresenter = nullptr;
    const bool written = DestroyForms();
    RemoveTerminationSignals();
    return written ? 0 : ExitEndFailed;
}
