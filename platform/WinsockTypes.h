// Windows Sockets 1.1 as seen by its callers: types, constants and the
// signatures of the entry points that the sockets stand-in exports by ordinal.
#pragma once

#include "Types.h"

#include <cstdint>

using SOCKET = std::uintptr_t;
// SOCKET is unsigned, so a test for a negative value cannot find a failed socket or accept;
// compare with this constant.
constexpr SOCKET INVALID_SOCKET = ~SOCKET(0);
// The failure result of the calls that return int; the reason is fetched separately with
// WSAGetLastError.
constexpr int SOCKET_ERROR = -1;
using HANDLE = std::uintptr_t;   // asynchronous-request handle, 0 = none
using u_short = std::uint16_t;
// Winsock's u_long is 32 bits; the name differs from the system's own u_long.
using u_long32 = std::uint32_t;

constexpr int AF_INET_WS = 2;
constexpr int AF_UNSPEC_WS = 0;
constexpr int AF_INET6_WS = 23;   // Winsock's number for IPv6
constexpr int SOCK_STREAM_WS = 1;
constexpr int MSG_OOB_WS = 1;
constexpr int SOL_SOCKET_WS = 0xFFFF;
constexpr int SO_RCVBUF_WS = 0x1002;

// Bits for the last argument of WSAAsyncSelect, to be combined with |: FD_READ | FD_CLOSE is 33.
constexpr long FD_READ = 1;
constexpr long FD_WRITE = 2;
constexpr long FD_OOB = 4;
constexpr long FD_ACCEPT = 8;
constexpr long FD_CONNECT = 16;
constexpr long FD_CLOSE = 32;

constexpr int WSAEINTR = 10004;
constexpr int WSAEBADF = 10009;
constexpr int WSAEACCES = 10013;
constexpr int WSAEFAULT = 10014;
constexpr int WSAEINVAL = 10022;
constexpr int WSAEMFILE = 10024;
constexpr int WSAEWOULDBLOCK = 10035;
constexpr int WSAEINPROGRESS = 10036;
constexpr int WSAEALREADY = 10037;
constexpr int WSAENOTSOCK = 10038;
constexpr int WSAEDESTADDRREQ = 10039;
constexpr int WSAEMSGSIZE = 10040;
constexpr int WSAEPROTOTYPE = 10041;
constexpr int WSAENOPROTOOPT = 10042;
constexpr int WSAEPROTONOSUPPORT = 10043;
constexpr int WSAESOCKTNOSUPPORT = 10044;
constexpr int WSAEOPNOTSUPP = 10045;
constexpr int WSAEPFNOSUPPORT = 10046;
constexpr int WSAEAFNOSUPPORT = 10047;
constexpr int WSAEADDRINUSE = 10048;
constexpr int WSAEADDRNOTAVAIL = 10049;
constexpr int WSAENETDOWN = 10050;
constexpr int WSAENETUNREACH = 10051;
constexpr int WSAENETRESET = 10052;
constexpr int WSAECONNABORTED = 10053;
constexpr int WSAECONNRESET = 10054;
constexpr int WSAENOBUFS = 10055;
constexpr int WSAEISCONN = 10056;
constexpr int WSAENOTCONN = 10057;
constexpr int WSAESHUTDOWN = 10058;
constexpr int WSAETOOMANYREFS = 10059;
constexpr int WSAETIMEDOUT = 10060;
constexpr int WSAECONNREFUSED = 10061;
constexpr int WSAELOOP = 10062;
constexpr int WSAENAMETOOLONG = 10063;
constexpr int WSAEHOSTDOWN = 10064;
constexpr int WSAEHOSTUNREACH = 10065;
constexpr int WSASYSNOTREADY = 10091;
constexpr int WSAVERNOTSUPPORTED = 10092;
constexpr int WSANOTINITIALISED = 10093;
constexpr int WSAHOST_NOT_FOUND = 11001;
constexpr int WSATRY_AGAIN = 11002;
constexpr int WSANO_RECOVERY = 11003;
constexpr int WSANO_DATA = 11004;

// The 16-byte IPv4 address record, laid out as the library expects.
#pragma pack(push, 1)
struct TSockAddrIn {
    // In host byte order, unlike the port and address after it.
    std::uint16_t sin_family;
    std::uint16_t sin_port;     // network byte order
    std::uint32_t sin_addr;     // network byte order
    // Padding that brings 2 + 2 + 4 bytes up to 16.
    std::uint8_t sin_zero[8];
};
#pragma pack(pop)
static_assert(sizeof(TSockAddrIn) == 16);

// The 28-byte IPv6 address record (Winsock 2's sockaddr_in6). The socket
// calls take it in place of TSockAddrIn, told apart by its family and
// length, as Winsock 2 does.
#pragma pack(push, 1)
struct TSockAddrIn6 {
    std::uint16_t sin6_family;   // AF_INET6_WS
    std::uint16_t sin6_port;     // network byte order
    std::uint32_t sin6_flowinfo;
    std::uint8_t sin6_addr[16];
    std::uint32_t sin6_scope_id;
};
#pragma pack(pop)
static_assert(sizeof(TSockAddrIn6) == 28);

// A socket address of either family, big enough for both records.
union TSockAddress {
    TSockAddrIn v4;
    TSockAddrIn6 v6;
    std::uint16_t family;   // the first field of both
};
static_assert(sizeof(TSockAddress) == 28);

