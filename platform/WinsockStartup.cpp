// The stand-in's start-up and clean-up, its error calls, and its ordinal
// table as the built-in module "WSOCK32.DLL".
#include "WinsockEntries.h"
#include "WinsockErrors.h"
#include "WinsockLookup.h"
#include "WinsockModule.h"
#include "WinsockSocket.h"
#include "WinsockTestHooks.h"

#include <sys/resource.h>

#include <algorithm>
#include <cstring>

namespace platform::ws {

namespace {

// Opaque to this code: it is stored and handed back, and null means that no hook is set.
void* blockingHook = nullptr;

constexpr char kDescription[] = "Tavro sockets: Windows Sockets 1.1 over POSIX";
constexpr char kStatus[] = "Running";

}  // namespace

int StartupsHeld = 0;

int ws_WSAStartup(WORD version, TWSAData* data)
{
    // Returns its error instead of recording it, as Winsock does.
    if (!data)
        return WSAEFAULT;
    // The major version sits in the low byte: 0x0101 is 1.1, and 0x0002 is 2.0, not 0.2.
    const int major = version & 0xFF, minor = (version >> 8) & 0xFF;
    if (major == 0)
        return WSAVERNOTSUPPORTED;
    std::memset(data, 0, sizeof *data);
    // A request for 1.0 gets 1.0. Others with a non-zero major get 1.1, so a caller asking for 2.0
    // (0x0002) reads 0x0101 here and must decide whether that is enough.
    data->wVersion = (major == 1 && minor == 0) ? 0x0001 : 0x0101;
    data->wHighVersion = 0x0101;
    // sizeof counts the terminating zero, so the text arrives as a complete C string.
    std::memcpy(data->szDescription, kDescription, sizeof kDescription);
    std::memcpy(data->szSystemStatus, kStatus, sizeof kStatus);
    rlimit rl{};
    rlim_t maxFds = ::getrlimit(RLIMIT_NOFILE, &rl) == 0 ? rl.rlim_cur : 1024;
    // The field has 16 bits and the limit may be huge or RLIM_INFINITY, so it is capped before the
    // cast; a limit of 65536 would otherwise be cut to 0.
    data->iMaxSockets = static_cast<std::uint16_t>(std::min<rlim_t>(maxFds, 32767));
    data->iMaxUdpDg = 65467;
    data->lpVendorInfo = nullptr;
    // Counted after both error returns, so a refused start-up needs no clean-up.
    ++StartupsHeld;
    return 0;
}

// Start-ups nest: after two of them the first clean-up just lowers the count to 1, and the second
// one releases the sockets and lookups.
int ws_WSACleanup()
{
    if (StartupsHeld == 0)
        return Fail(WSANOTINITIALISED);
    if (--StartupsHeld == 0) {
        // The last clean-up ends everything the process still had open.
        CloseAllSockets();
        CancelAllLookups();
        blockingHook = nullptr;
    }
    return 0;
}

// Neither error call asks for a start-up, so a caller can still read why a clean-up without one
// failed.
int ws_WSAGetLastError() { return Error(); }
void ws_WSASetLastError(int code) { SetError(code); }

void* ws_WSASetBlockingHook(void* hook)
{
    if (!CheckStarted())
        return nullptr;
    // Kept for the caller's sake; nothing here blocks the loop long enough
    // to need it.
    void* previous = blockingHook;
    blockingHook = hook;
    return previous;
}

int ws_WSAUnhookBlockingHook()
{
    if (!CheckStarted())
        return SOCKET_ERROR;
    blockingHook = nullptr;
    return 0;
}

int ws_WSACancelBlockingCall()
{
    if (!CheckStarted())
        return SOCKET_ERROR;
    return Fail(WSAEINVAL);   // no blocking call is ever in progress
}

int ws_WSAIsBlocking() { return 0; }

namespace {

// Erases the signature so that one table can hold them. A caller must cast the pointer back to the
// exact type, such as Tbind for ordinal 2, before calling it.
template <typename F>
FARPROC proc(F f)
{
    return reinterpret_cast<FARPROC>(f);
}

const TOrdinalEntry kTable[] = {
    {1, proc(ws_accept)},
    {2, proc(ws_bind)},
    {3, proc(ws_closesocket)},
    {4, proc(ws_connect)},
    {5, proc(ws_getpeername)},
    {6, proc(ws_getsockname)},
    {7, proc(ws_getsockopt)},
    {8, proc(ws_htonl)},
    {9, proc(ws_htons)},
    {10, proc(ws_inet_addr)},
    {11, proc(ws_inet_ntoa)},
    {12, proc(ws_ioctlsocket)},
    {13, proc(ws_listen)},
    {14, proc(ws_ntohl)},
    {15, proc(ws_ntohs)},
    {16, proc(ws_recv)},
    {17, proc(ws_recvfrom)},
    {18, proc(ws_select)},
    {19, proc(ws_send)},
    {20, proc(ws_sendto)},
    {21, proc(ws_setsockopt)},
    {22, proc(ws_shutdown)},
    {23, proc(ws_socket)},
    {51, proc(ws_gethostbyaddr)},
    {52, proc(ws_gethostbyname)},
    {53, proc(ws_getprotobyname)},
    {54, proc(ws_getprotobynumber)},
    {55, proc(ws_getservbyname)},
    {56, proc(ws_getservbyport)},
    {57, proc(ws_gethostname)},
    {101, proc(ws_WSAAsyncSelect)},
    {102, proc(ws_WSAAsyncGetHostByAddr)},
    {103, proc(ws_WSAAsyncGetHostByName)},
    {104, proc(ws_WSAAsyncGetProtoByNumber)},
    {105, proc(ws_WSAAsyncGetProtoByName)},
    {106, proc(ws_WSAAsyncGetServByPort)},
    {107, proc(ws_WSAAsyncGetServByName)},
    {108, proc(ws_WSACancelAsyncRequest)},
    {109, proc(ws_WSASetBlockingHook)},
    {110, proc(ws_WSAUnhookBlockingHook)},
    {111, proc(ws_WSAGetLastError)},
    {112, proc(ws_WSASetLastError)},
    {113, proc(ws_WSACancelBlockingCall)},
    {114, proc(ws_WSAIsBlocking)},
    {115, proc(ws_WSAStartup)},
    {116, proc(ws_WSACleanup)},
    // Ours, beyond Windows Sockets 1.1: the lookup of both families and the
    // address text of both. A library without them still loads; the caller
    // then keeps to the IPv4 calls above.
    {200, proc(ws_WSAAsyncGetAddrInfo)},
    {201, proc(ws_inet_pton)},
    {202, proc(ws_inet_ntop)},
    {0, nullptr},
};

}  // namespace

}  // namespace platform::ws

namespace platform {

const TOrdinalEntry* WinsockOrdinalTable() { return ws::kTable; }

void EnsureWinsockModuleRegistered()
{
    static bool done = false;
    if (done)
        return;
    // Set before the registration, so a call arriving during it returns at once.
    done = true;
    RegisterBuiltinModule("WSOCK32.DLL", ws::kTable);
}

}  // namespace platform

int platform::winsock_test::StartupCount() { return ws::StartupCount(); }
std::size_t platform::winsock_test::OpenSocketCount() { return ws::SocketCount(); }
