// The stand-in's name services: host lookups (blocking and asynchronous);
// the protocol and service databases do not exist here and say so cleanly.
#include "WinsockEntries.h"
#include "WinsockErrors.h"
#include "WinsockLookup.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform::ws {

namespace {

// The record of the blocking calls lives in one static buffer, as on Winsock.
THostEnt* staticHostEnt(const HostAnswer& a)
{
    // Aligned because callers read it as a THostEnt, while WriteHostEnt itself copies byte-wise.
    // With 35 addresses and 8-byte pointers the lists and addresses take 8 + 288 + 140 = 436
    // bytes; the record and the name share the rest.
    alignas(8) static char buf[1024];
    if (a.error) {
        SetError(a.error);
        return nullptr;
    }
    bool fitted = false;
    WriteHostEnt(a, buf, sizeof buf, fitted);
    if (!fitted) {
        SetError(WSANO_RECOVERY);
        return nullptr;
    }
    return reinterpret_cast<THostEnt*>(buf);
}

// Callers check for a held start-up first, so this code does not overwrite WSANOTINITIALISED.
void* noDatabase()
{
    SetError(WSANO_RECOVERY);
    return nullptr;
}

// StartLookup numbers its tasks from 1, so 0 cannot be mistaken for a running lookup.
HANDLE notOffered()
{
    SetError(WSAEOPNOTSUPP);
    return 0;
}

}  // namespace

THostEnt* ws_gethostbyname(const char* name)
{
    if (!CheckStarted())
        return nullptr;
    if (!name) {
        SetError(WSAEFAULT);
        return nullptr;
    }
    return staticHostEnt(LookUp(name));
}

THostEnt* ws_gethostbyaddr(const char* addr, int len, int type)
{
    if (!CheckStarted())
        return nullptr;
    if (!addr) {
        SetError(WSAEFAULT);
        return nullptr;
    }
    // IPv4 only: exactly four bytes in network order, copied unconverted into s_addr below.
    if (type != AF_INET_WS || len != 4) {
        SetError(WSAEAFNOSUPPORT);
        return nullptr;
    }
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    std::memcpy(&sa.sin_addr.s_addr, addr, 4);
    char host[NI_MAXHOST];
    // Cleared so that a failure does not hand MapLookupError an errno left by an earlier call.
    errno = 0;
    // NI_NAMEREQD makes an address without a name an error; otherwise getnameinfo would succeed
    // with the numeric text as the name.
    int rc = ::getnameinfo(reinterpret_cast<sockaddr*>(&sa), sizeof sa, host, sizeof host,
                           nullptr, 0, NI_NAMEREQD);
    HostAnswer a;
    if (rc != 0) {
        a.error = MapLookupError(rc, errno);
    } else {
        a.name = host;
        a.addresses.push_back(sa.sin_addr.s_addr);
    }
    return staticHostEnt(a);
}

void* ws_getprotobyname(const char*) { return CheckStarted() ? noDatabase() : nullptr; }
void* ws_getprotobynumber(int) { return CheckStarted() ? noDatabase() : nullptr; }
void* ws_getservbyname(const char*, const char*) { return CheckStarted() ? noDatabase() : nullptr; }
void* ws_getservbyport(int, const char*) { return CheckStarted() ? noDatabase() : nullptr; }

int ws_gethostname(char* name, int len)
{
    if (!CheckStarted())
        return SOCKET_ERROR;
    // Lengths of zero or less stop here, since the cast to size_t below would turn -1 into a huge
    // size.
    if (!name || len <= 0)
        return Fail(WSAEFAULT);
    // One byte is held back and the array zeroed, so the text ends in a null even if gethostname
    // cuts the name without adding one.
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0)
        return FailErrno();
    std::size_t n = std::strlen(host);
    // The terminator counts: a name of 4 characters needs a len of at least 5, and a shorter
    // buffer is left untouched.
    if (n + 1 > static_cast<std::size_t>(len))
        return Fail(WSAEFAULT);
    std::memcpy(name, host, n + 1);
    return 0;
}

HANDLE ws_WSAAsyncGetHostByName(HWND wnd, UINT msg, const char* name, char* buf, int bufLen)
{
    return StartLookup(wnd, msg, name, buf, bufLen);
}

HANDLE ws_WSAAsyncGetAddrInfo(HWND wnd, UINT msg, const char* name, int family, char* buf, int bufLen)
{
    if (!CheckStarted())
        return 0;
    // StartLookup does not check the family, so other values are refused here, after the start-up
    // check so that its error comes first.
    if (family != AF_UNSPEC_WS && family != AF_INET_WS && family != AF_INET6_WS) {
        SetError(WSAEAFNOSUPPORT);
        return 0;
    }
    return StartLookup(wnd, msg, name, buf, bufLen, family);
}

int ws_WSACancelAsyncRequest(HANDLE task) { return CancelLookup(task); }

HANDLE ws_WSAAsyncGetHostByAddr(HWND, UINT, const char*, int, int, char*, int)
{
    return CheckStarted() ? notOffered() : 0;
}
HANDLE ws_WSAAsyncGetProtoByNumber(HWND, UINT, int, char*, int)
{
    return CheckStarted() ? notOffered() : 0;
}
HANDLE ws_WSAAsyncGetProtoByName(HWND, UINT, const char*, char*, int)
{
    return CheckStarted() ? notOffered() : 0;
}
HANDLE ws_WSAAsyncGetServByPort(HWND, UINT, int, const char*, char*, int)
{
    return CheckStarted() ? notOffered() : 0;
}
HANDLE ws_WSAAsyncGetServByName(HWND, UINT, const char*, const char*, char*, int)
{
    return CheckStarted() ? notOffered() : 0;
}

}  // namespace platform::ws
