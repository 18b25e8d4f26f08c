// Where the program keeps its things on Linux: the settings file's name and
// the default folder that stands in for the design's "c:\temp".
#pragma once

#include <string>

// The settings file: the application title followed by ".ini", handed to the
// profile functions without a folder.
std::string SettingsFileName();

// The user's download folder: XDG_DOWNLOAD_DIR of user-dirs.dirs in the
// settings folder, else ~/Downloads.
std::string DefaultFolder();
// Makes the default folder (mode 0700) when it is missing.
void EnsureDefaultFolder();

// folder + "/" + name: one separator is always inserted.
std::string JoinPath(const std::string& folder, const std::string& name);
