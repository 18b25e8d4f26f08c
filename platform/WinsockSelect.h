// Internal: asynchronous selection. Notifiers are enabled only while a
// notification can be owed, so nothing polls in a busy loop.
#pragma once

#include "WinsockSocket.h"

namespace platform::ws {

// Arms or disarms the socket's notifiers to match its state.
void Rearm(Socket& s);
void DropNotifiers(Socket& s);

// Queues one notification for the socket's current selection.
void Notify(Socket& s, long event, int error);

// Re-enabling hooks called by the socket calls.
void AfterRecv(Socket& s, bool oob);
void AfterSendBlocked(Socket& s);
void AfterAccept(Socket& listener);
// connect on a selected socket: the outcome is reported later, as on Winsock.
void ConnectStarted(Socket& s);
void ConnectFinishedNow(Socket& s, int error);

}  // namespace platform::ws
