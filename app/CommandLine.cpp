/*
 * Turns the program's arguments into one TCommandLine, and holds the text of the help.
 * ParseCommandLine walks the arguments once from left to right, sorting them into links, switches
 * and options with a value. A value goes through TakeValue, which handles what exists only on the
 * command line and passes the rest to TakeSetting, the shared check that fills TGivenSettings.
 * Failures travel back as false with an error text and end as the action Wrong. Nothing is carried
 * out here: the caller acts on the action and the fields. Parsing does look at the system, for the
 * current folder, the watch folder and the password file.
 */
#include "app/CommandLine.h"

#include "app/QuietHours.h"
#include "app/WebSettings.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <unistd.h>

namespace {

// The scan interval is a 32-bit count of milliseconds; the time-outs are
// kept in the same range.
constexpr long MaxSeconds = 2147483;

// Puts the current folder in front of a relative path, so the stored setting keeps its meaning
// should the current folder change later. Only leading "./" parts are removed: in /home/u, "./a"
// becomes /home/u/a, while "../a" becomes /home/u/../a and is left for the system to resolve.
std::string AbsoluteFolder(const std::string& folder)
{
    if (!folder.empty() && folder.front() == '/')
        return folder;
    char cwd[PATH_MAX];
    // When the current folder cannot be told, the text comes back as it was given, still relative.
    if (!::getcwd(cwd, sizeof cwd))
        return folder;
    std::string base = cwd;
    std::string rest = folder;
    // A loop, because the prefix may repeat: "././a" loses both and leaves "a".
    while (rest.rfind("./", 0) == 0)
        rest.erase(0, 2);
    // "./" has become empty by now and "." is still itself; both mean the current folder, which is
    // returned without a trailing slash.
    if (rest.empty() || rest == ".")
        return base;
    // In the root folder the base already ends in a slash, so joining "a" the usual way would give
    // "//a" instead of "/a".
    return base == "/" ? "/" + rest : base + "/" + rest;
}

// Reads a plain decimal number within min and max, both included. The result is written only on
// success, so a caller's variable keeps its old content when the text is refused.
bool NumberIn(const std::string& text, long min, long max, int& value)
{
    // std::stol alone would be too lenient and could throw: it skips leading blanks, takes a sign
    // and stops at the first other character, so " 5", "+5" and "5s" would all pass as 5. With
    // digits only there is no sign either, and an empty text never reaches it. The length limit
    // counts leading zeros too: eleven digits are refused whatever their value.
    if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const long n = std::stol(text);
    if (n < min || n > max)
        return false;
    // The cast loses nothing as long as max fits an int; the largest one passed in this file is
    // MaxSeconds.
    value = static_cast<int>(n);
    return true;
}

// The first line of the file, without its line end.
bool PasswordFrom(const std::string& file, std::string& password, std::string& error)
{
    // Binary, so that the bytes arrive as they are in the file; a line end of CR and LF is dealt
    // with below.
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        error = "--password-file: cannot read " + file + ": " + std::strerror(errno);
        return false;
    }
    std::getline(in, password);
    // Only a real read error counts. An empty file makes getline set the fail and end flags but
    // not this one, so it yields an empty password and success.
    if (in.bad()) {
        error = "--password-file: cannot read " + file;
        return false;
    }
    // getline removes the LF only. From a file with CR LF line ends the CR would stay and become
    // part of the password.
    if (!password.empty() && password.back() == '\r')
        password.pop_back();
    return true;
}

// An option that takes a value. The table decides which names ParseCommandLine knows, while
// TakeValue and TakeSetting decide what a value means, so a new option needs an entry in both
// places: without the table entry it is an unknown option, without the branch an unknown setting.
struct TValueOption {
    const char* name;
    bool forLinks;   // may be given with links
};
// "--password" is left out on purpose of the lookup: TakeSetting understands it for callers that
// hold the value itself, but typed as an argument it is refused as unknown, and only
// --password-file leads to a password.
constexpr TValueOption ValueOptions[] = {
    {"--watch", true},    {"--output", false},  {"--user", false},   {"--password-file", false},
    {"--period", false},  {"--retries", false}, {"--timeout", false},
    {"--parallel", false}, {"--perserver", false}, {"--maxrate", false},
    {"--quietrate", false}, {"--quiethours", false}, {"--web", false},
};

}  // namespace

