/*
 * Finds the default folders and carries the program's settings between the ini file and
 * TProgramSettings. ReadProgramSettings starts from the struct's defaults, takes the file's values
 * that pass their checks, notes several kinds of bad value in problems, and lays the command
 * line's values on top. WriteProgramSettings stores a part of these keys again. TlsChoiceFor
 * stands apart: it goes back to the file for each download instead of using the settings read at
 * start. SettingsFileName gives all of them the same file.
 */
#include "app/Settings.h"

#include "app/CommandLine.h"
#include "app/TlsSettings.h"

#include "platform/Application.h"
#include "platform/Files.h"
#include "platform/IniFiles.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>

std::string SettingsFileName()
{
    // The title has to be set before the first call: another title means another settings file.
    return Application->Title + ".ini";
}

namespace {

std::string HomeFolder()
{
    // getenv gives null when HOME is not set, and a std::string must not be built from null.
    const char* home = std::getenv("HOME");
    return home ? home : "";
}

// One line of user-dirs.dirs: XDG_DOWNLOAD_DIR="$HOME/Downloads". Only
// "$HOME/" and absolute paths are valid there.
std::string DownloadDirFrom(const std::string& line)
{
    const std::string key = "XDG_DOWNLOAD_DIR=";
    // Comment lines and other keys fail the compare at their first visible character.
    std::size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line.compare(start, key.size(), key) != 0)
        return {};
    std::string value = line.substr(start + key.size());
    // A file with CR LF line ends leaves a "\r" after getline, which would hide the closing quote.
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r'))
        value.pop_back();
    // The size is tested first, as a lone quote would be both front and back.
    if (value.size() < 2 || value.front() != '"' || value.back() != '"')
        return {};
    value = value.substr(1, value.size() - 2);
    if (value.rfind("$HOME", 0) == 0) {
        // Five is the length of "$HOME"; the slash stays. With HOME=/home/u, "$HOME/Downloads"
        // becomes "/home/u/Downloads".
        value = HomeFolder() + value.substr(5);
    } else if (value.empty() || value.front() != '/') {
        return {};
    }
    // "$HOME/" has to come out equal to HomeFolder() for the test in DefaultFolder, and JoinPath
    // adds its own slash. The size test keeps "/" itself from becoming empty.
    while (value.size() > 1 && value.back() == '/')
        value.pop_back();
    return value;
}

}  // namespace

std::string DefaultFolder()
{
    // A file that cannot be opened gives no lines, so the loop is skipped and ~/Downloads is used.
    // A line that yields no folder is passed over, and the first usable one wins.
    std::ifstream dirs(SettingsFolder() + "/user-dirs.dirs");
    std::string line;
    while (std::getline(dirs, line)) {
        std::string dir = DownloadDirFrom(line);
        // "$HOME/" alone means no download folder of its own.
        if (!dir.empty() && dir != HomeFolder())
            return dir;
    }
    return HomeFolder() + "/Downloads";
}

std::string DefaultWatchFolder()
{
    return JoinPath(DefaultFolder(), "Tavro");
}

void EnsureDefaultFolders(const std::string& output, const std::string& watch)
{
    // A folder is made only when output or watch is exactly that default. A missing folder the
    // user chose is left missing, since creating it could hide a typing error or a drive that is
    // not mounted.
    const std::string downloads = DefaultFolder();
    for (const std::string& folder : {downloads, DefaultWatchFolder()})
        if ((output == folder || watch == folder) && !DirectoryExists(folder))
            ForceDirectories(folder, 0700);
}

std::string StoredWatchFolder()
{
    // The history box's slots, as THistoryComboBox keeps them (10 of them);
    // empty slots are skipped as its load does.
    TIniFile ini(SettingsFileName());
    // Slot 0 is asked first, so the lowest filled slot decides.
    for (int n = 0; n < 10; ++n) {
        const std::string folder = ini.ReadString("History", "Tavro\\watch_" + std::to_string(n), "");
        if (!folder.empty())
            return folder;
    }
    return DefaultWatchFolder();
}

