/*
 * Keeps the table that owns the open sockets: AddSocket enters a descriptor under a fresh id, and
 * RemoveSocket takes it out and winds it down.
 */
#include "WinsockSocket.h"

#include "IdMap.h"
#include "WinsockHeldSends.h"
#include "WinsockErrors.h"
#include "WinsockSelect.h"

#include <unistd.h>

#include <memory>

namespace platform::ws {

// Constant-initialised: no guard on the look-up every recv and every
// notification makes.
constinit SocketTable OpenSockets;

namespace {

SocketTable& table() { return OpenSockets; }

}  // namespace

Socket* FindSocket(SOCKET s)
{
    Socket* p = PeekSocket(s);
    if (!p)
        SetError(WSAENOTSOCK);
    return p;
}


Socket& AddSocket(int fd, int type)
{
    auto& t = table();
    auto s = std::make_unique<Socket>();
    s->id = t.nextId++;
    s->fd = fd;
    s->type = type;
    const SOCKET id = s->id;
    return t.open.insert(id, std::move(s));
}

void RemoveSocket(SOCKET id)
{
    // Out of the table first, so notifications still queued for this id fail their open check.
    std::unique_ptr<Socket> s = table().open.take(id);
    if (!s)
        return;
    // The notifiers hold a plain pointer to the socket and watch its descriptor, so they go before
    // either does.
    DropNotifiers(*s);
    if (CloseAfterHeldSends(*s))
        ::close(s->fd);
}

void CloseAllSockets()
{
    while (!table().open.empty())
        RemoveSocket(table().open.anyId());
}

std::size_t SocketCount() { return table().open.size(); }

}  // namespace platform::ws
