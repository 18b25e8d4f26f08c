// tavro-ftp's exit status by cause. The numbers are curl's for the same
// causes, so scripts written for curl read them the same way.
#pragma once

#include "ftp/Ftp.h"

enum ToolExit : int {
    ToolExitOk = 0,
    ToolExitFailed = 1,            // any other failure
    ToolExitUsage = 2,             // a wrong option or argument
    ToolExitUrl = 3,               // the link cannot be used
    ToolExitResolve = 6,           // the server's name was not found
    ToolExitConnect = 7,           // no connection to the server
    ToolExitIncomplete = 18,       // the transfer ended short of its size
    ToolExitLocalWrite = 23,       // the local file could not be made or written
    ToolExitLocalRead = 26,        // the local file could not be read (put)
    ToolExitTimeout = 28,          // a time-out
    ToolExitTls = 35,              // the protected connection failed
    ToolExitNetwork = 56,          // the connection broke during the session
    ToolExitLogin = 67,            // the server refused the login
    ToolExitRemoteFile = 78,       // the server refused the file or folder
};

// The status for a run that did not complete: the first error the
// component reported (ftpeNone when none), the code of the server's last
// refusal (0 when none), whether the operation's command was refused,
// whether data had come, and whether the transfer came short of its size.
struct ToolEnd {
    FtpError firstError = ftpeNone;
    int refusalCode = 0;
    bool commandRefused = false;
    bool dataCame = false;
    bool incomplete = false;
};
ToolExit ToolExitFor(const ToolEnd& end);
