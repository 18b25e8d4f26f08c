// Turning the control connection's sockets error into an FtpError and a
// text; every such error is fatal.
#include "ftp/Ftp.h"

namespace {
struct SocketErrorMapping {
    FtpError code;
    const char* text;
};

SocketErrorMapping MapSocketError(WORD error)
{
    switch (error) {
    case 10093: return {ftpeWinsockNotLoaded, "Winsock not initialized"};
    case 10050: return {ftpeNetworkDown, "Network down"};
    case 10013: return {ftpeInvalidAddress, "Invalid address specified"};
    case 10004: case 10014: case 10022: case 10036: case 10038: case 10040:
    case 10045: case 10047: case 10048: case 10056: case 10057: case 10058:
        return {ftpeInternal, "Unexpected internal error in component"};
    case 10052: case 10055: return {ftpeWinsockFailed, "General Winsock Error"};
    case 10053: return {ftpeConnectionAborted, "Connection aborted due to timeout or other failure"};
    case 10054: return {ftpeConnectionReset, "Connection reset by remote side"};
    case 10060: return {ftpeTimeout, "timeout"};
    case 10024: return {ftpeOutOfSockets, "Out of sockets"};
    case 10051: return {ftpeNetworkUnreachable, "Network unreachable"};
    case 10049: return {ftpeAddressNotAvailable, "Address not available"};
    case 10061: return {ftpeConnectionRefused, "Connection Refused"};
    case 11001: case 11002: case 11003: case 11004:
        return {ftpeResolveFailed, "Address resolution error"};
    case 10065: return {ftpeHostUnreachable, "Host Unreachable"};
    default: return {ftpeUnknown, "Unknown Error"};
    }
}
}

bool TFtp::CheckSocketError()
{
    // After a shut-down nothing is reported, and the caller's step is over.
    if (ShutDown)
        return true;
    const WORD error = LastError;
    if (error == 0) {
        FLastFtpError = ftpeNone;
        return false;
    }
    const SocketErrorMapping mapping = MapSocketError(error);
    FLastFtpError = mapping.code;
    FailSession(mapping.code, mapping.text);
    ShutDownSockets();
    return true;
}
