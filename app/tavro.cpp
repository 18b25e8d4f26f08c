// The main block: options, the choice between the desktop and headless,
// then the windows and the message loop.
#include "app/Autostart.h"
#include "app/ErrorBox.h"
#include "app/Program.h"
#include "app/Signals.h"
#include "app/main.h"
#include "components/TrayShell.h"
#include "platform/Application.h"

#include <QApplication>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#ifndef TAVRO_VERSION
#define TAVRO_VERSION "0"
#endif

namespace {

// Exit status of a run that could not write its files at the end (or of
// --autostart that could not write or remove its entry), and of a
// second program for a watch folder that another one holds.
constexpr int ExitEndFailed = 1;
constexpr int ExitAlreadyRunning = 3;

void PrintHelp(const char* program)
{
    std::printf(
        "Usage: %s [--headless]\n"
        "       %s --autostart on|off\n"
        "\n"
        "Watches a folder for Internet shortcuts (*.URL) with ftp:// links and\n"
        "downloads the files one at a time. Settings, folders and the queue are\n"
        "set in the preferences window and kept in $XDG_CONFIG_HOME/tavro.ini.\n"
        "\n"
        "  --headless  no windows and no tray icon; downloads start at once and\n"
        "              every log line is written to standard output as well.\n"
        "              Chosen by itself when there is no display.\n"
        "  --autostart on|off\n"
        "              on: writes $XDG_CONFIG_HOME/autostart/tavro.desktop, so\n"
        "              the desktop starts Tavro with your session; off: removes\n"
        "              it. Then ends; only your own login is changed.\n"
        "  --help      this text\n"
        "  --version   the program's version\n"
        "\n"
        "One Tavro per watch folder: a running one holds a lock on tavro.lock in\n"
        "the watch folder (the file stays there; the lock ends with the program).\n"
        "A second one for the same folder says so and ends, touching nothing.\n"
        "\n"
        "The settings file, the queue files (*.que), the log file Tavro.log and\n"
        "tavro.lock are written with mode 0600: links and the password history\n"
        "may hold credentials.\n"
        "\n"
        "A download is written into a hidden file .NAME.<hash>.part in the\n"
        "output folder and gets its name only when complete.\n"
        "\n"
        "A failed entry waits before its next attempt: [prefs] retrydelay=10\n"
        "in the settings file gives the first wait in seconds, doubled after\n"
        "each further failure up to 5 minutes; 0 retries at once.\n"
        "\n"
        "The data connection: [prefs] datamode=auto (the default) asks for\n"
        "passive mode (EPSV, then PASV) and the file's size (SIZE), and falls\n"
        "back to PORT when the server refuses passive mode; datamode=passive\n"
        "never falls back; datamode=active sends only PORT, as designed.\n"
        "\n"
        "Without a notification area, \"use\" minimises the preferences window\n"
        "instead of hiding it.\n"
        "\n"
        "A file that arrived (\"NAME received\") and a link given up (\"Given up:\n"
        "NAME\") are shown as desktop notifications; headless they are printed,\n"
        "the first on standard output, the second on standard error. \"Notify\"\n"
        "in the tray menu, [settings] notify=1 in the settings file, turns them\n"
        "off and on.\n"
        "\n"
        "SIGTERM, SIGINT and SIGHUP end the program the orderly way: settings,\n"
        "log file and queue files are written.\n"
        "\n"
        "As a service of your login: systemctl --user enable --now tavro\n"
        "(the unit tavro.service runs tavro --headless).\n"
        "\n"
        "Exit status: 0 when the end wrote all its files, 1 when settings, log or\n"
        "queue files could not be written (or --autostart could not write or\n"
        "remove its file), 2 for a wrong option, 3 when Tavro is already running\n"
        "for the watch folder.\n",
        program, program);
}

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
        return 2;
    }
    const bool on = choice == "on";
    std::string error;
    if (!SetAutostart(on, OwnPath(program), error)) {
        std::fprintf(stderr, "%s: %s\n", program, error.c_str());
        return ExitEndFailed;
    }
    const std::string path = AutostartEntryPath();
    if (on)
        std::printf("Tavro starts with your session: %s\n", path.c_str());
    else
        std::printf("Tavro no longer starts with your session (%s removed)\n", path.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    bool headless = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            PrintHelp(argv[0]);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("tavro %s\n", TAVRO_VERSION);
            return 0;
        }
        if (std::strcmp(argv[i], "--autostart") == 0 || std::strncmp(argv[i], "--autostart=", 12) == 0) {
            std::string choice;
            if (argv[i][11] == '=')
                choice = argv[i] + 12;
            else if (i + 1 < argc)
                choice = argv[++i];
            return SwitchAutostart(argv[0], choice);
        }
        if (std::strcmp(argv[i], "--headless") == 0) {
            headless = true;
            continue;
        }
        std::fprintf(stderr, "%s: unknown option %s (try --help)\n", argv[0], argv[i]);
        return 2;
    }
    if (!headless && !HaveDisplay()) {
        std::fprintf(stderr, "%s: no display found, running headless\n", argv[0]);
        headless = true;
    }
    if (headless) {
        // Widgets still hold the forms' state, but nothing reaches a screen.
        qputenv("QT_QPA_PLATFORM", "offscreen");
    } else if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        // A display that cannot be reached ends up offscreen, not in an abort.
        qputenv("QT_QPA_PLATFORM", qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ? "xcb;offscreen"
                                                                                  : "wayland;xcb;offscreen");
    }
    std::signal(SIGPIPE, SIG_IGN);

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

    if (!CreateForms()) {
        const std::string refusal = PrefForm->StartRefusal;
        std::fprintf(stderr, "%s: %s\n", argv[0], refusal.c_str());
        // Nothing to write: a signal may end the program while the box waits.
        RemoveTerminationSignals();
        if (!headless)
            ShowMessageAndWait(refusal);
        DestroyForms();
        return ExitAlreadyRunning;
    }
    StartProgram();
    Application->Run();
    // Told to end from outside (the session is closing): an error of the
    // end goes to standard error, not into a box that nobody may answer.
    if (endedBySignal)
        Application->ExceptionPresenter = nullptr;
    const bool written = DestroyForms();
    RemoveTerminationSignals();
    return written ? 0 : ExitEndFailed;
}
