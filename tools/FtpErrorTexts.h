// The texts the user is shown for each FtpError code.
#pragma once

#include "ftp/Ftp.h"

#include <string>

// The text for a code; empty for a code that has none.
std::string FtpErrorText(int code);
