// tavro-ftp's exit status by cause. The numbers are curl's for the same
// causes, so scripts written for curl read them the same way.
#pragma once

#include "ftp/Ftp.h"
#include "tls/TlsError.h"

#include <string>

enum ToolExit : int {
    ToolExitOk = 0,
    ToolExitFailed = 1,            // any other failure
    ToolExitUsage = 2,             // a wrong option or argument
    ToolExitUrl = 3,               // the link cannot be used
    ToolExitResolve = 6,           // the server's name was not found
    ToolExitConnect = 7,           // no connection to the server
    ToolExitFolderMissing = 9,     // ls: the server refused the listing, or has no such folder
    ToolExitPassiveRefused = 13,   // the server refused passive mode (EPSV and PASV)
    ToolExitIncomplete = 18,       // the transfer ended short of its size
    ToolExitRenameRefused = 21,    // mv: the server refused RNFR or RNTO
    ToolExitLocalWrite = 23,       // the local file could not be made or written
    ToolExitUploadRefused = 25,    // put: the server refused STOR
    ToolExitLocalRead = 26,        // the local file could not be read (put)
    ToolExitTimeout = 28,          // a time-out
    ToolExitTls = 35,              // the TLS handshake or connection failed
    ToolExitNetwork = 56,          // the connection broke during the session
    ToolExitCertificate = 60,      // the server's certificate was refused
    ToolExitTlsRefused = 64,       // --tls=required: the server refused AUTH TLS, PBSZ or PROT
    ToolExitLogin = 67,            // the server refused the login
    ToolExitRemoteFile = 78,       // the server refused the file
};

// The status for a run that did not complete: the first error the
// component reported (ftpeNone when none), the code of the refusal that
// ended the run and the command it answered (0 and "" when none), whether
// the operation's command was refused, whether data had come, whether the
// transfer came short of its size, and the TLS link's failure.
struct ToolEnd {
    FtpError firstError = ftpeNone;
    int refusalCode = 0;
    bool commandRefused = false;
    bool dataCame = false;
    bool incomplete = false;
    std::string refusedCommand = std::string();
    TTlsErrorCode tlsError = tlseNone;
};
ToolExit ToolExitFor(const ToolEnd& end);
