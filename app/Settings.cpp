/*
 * Derives the settings file name and the default folders from the application title, HOME and
 * user-dirs.dirs. Nothing is cached: each call reads its sources again. DefaultWatchFolder builds
 * on DefaultFolder, and StoredWatchFolder falls back on it when the history holds no entry.
 */
#include "app/Settings.h"

#include "platform/Application.h"
#include "platform/Files.h"
#include "platform/IniFiles.h"

#include <cstdlib>
#include <fstream>

std::string SettingsFileName()
{
    return Application->Title + ".ini";
}

namespace {

std::string HomeFolder()
{
    // With HOME unset this is "", and the fallback download folder becomes "/Downloads".
    const char* home = std::getenv("HOME");
    return home ? home : "";
}

// One line of user-dirs.dirs: XDG_DOWNLOAD_DIR="$HOME/Downloads". Only
// "$HOME/" and absolute paths are valid there.
std::string DownloadDirFrom(const std::string& line)
{
    const std::string key = "XDG_DOWNLOAD_DIR=";
    std::size_t start = line.find_first_not_of(" \t");
    // A blank line gives npos, which has to be caught first because compare throws for a start
    // beyond the end.
    if (start == std::string::npos || line.compare(start, key.size(), key) != 0)
        return {};
    std::string value = line.substr(start + key.size());
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r'))
        value.pop_back();
    // A lone quote is both the first and the last character, so the size test is what rejects it.
    if (value.size() < 2 || value.front() != '"' || value.back() != '"')
        return {};
    value = value.substr(1, value.size() - 2);
    if (value.rfind("$HOME", 0) == 0) {
        // Skips the five characters of "$HOME": with HOME=/home/u, "$HOME/Downloads/" becomes
        // "/home/u/Downloads/" and the loop below drops the last slash.
        value = HomeFolder() + value.substr(5);
    } else if (value.empty() || value.front() != '/') {
        return {};
    }
    // Stops at one character so that the root "/" survives. The trimming also lets DefaultFolder
    // recognise "$HOME/" as the home folder itself.
    while (value.size() > 1 && value.back() == '/')
        value.pop_back();
    return value;
}

}  // namespace

std::string DefaultFolder()
{
    std::ifstream dirs(SettingsFolder() + "/user-dirs.dirs");
    std::string line;
    // A file that cannot be opened yields no lines and leads to the fallback; otherwise the first
    // usable line wins.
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
    const std::string downloads = DefaultFolder();
    // The comparison is by exact text, so another folder the user chose is not created here, even
    // when it is missing.
    for (const std::string& folder : {downloads, DefaultWatchFolder()})
        if ((output == folder || watch == folder) && !DirectoryExists(folder))
            ForceDirectories(folder, 0700);
}

std::string StoredWatchFolder()
{
    // The history box's slots, as THistoryComboBox keeps them (10 of them);
    // empty slots are skipped as its load does.
    TIniFile ini(SettingsFileName());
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
