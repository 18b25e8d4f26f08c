#include "WinsockSocket.h"

#include "WinsockErrors.h"
#include "WinsockSelect.h"

#include <unistd.h>

#include <memory>
#include <unordered_map>

namespace platform::ws {

namespace {

struct Table {
    std::unordered_map<SOCKET, std::unique_ptr<Socket>> open;
    SOCKET nextId = 0x100;
};

Table& table()
{
    static Table t;
    return t;
}

}  // namespace

Socket* PeekSocket(SOCKET s)
{
    auto& open = table().open;
    auto it = open.find(s);
    return it == open.end() ? nullptr : it->second.get();
}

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
    Socket& ref = *s;
    t.open.emplace(ref.id, std::move(s));
    return ref;
}

void RemoveSocket(SOCKET id)
{
    auto& open = table().open;
    auto it = open.find(id);
    if (it == open.end())
        return;
    std::unique_ptr<Socket> s = std::move(it->second);
    open.erase(it);
    DropNotifiers(*s);
    ::close(s->fd);
}

void CloseAllSockets()
{
    while (!table().open.empty())
        RemoveSocket(table().open.begin()->first);
}

std::size_t SocketCount() { return table().open.size(); }

}  // namespace platform::ws
