// The per-user XDG autostart entry, switched with `tavro --autostart on|off`:
// $XDG_CONFIG_HOME/autostart/tavro.desktop (else ~/.config/autostart), so
// the desktop starts Tavro with this user's session only.
#pragma once

#include <string>

// Where the entry lives: the settings folder's autostart/tavro.desktop.
std::string AutostartEntryPath();
// One argument of an Exec line, quoted by the Desktop Entry rules when it
// holds a blank or a reserved character.
std::string DesktopExecArgument(const std::string& arg);
// The entry's text; it starts the program at `program` (an absolute path)
// with --tray.
std::string AutostartEntryText(const std::string& program);
// Writes the entry (replacing one there) or removes it; removing a missing
// entry is no failure. False with `error` telling why otherwise.
bool SetAutostart(bool on, const std::string& program, std::string& error);
