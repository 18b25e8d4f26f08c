/*
 * Turns the record of a run that did not complete into one exit status. A reported first error
 * decides the status, in some cases with the refusal code or the shortfall; with ftpeNone the
 * refusal is weighed first, then the shortfall. Success is never returned, so the caller settles
 * that before calling.
 */
#include "tools/ExitCodes.h"

ToolExit ToolExitFor(const ToolEnd& end)
{
    const bool incomplete = end.incomplete;
    switch (end.firstError) {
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
        return end.refusalCode == 425 ? ToolExitConnect : ToolExitRemoteFile;
    default:
        return ToolExitFailed;
    }
    if (end.commandRefused) {
        // 425: the data connection could not be made; 426: it broke. Neither
        // says anything of the file.
        if (end.refusalCode == 425)
            return ToolExitConnect;
        // A refusal after data counts as a broken transfer, not a refused file: 550 after data
        // gives 56, or 18 when short; 550 before data gives 78.
        if (end.refusalCode == 426 || end.dataCame)
            return incomplete ? ToolExitIncomplete : ToolExitNetwork;
        return ToolExitRemoteFile;
    }
    if (incomplete)
        return ToolExitIncomplete;
    return ToolExitNetwork;
}
