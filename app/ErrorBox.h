// The GUI's presenter for errors that escape a handler: a message box with
// the error's text. Headless runs keep the platform's standard error.
#pragma once

void InstallMessageBoxPresenter();
