// Where the program keeps its things on Linux: the settings file's name and
// the default folders that stand in for the design's "c:\temp".
#pragma once

#include "app/RateLimits.h"
#include "ftp/Ftp.h"
#include "ftp/FtpDataMode.h"
#include "ftp/FtpUrlPaths.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

class TIniFile;
struct TGivenSettings;

// The settings file: the application title followed by ".ini", handed to the
// profile functions without a folder.
std::string SettingsFileName();

// The user's download folder: XDG_DOWNLOAD_DIR of user-dirs.dirs in the
// settings folder, else ~/Downloads.
// The default output folder.
std::string DefaultFolder();
// The default watch folder: "Tavro" inside the download folder, a folder of
// the program's own, so the scan never takes the user's saved shortcuts and
// the queue and log files stay out of the user's way.
std::string DefaultWatchFolder();
// Makes the default folders among the given ones (mode 0700) when missing.
void EnsureDefaultFolders(const std::string& output, const std::string& watch);

// The watch folder the preferences window would start with: the newest
// entry of its history in the settings file, else the default one.
std::string StoredWatchFolder();

// folder + "/" + name: one separator is always inserted.
std::string JoinPath(const std::string& folder, const std::string& name);

// The keys of [prefs] and [settings], read in this one place: at start and
// again at "use". The windows show some of them (the time-out, the retries,
// the period, the menu's check marks) and hand them back for the end.
struct TProgramSettings {
    std::int32_t timeout = 60;
    std::int32_t retries = 5;
    std::int32_t period = 60;
    bool passwordCleared = false;
    // The wait after an entry's first failure, doubled with each further
    // one: [prefs] retrydelay in seconds, 0 = retry at once.
    std::chrono::seconds retryDelay{10};
    // [prefs] queuejournal: changes of the queue go to its journal (1), or
    // every change rewrites the four queue files (0).
    bool queueJournal = true;
    // [prefs] datamode, auto when missing or unknown. The text as read is
    // written back, so a value this program does not know is not lost.
    TDataMode dataMode = TDataMode::Auto;
    std::string dataModeText = "auto";
    // [prefs] urlpaths: a link's path from the login folder (login, the
    // default) or from the server's root (root, as designed); written back
    // as read.
    TUrlPaths urlPaths = TUrlPaths::Login;
    std::string urlPathsText = "login";
    // [prefs] watchchanges: a change in the watch folder brings a scan.
    bool watchChanges = true;
    // [prefs] parallel: downloads at the same time, 1 (the design's one
    // session at a time) to 16; [prefs] perserver: of those, at most this
    // many from one server (host and port), 1 to parallel.
    int parallel = 3;
    int perServer = 2;
    // [prefs] maxrate, quietrate (KiB/s, 0 = no cap) and quiethours, read
    // only (the command line's --maxrate, --quietrate, --quiethours count
    // for the run); [settings] slowdown, the "Slow down" check mark.
    TRateSettings rate;
    // [prefs] keeptimes: a downloaded file takes the server's modification
    // time when the server gives one. [prefs] folderdepth: the levels of
    // subfolders a folder link lists below its own folder. Read only.
    bool keepTimes = true;
    int folderDepth = 16;
    // [prefs] verify: auto checks each file against the sum a folder's sums
    // files or the link's "#sha256=" give it; off checks nothing. Read only.
    bool verify = true;
    bool slowDown = false;
    bool showProgress = true;
    bool showLog = true;
    bool saveLog = true;
    bool notify = true;
    // A line for the log about each value that could not be taken.
    std::vector<std::string> problems;
};

constexpr int MaxParallel = 16;
constexpr int DefaultFolderDepth = 16;
constexpr int MaxFolderDepth = 64;
// The period is a 32-bit count of milliseconds.
constexpr std::int32_t MaxPeriod = 2147483;

// The file's values, with those of the command line over them.
TProgramSettings ReadProgramSettings(const TIniFile& ini, const TGivenSettings& given);
// The same for the settings file.
TProgramSettings ReadProgramSettings(const TGivenSettings& given);
void WriteProgramSettings(TIniFile& ini, const TProgramSettings& settings);

// What a download to `host` uses of TLS, as the settings file says at the
// moment: [prefs] tls and the fingerprint of [tls] trust_<host>. Read for
// every download, as the file may name a server's certificate meanwhile.
struct TTlsChoice {
    TFtpTls mode = ftptlsAuto;
    std::string pin;
};
TTlsChoice TlsChoiceFor(const std::string& host);
