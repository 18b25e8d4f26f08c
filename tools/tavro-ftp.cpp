// tavro-ftp: the FTP component on the command line, on the same message loop
// the program uses, without a display.
//
//   tavro-ftp get [options] URL LOCALFILE
//   tavro-ftp ls  [options] [--long] URL
//   tavro-ftp put [options] LOCALFILE URL
//   tavro-ftp mv  [options] URL NEWNAME
#include "ftp/Ftp.h"
#include "ftp/FtpCommandText.h"
#include "ftp/FtpErrorTexts.h"
#include "ftp/FtpHostErrors.h"
#include "ftp/FtpNames.h"
#include "ftp/FtpOutcome.h"
#include "ftp/FtpReplies.h"
#include "ftp/FtpResume.h"
#include "ftp/FtpUrlParser.h"
#include "platform/Application.h"
#include "platform/Files.h"
#include "net/RateBudget.h"
#include "tls/TlsFingerprint.h"
#include "tools/ByteRate.h"
#include "tools/ExitCodes.h"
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

const char Usage[] =
    "usage: tavro-ftp get [options] URL LOCALFILE\n"
    "       tavro-ftp ls [options] [-l|--long] URL\n"
    "       tavro-ftp put [options] LOCALFILE URL\n"
    "       tavro-ftp mv [options] URL NEWNAME\n"
    "\n"
    "URL is ftp://[user[:password]@]server[:port]/path[;type=a|i|d]; user,\n"
    "password and path may hold %xx escapes; an IPv6 server is written in\n"
    "brackets (ftp://[2001:db8::1]:2121/f). A user, password or port in the\n"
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
    "       folders with a \"/\" after their name, as the listing parser reads\n"
    "       them: a name with blanks in it comes out as its last word, so use\n"
    "       -l (--long) for such names; it prints the server's lines as they came\n"
    "  put  uploads LOCALFILE to the file named by URL\n"
    "  mv   renames the file named by URL to NEWNAME; a NEWNAME without \"/\"\n"
    "       stays in the URL's folder\n"
    "\n"
    "options:\n"
    "  --port N              control port of the server (default 21)\n"
    "  -u, --user NAME       login name (default anonymous)\n"
    "  --password-file FILE  read the password from the first line of FILE;\n"
    "                        otherwise it is taken from the environment\n"
    "                        variable TAVRO_PASSWORD (never from the command line)\n"
    "  --ascii               transfer with TYPE A instead of TYPE I (get, put)\n"
    "  --continue            get: go on from what an earlier get --continue\n"
    "                        left (REST), when the server's SIZE shows the\n"
    "                        file unchanged; otherwise start over. Binary, and\n"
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
    "  --help                show this text\n"
    "  --version             print the version and end\n"
    "\n"
    "Exit status 0 when the operation completed (for get and put: the whole\n"
    "file arrived); otherwise the reason is on standard error, with the\n"
    "server's reply where it gave one, and the status tells the cause, with\n"
    "curl's numbers: 1 other failure, 2 wrong option, 3 the link cannot be\n"
    "used, 6 the server's name was not found, 7 no connection (also a data\n"
    "connection the server could not make), 18 the transfer ended short of\n"
    "its size, 23 the local file could not be made or written, 26 the local\n"
    "file could not be read, 28 time-out, 56 the connection broke, 67 login\n"
    "refused, 78 the server refused the file or folder.\n";

std::string WithoutLineEnd(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

int UsageError(const std::string& message)
{
    std::fprintf(stderr, "tavro-ftp: %s\n%s", message.c_str(), Usage);
    return 2;
}

enum class Command { Get, List, Put, Move };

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
    std::string url;
    std::string localFile;
    std::string newName;
};

// A new name without a folder stays in the folder of the URL's path, as
// the server knows it (escapes decoded).
std::string RenameTarget(const std::string& url, const std::string& newName)
{
    if (newName.find('/') != std::string::npos)
        return newName;
    const FtpUrlParts link = ParseFtpUrl(url);
    if (link.fault != FtpUrlFault::None)
        return newName;
    return link.path.substr(0, link.path.rfind('/') + 1) + newName;
}

bool ParseNumber(const std::string& text, long low, long high, long& value)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    value = std::strtol(text.c_str(), &end, 10);
    return *end == '\0' && value >= low && value <= high;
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