// Checks one value and stores it in the field that belongs to name. The label appears in error
// texts only and takes no part in the choice. On failure error is set and given stays as it was,
// so settings taken earlier survive; a second value for the same setting replaces the first.
bool TakeSetting(const std::string& name, const std::string& label, const std::string& value,
                 TGivenSettings& given, std::string& error)
{
    int n = 0;
    // Shared by the numeric settings: the range passed in is both the one tested and the one named
    // in the error text, so the two cannot drift apart.
    auto number = [&](long min, long max, std::optional<int>& into) {
        if (!NumberIn(value, min, max, n)) {
            error = label + " must be a number from " + std::to_string(min) + " to " + std::to_string(max) +
                    ", not \"" + value + "\"";
            return false;
        }
        into = n;
        return true;
    };
    // Shared by the folder settings. An empty value is refused before AbsoluteFolder sees it, as
    // that would turn it into the current folder. The existence test uses the absolute path, which
    // is also the one the error text shows.
    auto folder = [&](std::optional<std::string>& into, bool mustExist) {
        if (value.empty()) {
            error = label + " needs a folder";
            return false;
        }
        const std::string absolute = AbsoluteFolder(value);
        if (mustExist && ::access(absolute.c_str(), F_OK) != 0) {
            error = label + ": no such folder: " + absolute;
            return false;
        }
        into = absolute;
        return true;
    };
    // The watch folder has to be there already, whereas the output folder below is accepted
    // without a look at the disk.
    if (name == "--watch")
        return folder(given.watch, true);
    if (name == "--output")
        return folder(given.output, false);
    if (name == "--user") {
        // An empty name is accepted and is not the same as none: the field then holds an empty
        // string, while an option never given leaves it without a value. The password below works
        // alike.
        given.user = value;
        return true;
    }
    if (name == "--password") {
        given.password = value;
        return true;
    }
    // The upper bound keeps the interval inside a signed 32-bit count of milliseconds: 2147483 s
    // are 2147483000 ms, below the limit of 2147483647, and one second more would be 2147484000
    // and exceed it.
    if (name == "--period")
        return number(0, MaxSeconds, given.period);
    if (name == "--retries")
        return number(1, 100, given.retries);
    if (name == "--parallel")
        return number(1, 16, given.parallel);
    if (name == "--perserver")
        return number(1, 16, given.perServer);
    // The same bound serves the rates, though there it counts KiB/s and not seconds.
    if (name == "--maxrate")
        return number(0, MaxSeconds, given.maxRate);
    if (name == "--quietrate")
        return number(0, MaxSeconds, given.quietRate);
    if (name == "--quiethours") {
        // Parsed here only to refuse a wrong text early. What is stored is the text as given, so
        // its user has to parse it again.
        if (!QuietHoursFromText(value)) {
            error = label + " needs spans HH:MM-HH:MM separated by commas, not \"" + value + "\"";
            return false;
        }
        given.quietHours = value;
        return true;
    }
        if (name == "--timeout")
        return number(0, MaxSeconds, given.timeout);
    error = "unknown setting " + label;
    return false;
}

namespace {

// Sets the value of one option; false with error set when it is wrong.
bool TakeValue(const std::string& name, const std::string& value, TCommandLine& line, std::string& error)
{
    // The web address is no member of TGivenSettings, so it is handled here and kept in the
    // command line itself; TakeSetting does not know it.
    if (name == "--web") {
        if (!ParseWebListen(value)) {
            error = "--web takes ADDRESS:PORT, such as 127.0.0.1:8717 or [::1]:8717, not \"" + value + "\"";
            return false;
        }
        line.web = value;
        return true;
    }
    if (name == "--password-file") {
        // Read into a local first, so that a file that cannot be read leaves no half-set password
        // in the settings.
        std::string password;
        if (!PasswordFrom(value, password, error))
            return false;
        line.given.password = password;
        return true;
    }
    // On the command line the option's name is also its label, so an error reads like "--retries
    // must be a number from 1 to 100".
    return TakeSetting(name, name, value, line.given, error);
}

}  // namespace

