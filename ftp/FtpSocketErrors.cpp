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
    case WSANOTINITIALISED: return {ftpeWinsockNotLoaded, "Winsock not initialized"};
    case WSAENETDOWN: return {ftpeNetworkDown, "Network down"};
    case WSAEACCES: return {ftpeInvalidAddress, "Invalid address specified"};
    case WSAEINTR: case WSAEFAULT: case WSAEINVAL: case WSAEINPROGRESS:
    case WSAENOTSOCK: case WSAEMSGSIZE: case WSAEOPNOTSUPP: case WSAEAFNOSUPPORT:
    case WSAEADDRINUSE: case WSAEISCONN: case WSAENOTCONN: case WSAESHUTDOWN:
        return {ftpeInternal, "Unexpected internal error in component"};
    case WSAENETRESET: case WSAENOBUFS: return {ftpeWinsockFailed, "General Winsock Error"};
    case WSAECONNABORTED: return {ftpeConnectionAborted, "Connection aborted due to timeout or other failure"};
    case WSAECONNRESET: return {ftpeConnectionReset, "Connection reset by remote side"};
    case WSAETIMEDOUT: return {ftpeTimeout, "timeout"};
    case WSAEMFILE: return {ftpeOutOfSockets, "Out of sockets"};
    case WSAENETUNREACH: return {ftpeNetworkUnreachable, "Network unreachable"};
    case WSAEADDRNOTAVAIL: return {ftpeAddressNotAvailable, "Address not available"};
    case WSAECONNREFUSED: return {ftpeConnectionRefused, "Connection Refused"};
    case WSAHOST_NOT_FOUND: case WSATRY_AGAIN: case WSANO_RECOVERY: case WSANO_DATA:
        return {ftpeResolveFailed, "Address resolution error"};
    case WSAEHOSTUNREACH: return {ftpeHostUnreachable, "Host Unreachable"};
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
    // A kept connection that broke while it waited, or before the first
    // reply of a retrieve on it, fails nothing.
    if (reuseUnconfirmed_ || (sessionKept_ && !Chained && !FBusy)) {
        ReportInfo(ftpiDisconnected, "Disconnected");
        KeptSessionEnds();
        return true;
    }
    const SocketErrorMapping mapping = MapSocketError(error);
    FLastFtpError = mapping.code;
    FailSession(mapping.code, mapping.text);
    ShutDownSockets();
    return true;
}