// One answer of the protocol-independent lookup, as getaddrinfo's addrinfo:
// a list in the caller's buffer, in the order the system sorted it.
struct TAddrInfo {
    int ai_flags;
    int ai_family;     // AF_INET_WS or AF_INET6_WS
    int ai_socktype;
    int ai_protocol;
    std::uint32_t ai_addrlen;   // 16 or 28
    char* ai_canonname;         // the first record's only, else null
    TSockAddrIn* ai_addr;       // a TSockAddrIn6 when ai_family is AF_INET6_WS
    TAddrInfo* ai_next;
};

// Filled by ws_WSAStartup. Unlike the address record it keeps natural alignment: the fields before
// the pointer take 394 bytes, so with 8-byte pointers lpVendorInfo lies at offset 400.
struct TWSAData {
    // The version granted to the caller, major in the low byte; wHighVersion is the highest one
    // supported.
    WORD wVersion;
    WORD wHighVersion;
    // Room for 256 characters and the terminating zero; the status below has room for 128.
    char szDescription[257];
    char szSystemStatus[129];
    std::uint16_t iMaxSockets;
    std::uint16_t iMaxUdpDg;
    // ws_WSAStartup sets this to null, so callers must not follow it.
    char* lpVendorInfo;
};

// Host-entry record that the asynchronous lookup writes at the start of the
// caller's buffer; the lists and the name it points to live in the same buffer.
struct THostEnt {
    // Since the pointers lead into the caller's buffer, copying the buffer elsewhere leaves them
    // aimed at the old one, and freeing it makes them dangle.
    char* h_name;
    // A list of C strings that ends with a null pointer.
    char** h_aliases;
    std::int16_t h_addrtype;
    // Bytes per address in h_addr_list, 4 for IPv4.
    std::int16_t h_length;
    // Ends with a null pointer. Its entries are raw addresses in network byte order, not text.
    char** h_addr_list;
};

// Signatures of the 46 entry points. Winsock's calling convention is the
// platform's default one here.
extern "C" {
using Taccept = SOCKET (*)(SOCKET, TSockAddrIn*, int*);
using Tbind = int (*)(SOCKET, const TSockAddrIn*, int);
using Tclosesocket = int (*)(SOCKET);
using Tconnect = int (*)(SOCKET, const TSockAddrIn*, int);
using Tgetpeername = int (*)(SOCKET, TSockAddrIn*, int*);
using Tgetsockname = int (*)(SOCKET, TSockAddrIn*, int*);
using Tgetsockopt = int (*)(SOCKET, int, int, char*, int*);
using Thtonl = u_long32 (*)(u_long32);
using Thtons = u_short (*)(u_short);
using Tinet_addr = u_long32 (*)(const char*);
using Tinet_ntoa = char* (*)(std::uint32_t);
using Tioctlsocket = int (*)(SOCKET, long, u_long32*);
using Tlisten = int (*)(SOCKET, int);
using Tntohl = u_long32 (*)(u_long32);
using Tntohs = u_short (*)(u_short);
using Trecv = int (*)(SOCKET, char*, int, int);
using Trecvfrom = int (*)(SOCKET, char*, int, int, TSockAddrIn*, int*);
using Tselect = int (*)(int, void*, void*, void*, const void*);
using Tsend = int (*)(SOCKET, const char*, int, int);
using Tsendto = int (*)(SOCKET, const char*, int, int, const TSockAddrIn*, int);
using Tsetsockopt = int (*)(SOCKET, int, int, const char*, int);
using Tshutdown = int (*)(SOCKET, int);
using Tsocket = SOCKET (*)(int, int, int);
using Tgethostbyaddr = THostEnt* (*)(const char*, int, int);
using Tgethostbyname = THostEnt* (*)(const char*);
using Tgetprotobyname = void* (*)(const char*);
using Tgetprotobynumber = void* (*)(int);
using Tgetservbyname = void* (*)(const char*, const char*);
using Tgetservbyport = void* (*)(int, const char*);
using Tgethostname = int (*)(char*, int);
using TWSAAsyncSelect = int (*)(SOCKET, HWND, UINT, long);
using TWSAAsyncGetHostByAddr = HANDLE (*)(HWND, UINT, const char*, int, int, char*, int);
using TWSAAsyncGetHostByName = HANDLE (*)(HWND, UINT, const char*, char*, int);
using TWSAAsyncGetProtoByNumber = HANDLE (*)(HWND, UINT, int, char*, int);
using TWSAAsyncGetProtoByName = HANDLE (*)(HWND, UINT, const char*, char*, int);
using TWSAAsyncGetServByPort = HANDLE (*)(HWND, UINT, int, const char*, char*, int);
using TWSAAsyncGetServByName = HANDLE (*)(HWND, UINT, const char*, const char*, char*, int);
using TWSACancelAsyncRequest = int (*)(HANDLE);
using TWSASetBlockingHook = void* (*)(void*);
using TWSAUnhookBlockingHook = int (*)();
using TWSAGetLastError = int (*)();
using TWSASetLastError = void (*)(int);
using TWSACancelBlockingCall = int (*)();
using TWSAIsBlocking = int (*)();
using TWSAStartup = int (*)(WORD, TWSAData*);
using TWSACleanup = int (*)();
// Beyond Windows Sockets 1.1, at ordinals of our own (see WinsockStartup.cpp):
// the asynchronous lookup of both families, and address text of both.
// `family` is AF_UNSPEC_WS, AF_INET_WS or AF_INET6_WS.
using TWSAAsyncGetAddrInfo = HANDLE (*)(HWND, UINT, const char* name, int family, char* buf, int bufLen);
using Tinet_pton = int (*)(int family, const char* text, void* address);
using Tinet_ntop = const char* (*)(int family, const void* address, char* text, int textLen);
}
