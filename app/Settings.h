// Where the program keeps its things on Linux: the settings file's name and
// the default folders that stand in for the design's "c:\temp".
#pragma once

#include <string>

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
