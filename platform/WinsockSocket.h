// Internal: one socket of the stand-in and the table of open sockets.
//
// SOCKET values are ids handed out once and never again, so a stale value can
// never name a newer socket that happens to reuse the same descriptor.
#pragma once

#include "IdMap.h"
#include "WinsockErrors.h"
#include "WinsockReadAhead.h"
#include "WinsockWriteBehind.h"
#include "WinsockTypes.h"

class QSocketNotifier;

namespace platform::ws {

enum class Link { None, Connecting, Connected, Failed, Listening };

// One descriptor watch of the loop. `on` mirrors the notifier's state, so
// re-arming after every recv need not ask Qt.
struct Watch {
    QSocketNotifier* notifier = nullptr;
    bool on = false;
};

struct Socket {
    SOCKET id = INVALID_SOCKET;
    int fd = -1;
    int type = 0;
    int family = 0;             // the system's AF_INET or AF_INET6
    bool nonBlocking = false;
    Link link = Link::None;

    // Asynchronous selection (WSAAsyncSelect).
    HWND wnd = 0;
    UINT msg = 0;
    long mask = 0;

    // Re-enabling state: a notification is owed only while its flag allows.
    bool readPending = false;   // data seen (FD_READ posted or owed); wait for recv
    bool eofSeen = false;       // peer has closed (or reset)
    WORD closeError = 0;        // 0 orderly, else the reset's code
    bool closePosted = false;   // FD_CLOSE comes once per socket
    bool writeOwed = false;     // FD_WRITE after connect and after a blocked send
    bool acceptPending = false; // FD_ACCEPT posted; wait for accept
    bool oobPending = false;    // FD_OOB posted; wait for recv(MSG_OOB)

    ReadAhead ahead;            // stream sockets: data taken from the kernel, not yet read
    WriteBehind behind;         // selected stream sockets: data sent, not yet handed over
    int shutdownOwed = -1;      // a shutdown(2) `how` that waits for the held data

    Watch readWatch;
    Watch writeWatch;
    Watch exceptWatch;
};

// The open sockets. Looked up inline: every recv, send and notification
// does, once per 2048-byte data chunk.
struct SocketTable {
    platform::IdMap<Socket> open;
    SOCKET nextId = 0x100;
};
extern constinit SocketTable OpenSockets;

// Like FindSocket, but records nothing.
inline Socket* PeekSocket(SOCKET s) { return OpenSockets.open.find(s); }
// The open socket with this id, or nullptr with WSAENOTSOCK recorded.
Socket* FindSocket(SOCKET s);
// FindSocket after the start-up check: nullptr with WSANOTINITIALISED
// recorded when the stand-in is not started.
inline Socket* StartedSocket(SOCKET s)
{
    if (!CheckStarted())
        return nullptr;
    if (Socket* p = PeekSocket(s))
        return p;
    return FindSocket(s);
}
Socket& AddSocket(int fd, int type);
void RemoveSocket(SOCKET s);   // closes the descriptor, drops notifiers
void CloseAllSockets();
std::size_t SocketCount();

}  // namespace platform::ws
