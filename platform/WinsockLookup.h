// Internal: host lookups (the one worker thread) and the host-entry record.
#pragma once

#include "WinsockTypes.h"

#include <cstdint>
#include <string>
#include <vector>

namespace platform::ws {

struct HostAnswer {
    int error = 0;
    std::string name;
    std::vector<std::uint32_t> addresses;   // network byte order
};

// Blocking IPv4 lookup (used by the worker and by gethostbyname).
HostAnswer LookUp(const std::string& name);

// Writes the record with its lists and name into buf; returns the bytes it
// needs. Writes nothing when they do not fit.
int WriteHostEnt(const HostAnswer& answer, char* buf, int bufLen, bool& fitted);

HANDLE StartLookup(HWND wnd, UINT msg, const char* name, char* buf, int bufLen);
int CancelLookup(HANDLE task);
void DeliverLookup(HANDLE task);   // from the relay, on the loop thread
void CancelAllLookups();
std::size_t LookupCount();

}  // namespace platform::ws
