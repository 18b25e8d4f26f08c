// The texts the user is shown for each FtpError code, by the program and
// by the command-line tool alike.
#pragma once

#include <string>

// The text for a code; empty for a code that has none.
std::string FtpErrorText(int code);