// The first argument that settles the matter wins. Help, version, autostart and web password
// return at once and leave the rest unread, and so does an error: "--help --bogus" shows the help,
// "--bogus --help" is wrong. Fields filled before such a return stay filled, so the caller should
// look at the action first.
TCommandLine ParseCommandLine(const std::vector<std::string>& args)
{
    TCommandLine line;
    // Returns a copy of the line as parsed so far, marked as wrong, so each failure below can be a
    // single return statement.
    auto wrong = [&line](const std::string& error) {
        line.action = TCommandLine::TAction::Wrong;
        line.error = error;
        return line;
    };
    std::vector<std::string> settingsGiven;   // options that may not come with links
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // A lone "-" and an empty argument count as links, as does everything after "--", even
        // with a dash in front: "-- -x" gives the link "-x". Links are only collected here, not
        // checked.
        if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
            line.links.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        if (arg == "--help" || arg == "-h") {
            line.action = TCommandLine::TAction::Help;
            return line;
        }
        if (arg == "--version") {
            line.action = TCommandLine::TAction::Version;
            return line;
        }
        // Switches the entry and ends at once, whatever follows.
        if (arg == "--autostart" || arg.rfind("--autostart=", 0) == 0) {
            line.action = TCommandLine::TAction::Autostart;
            // "--autostart" has 11 characters, so a longer argument has the equals sign at index
            // 11 and its value from index 12: "--autostart=on" gives "on". Without the sign the
            // next argument is the value, and with none left the value stays empty.
            if (arg.size() > 11)
                line.autostart = arg.substr(12);
            else if (i + 1 < args.size())
                line.autostart = args[i + 1];
            return line;
        }
        if (arg == "--headless") {
            line.headless = true;
            continue;
        }
        if (arg == "--tray") {
            // A start's choice: links start a program in the tray anyway.
            line.tray = true;
            // Unlike --headless and --no-start, which may accompany links, this one is recorded so
            // that the check after the loop refuses the combination.
            settingsGiven.push_back(arg);
            continue;
        }
        if (arg == "--no-start") {
            line.noStart = true;
            continue;
        }
        // Reads the password from standard input and ends.
        if (arg == "--web-password") {
            line.action = TCommandLine::TAction::WebPassword;
            return line;
        }
        // Split at the first equals sign only, so a value may contain more of them:
        // "--output=/a=b" gives the name "--output" and the value "/a=b". Without a sign, find
        // returns npos and substr takes the whole argument as the name.
        const std::size_t equals = arg.find('=');
        const std::string name = arg.substr(0, equals);
        const TValueOption* option = nullptr;
        for (const TValueOption& o : ValueOptions)
            if (name == o.name)
                option = &o;
        // Tested before a value is fetched, so an unknown option is reported as such even when it
        // is the last argument.
        if (!option)
            return wrong("unknown option " + arg + " (try --help)");
        std::string value;
        // An equals sign always supplies the value, even an empty one: "--user=" sets an empty
        // name and leaves the next argument alone.
        if (equals != std::string::npos) {
            value = arg.substr(equals + 1);
        } else if (i + 1 < args.size()) {
            // Stepping the index here keeps the loop from reading the value again as a link or
            // option. The argument is taken whatever it looks like: in "--user --tray" the login
            // name is "--tray".
            value = args[++i];
        } else {
            return wrong(name + " needs a value");
        }
        std::string error;
        if (!TakeValue(name, value, line, error))
            return wrong(error);
        if (!option->forLinks)
            settingsGiven.push_back(name);
    }
    // Checked after the loop because links and settings may come in either order. The error names
    // the first offending option as typed: "--period 5 LINK --tray" complains about --period.
    if (!line.links.empty()) {
        if (!settingsGiven.empty())
            return wrong(settingsGiven.front() + " cannot be given with links; only --watch can");
        line.action = TCommandLine::TAction::WriteLinks;
    }
    // With no links the action is still Run, its initial value, and the settings given go with it.
    return line;
}