// Each item of the list and then `end` to standard output, collected into
// 64 KiB pieces: a listing of 100,000 names costs a few dozen writes. The
// listing's items hold no NUL (its text ends at one), so each goes whole, as
// printf's %s gave it. False when a write failed.
bool PrintLines(const TStringList& list, std::string_view end)
{
    constexpr std::size_t piece = 64 * 1024;
    std::string out;
    out.reserve(piece + 1024);
    bool ok = true;
    for (const std::string& item : list) {
        out.append(item).append(end);
        if (out.size() >= piece) {
            ok = std::fwrite(out.data(), 1, out.size(), stdout) == out.size() && ok;
            out.clear();
        }
    }
    if (!out.empty())
        ok = std::fwrite(out.data(), 1, out.size(), stdout) == out.size() && ok;
    return ok;
}

}  // namespace

int main(int argc, char** argv)
{
    std::signal(SIGPIPE, SIG_IGN);
    std::vector<std::string> args(argv + 1, argv + argc);
    for (const std::string& a : args) {
        if (a == "--help" || a == "-h") {
            std::fputs(Usage, stdout);
            return 0;
        }
        if (a == "--version") {
            std::printf("tavro-ftp %s\n", TAVRO_VERSION);
            return 0;
        }
    }
    Options opt;
    const std::string command = args.empty() ? std::string() : args[0];
    if (command == "get")
        opt.command = Command::Get;
    else if (command == "ls")
        opt.command = Command::List;
    else if (command == "put")
        opt.command = Command::Put;
    else if (command == "mv")
        opt.command = Command::Move;
    else
        return UsageError("the commands are get, ls, put and mv");

    std::vector<std::string> positional;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= args.size())
                return false;
            out = args[++i];
            return true;
        };
        std::string v;
        if (a == "--port") {
            if (!value(v) || !ParseNumber(v, 1, 65535, opt.port))
                return UsageError("--port needs a number from 1 to 65535");
        } else if (a == "--user" || a == "-u") {
            if (!value(opt.user))
                return UsageError("--user needs a name");
            if (HasControlCharacter(opt.user))
                return UsageError("--user must not hold a control character");
        } else if (a == "--password-file") {
            if (!value(opt.passwordFile))
                return UsageError("--password-file needs a file");
        } else if (a == "--ascii") {
            opt.ascii = true;
        } else if (a == "--continue" && opt.command == Command::Get) {
            opt.continuing = true;
        } else if ((a == "--long" || a == "-l") && opt.command == Command::List) {
            opt.longListing = true;
        } else if (a == "--timeout") {
            if (!value(v) || !ParseNumber(v, 0, 86400, opt.timeout))
                return UsageError("--timeout needs seconds from 0 to 86400");
        } else if (a == "--limit-rate") {
            std::optional<std::int64_t> rate;
            if (!value(v) || !(rate = ByteRateFromText(v)))
                return UsageError("--limit-rate needs bytes per second: N, NK, NM or NG");
            opt.limitRate = *rate;
        } else if (a == "-4" || a == "--ipv4") {
            opt.ipFamily = TFtp::TIpFamily::V4;
        } else if (a == "-6" || a == "--ipv6") {
            opt.ipFamily = TFtp::TIpFamily::V6;
        } else if (a == "--active") {
            opt.dataMode = TDataMode::Active;
        } else if (a == "--passive") {
            opt.dataMode = TDataMode::Passive;
        } else if (a == "--tls" || a.rfind("--tls=", 0) == 0) {
            std::string mode = a == "--tls" ? std::string() : a.substr(6);
            if (a == "--tls" && !value(mode))
                return UsageError("--tls needs off, auto or required");
            if (mode == "off")
                opt.tls = ftptlsOff;
            else if (mode == "auto")
                opt.tls = ftptlsAuto;
            else if (mode == "required")
                opt.tls = ftptlsRequired;
            else
                return UsageError("--tls needs off, auto or required");
        } else if (a == "--ca-file") {
            if (!value(opt.caFile))
                return UsageError("--ca-file needs a file");
        } else if (a == "--pin") {
            if (!value(opt.pin) || NormaliseFingerprint(opt.pin).empty())
                return UsageError("--pin needs a SHA-256 fingerprint");
        } else if (a == "--verbose" || a == "-v") {
            opt.verbose = true;
        } else if (a == "--silent" || a == "-s") {
            opt.silent = true;
        } else if (a.size() > 1 && a[0] == '-') {
            return UsageError("unknown option " + a);
        } else {
            positional.push_back(a);
        }
    }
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
        opt.url = positional[0];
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
        opt.newName = RenameTarget(opt.url, positional[1]);
        break;
    }
    // The component refuses such a URL with its own error text; say why.
    const std::string urlFault = FtpUrlFaultText(FtpUrlFaultFor(ParseFtpUrl(opt.url), opt.command == Command::List));
    if (!urlFault.empty())
        std::fprintf(stderr, "tavro-ftp: %s\n", urlFault.c_str());

    std::string password;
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

    QCoreApplication app(argc, argv);

    TFtp ftp;
    ftp.UserName = opt.user;
    ftp.UserPassword = password;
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
    ftp.SetFtpPort(static_cast<WORD>(opt.port));
    ftp.TransferMode = opt.ascii ? AsciiTransfer : BinaryTransfer;
    ftp.TimeOutConnect = static_cast<std::int32_t>(opt.timeout);
    ftp.TimeOutArp = static_cast<std::int32_t>(opt.timeout);
    ftp.TimeOutIdle = static_cast<std::int32_t>(opt.timeout);
    ftp.DataMode = opt.dataMode;
    ftp.IpFamily = opt.ipFamily;
    ftp.Tls = opt.tls;
    ftp.TlsCaFile = opt.caFile;
    ftp.TlsPin = opt.pin;
    TRateBudget::Process().SetRate(opt.limitRate);

    int firstError = -1;
    std::string firstErrorText;
    bool commandFailed = false;
    std::string commandFailedText;
    bool completed = false;     // the operation's completion event came with Success
    TTransferOutcome judged;    // what the component's rule made of it then
    bool quit = false;

    // The meter shows file data only, and never between --verbose lines.
    const bool transfers = opt.command == Command::Get || opt.command == Command::Put;
    const bool meterShown = transfers && !opt.silent && !opt.verbose && ::isatty(STDERR_FILENO);
    TProgressMeter meter(stderr, meterShown);
    std::optional<std::int64_t> total;
    bool meterStarted = false;
    // The server's last refusal, quoted with the error.
    std::string refusal;
    std::string replyText;

    // Out of line, so the quick return below costs no frame of its own.
    auto onInfo = [&](FtpInfo info, const std::string& addinfo) __attribute__((noinline)) {
        if (info == ftpiCommandFailed) {
            commandFailed = true;
            commandFailedText = addinfo;
        }
        if (info == ftpiReceived) {
            replyText += addinfo;
            for (std::size_t end; (end = replyText.find('\n')) != std::string::npos; replyText.erase(0, end + 1)) {
                const std::string line = WithoutLineEnd(replyText.substr(0, end));
                if (line.size() >= 4 && (line[0] == '4' || line[0] == '5') && line[3] == ' ') {
                    // The server's text goes to a terminal: no control bytes.
                    refusal = line.substr(0, 300);
                    for (char& ch : refusal)
                        if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f)
                            ch = '?';
                }
            }
            // A line without its end is kept only while it is short.
            if (replyText.size() > 1024)
                replyText.clear();
        }
        if (transfers && info == ftpiFileSize) {
            if (const std::optional<std::int64_t> size = ParseDecimal(addinfo))
                total = size;
        }
        if (transfers && info == ftpiProgress) {
            if (!meterStarted) {
                meterStarted = true;
                meter.Start();
            }
            meter.Update(ftp.BytesTransferred(), total);
        }
        if (opt.verbose)
            std::fprintf(stderr, "%s: %s\n", InfoName(info).c_str(), WithoutLineEnd(addinfo).c_str());
    };
    ftp.OnFtpInfo = [&](TObject*, FtpInfo info, const std::string& addinfo) {
        // Progress comes with every 2048-byte chunk; without a meter on the
        // screen or --verbose there is nothing to do with it.
        if (info == ftpiProgress && !meterShown && !opt.verbose)
            return;
        onInfo(info, addinfo);
    };
    ftp.OnFtpError = [&](TObject*, FtpError error, const std::string& addinfo) {
        if (firstError < 0) {
            firstError = error;
            firstErrorText = addinfo;
        }
        if (opt.verbose)
            std::fprintf(stderr, "error %s: %s\n", ErrorName(error).c_str(), addinfo.c_str());
    };
    const TNotifyEvent done = [&](TObject*) {
        completed = ftp.Success();
        judged = Judge(ftp.TransferSeen());
    };
    switch (opt.command) {
    case Command::Get: ftp.OnFileReceived = done; break;
    case Command::List: ftp.OnListingDone = done; break;
    case Command::Put: ftp.OnFileStored = done; break;
    case Command::Move: ftp.OnFileRenamed = done; break;
    }
    ftp.OnFtpQuit = [&](TObject*) {
        if (!quit) {
            quit = true;
            Application->Terminate();
        }
    };
    if (opt.verbose)
        ftp.OnReplyStateChange = [](TObject*, std::int32_t state) {
            std::fprintf(stderr, "state: %s\n", ReplyStateName(state).c_str());
        };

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

    bool startedSession = true;
    QTimer::singleShot(0, [&] {
        switch (opt.command) {
        case Command::Get: ftp.RetrieveURL(); break;
        case Command::List: ftp.ListURL(); break;
        case Command::Put: ftp.StoreURL(); break;
        case Command::Move: ftp.RenameURL(opt.newName); break;
        }
        // These refusals come before any session and no quit follows them.
        if (firstError == ftpeBadURL || firstError == ftpeNoServer || firstError == ftpeWinsockNotLoaded) {
            startedSession = false;
            Application->Terminate();
        }
    });
    Application->Run();
    meter.Finish();

    // An error 0 is a refused QUIT, which comes after the operation has ended.
    const bool failed = firstError > 0 || (firstError == 0 && !completed);
    // Whole: for get and put the transfer's both halves and the announced
    // size, for ls the listing's, for mv the reply to RNTO.
    const bool complete = startedSession && completed && !commandFailed && !failed &&
                          judged.kind == TTransferOutcome::Complete;
    // Whatever the outcome, the hidden file does not stay under its own name.
    auto settlePartial = [&] {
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
    };
    if (!settlePartial())
        return ToolExitLocalWrite;

    if (complete) {
        if (opt.command == Command::List) {
            bool printed = true;
            if (opt.longListing) {
                printed = PrintLines(ftp.ListingLines, "\n");
            } else {
                printed = PrintLines(ftp.ListingDirs, "/\n");
                printed = PrintLines(ftp.ListingFiles, "\n") && printed;
            }
            // The lists of a long listing take about as long to take apart
            // as to make; the tool ends here without freeing them. Nothing
            // else is left to do: the session has quit and stderr is unbuffered.
            const bool flushed = std::fflush(stdout) == 0;
            std::_Exit(printed && flushed ? ToolExitOk : ToolExitLocalWrite);
        }
        return std::fflush(stdout) == 0 ? ToolExitOk : ToolExitLocalWrite;
    }

    std::string reason;
    if (firstError == ftpeDataTransfer && firstErrorText == FtpListingTooLong)
        reason = "the listing is too long (more than " + std::to_string(FtpMaxListingLines) + " lines or " +
                 std::to_string(FtpMaxListingBytes) + " bytes)";
    else if (firstError == ftpeTlsFailed)
        reason = firstErrorText;
    else if (firstError > 0)
        reason = ErrorTextNamingHost(static_cast<FtpError>(firstError), ParseFtpUrl(opt.url).host);
    else if (commandFailed)
        reason = CommandFailedText(commandFailedText);
    else if (!completed || judged.kind == TTransferOutcome::Failed)
        reason = FtpErrorText(ftpeDisconnected);
    else
        reason = FtpErrorText(ftpeDataTransfer);
    if (reason.empty())
        reason = "error " + std::to_string(firstError);
    // A TLS failure's reason names the reply that matters already.
    if (!refusal.empty() && firstError != ftpeTlsFailed) {
        while (!reason.empty() && reason.back() == ' ')
            reason.pop_back();
        if (!reason.empty() && reason.back() != '.')
            reason += '.';
        reason += " The server said: " + refusal;
    }
    std::fprintf(stderr, "tavro-ftp: %s\n", reason.c_str());
    ToolEnd end;
    end.firstError = firstError > 0 ? static_cast<FtpError>(firstError) : ftpeNone;
    end.refusalCode = refusal.empty() ? 0 : std::atoi(refusal.substr(0, 3).c_str());
    end.commandRefused = commandFailed;
    end.dataCame = ftp.BytesTransferred() > 0;
    end.incomplete = judged.kind == TTransferOutcome::Incomplete;
    return ToolExitFor(end);
}
