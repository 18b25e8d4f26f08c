#include "WinsockRelay.h"

#include "Messages.h"
#include "WinsockLookup.h"
#include "WinsockSocket.h"

#include <cstdint>
#include <vector>

namespace platform::ws {

namespace {

constexpr UINT kRelayMessage = WM_USER + 0x7000;

struct Note {
    HWND wnd;
    UINT msg;
    SOCKET sock;
    LPARAM lParam;
    HANDLE task;   // non-zero: a lookup's answer
};

struct Relay {
    HWND wnd = 0;
    // Slots are reused, so a steady stream of notifications allocates nothing.
    std::vector<Note> notes;
    std::vector<std::uint32_t> freeSlots;
};

void onRelay(TMessage& m);

Relay& relay()
{
    static Relay r;
    if (!r.wnd)
        r.wnd = AllocateHWnd(onRelay);
    return r;
}

void onRelay(TMessage& m)
{
    if (m.Msg != kRelayMessage)
        return;
    Relay& r = relay();
    auto i = static_cast<std::uint32_t>(m.WParam);
    if (i >= r.notes.size())
        return;
    Note n = r.notes[i];
    r.freeSlots.push_back(i);
    if (n.task) {
        DeliverLookup(n.task);
        return;
    }
    // Dropped when the socket was closed after the notification was queued.
    if (PeekSocket(n.sock))
        SendMessageA(n.wnd, n.msg, n.sock, n.lParam);
}

void post(const Note& n)
{
    Relay& r = relay();
    std::uint32_t i;
    if (!r.freeSlots.empty()) {
        i = r.freeSlots.back();
        r.freeSlots.pop_back();
        r.notes[i] = n;
    } else {
        i = static_cast<std::uint32_t>(r.notes.size());
        r.notes.push_back(n);
    }
    if (!PostMessageA(r.wnd, kRelayMessage, i, 0))
        r.freeSlots.push_back(i);
}

}  // namespace

void RelaySocketEvent(HWND wnd, UINT msg, SOCKET s, LPARAM lParam)
{
    if (!IsWindowAlive(wnd))
        return;
    post({wnd, msg, s, lParam, 0});
}

void RelayLookup(HANDLE task) { post({0, 0, 0, 0, task}); }

}  // namespace platform::ws