// The ranges and defaults in this text are plain words, not taken from the checks above: a changed
// limit in TakeSetting, or a new entry in ValueOptions, has to be carried over here by hand.
std::string HelpText(const std::string& program)
{
    // Neighbouring literals are merged before any plus sign is applied, so each plus must have a
    // std::string on one side; the first one, with program, makes the sum a string. Text inserted
    // in the middle needs no plus, but every line needs its own \n.
    return "Usage: " + program +
           " [--headless | --tray] [--web ADDR:PORT] [settings]\n"
           "       " +
           program +
           " [--watch DIR] [--no-start] LINK...\n"
           "       " +
           program +
           " --autostart on|off\n"
           "       " +
           program +
           " --web-password\n"
           "\n"
           "Watches a folder for Internet shortcuts (*.URL) with ftp:// links and\n"
           "downloads the files, several at once. Settings, folders and the queue are\n"
           "set in the preferences window and kept in $XDG_CONFIG_HOME/tavro.ini.\n"
           "\n"
           "  --headless  no windows and no tray icon; downloads start at once and\n"
           "              every log line is written to standard output as well.\n"
           "              Chosen by itself when there is no display.\n"
           "  --tray      starts in the tray: no window, downloads start at once\n"
           "              as after \"use\"; \"Properties\" shows the preferences.\n"
           "              [settings] starttray=1 makes every start do this.\n"
           "  --autostart on|off\n"
           "              on: writes $XDG_CONFIG_HOME/autostart/tavro.desktop, so\n"
           "              the desktop starts Tavro with your session, in the tray\n"
           "              (--tray); off: removes it. Then ends; only your own\n"
           "              login is changed.\n"
           "  --web ADDR:PORT\n"
           "              the web page and its JSON API on that address, such as\n"
           "              127.0.0.1:8717 or [::1]:8717 ([web] listen; off when\n"
           "              neither is given). It needs a password: see --web-password.\n"
           "  --web-password\n"
           "              reads the web page's password from standard input (one\n"
           "              line), stores it protected as [web] password, and ends.\n"
           "  --help      this text\n"
           "  --version   the program's version\n"
           "\n"
           "Settings, taken as if typed into the preferences window and confirmed\n"
           "with \"use\", and saved at the end as the window's are:\n"
           "  --watch DIR           watch folder (must exist); default: Tavro in the\n"
           "                        download folder, made with mode 0700\n"
           "  --output DIR          folder for the downloads; default: the download\n"
           "                        folder (XDG_DOWNLOAD_DIR, else ~/Downloads)\n"
           "  --user NAME           login name\n"
           "  --password-file FILE  login password: the file's first line\n"
           "  --period N            seconds between scans, 0 to 2147483 (0 = no scan)\n"
           "  --retries N           further attempts of a new entry, 1 to 100\n"
           "  --timeout N           connect and idle time-out in seconds, 0 to\n"
           "                        2147483 (0 = none)\n"
           "  --parallel N          downloads at the same time, 1 to 16 (default 3;\n"
           "                        1 = one after the other, as designed)\n"
           "  --perserver M         of those, at most M from one server (host and\n"
           "                        port), 1 to 16 (default 2)\n"
           "For this run only, in place of the settings file's [prefs] keys:\n"
           "  --maxrate N           the downloads together at most N KiB/s, 0 to\n"
           "                        2147483 (0 = no cap)\n"
           "  --quietrate N         the cap in the quiet hours and while \"Slow\n"
           "                        down\" is on, KiB/s (0 = no cap)\n"
           "  --quiethours SPANS    local times HH:MM-HH:MM, separated by commas;\n"
           "                        a span may cross midnight (22:00-07:00)\n"
           "A relative folder is taken from the current folder. A value may also\n"
           "follow an equals sign: --period=5.\n"
           "\n"
           "Settings with no option, in the settings file:\n"
           "  [prefs] retrydelay=10      seconds a failed entry waits before its next\n"
           "                             attempt, doubled after each further failure\n"
           "                             up to 5 minutes; 0 retries at once\n"
           "  [prefs] datamode=auto      the data connection: auto asks for passive\n"
           "                             mode (EPSV, then PASV) and the file's size\n"
           "                             (SIZE), and sends PORT when the server\n"
           "                             refuses both; passive never sends PORT;\n"
           "                             active sends only PORT, as designed; auto\n"
           "                             and passive fetch consecutive links of one\n"
           "                             server and login on one login\n"
           "  [prefs] tls=auto           auto asks for TLS and goes on in the clear\n"
           "                             only when the server refuses; required\n"
           "                             ends the download then; off never asks\n"
           "  [tls] trust_HOST=SHA256    the certificate fingerprint trusted for HOST\n"
           "  [prefs] passwordcleared=0  1: the password box starts empty\n"
           "  [prefs] urlpaths=login     where a link's path starts: login, from the\n"
           "                             folder the login lands in (as browsers);\n"
           "                             root, from the server's root, as designed\n"
           "  [prefs] parallel=3         --parallel; perserver=2 --perserver. A\n"
           "                             server that refuses a further connection\n"
           "                             (421, or \"too many\" at the login) while\n"
           "                             others to it run gets fewer for the run\n"
           "  [prefs] watchchanges=1     0: no scan after a change in the watch\n"
           "                             folder, only every N seconds\n"
           "  [prefs] folderdepth=16     levels of subfolders a folder link lists\n"
           "                             below its own folder, 0 to 64\n"
           "  [prefs] keeptimes=1        0: downloaded files keep the time they\n"
           "                             arrived, not the server's\n"
           "  [prefs] verify=auto        off: no file is checked against the sums\n"
           "                             files (SHA256SUMS, NAME.md5, ...) beside it\n"
           "  [web] listen=ADDR:PORT     the web page's address; empty: no web page\n"
           "  [web] hosts=NAME,...       names besides the address by which the page\n"
           "                             may be reached (the Host header); others\n"
           "                             are refused\n"
           "  [web] password             written by --web-password, protected\n"
           "  [prefs] maxrate=0          KiB/s all downloads share, as an average\n"
           "                             over any 2 s (0 = no cap)\n"
           "  [prefs] quietrate=0        KiB/s in the quiet hours and while \"Slow\n"
           "                             down\" is on (0 = no cap)\n"
           "  [prefs] quiethours=        spans HH:MM-HH:MM of local time, separated\n"
           "                             by commas, e.g. 08:00-18:00; the log says\n"
           "                             \"Rate limit now N KiB/s\" at each change\n"
           "  [settings] showprogress=1, showlog=1, savelog=1, notify=1, slowdown=0\n"
           "                             the menu's check marks and \"Save log\"\n"
           "  [settings] starttray=0     1: every start goes to the tray, as --tray\n"
           "  [pos] ...                  window positions and sizes\n"
           "\n"
           "LINK...: each ftp:// link becomes a shortcut in the watch folder (the\n"
           "one of --watch, else the preferences' one), written whole under a\n"
           "temporary name and then renamed to NAME.URL; a running Tavro takes it\n"
           "at once. When no Tavro holds the watch folder, one is started with\n"
           "--tray to take it; without a display (or with --headless) the link\n"
           "waits for the next start, and standard error says so. --no-start\n"
           "only writes the shortcuts. A link Tavro could not download is\n"
           "refused, and then no shortcut is written. A link that ends in \"/\" or\n"
           "carries ;type=d names a folder: its files and subfolders are fetched\n"
           "into OUTPUT/FOLDER/..., a file that is there with the server's size\n"
           "and time is skipped.\n"
           "\n"
           "A change in the watch folder is scanned for shortcuts about a second\n"
           "later; the scan every N seconds stays, for folders whose changes are not\n"
           "reported (network shares).\n"
           "\n"
           "One Tavro per watch folder: a running one holds a lock on tavro.lock in\n"
           "the watch folder (the file stays there; the lock ends with the program).\n"
           "A second one for the same folder says so and ends, touching nothing.\n"
           "\n"
           "The settings file, the queue files (*.que), the queue's journal\n"
           "queue.journal, the log file Tavro.log, tavro.lock and the shortcuts\n"
           "Tavro writes have mode 0600: links and the password history may hold\n"
           "credentials.\n"
           "\n"
           "While Tavro runs, each change of the queue goes to queue.journal in the\n"
           "watch folder; the *.que files are brought up to date from it when it\n"
           "grows past their size and at the end. After a crash the next start\n"
           "reads both. Queue files edited while Tavro is not running load as they\n"
           "are written. [prefs] queuejournal=0 rewrites the *.que files at every\n"
           "change instead.\n"
           "\n"
           "A download is written into a hidden file .NAME.<hash>.part in the\n"
           "output folder and gets its name only when complete. With datamode\n"
           "auto or passive a download that broke off goes on where it stopped\n"
           "at its next attempt (REST), when the server's SIZE, and its MDTM when\n"
           "it gives one, show the file unchanged (.NAME.<hash>.size beside it\n"
           "holds the size and time it had).\n"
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
           "The web page (--web, [web] listen) shows the queue, takes links and\n"
           "runs the queue's actions from a browser; scripts use its JSON API under\n"
           "/api/v1/ with the password as \"Authorization: Bearer PASSWORD\". Keep\n"
           "it on 127.0.0.1 and reach it through an SSH tunnel (ssh -L\n"
           "8717:127.0.0.1:8717 HOST), or put it on a LAN address with a strong\n"
           "password: it speaks plain HTTP.\n"
           "\n"
           "As a service of your login: systemctl --user enable --now tavro\n"
           "(the unit tavro.service runs tavro --headless).\n"
           "\n"
           "Exit status: 0 when the end wrote all its files, 1 when settings, log or\n"
           "queue files could not be written (or --autostart could not write or\n"
           "remove its file, or --web-password could not store the password), 2\n"
           "for a wrong option or value (or no password for --web-password), 3 when\n"
           "Tavro is already running for the watch folder, 4 when a link was refused,\n"
           "5 when a shortcut could not be written.\n";
}
