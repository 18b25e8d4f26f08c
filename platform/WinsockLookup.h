// Internal: host lookups (the one worker thread) and the host-entry record.
#pragma once

#include "WinsockTypes.h"

#include <cstdint>
#include <string>
#include <vector>

namespace platform::ws {

// What a lookup is asked for: the IPv4 host entry of Windows Sockets 1.1,
// or the address list of getaddrinfo's shape of the given family.
constexpr int kHostEntry = -1;

struct HostAnswer {
    int error = 0;
    std::string name;
    std::vector<std::uint32_t> addresses;   // the host entry's: IPv4, network byte order
    std::vector<TSockAddress> all;          // the address list's, port 0, in the system's order
};

// Blocking lookups (used by the worker and by gethostbyname). `family` is
// kHostEntry, AF_UNSPEC_WS, AF_INET_WS or AF_INET6_WS. A name gives only
// the addresses it has: none of another family stands in for them.
HostAnswer LookUp(const std::string& name, int family = kHostEntry);

// Writes the list of TAddrInfo records with their addresses and the name
// into buf; returns the bytes it needs. Writes nothing when they do not fit.
int WriteAddrInfo(const HostAnswer& answer, char* buf, int bufLen, bool& fitted);

// Writes the record with its lists and name into buf; returns the bytes it
// needs. Writes nothing when they do not fit.
int WriteHostEnt(const HostAnswer& answer, char* buf, int bufLen, bool& fitted);

HANDLE StartLookup(HWND wnd, UINT msg, const char* name, char* buf, int bufLen, int family = kHostEntry);
int CancelLookup(HANDLE task);
void DeliverLookup(HANDLE task);   // from the relay, on the loop thread
void CancelAllLookups();
std::size_t LookupCount();

}  // namespace platform::ws
