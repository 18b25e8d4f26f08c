// The texts the user is shown for each FtpError code, by the program and
// by the command-line tool alike.
#pragma once

#include <string>

// The text for a code; empty for a code that has none.
std::string FtpErrorText(int code);

// What a refused command is reported as: "permission denied. " as designed,
// or, when the component knows better (ftpiCommandFailed's text), that.
std::string CommandFailedText(const std::string& addinfo);
// The text of ftpiCommandFailed for a transfer the server broke off with
// a 426, which is no refusal.
inline constexpr const char* FtpTransferAbortedText = "The server aborted the transfer (426)";
