// tavro-ftp: the FTP component on the command line, on the same message loop
// the program uses, without a display.
//
//   tavro-ftp get [options] URL LOCALFILE
//   tavro-ftp ls  [options] [--long] URL
//   tavro-ftp put [options] LOCALFILE URL
//   tavro-ftp mv  [options] URL NEWNAME
//   tavro-ftp mirror [options] URL DIR
#include "ftp/Ftp.h"
#include "ftp/FtpCommandText.h"
#include "ftp/FtpErrorTexts.h"
#include "ftp/FtpHostErrors.h"
#include "ftp/FtpMlsd.h"
#include "ftp/FtpNames.h"
#include "ftp/FtpOutcome.h"
#include "ftp/FtpReplies.h"
#include "ftp/FtpResume.h"
#include "ftp/FtpUrlParser.h"
#include "ftp/FtpUrlPaths.h"
#include "net/RateBudget.h"
#include "platform/Application.h"
#include "platform/Files.h"
#include "tls/TlsFingerprint.h"
#include "tools/ByteRate.h"
#include "tools/ExitCodes.h"
#include "tools/ListingPrinter.h"
#include "tools/Mirror.h"
#include "tools/ProgressMeter.h"

#include <QCoreApplication>
#include <QTimer>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#ifndef TAVRO_VERSION
#define TAVRO_VERSION "0"
#endif

