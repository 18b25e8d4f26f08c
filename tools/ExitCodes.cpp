#include "tools/ExitCodes.h"

ToolExit ToolExitFor(FtpError firstError, bool commandRefused, bool incomplete)
{
    switch (firstError) {
    case ftpeNone:
        break;
    case ftpeBadURL:
    case ftpeNoServer:
    case ftpeNoRemoteFile:
        return ToolExitUrl;
    case ftpeResolveFailed:
        return ToolExitResolve;
    case ftpeNetworkDown:
    case ftpeNetworkUnreachable:
    case ftpeHostUnreachable:
    case ftpeConnectionRefused:
    case ftpeAddressNotAvailable:
    case ftpeInvalidAddress:
    case ftpeServerDown:
        return ToolExitConnect;
    case ftpeTimeout:
        return ToolExitTimeout;
    case ftpeLoginDenied:
        return ToolExitLogin;
    case ftpeLocalFileOpen:
    case ftpeLocalFileWrite:
        return ToolExitLocalWrite;
    case ftpeLocalFileRead:
        return ToolExitLocalRead;
    case ftpeConnectionAborted:
    case ftpeConnectionReset:
    case ftpeDisconnected:
    case ftpeDataTransfer:
        return incomplete ? ToolExitIncomplete : ToolExitNetwork;
    case ftpeCommandFailed:
        return ToolExitRemoteFile;
    default:
        return ToolExitFailed;
    }
    if (commandRefused)
        return ToolExitRemoteFile;
    if (incomplete)
        return ToolExitIncomplete;
    return ToolExitNetwork;
}