std::string JoinPath(const std::string& folder, const std::string& name)
{
    return folder + "/" + name;
}

namespace {

constexpr std::int32_t DefaultRetryDelay = 10;

}  // namespace

TProgramSettings ReadProgramSettings(const TIniFile& ini, const TGivenSettings& given)
{
    TProgramSettings s;
    s.timeout = ini.ReadInteger("prefs", "timeout", 60);
    s.retries = ini.ReadInteger("prefs", "retries", 5);
    // The period becomes milliseconds in 32 bits: MaxPeriod, 2147483, gives 2147483000, under the
    // limit of 2147483647, while 2147484 would already pass it.
    s.period = ini.ReadInteger("prefs", "period", 60);
    // A stored period the timer cannot take counts as no number.
    if (s.period < 0 || s.period > MaxPeriod)
        s.period = 60;
    s.passwordCleared = ini.ReadBool("prefs", "passwordcleared", false);
    // Read into a plain number first, so that a negative wait never gets into retryDelay. 0 is
    // kept and means no wait.
    const std::int32_t delay = ini.ReadInteger("prefs", "retrydelay", DefaultRetryDelay);
    // A stored value below 0 counts as no number.
    s.retryDelay = std::chrono::seconds(delay < 0 ? DefaultRetryDelay : delay);
    s.queueJournal = ini.ReadBool("prefs", "queuejournal", true);
    s.dataModeText = ini.ReadString("prefs", "datamode", "auto");
    // On an unknown text dataMode keeps the struct's Auto while dataModeText keeps the text, so
    // WriteProgramSettings stores what the user wrote. The same holds for urlpaths below.
    if (const std::optional<TDataMode> mode = DataModeFromText(s.dataModeText))
        s.dataMode = *mode;
    else
        s.problems.push_back("Unknown datamode=" + s.dataModeText + " in the settings, auto is used");
    s.urlPathsText = ini.ReadString("prefs", "urlpaths", "login");
    if (const std::optional<TUrlPaths> paths = UrlPathsFromText(s.urlPathsText))
        s.urlPaths = *paths;
    else
        s.problems.push_back("Unknown urlpaths=" + s.urlPathsText + " in the settings, login is used");
    s.watchChanges = ini.ReadBool("prefs", "watchchanges", true);
    // The struct's own value is the default for a missing key, so a missing key passes the check
    // and adds no problem line.
    const std::int32_t parallel = ini.ReadInteger("prefs", "parallel", s.parallel);
    if (parallel >= 1 && parallel <= MaxParallel)
        s.parallel = parallel;
    else
        s.problems.push_back("parallel=" + ini.ReadString("prefs", "parallel", "") +
                             " in the settings is not 1 to 16, 3 is used");
    const std::int32_t perServer = ini.ReadInteger("prefs", "perserver", s.perServer);
    if (perServer >= 1)
        s.perServer = perServer;
    else
        s.problems.push_back("perserver=" + ini.ReadString("prefs", "perserver", "") +
                             " in the settings is not a number from 1, 2 is used");
    // A rate below 0 counts as no cap.
    s.rate.maxRate = std::max<std::int64_t>(ini.ReadInteger("prefs", "maxrate", 0), 0);
    s.rate.quietRate = std::max<std::int64_t>(ini.ReadInteger("prefs", "quietrate", 0), 0);
    // A missing key gives an empty text, which parses to no spans and not to an error.
    const std::string hours = ini.ReadString("prefs", "quiethours", "");
    if (const auto spans = QuietHoursFromText(hours))
        s.rate.quietHours = *spans;
    else
        s.problems.push_back("Unknown quiethours=" + hours + " in the settings, none are used");
    s.keepTimes = ini.ReadBool("prefs", "keeptimes", true);
    const std::string verify = ini.ReadString("prefs", "verify", "auto");
    // Only the two known words set verify; with another one it stays true, which is auto.
    if (verify == "auto" || verify == "off")
        s.verify = verify == "auto";
    else
        s.problems.push_back("Unknown verify=" + verify + " in the settings, auto is used");
    // 0 is a valid depth: no levels below the link's own folder.
    const std::int32_t depth = ini.ReadInteger("prefs", "folderdepth", DefaultFolderDepth);
    if (depth >= 0 && depth <= MaxFolderDepth)
        s.folderDepth = depth;
    else
        s.problems.push_back("folderdepth=" + ini.ReadString("prefs", "folderdepth", "") +
                             " in the settings is not 0 to 64, 16 is used");
    s.slowDown = ini.ReadBool("settings", "slowdown", false);
    s.showProgress = ini.ReadBool("settings", "showprogress", true);
    s.showLog = ini.ReadBool("settings", "showlog", true);
    s.saveLog = ini.ReadBool("settings", "savelog", true);
    s.notify = ini.ReadBool("settings", "notify", true);
    // These come after the file's checks, so a bad value in the file is still reported when the
    // command line replaces it. The given values are taken here without a range check.
    if (given.parallel)
        s.parallel = *given.parallel;
    if (given.perServer)
        s.perServer = *given.perServer;
    if (given.maxRate)
        s.rate.maxRate = *given.maxRate;
    if (given.quietRate)
        s.rate.quietRate = *given.quietRate;
    // The command line has checked its spans.
    if (given.quietHours)
        if (const auto spans = QuietHoursFromText(*given.quietHours))
            s.rate.quietHours = *spans;
    return s;
}

