#include "WinsockRelay.h"

#include "Dispatcher.h"
#include "Messages.h"
#include "WinsockLookup.h"
#include "WinsockSocket.h"

namespace platform::ws {

namespace {

constexpr UINT kLookupMessage = WM_USER + 0x7000;

void onLookupMessage(TMessage& m)
{
    if (m.Msg == kLookupMessage)
        DeliverLookup(static_cast<HANDLE>(m.WParam));
}

// The window that lookup answers pass through on their way to the caller.
HWND lookupWindow()
{
    static const HWND wnd = AllocateHWnd(onLookupMessage);
    return wnd;
}

bool socketStillOpen(WPARAM sock) { return PeekSocket(static_cast<SOCKET>(sock)) != nullptr; }

}  // namespace

void RelaySocketEvent(HWND wnd, UINT msg, SOCKET s, LPARAM lParam)
{
    // Straight into the queue, the way Winsock posts; the guard drops it if
    // the socket is closed before it comes up. Ids are never reused, so a
    // new socket cannot inherit it.
    PostGuarded(wnd, msg, s, lParam, socketStillOpen);
}

// A cancelled lookup is no longer pending when its answer comes up, and
// DeliverLookup then does nothing.
void RelayLookup(HANDLE task) { PostMessageA(lookupWindow(), kLookupMessage, task, 0); }

}  // namespace platform::ws
