/*
 * Translates errno values and resolver failures into Winsock codes and keeps the last recorded
 * code in one variable for the whole process. A failing call maps its cause, records it and hands
 * back SOCKET_ERROR, which Fail and FailErrno do in one step. The code stays until the next write,
 * so a success leaves an old error visible unless its caller records 0.
 */
#include "WinsockErrors.h"

#include "WinsockTypes.h"

#include <netdb.h>

#include <cerrno>

namespace platform::ws {

namespace {
int lastError = 0;
}

// Several errno values may share one code, so the mapping cannot be reversed. An unlisted value
// becomes WSAEINVAL, never 0.
int MapErrno(int e)
{
    switch (e) {
    case 0: return 0;
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    // Compiled only where the two values differ, because a repeated case label is an error.
    case EWOULDBLOCK:
#endif
    // A pending connect is reported as would-block, the answer Winsock programs test for.
    case EINPROGRESS: return WSAEWOULDBLOCK;
    case EINTR: return WSAEINTR;
    case EBADF: return WSAENOTSOCK;
    case ENOTSOCK: return WSAENOTSOCK;
    case EACCES: return WSAEACCES;
    case EPERM: return WSAEACCES;
    case EFAULT: return WSAEFAULT;
    case EINVAL: return WSAEINVAL;
    case EMFILE: return WSAEMFILE;
    case ENFILE: return WSAEMFILE;
    case EALREADY: return WSAEALREADY;
    case EDESTADDRREQ: return WSAEDESTADDRREQ;
    case EMSGSIZE: return WSAEMSGSIZE;
    case EPROTOTYPE: return WSAEPROTOTYPE;
    case ENOPROTOOPT: return WSAENOPROTOOPT;
    case EPROTONOSUPPORT: return WSAEPROTONOSUPPORT;
    case ESOCKTNOSUPPORT: return WSAESOCKTNOSUPPORT;
    case EOPNOTSUPP: return WSAEOPNOTSUPP;
    case EPFNOSUPPORT: return WSAEPFNOSUPPORT;
    case EAFNOSUPPORT: return WSAEAFNOSUPPORT;
    case EADDRINUSE: return WSAEADDRINUSE;
    case EADDRNOTAVAIL: return WSAEADDRNOTAVAIL;
    case ENETDOWN: return WSAENETDOWN;
    case ENETUNREACH: return WSAENETUNREACH;
    case ENETRESET: return WSAENETRESET;
    case ECONNABORTED: return WSAECONNABORTED;
    case ECONNRESET: return WSAECONNRESET;
    case ENOBUFS: return WSAENOBUFS;
    case ENOMEM: return WSAENOBUFS;
    case EISCONN: return WSAEISCONN;
    case ENOTCONN: return WSAENOTCONN;
    case EPIPE: return WSAESHUTDOWN;
    case ESHUTDOWN: return WSAESHUTDOWN;
    case ETOOMANYREFS: return WSAETOOMANYREFS;
    case ETIMEDOUT: return WSAETIMEDOUT;
    case ECONNREFUSED: return WSAECONNREFUSED;
    case ELOOP: return WSAELOOP;
    case ENAMETOOLONG: return WSAENAMETOOLONG;
    case EHOSTDOWN: return WSAEHOSTDOWN;
    case EHOSTUNREACH: return WSAEHOSTUNREACH;
    default: return WSAEINVAL;
    }
}

int MapLookupError(int gai, int posixError)
{
    switch (gai) {
    case 0: return 0;
    case EAI_NONAME: return WSAHOST_NOT_FOUND;
#ifdef EAI_NODATA
    // Not every system defines this code or the next, hence the guards.
    case EAI_NODATA: return WSANO_DATA;
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY: return WSANO_DATA;
#endif
    case EAI_AGAIN: return WSATRY_AGAIN;
    case EAI_MEMORY: return WSAENOBUFS;
    // The resolver points to errno here. If that is 0, a general failure is reported so that the
    // result is not mistaken for success.
    case EAI_SYSTEM: return posixError ? MapErrno(posixError) : WSANO_RECOVERY;
    default: return WSANO_RECOVERY;
    }
}

void SetError(int code) { lastError = code; }
int Error() { return lastError; }

// Must be called directly after the failing system call, before anything else can change errno.
int FailErrno()
{
    lastError = MapErrno(errno);
    return SOCKET_ERROR;
}

int Fail(int code)
{
    lastError = code;
    return SOCKET_ERROR;
}

// Reached from the inline CheckStarted when the quick test fails. It records the error, which
// keeps that work out of the path taken by every send and receive.
bool CheckStartedSlow()
{
    if (StartupCount() > 0)
        return true;
    lastError = WSANOTINITIALISED;
    return false;
}

}  // namespace platform::ws
