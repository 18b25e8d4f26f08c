// Test hooks of the sockets stand-in. Not for program code.
#pragma once

#include <cstddef>

namespace platform::winsock_test {

// While on, new host lookups are accepted but never answered (time-out tests).
void SetLookupsNeverAnswer(bool on);

// Start-ups currently held (WSAStartup minus WSACleanup).
int StartupCount();

// Sockets open in the stand-in, and lookups still pending.
std::size_t OpenSocketCount();
std::size_t PendingLookupCount();

}  // namespace platform::winsock_test
