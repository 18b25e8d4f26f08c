// The text of an error that reaching the server failed with, naming the
// server: with a name of several addresses the user cannot tell otherwise
// which name or which link the failure is about.
#pragma once

#include "ftp/Ftp.h"

#include <string>

// Whether the error is about reaching the server: its lookup or connect.
bool IsReachError(FtpError code);
// FtpErrorText of the code, and for a reach error ": HOST" after it.
std::string ErrorTextNamingHost(FtpError code, const std::string& host);
