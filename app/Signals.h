// SIGTERM, SIGINT and SIGHUP become a call on the message loop, through a
// self-pipe, so the program can end the orderly way.
#pragma once

#include <functional>

// Installs the handlers; onSignal runs on the loop's thread, once per signal.
bool InstallTerminationSignals(std::function<void()> onSignal);
// Restores the default actions and closes the pipe.
void RemoveTerminationSignals();
