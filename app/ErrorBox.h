// The GUI's presenter for errors that escape a handler: a message box with
// the error's text. Headless runs keep the platform's standard error.
#pragma once

#include <string>

void InstallMessageBoxPresenter();
// A message box that waits for the user, for a message of the start when the
// message loop is not running yet.
void ShowMessageAndWait(const std::string& message);
