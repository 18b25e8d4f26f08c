#include "tools/ExitCodes.h"

namespace {

ToolExit TlsExit(const ToolEnd& end)
{
    // A link that failed says why; a refusal of the protection commands
    // under --tls=required leaves the link untouched.
    switch (end.tlsError) {
    case tlseUntrusted:
    case tlseExpired:
    case tlseHostName:
    case tlseBadCertificate:
    case tlsePin:
        return ToolExitCertificate;
    case tlseNone:
        if (end.refusedCommand == "AUTH" || end.refusedCommand == "PBSZ" || end.refusedCommand == "PROT")
            return ToolExitTlsRefused;
        return ToolExitTls;
    default:
        return ToolExitTls;
    }
}

// The status of a command the server refused, by the command.
ToolExit RefusedCommandExit(const std::string& command)
{
    if (command == "STOR")
        return ToolExitUploadRefused;
    if (command == "RNFR" || command == "RNTO")
        return ToolExitRenameRefused;
    // The listing itself, or the check of an empty one (MLST, CWD).
    if (command == "LIST" || command == "MLSD" || command == "MLST" || command == "CWD")
        return ToolExitFolderMissing;
    if (command == "EPSV" || command == "PASV")
        return ToolExitPassiveRefused;
    return ToolExitRemoteFile;
}

}  // namespace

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
    case ftpeTlsFailed:
        return TlsExit(end);
    case ftpeCommandFailed:
        return end.refusalCode == 425 ? ToolExitConnect : RefusedCommandExit(end.refusedCommand);
    default:
        return ToolExitFailed;
    }
    if (end.commandRefused) {
        // 425: the data connection could not be made; 426: it broke. Neither
        // says anything of the file.
        if (end.refusalCode == 425)
            return ToolExitConnect;
        // A refused upload is one whatever was sent before the refusal came.
        if (end.refusedCommand == "STOR" && end.refusalCode != 426)
            return ToolExitUploadRefused;
        if (end.refusalCode == 426 || end.dataCame)
            return incomplete ? ToolExitIncomplete : ToolExitNetwork;
        return RefusedCommandExit(end.refusedCommand);
    }
    if (incomplete)
        return ToolExitIncomplete;
    return ToolExitNetwork;
}
