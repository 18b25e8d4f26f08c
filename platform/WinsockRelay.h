// Internal: how the stand-in's notifications travel through the one message
// queue. Socket notifications go to the selecting window with a guard that
// drops them at delivery once the socket is closed; lookup answers pass a
// window of the stand-in's own, which calls the caller only if the lookup is
// still wanted. Nothing arrives for a closed socket or a cancelled lookup.
#pragma once

#include "WinsockTypes.h"

namespace platform::ws {

void RelaySocketEvent(HWND wnd, UINT msg, SOCKET s, LPARAM lParam);
void RelayLookup(HANDLE task);

}  // namespace platform::ws
