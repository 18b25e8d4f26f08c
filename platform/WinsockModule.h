// Internal: the sockets stand-in as a built-in module.
#pragma once

#include "Modules.h"

namespace platform {

// Registers "WSOCK32.DLL" once; LoadLibraryA calls it before every load.
void EnsureWinsockModuleRegistered();

// The stand-in's ordinal table (the 46 of Windows Sockets 1.1 and three
// of our own, 200 to 202; ended by ordinal 0).
const TOrdinalEntry* WinsockOrdinalTable();

}  // namespace platform