namespace {

// The help text keeps its own layout.
// clang-format off
const char Usage[] =
    "usage: tavro-ftp get [options] URL LOCALFILE\n"
    "       tavro-ftp ls [options] [-l|--long] URL\n"
    "       tavro-ftp put [options] LOCALFILE URL\n"
    "       tavro-ftp mv [options] URL NEWNAME\n"
    "       tavro-ftp mirror [options] [--continue] URL DIR\n"
    "\n"
    "URL is ftp://[user[:password]@]server[:port]/path[;type=a|i|d]; user,\n"
    "password and path may hold %xx escapes; an IPv6 server is written in\n"
    "brackets (ftp://[2001:db8::1]:2121/f). The path starts at the folder\n"
    "the login lands in, as curl and browsers read it (ftp://server/a/b.txt\n"
    "is a/b.txt there; ftp://server/%2Fetc/x is /etc/x); ls takes a URL\n"
    "without a path for that folder. A user, password or port in the\n"
    "URL wins over --user, the password options and --port; ;type=a or\n"
    ";type=i over --ascii. A password in the URL can be seen by other users\n"
    "of this machine in the process list.\n"
    "\n"
    "The data connection is passive first (EPSV, then PASV; always to the\n"
    "server's own address), and active (PORT) when the server refuses both;\n"
    "a binary get asks for the file's size (SIZE) first. A server's name gives\n"
    "its IPv6 and IPv4 addresses, tried in the system's order, each next one\n"
    "250 ms after the one before unless that one has connected; active mode\n"
    "over IPv6 sends EPRT in place of PORT.\n"
    "With --tls=auto (the default) the session asks for TLS (AUTH TLS) and\n"
    "goes on in the clear only when the server refuses it; once TLS is taken,\n"
    "the login and every data connection are protected and the server's\n"
    "certificate must be valid for the server's name (the system's trusted\n"
    "authorities, SSL_CERT_FILE, or --ca-file), or match --pin. An ftps://\n"
    "URL speaks TLS from the first byte (port 990 unless it names one); with\n"
    "--tls=off it is refused.\n"
    "\n"
    "  get  downloads the file named by URL into LOCALFILE, through a hidden\n"
    "       file beside it that takes its name only when the whole file has\n"
    "       arrived; a failed get leaves LOCALFILE as it was (with\n"
    "       --continue the hidden file is .NAME.tavro-ftp.part, NAME being\n"
    "       LOCALFILE's own name; it stays after a failure or a signal, and\n"
    "       the next get --continue goes on from it). A LOCALFILE of - is\n"
    "       standard output\n"
    "  ls   lists the folder (or the file) named by URL: one name a line,\n"
    "       folders with a \"/\" after their name. Outside --active it asks\n"
    "       FEAT first and lists with MLSD when the server offers it (names\n"
    "       whole; -l, --long prints SIZE YYYY-MM-DD HH:MM:SS NAME, UTC); else\n"
    "       LIST, as the listing parser reads it: a name with blanks in it\n"
    "       comes out as its last word, so use -l (--long) for such names; it\n"
    "       prints the server's lines as they came\n"
    "       (an empty listing of a path is checked with MLST, or CWD, so a\n"
    "       folder that does not exist is a failure)\n"
    "  put  uploads LOCALFILE to the file named by URL\n"
    "  mv   renames the file named by URL to NEWNAME; a NEWNAME without \"/\"\n"
    "       stays in the URL's folder\n"
    "  mirror  fetches the folder named by URL and its subfolders (16 levels)\n"
    "       into DIR, as Tavro fetches a folder link: listed with MLSD when\n"
    "       the server offers it, else LIST; each file into DIR/SUB/NAME\n"
    "       through a hidden file .NAME.tavro-ftp.part; a file that is there\n"
    "       with the server's size and time is skipped, a changed one arrives\n"
    "       beside the old one with an \"x\" in front of its name; each is\n"
    "       checked against the folder's SHA256SUMS, SHA512SUMS, MD5SUMS or\n"
    "       its NAME.sha256, NAME.sha512, NAME.md5, and takes the server's\n"
    "       time. Status 0 only when every file arrived and matched; 1 when\n"
    "       one did not. With --continue the hidden files stay after a\n"
    "       failure and the next mirror --continue goes on from them"
    "\n"
    "options (a long option's value as --name=VALUE or --name VALUE, a short\n"
    "one's as -uNAME or -u NAME):\n"
    "  --port N              control port of the server (default 21)\n"
    "  -u, --user NAME       login name (default anonymous)\n"
    "  --password-file FILE  read the password from the first line of FILE;\n"
    "                        otherwise it is taken from the environment\n"
    "                        variable TAVRO_PASSWORD (never from the command line)\n"
    "  --ascii               transfer as text, TYPE A instead of TYPE I (get,\n"
    "                        put): lines end in LF here and CR LF on the wire\n"
    "  --continue            get: go on from what an earlier get --continue\n"
    "                        left (REST), when the server's SIZE, and its MDTM\n"
    "                        when it gives one, show the file unchanged;\n"
    "                        otherwise start over. Binary, and\n"
    "                        not in active mode\n"
    "  --timeout SECONDS     lookup, connect and idle time-out (default none)\n"
    "  --limit-rate RATE     at most RATE bytes per second on the data\n"
    "                        connection (get, put, ls), as an average over\n"
    "                        any 2 s; 100K, 2M and 1G count in units of\n"
    "                        1024; 0 (the default) is no cap\n"
    "  -4, --ipv4            use the server's IPv4 addresses only\n"
    "  -6, --ipv6            use the server's IPv6 addresses only\n"
    "  --passive             passive data connections only\n"
    "  --active              active data connections only (PORT, or EPRT over\n"
    "                        IPv6): exactly TYPE, PORT and the transfer\n"
    "                        command, no SIZE\n"
    "  --root-paths          the URL's path from the server's root (RETR /a/b)\n"
    "                        instead of the login folder; with --active and\n"
    "                        --tls=off the session is Tavro's designed one\n"
    "  --tls=MODE            off (never TLS), auto (default) or required (a\n"
    "                        server that refuses TLS ends the session before\n"
    "                        the login is sent)\n"
    "  --ca-file FILE        trust the authorities in the PEM file FILE instead\n"
    "                        of the system's\n"
    "  --pin SHA256          trust exactly the server certificate with this\n"
    "                        SHA-256 fingerprint (AB:CD:... or 64 hex digits),\n"
    "                        whatever its name or issuer (a self-signed server)\n"
    "  -s, --silent          no transfer meter (it is drawn on standard error\n"
    "                        only when that is a terminal)\n"
    "  -v, --verbose         print every event and state of the component on\n"
    "                        standard error (the password is masked)\n"
    "  -h, --help            show this text\n"
    "  -V, --version         print the version and end\n"
    "\n"
    "Exit status 0 when the operation completed (for get and put: the whole\n"
    "file arrived); otherwise the reason is on standard error, with the\n"
    "server's reply where it gave one, and the status tells the cause, with\n"
    "curl's numbers:\n"
    "    1  any other failure; mirror: a file did not arrive or match its sum\n"
    "    2  a wrong option or argument\n"
    "    3  the link cannot be used\n"
    "    6  the server's name was not found\n"
    "    7  no connection (also a data connection the server could not make)\n"
    "    9  ls, mirror: no such folder, or the listing was refused\n"
    "   13  the server refused passive mode (EPSV and PASV)\n"
    "   18  the transfer ended short of its size\n"
    "   21  mv: the server refused the rename\n"
    "   23  the local file could not be made or written\n"
    "   25  put: the server refused the upload\n"
    "   26  the local file could not be read\n"
    "   28  a time-out\n"
    "   35  the TLS handshake or connection failed\n"
    "   56  the connection broke\n"
    "   60  the server's certificate was refused\n"
    "   64  the server refused TLS (AUTH with --tls=required, or PBSZ or PROT)\n"
    "   67  the server refused the login\n"
    "   78  get: the server refused the file\n";
// clang-format on

std::string WithoutLineEnd(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

// A wrong command line: one line, not the whole help.
int UsageError(const std::string& message)
{
    std::fprintf(stderr, "tavro-ftp: %s; try 'tavro-ftp --help'\n", message.c_str());
    return ToolExitUsage;
}

enum class Command { Get, List, Put, Move, Mirror };

struct Options {
    Command command = Command::Get;
    long port = 21;
    std::string user = "anonymous";
    std::string passwordFile;
    bool ascii = false;
    bool longListing = false;
    bool continuing = false;   // get --continue
    long timeout = 0;
    TFtpTls tls = ftptlsAuto;
    std::string caFile;
    std::string pin;
    bool verbose = false;
    bool silent = false;
    TDataMode dataMode = TDataMode::Auto;
    std::int64_t limitRate = 0;   // bytes per second, 0 = no cap
    TFtp::TIpFamily ipFamily = TFtp::TIpFamily::Any;
    TUrlPaths urlPaths = TUrlPaths::Login;
    std::string url;
    std::string localFile;
    std::string newName;
};

bool ParseNumber(const std::string& text, long low, long high, long& value)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    value = std::strtol(text.c_str(), &end, 10);
    return *end == '\0' && value >= low && value <= high;
}

// A new name without a folder stays in the folder of the URL's path, as
// the server knows it (escapes decoded).
std::string RenameTarget(const std::string& url, const std::string& newName, TUrlPaths paths)
{
    if (newName.find('/') != std::string::npos)
        return newName;
    const FtpUrlParts link = ParseFtpUrl(url);
    if (link.fault != FtpUrlFault::None)
        return newName;
    const std::string path = ServerPath(link.path, paths);
    const std::size_t slash = path.rfind('/');
    return (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + newName;
}

// A listing's link may end at the host, as curl takes it: the folder the
// login lands in.
std::string ListingLink(const std::string& url)
{
    if (ParseFtpUrl(url).fault != FtpUrlFault::NoPath)
        return url;
    const std::size_t fragment = url.find('#');
    return fragment == std::string::npos ? url + "/" : url.substr(0, fragment) + "/" + url.substr(fragment);
}

// The options. Every long one takes its value as --name=VALUE or
// --name VALUE; a short one as -uNAME or -u NAME, and flags go together
// (-sv).
struct OptionForm {
    const char* name;
    char shortName;
    const char* value;   // what the value is, for "needs"; nullptr for a flag
};
constexpr OptionForm OptionForms[] = {
    {"port", 0, "a number from 1 to 65535"},
    {"user", 'u', "a name"},
    {"password-file", 0, "a file"},
    {"ascii", 0, nullptr},
    {"continue", 0, nullptr},
    {"long", 'l', nullptr},
    {"timeout", 0, "seconds from 0 to 86400"},
    {"limit-rate", 0, "bytes per second: N, NK, NM or NG"},
    {"ipv4", '4', nullptr},
    {"ipv6", '6', nullptr},
    {"active", 0, nullptr},
    {"passive", 0, nullptr},
    {"root-paths", 0, nullptr},
    {"tls", 0, "off, auto or required"},
    {"ca-file", 0, "a file"},
    {"pin", 0, "a SHA-256 fingerprint"},
    {"verbose", 'v', nullptr},
    {"silent", 's', nullptr},
};

const OptionForm* FindOption(const std::string& name, char shortName)
{
    for (const OptionForm& form : OptionForms)
        if (shortName != 0 ? form.shortName == shortName : name == form.name)
            return &form;
    return nullptr;
}

// Takes one option with its value into `opt`; the mistake's text, or "".
std::string ApplyOption(Options& opt, const OptionForm& form, const std::string& v)
{
    const std::string name = form.name;
    const std::string needs = "--" + name + " needs " + (form.value ? form.value : "");
    if (name == "port") {
        if (!ParseNumber(v, 1, 65535, opt.port))
            return needs;
    } else if (name == "user") {
        if (v.empty())
            return needs;
        if (HasControlCharacter(v))
            return "--user must not hold a control character";
        opt.user = v;
    } else if (name == "password-file") {
        if (v.empty())
            return needs;
        opt.passwordFile = v;
    } else if (name == "ascii") {
        opt.ascii = true;
    } else if (name == "continue") {
        if (opt.command != Command::Get && opt.command != Command::Mirror)
            return "--continue is for get and mirror only";
        opt.continuing = true;
    } else if (name == "long") {
        if (opt.command != Command::List)
            return "--long is for ls only";
        opt.longListing = true;
    } else if (name == "limit-rate") {
        const std::optional<std::int64_t> rate = ByteRateFromText(v);
        if (!rate)
            return needs;
        opt.limitRate = *rate;
    } else if (name == "ipv4") {
        opt.ipFamily = TFtp::TIpFamily::V4;
    } else if (name == "ipv6") {
        opt.ipFamily = TFtp::TIpFamily::V6;
    } else if (name == "timeout") {
        if (!ParseNumber(v, 0, 86400, opt.timeout))
            return needs;
    } else if (name == "active") {
        opt.dataMode = TDataMode::Active;
    } else if (name == "passive") {
        opt.dataMode = TDataMode::Passive;
    } else if (name == "root-paths") {
        opt.urlPaths = TUrlPaths::Root;
    } else if (name == "tls") {
        if (v == "off")
            opt.tls = ftptlsOff;
        else if (v == "auto")
            opt.tls = ftptlsAuto;
        else if (v == "required")
            opt.tls = ftptlsRequired;
        else
            return needs;
    } else if (name == "ca-file") {
        if (v.empty())
            return needs;
        opt.caFile = v;
    } else if (name == "pin") {
        if (NormaliseFingerprint(v).empty())
            return needs;
        opt.pin = v;
    } else if (name == "verbose") {
        opt.verbose = true;
    } else if (name == "silent") {
        opt.silent = true;
    }
    return std::string();
}

// The arguments after the command: options into `opt`, the rest into
// `positional`. The mistake's text, or "".
std::string ParseArguments(const std::vector<std::string>& args, Options& opt, std::vector<std::string>& positional)
{
    bool optionsEnded = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (optionsEnded || a.size() < 2 || a[0] != '-') {
            positional.push_back(a);
            continue;
        }
        if (a == "--") {
            optionsEnded = true;
            continue;
        }
        if (a[1] == '-') {
            const std::size_t equals = a.find('=');
            const std::string name = a.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
            const OptionForm* form = FindOption(name, 0);
            if (!form)
                return "unknown option --" + name;
            std::string value;
            if (equals != std::string::npos) {
                if (!form->value)
                    return "--" + name + " takes no value";
                value = a.substr(equals + 1);
            } else if (form->value) {
                if (i + 1 >= args.size())
                    return "--" + name + " needs " + form->value;
                value = args[++i];
            }
            const std::string mistake = ApplyOption(opt, *form, value);
            if (!mistake.empty())
                return mistake;
            continue;
        }
        for (std::size_t at = 1; at < a.size(); ++at) {
            const OptionForm* form = FindOption(std::string(), a[at]);
            if (!form)
                return std::string("unknown option -") + a[at];
            std::string value;
            if (form->value) {
                if (at + 1 < a.size())
                    value = a.substr(at + 1);
                else if (i + 1 < args.size())
                    value = args[++i];
                else
                    return "--" + std::string(form->name) + " needs " + form->value;
                at = a.size();
            }
            const std::string mistake = ApplyOption(opt, *form, value);
            if (!mistake.empty())
                return mistake;
        }
    }
    return std::string();
}

// The hidden file a download is written to, removed should a signal end
// the tool; a fixed buffer, as a signal handler may only unlink.
char PartialPath[PATH_MAX + 1];

void RemovePartialAndExit(int signal)
{
    if (PartialPath[0] != '\0')
        ::unlink(PartialPath);
    ::_exit(128 + signal);
}

// Where a download is written: a new hidden file in the destination's
// folder with a name of its own, or the destination itself when that is no
// plain file (/dev/stdout, /dev/null, a pipe). A symbolic link to a file is
// followed, so the file it names is the one replaced. A get that may be
// continued uses a name the next one finds again: ".NAME.tavro-ftp.part".
std::string PartialFileFor(std::string& destination, bool continuing)
{
    struct stat st {};
    if (::stat(destination.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        return std::string();
    if (::lstat(destination.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        char real[PATH_MAX];
        if (::realpath(destination.c_str(), real))
            destination = real;
    }
    const std::size_t slash = destination.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : destination.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? destination : destination.substr(slash + 1);
    if (continuing)
        return (slash == std::string::npos ? std::string() : folder) + "." + name + ".tavro-ftp.part";
    std::random_device random;
    char tag[9];
    std::snprintf(tag, sizeof tag, "%08x", static_cast<unsigned>(random()));
    return (slash == std::string::npos ? std::string() : folder) + "." + name + "." + tag + ".part";
}

// The login, port, modes, TLS and time-outs of the command line.
void Configure(TFtp& ftp, const Options& opt, const std::string& password)
{
    ftp.UserName = opt.user;
    ftp.UserPassword = password;
    ftp.SetFtpPort(static_cast<WORD>(opt.port));
    ftp.TimeOutConnect = static_cast<std::int32_t>(opt.timeout);
    ftp.TimeOutArp = static_cast<std::int32_t>(opt.timeout);
    ftp.TimeOutIdle = static_cast<std::int32_t>(opt.timeout);
    ftp.DataMode = opt.dataMode;
    ftp.IpFamily = opt.ipFamily;
    ftp.UrlPaths = opt.urlPaths;
    ftp.Tls = opt.tls;
    ftp.TlsCaFile = opt.caFile;
    ftp.TlsPin = opt.pin;
}

// The command line, read into opt: the command, its options and its
// arguments. An exit status when the run ends here (help, version, a
// mistake); nothing when it goes on.
std::optional<int> TakeCommandLine(const std::vector<std::string>& args, Options& opt)
{
    for (const std::string& a : args) {
        if (a == "--")
            break;
        if (a == "--help" || a == "-h") {
            std::fputs(Usage, stdout);
            return 0;
        }
        if (a == "--version" || a == "-V") {
            std::printf("tavro-ftp %s\n", TAVRO_VERSION);
            return 0;
        }
    }
    const std::string command = args.empty() ? std::string() : args[0];
    if (command == "get")
        opt.command = Command::Get;
    else if (command == "ls")
        opt.command = Command::List;
    else if (command == "put")
        opt.command = Command::Put;
    else if (command == "mv")
        opt.command = Command::Move;
    else if (command == "mirror")
        opt.command = Command::Mirror;
    else
        return UsageError("the commands are get, ls, put, mv and mirror");

    std::vector<std::string> positional;
    const std::string mistake = ParseArguments(args, opt, positional);
    if (!mistake.empty())
        return UsageError(mistake);
    switch (opt.command) {
    case Command::Get:
        if (positional.size() != 2)
            return UsageError("get needs a URL and a local file");
        opt.url = positional[0];
        opt.localFile = positional[1];
        // Standard output takes the bytes as they come: no hidden file.
        if (opt.localFile == "-")
            opt.localFile = "/dev/stdout";
        break;
    case Command::List:
        if (positional.size() != 1)
            return UsageError("ls needs a URL");
        opt.url = ListingLink(positional[0]);
        break;
    case Command::Put:
        if (positional.size() != 2)
            return UsageError("put needs a local file and a URL");
        if (positional[0] == "-")
            return UsageError("put needs a file; standard input cannot be sent");
        opt.localFile = positional[0];
        opt.url = positional[1];
        break;
    case Command::Move:
        if (positional.size() != 2 || positional[1].empty())
            return UsageError("mv needs a URL and a new name");
        opt.url = positional[0];
        opt.newName = RenameTarget(opt.url, positional[1], opt.urlPaths);
        break;
    case Command::Mirror:
        if (positional.size() != 2 || positional[1].empty())
            return UsageError("mirror needs a URL and a folder");
        opt.url = ListingLink(positional[0]);
        opt.localFile = positional[1];
        break;
    }
    // The component refuses such a URL with its own error text; say why.
    const std::string urlFault = FtpUrlFaultText(
        FtpUrlFaultFor(ParseFtpUrl(opt.url), opt.command == Command::List || opt.command == Command::Mirror));
    if (!urlFault.empty())
        std::fprintf(stderr, "tavro-ftp: %s\n", urlFault.c_str());
    return std::nullopt;
}

// The password from --password-file or TAVRO_PASSWORD; an exit status when
// it cannot be used.
std::optional<int> TakePassword(const Options& opt, std::string& password)
{
    if (!opt.passwordFile.empty()) {
        if (!ReadWholeFile(opt.passwordFile, password)) {
            std::fprintf(stderr, "tavro-ftp: cannot read %s\n", opt.passwordFile.c_str());
            return 2;
        }
        const std::size_t end = password.find_first_of("\r\n");
        if (end != std::string::npos)
            password.erase(end);
    } else if (const char* env = std::getenv("TAVRO_PASSWORD")) {
        password = env;
    }
    // It goes into a command line, which such a byte would end or split.
    if (HasControlCharacter(password)) {
        std::fprintf(stderr, "tavro-ftp: the password must not hold a control character\n");
        return 2;
    }
    return std::nullopt;
}

// The component set up for the run: login, files, link, modes, time-outs.
void SetUpComponent(TFtp& ftp, const Options& opt, const std::string& password, const std::string& partial)
{
    Configure(ftp, opt, password);
    ftp.LocalFile = partial.empty() ? opt.localFile : partial;
    // The hidden file is new, never one that is there already; one to be
    // continued is opened as it is (never through a link).
    ftp.CreateNewLocalFile = !partial.empty();
    ftp.ResumeLocalFile = opt.continuing && !partial.empty();
    // What cannot be continued (a link, a second name of another file) is
    // removed itself, never what it names, and the get starts over.
    if (ftp.ResumeLocalFile && !IsContinuableFile(partial) && ::unlink(partial.c_str()) == 0)
        ::unlink(ResumeSidecarPath(partial).c_str());
    ftp.Ftp_URL = opt.url;
    ftp.TransferMode = opt.ascii ? AsciiTransfer : BinaryTransfer;
    // ls lists by MLSD where the server offers it.
    ftp.ListByMlsd = opt.command == Command::List;
}

// What the component's events told of the run.
struct RunSeen {
    int firstError = -1;
    std::string firstErrorText;
    bool commandFailed = false;
    std::string commandFailedText;
    bool completed = false;    // the operation's completion event came with Success
    TTransferOutcome judged;   // what the component's rule made of it then
    bool quit = false;
    std::optional<std::int64_t> total;
    bool meterStarted = false;
    // The refusal that ended the run, quoted with the error: the reply to
    // the command that failed, taken when the failure is reported; a local
    // failure quotes none.
    std::string refusal;
    std::string refusedCommand;
    bool failureNoted = false;
};

// The component's events: the meter, --verbose, and what RunSeen records.
void InstallHandlers(TFtp& ftp, const Options& opt, RunSeen& seen, TProgressMeter& meter, bool meterShown)
{
    const bool transfers = opt.command == Command::Get || opt.command == Command::Put;
    auto noteFailure = [&ftp, &seen](bool local) {
        if (seen.failureNoted)
            return;
        seen.failureNoted = true;
        const std::string& reply = ftp.LastReply();
        if (local || reply.size() < 4 || (reply[0] != '4' && reply[0] != '5'))
            return;
        // The server's text goes to a terminal: no control bytes.
        seen.refusal = reply.substr(0, 300);
        for (char& ch : seen.refusal)
            if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f)
                ch = '?';
        seen.refusedCommand = ftp.LastCommand();
    };

    // Out of line, so the quick return below costs no frame of its own.
    // (clang-format cannot place the attribute.)
    // clang-format off
    auto onInfo = [&ftp, &opt, &seen, &meter, transfers, noteFailure](FtpInfo info, const std::string& addinfo)
        __attribute__((noinline)) {
        if (info == ftpiCommandFailed) {
            seen.commandFailed = true;
            seen.commandFailedText = addinfo;
            noteFailure(false);
        }
        if (transfers && info == ftpiFileSize) {
            if (const std::optional<std::int64_t> size = ParseDecimal(addinfo))
                seen.total = size;
        }
        if (transfers && info == ftpiProgress) {
            if (!seen.meterStarted) {
                seen.meterStarted = true;
                meter.Start();
            }
            meter.Update(ftp.BytesTransferred(), seen.total);
        }
        if (opt.verbose)
            std::fprintf(stderr, "%s: %s\n", InfoName(info).c_str(), WithoutLineEnd(addinfo).c_str());
    };
    // clang-format on
    ftp.OnFtpInfo = [&opt, meterShown, onInfo](TObject*, FtpInfo info, const std::string& addinfo) {
        // Progress comes with every 2048-byte chunk; without a meter on the
        // screen or --verbose there is nothing to do with it.
        if (info == ftpiProgress && !meterShown && !opt.verbose)
            return;
        onInfo(info, addinfo);
    };
    ftp.OnFtpError = [&opt, &seen, noteFailure](TObject*, FtpError error, const std::string& addinfo) {
        if (seen.firstError < 0) {
            seen.firstError = error;
            seen.firstErrorText = addinfo;
        }
        if (error != ftpeNone)
            noteFailure(error == ftpeLocalFileOpen || error == ftpeLocalFileWrite || error == ftpeLocalFileRead);
        if (opt.verbose)
            std::fprintf(stderr, "error %s: %s\n", ErrorName(error).c_str(), addinfo.c_str());
    };
    const TNotifyEvent done = [&ftp, &seen](TObject*) {
        seen.completed = ftp.Success();
        seen.judged = Judge(ftp.TransferSeen());
    };
    switch (opt.command) {
    case Command::Get: ftp.OnFileReceived = done; break;
    case Command::List: ftp.OnListingDone = done; break;
    case Command::Put: ftp.OnFileStored = done; break;
    case Command::Move: ftp.OnFileRenamed = done; break;
    case Command::Mirror:
        break;
    }
    ftp.OnFtpQuit = [&seen](TObject*) {
        if (!seen.quit) {
            seen.quit = true;
            Application->Terminate();
        }
    };
    if (opt.verbose)
        ftp.OnReplyStateChange = [](TObject*, TReplyState state) {
            std::fprintf(stderr, "state: %s\n", ReplyStateName(state).c_str());
        };
}

// Whatever the outcome, the hidden file does not stay under its own name:
// renamed onto the destination when complete, kept for the next get
// --continue, or removed. False when the rename failed.
bool SettlePartFile(const TFtp& ftp, const std::string& partial, const std::string& destination, bool complete)
{
    if (partial.empty())
        return true;
    bool ok = true;
    if (complete && ::rename(partial.c_str(), destination.c_str()) != 0) {
        std::fprintf(stderr, "tavro-ftp: cannot rename %s to %s: %s\n", partial.c_str(), destination.c_str(),
                     std::strerror(errno));
        ok = false;
    }
    // Kept for the next get --continue, with its recorded size.
    const bool keep = !complete && ftp.ResumeApplies();
    if ((!complete || !ok) && !keep)
        ::unlink(partial.c_str());
    if (!keep && ftp.ResumeLocalFile)
        ::unlink(ResumeSidecarPath(partial).c_str());
    PartialPath[0] = '\0';
    return ok;
}

// Why the run failed, in one line on standard error, and its exit status.
int ReportFailure(const TFtp& ftp, const Options& opt, const RunSeen& seen)
{
    const int firstError = seen.firstError;
    std::string reason;
    if (firstError == ftpeDataTransfer && seen.firstErrorText == FtpListingTooLong)
        reason = "the listing is too long (more than " + std::to_string(FtpMaxListingLines) + " lines or " +
                 std::to_string(FtpMaxListingBytes) + " bytes)";
    else if (firstError == ftpeTlsFailed)
        reason = seen.firstErrorText;
    else if (firstError > 0)
        reason = ErrorTextNamingHost(static_cast<FtpError>(firstError), ParseFtpUrl(opt.url).host);
    else if (seen.commandFailed)
        reason = CommandFailedText(seen.commandFailedText);
    else if (!seen.completed || seen.judged.kind == TTransferOutcome::Failed)
        reason = FtpErrorText(ftpeDisconnected);
    else
        reason = FtpErrorText(ftpeDataTransfer);
    if (reason.empty())
        reason = "error " + std::to_string(firstError);
    // A TLS failure's reason names the reply that matters already.
    if (!seen.refusal.empty() && firstError != ftpeTlsFailed) {
        while (!reason.empty() && reason.back() == ' ')
            reason.pop_back();
        if (!reason.empty() && reason.back() != '.')
            reason += '.';
        reason += " The server said: " + seen.refusal;
    }
    std::fprintf(stderr, "tavro-ftp: %s\n", reason.c_str());
    ToolEnd end;
    end.firstError = firstError > 0 ? static_cast<FtpError>(firstError) : ftpeNone;
    end.refusalCode = seen.refusal.empty() ? 0 : std::atoi(seen.refusal.substr(0, 3).c_str());
    end.commandRefused = seen.commandFailed;
    end.dataCame = ftp.BytesTransferred() > 0;
    end.incomplete = seen.judged.kind == TTransferOutcome::Incomplete;
    end.refusedCommand = seen.refusedCommand;
    end.tlsError = ftp.ControlTls().Error() ? ftp.ControlTls().Error().Code : ftp.DataTls().Error().Code;
    return ToolExitFor(end);
}

}

int main(int argc, char** argv)
{
    std::signal(SIGPIPE, SIG_IGN);
    const std::vector<std::string> args(argv + 1, argv + argc);
    Options opt;
    if (const std::optional<int> status = TakeCommandLine(args, opt))
        return *status;
    std::string password;
    if (const std::optional<int> status = TakePassword(opt, password))
        return *status;

    // A get writes into a hidden file and renames it when complete.
    std::string destination = opt.localFile;
    std::string partial;
    if (opt.command == Command::Get) {
        partial = PartialFileFor(destination, opt.continuing);
        if (partial.size() > PATH_MAX) {
            std::fprintf(stderr, "tavro-ftp: the name %s is too long\n", opt.localFile.c_str());
            return 2;
        }
    }

    // Qt's own loop: GLib's wakes itself each time a socket's notifier is
    // switched on or off, a poll and two eventfd calls a time.
    if (!qEnvironmentVariableIsSet("QT_NO_GLIB"))
        qputenv("QT_NO_GLIB", "1");
    QCoreApplication app(argc, argv);
    TRateBudget::Process().SetRate(opt.limitRate);

    if (opt.command == Command::Mirror) {
        TMirrorJob job;
        job.url = opt.url;
        job.folder = opt.localFile;
        job.continuing = opt.continuing;
        job.verbose = opt.verbose;
        job.meter = !opt.silent && !opt.verbose && ::isatty(STDERR_FILENO);
        job.configure = [&](TFtp& session) { Configure(session, opt, password); };
        return RunMirror(job);
    }

    TFtp ftp;
    SetUpComponent(ftp, opt, password, partial);

    // The meter shows file data only, and never between --verbose lines.
    const bool transfers = opt.command == Command::Get || opt.command == Command::Put;
    const bool meterShown = transfers && !opt.silent && !opt.verbose && ::isatty(STDERR_FILENO);
    TProgressMeter meter(stderr, meterShown);
    RunSeen seen;
    InstallHandlers(ftp, opt, seen, meter, meterShown);

    // A signal removes the hidden file, unless it is one to be continued
    // (the link's ;type= decides the transfer type as the retrieve will).
    const char linkType = ParseFtpUrl(opt.url).type;
    if (linkType == 'a' || linkType == 'i')
        ftp.TransferMode = linkType == 'a' ? AsciiTransfer : BinaryTransfer;
    if (!partial.empty() && !ftp.ResumeApplies())
        std::memcpy(PartialPath, partial.c_str(), partial.size() + 1);
    if (!partial.empty())
        for (int signal : {SIGINT, SIGTERM, SIGHUP})
            std::signal(signal, RemovePartialAndExit);

    // ls prints each line as it comes and the component keeps none.
    std::optional<TListingPrinter> printer;
    if (opt.command == Command::List) {
        printer.emplace(opt.longListing);
        ftp.KeepListing = false;
        ftp.OnListingEntry = [&ftp, &printer](const std::string& line, const std::string& name, bool isDirectory) {
            printer->Take(line, name, isDirectory, ftp.MachineListing());
        };
    }

    bool startedSession = true;
    QTimer::singleShot(0, [&] {
        switch (opt.command) {
        case Command::Get: ftp.RetrieveURL(); break;
        case Command::List: ftp.ListURL(); break;
        case Command::Put: ftp.StoreURL(); break;
        case Command::Move: ftp.RenameURL(opt.newName); break;
        case Command::Mirror:
            break;
        }
        // These refusals come before any session and no quit follows them.
        if (seen.firstError == ftpeBadURL || seen.firstError == ftpeNoServer ||
            seen.firstError == ftpeWinsockNotLoaded) {
            startedSession = false;
            Application->Terminate();
        }
    });
    Application->Run();
    meter.Finish();
    // The lines of a listing that failed stay printed; the status tells.
    const bool printed = !printer || printer->Flush();

    // An error 0 is a refused QUIT, which comes after the operation has ended.
    const bool failed = seen.firstError > 0 || (seen.firstError == 0 && !seen.completed);
    // Whole: for get and put the transfer's both halves and the announced
    // size, for ls the listing's, for mv the reply to RNTO.
    const bool complete = startedSession && seen.completed && !seen.commandFailed && !failed &&
                          seen.judged.kind == TTransferOutcome::Complete;
    if (!SettlePartFile(ftp, partial, destination, complete))
        return ToolExitLocalWrite;
    if (!complete)
        return ReportFailure(ftp, opt, seen);
    if (!printed)
        return ToolExitLocalWrite;
    return std::fflush(stdout) == 0 ? ToolExitOk : ToolExitLocalWrite;
}
