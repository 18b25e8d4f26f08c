// tavro-ftp: downloads one file with the FTP component, on the same message
// loop the program uses, without a display.
//
//   tavro-ftp get [--port N] [--user NAME] [--password-file FILE] [--ascii]
//                 [--timeout SECONDS] [--verbose] URL LOCALFILE
#include "ftp/Ftp.h"
#include "platform/Application.h"
#include "platform/Files.h"
#include "tools/FtpErrorTexts.h"

#include <QCoreApplication>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

const char Usage[] =
    "usage: tavro-ftp get [options] URL LOCALFILE\n"
    "\n"
    "Downloads the file named by URL (ftp://server/path; the URL carries no\n"
    "port and no user) into LOCALFILE over FTP in active mode.\n"
    "\n"
    "options:\n"
    "  --port N              control port of the server (default 21)\n"
    "  --user NAME           login name (default anonymous)\n"
    "  --password-file FILE  read the password from the first line of FILE;\n"
    "                        otherwise it is taken from the environment\n"
    "                        variable TAVRO_PASSWORD (never from the command line)\n"
    "  --ascii               transfer with TYPE A instead of TYPE I\n"
    "  --timeout SECONDS     lookup, connect and idle time-out (default none)\n"
    "  --verbose             print every event of the component on standard\n"
    "                        error (the password is masked)\n"
    "  --help                show this text\n"
    "\n"
    "Exit status 0 when the file arrived complete; otherwise non-zero, with the\n"
    "reason on standard error.\n";

const char* InfoName(FtpInfo info)
{
    static const char* const names[] = {
        "connected", "disconnected", "resolving", "resolved", "received",
        "sent", "busy", "progress", "reserved", "transfer done",
        "listing ready", "logged in", "file size", "command failed", "listing line",
    };
    return info < sizeof names / sizeof names[0] ? names[info] : "info";
}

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

struct Options {
    long port = 21;
    std::string user = "anonymous";
    std::string passwordFile;
    bool ascii = false;
    long timeout = 0;
    bool verbose = false;
    std::string url;
    std::string localFile;
};

bool ParseNumber(const std::string& text, long low, long high, long& value)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    value = std::strtol(text.c_str(), &end, 10);
    return *end == '\0' && value >= low && value <= high;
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
    }
    if (args.empty() || args[0] != "get")
        return UsageError("the only command is get");

    Options opt;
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
        } else if (a == "--user") {
            if (!value(opt.user))
                return UsageError("--user needs a name");
        } else if (a == "--password-file") {
            if (!value(opt.passwordFile))
                return UsageError("--password-file needs a file");
        } else if (a == "--ascii") {
            opt.ascii = true;
        } else if (a == "--timeout") {
            if (!value(v) || !ParseNumber(v, 0, 86400, opt.timeout))
                return UsageError("--timeout needs seconds from 0 to 86400");
        } else if (a == "--verbose") {
            opt.verbose = true;
        } else if (a.size() > 1 && a[0] == '-') {
            return UsageError("unknown option " + a);
        } else {
            positional.push_back(a);
        }
    }
    if (positional.size() != 2)
        return UsageError("get needs a URL and a local file");
    opt.url = positional[0];
    opt.localFile = positional[1];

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

    QCoreApplication app(argc, argv);

    TFtp ftp;
    ftp.UserName = opt.user;
    ftp.UserPassword = password;
    ftp.LocalFile = opt.localFile;
    ftp.Ftp_URL = opt.url;
    ftp.SetFtpPort(static_cast<WORD>(opt.port));
    ftp.TransferMode = opt.ascii ? AsciiTransfer : BinaryTransfer;
    ftp.TimeOutConnect = static_cast<std::int32_t>(opt.timeout);
    ftp.TimeOutArp = static_cast<std::int32_t>(opt.timeout);
    ftp.TimeOutIdle = static_cast<std::int32_t>(opt.timeout);

    int firstError = -1;
    bool commandFailed = false;
    bool transferDone = false;
    bool received = false;
    bool quit = false;
    std::string announced;

    ftp.OnFtpInfo = [&](TObject*, FtpInfo info, const std::string& addinfo) {
        switch (info) {
        case ftpiFileSize: announced = addinfo; break;
        case ftpiTransferDone: transferDone = true; break;
        case ftpiCommandFailed: commandFailed = true; break;
        default: break;
        }
        if (opt.verbose)
            std::fprintf(stderr, "%s: %s\n", InfoName(info), WithoutLineEnd(addinfo).c_str());
    };
    ftp.OnFtpError = [&](TObject*, FtpError error, const std::string& addinfo) {
        if (firstError < 0)
            firstError = error;
        if (opt.verbose)
            std::fprintf(stderr, "error %d: %s\n", static_cast<int>(error), addinfo.c_str());
    };
    ftp.OnFileReceived = [&](TObject*) {
        received = ftp.Success();
    };
    ftp.OnFtpQuit = [&](TObject*) {
        if (!quit) {
            quit = true;
            Application->Terminate();
        }
    };

    bool startedSession = true;
    QTimer::singleShot(0, [&] {
        ftp.RetrieveURL();
        // These refusals come before any session and no quit follows them.
        if (firstError == ftpeBadURL || firstError == ftpeNoServer || firstError == ftpeWinsockNotLoaded) {
            startedSession = false;
            Application->Terminate();
        }
    });
    Application->Run();

    // An error 0 is a refused QUIT, which comes after the file has arrived.
    const bool failed = firstError > 0 || (firstError == 0 && !received);
    bool complete = startedSession && received && transferDone && !commandFailed && !failed;
    if (complete && !announced.empty()) {
        char* end = nullptr;
        const long long size = std::strtoll(announced.c_str(), &end, 10);
        if (*end == '\0' && size != ftp.BytesTransferred())
            complete = false;
    }
    if (complete)
        return 0;

    std::string reason;
    if (firstError > 0)
        reason = FtpErrorText(firstError);
    else if (commandFailed)
        reason = "permission denied. ";
    else if (!transferDone || !received)
        reason = FtpErrorText(ftpeDisconnected);
    else
        reason = FtpErrorText(ftpeDataTransfer);
    if (reason.empty())
        reason = "error " + std::to_string(firstError);
    std::fprintf(stderr, "tavro-ftp: %s\n", reason.c_str());
    return 1;
}