TProgramSettings ReadProgramSettings(const TGivenSettings& given)
{
    return ReadProgramSettings(TIniFile(SettingsFileName()), given);
}

// Rates, quiet hours, keeptimes, folderdepth and verify are left out, so those keys stay as the
// user wrote them and a rate given on the command line does not get into the file. A new setting
// that a window can change needs a line here as well as in ReadProgramSettings.
void WriteProgramSettings(TIniFile& ini, const TProgramSettings& s)
{
    ini.WriteInteger("prefs", "timeout", s.timeout);
    ini.WriteInteger("prefs", "retries", s.retries);
    ini.WriteInteger("prefs", "retrydelay", static_cast<std::int32_t>(s.retryDelay.count()));
    ini.WriteBool("prefs", "queuejournal", s.queueJournal);
    ini.WriteString("prefs", "datamode", s.dataModeText);
    ini.WriteString("prefs", "urlpaths", s.urlPathsText);
    ini.WriteBool("prefs", "watchchanges", s.watchChanges);
    ini.WriteInteger("prefs", "parallel", s.parallel);
    ini.WriteInteger("prefs", "perserver", s.perServer);
    ini.WriteInteger("prefs", "period", s.period);
    ini.WriteBool("prefs", "passwordcleared", s.passwordCleared);
    ini.WriteBool("settings", "showprogress", s.showProgress);
    ini.WriteBool("settings", "showlog", s.showLog);
    ini.WriteBool("settings", "savelog", s.saveLog);
    ini.WriteBool("settings", "notify", s.notify);
    ini.WriteBool("settings", "slowdown", s.slowDown);
}

TTlsChoice TlsChoiceFor(const std::string& host)
{
    // Asked at every download: the file is read again only when it changed.
    static std::unique_ptr<TProfileSnapshot> snapshot;
    // The path is compared at each call, so a change of the title or the settings folder brings a
    // new snapshot in place of a stale one.
    const std::string path = ProfilePath(SettingsFileName());
    if (!snapshot || snapshot->FileName() != path)
        snapshot = std::make_unique<TProfileSnapshot>(path);
    // One Refresh serves both reads below, so the mode and the fingerprint belong to the same
    // state of the file.
    snapshot->Refresh();
    return {TlsModeFromText(snapshot->ReadString("prefs", "tls", "auto")), TrustedFingerprint(*snapshot, host)};
}
