#include "ftp/FtpNames.h"

#include <iterator>

std::string InfoName(FtpInfo info)
{
    // The code is the index, 0 to 14 here, so a new word belongs at its code's position and
    // "reserved" must stay to keep the later words in place.
    static const char* const names[] = {
        "connected", "disconnected", "resolving", "resolved", "received",
        "sent", "busy", "progress", "reserved", "transfer done",
        "listing ready", "logged in", "file size", "command failed", "listing line",
    };
    // A negative value would become a huge unsigned one in this comparison and so also miss the
    // table; 15 gives "info 15".
    if (info < std::size(names))
        return names[info];
    return "info " + std::to_string(info);
}

std::string ErrorName(FtpError error)
{
    // Indexed like the table in InfoName, here for codes 0 to 29; removing or swapping a word
    // would mislabel codes.
    static const char* const names[] = {
        "none", "winsock not loaded", "network down", "invalid address", "internal",
        "winsock failed", "connection aborted", "connection reset", "timeout", "out of sockets",
        "network unreachable", "address not available", "connection refused", "command failed",
        "transfer canceled", "unknown", "resolve failed", "disconnected", "host unreachable",
        "no server", "bad url", "local file open", "local file write", "local file read",
        "no remote file", "reserved", "server down", "login denied", "data transfer",
        "tls failed",
    };
    if (error < std::size(names))
        return names[error];
    return "error " + std::to_string(error);
}

std::string ReplyStateName(std::int32_t state)
{
    switch (state) {
    case rsGreeting: return "rsGreeting";
    case rsUser: return "rsUser";
    case rsPass: return "rsPass";
    case rsAcct: return "rsAcct";
    case rsSyst: return "rsSyst";
    case rsInitialCwd: return "rsInitialCwd";
    case rsListPwd: return "rsListPwd";
    case rsListType: return "rsListType";
    case rsListPort: return "rsListPort";
    case rsList: return "rsList";
    case rsListCheckMlst: return "rsListCheckMlst";
    case rsListCheckCwd: return "rsListCheckCwd";
    case rsRetrType: return "rsRetrType";
    case rsRetrPort: return "rsRetrPort";
    case rsRetr: return "rsRetr";
    case rsRetrSize: return "rsRetrSize";
    case rsRetrRest: return "rsRetrRest";
    case rsRetrMdtm: return "rsRetrMdtm";
    case rsStorType: return "rsStorType";
    case rsStorPort: return "rsStorPort";
    case rsStor: return "rsStor";
    case rsRnfr: return "rsRnfr";
    case rsRnto: return "rsRnto";
    case rsCommand: return "rsCommand";
    case rsQuit: return "rsQuit";
    case rsListFileType: return "rsListFileType";
    case rsListFilePort: return "rsListFilePort";
    case rsListFile: return "rsListFile";
    case rsFolderType: return "rsFolderType";
    case rsFolderPort: return "rsFolderPort";
    case rsFolder: return "rsFolder";
    case rsListFeat: return "rsListFeat";
    case rsEpsv: return "rsEpsv";
    case rsPasv: return "rsPasv";
    case rsDataConnect: return "rsDataConnect";
    case rsAuth: return "rsAuth";
    case rsTlsHandshake: return "rsTlsHandshake";
    case rsPbsz: return "rsPbsz";
    case rsProt: return "rsProt";
    case rsIdle: return "rsIdle";
    default: return "state " + std::to_string(state);
    }
}
