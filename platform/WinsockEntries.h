// Internal: the 46 entry points of the sockets stand-in and the three of our
// own, exported only through its ordinal table.
#pragma once

#include "WinsockTypes.h"

namespace platform::ws {

// Winsock's fd_set and timeval, as the select entry point receives them.
struct TFdSet {
    // How many leading entries of fd_array are in use; the rest have no meaning.
    unsigned int fd_count;
    // A list of socket handles, not the bit mask of a POSIX fd_set, so the two cannot be cast into
    // each other.
    SOCKET fd_array[64];
};
struct TTimeVal {
    // Both fields are 32 bits wide, unlike the timeval of 64-bit Linux, so a value must be
    // converted field by field.
    std::int32_t tv_sec;
    std::int32_t tv_usec;
};

SOCKET ws_accept(SOCKET s, TSockAddrIn* addr, int* addrLen);
int ws_bind(SOCKET s, const TSockAddrIn* addr, int addrLen);
int ws_closesocket(SOCKET s);
int ws_connect(SOCKET s, const TSockAddrIn* addr, int addrLen);
int ws_getpeername(SOCKET s, TSockAddrIn* addr, int* addrLen);
int ws_getsockname(SOCKET s, TSockAddrIn* addr, int* addrLen);
int ws_getsockopt(SOCKET s, int level, int name, char* value, int* valueLen);
u_long32 ws_htonl(u_long32 v);
u_short ws_htons(u_short v);
u_long32 ws_inet_addr(const char* text);
char* ws_inet_ntoa(std::uint32_t addr);
int ws_ioctlsocket(SOCKET s, long cmd, u_long32* arg);
int ws_listen(SOCKET s, int backlog);
u_long32 ws_ntohl(u_long32 v);
u_short ws_ntohs(u_short v);
int ws_recv(SOCKET s, char* buf, int len, int flags);
int ws_recvfrom(SOCKET s, char* buf, int len, int flags, TSockAddrIn* from, int* fromLen);
int ws_select(int nfds, void* readSet, void* writeSet, void* exceptSet, const void* timeout);
int ws_send(SOCKET s, const char* buf, int len, int flags);
int ws_sendto(SOCKET s, const char* buf, int len, int flags, const TSockAddrIn* to, int toLen);
int ws_setsockopt(SOCKET s, int level, int name, const char* value, int valueLen);
int ws_shutdown(SOCKET s, int how);
SOCKET ws_socket(int af, int type, int protocol);
// Shares its static result record with ws_gethostbyname: the next successful call of either
// overwrites it, and the caller must not free it.
THostEnt* ws_gethostbyaddr(const char* addr, int len, int type);
THostEnt* ws_gethostbyname(const char* name);
// This and the next three return null in every case; only the recorded error differs, depending on
// whether a start-up is held.
void* ws_getprotobyname(const char* name);
void* ws_getprotobynumber(int number);
void* ws_getservbyname(const char* name, const char* proto);
void* ws_getservbyport(int port, const char* proto);
int ws_gethostname(char* name, int len);
int ws_WSAAsyncSelect(SOCKET s, HWND wnd, UINT msg, long events);
// Returns 0 and leaves buf alone, as do the four protocol and service variants below; no message
// follows.
HANDLE ws_WSAAsyncGetHostByAddr(HWND wnd, UINT msg, const char* addr, int len, int type, char* buf, int bufLen);
// Returns a task handle, or 0 with the error recorded. The outcome arrives later as msg, so buf
// must stay valid until then or until the task is cancelled.
HANDLE ws_WSAAsyncGetHostByName(HWND wnd, UINT msg, const char* name, char* buf, int bufLen);
HANDLE ws_WSAAsyncGetProtoByNumber(HWND wnd, UINT msg, int number, char* buf, int bufLen);
HANDLE ws_WSAAsyncGetProtoByName(HWND wnd, UINT msg, const char* name, char* buf, int bufLen);
HANDLE ws_WSAAsyncGetServByPort(HWND wnd, UINT msg, int port, const char* proto, char* buf, int bufLen);
HANDLE ws_WSAAsyncGetServByName(HWND wnd, UINT msg, const char* name, const char* proto, char* buf, int bufLen);
// Returns 0 when the task was still pending, else SOCKET_ERROR; after a successful cancel neither
// the buffer nor the window is touched.
int ws_WSACancelAsyncRequest(HANDLE task);
void* ws_WSASetBlockingHook(void* hook);
int ws_WSAUnhookBlockingHook();
int ws_WSAGetLastError();
void ws_WSASetLastError(int code);
int ws_WSACancelBlockingCall();
int ws_WSAIsBlocking();
int ws_WSAStartup(WORD version, TWSAData* data);
int ws_WSACleanup();
// Like ws_WSAAsyncGetHostByName, but fills buf with a chain of address records for IPv4, IPv6 or
// both, as family asks.
HANDLE ws_WSAAsyncGetAddrInfo(HWND wnd, UINT msg, const char* name, int family, char* buf, int bufLen);
int ws_inet_pton(int family, const char* text, void* address);
const char* ws_inet_ntop(int family, const void* address, char* text, int textLen);

}  // namespace platform::ws
