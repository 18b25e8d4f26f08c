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

// False, with WSANOTINITIALISED recorded, when no start-up is held.
bool CheckStarted();
int StartupCount();

}  // namespace platform::ws
