// Internal: the stand-in's error state and the POSIX-to-Winsock error codes.
#pragma once

namespace platform::ws {

int MapErrno(int posixError);
int MapLookupError(int gaiError, int posixError);

// Winsock's last error is per thread; there is one thread, so per process.
void SetError(int code);
int Error();

// Records errno's code and returns SOCKET_ERROR (-1).
int FailErrno();
// Records code and returns SOCKET_ERROR (-1).
int Fail(int code);

// Start-ups held (WSAStartup less WSACleanup). Inline: every recv and send
// asks.
extern int StartupsHeld;
inline int StartupCount() { return StartupsHeld; }

// False, with WSANOTINITIALISED recorded, when no start-up is held.
bool CheckStartedSlow();
inline bool CheckStarted() { return StartupsHeld > 0 || CheckStartedSlow(); }

}  // namespace platform::ws
