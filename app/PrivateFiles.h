// Files of the run that may hold credentials (links with user and password,
// the log of the sessions): written for their owner alone.
#pragma once

#include "platform/StringList.h"

#include <string>

constexpr unsigned PrivateFileMode = 0600;

// Writes every line followed by CR LF, replacing the file atomically; the
// file has mode 0600 afterwards, also when it existed with another mode.
// Raises "Cannot create file <fileName>" when refused.
void SavePrivately(const TStringList& lines, const std::string& fileName);
