// Internal: which sockets hold collected sends (WinsockWriteBehind.h) and
// the moments those are handed to the kernel.
#pragma once

#include "WinsockSocket.h"

#include <sys/types.h>

namespace platform::ws {

// Sends are collected on a connected stream socket selected for
// notifications, while a Qt event loop can hand them over when it idles.
bool CollectsSends(const Socket& s);

// A send on a collecting socket; what other sockets hold goes first.
ssize_t CollectedSend(Socket& s, const char* buf, std::size_t len, int posixFlags);

// True while some socket holds bytes; kept with the list of holders, so the
// check before every receive is one load when nothing is held.
extern constinit bool SendsHeld;

// Hands over what every socket holds, as far as the kernel takes it: when
// the loop is about to wait, before every receive and before any send that
// is not collected.
void FlushAllHeldSends();
inline void FlushHeldSends()
{
    if (SendsHeld)
        FlushAllHeldSends();
}

// A socket whose kernel buffer refused part of its bytes: more is handed
// over when it becomes writable. True when nothing is left held.
bool FlushWhenWritable(Socket& s);

// The socket is leaving the table: its held bytes still go to the peer,
// from the loop. A connection with bytes still on their way ends with a
// shutdown for writing and stays open, dropping what the peer sends, until
// the peer ends too (at most 30 s), so that nothing arriving meanwhile
// makes the close a reset. True when the caller may close the descriptor
// at once.
bool CloseAfterHeldSends(Socket& s);

}  // namespace platform::ws
