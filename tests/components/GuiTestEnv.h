// Private folders for tests that touch the settings file.
#pragma once

#include "tests/support/TestFiles.h"

#include <string>
#include <vector>

// Makes a new empty folder and points HOME and XDG_CONFIG_HOME (HOME/.config)
// at it; returns the home folder.
std::string FreshUserFolders();
std::string ConfigFolder();
// Writes a whole file as bytes (FileText reads one).
void WriteText(const std::string& path, const std::string& text);
// Collects what the application object would present as errors.
struct PresentedErrors {
    PresentedErrors();
    ~PresentedErrors();
    std::string Joined() const;
    std::vector<std::string> messages;
};
