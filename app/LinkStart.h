// tavro LINK... for a watch folder that no program holds: the links would
// wait unseen, so a program is started in the tray to take them, or, with
// no display to start one on, the user is told that they wait.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

// Some program holds the folder's lock (tavro.lock).
bool FolderHeld(const std::string& folder);

// After `links` shortcuts were written into `folder`: when no program holds
// it, starts `program --tray` (with --watch when one was given) detached
// from this one and waits until it holds the folder, or says why not.
// display: a desktop session to start it in. Returns the line for standard
// error, empty when a program already holds the folder.
std::string StartForLinks(const std::string& program, const std::string& folder,
                          const std::optional<std::string>& watchGiven, bool display, std::size_t links);
