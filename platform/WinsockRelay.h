// Internal: the stand-in's notifications travel through the one message queue
// via a relay window of its own. At delivery the relay checks that the socket
// is still open (or the lookup still wanted) and only then calls the target
// window, so nothing arrives for a closed socket or a cancelled lookup.
#pragma once

#include "WinsockTypes.h"

namespace platform::ws {

void RelaySocketEvent(HWND wnd, UINT msg, SOCKET s, LPARAM lParam);
void RelayLookup(HANDLE task);

}  // namespace platform::ws
